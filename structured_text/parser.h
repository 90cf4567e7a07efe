// The parser of Structured Text: a source's tokens into the units of the syntax tree, with the
// standard's precedence of operators. Every construct outside the subset is an error that names
// it and says it is not supported; after an error the parser goes on at the next statement (or
// declaration, or unit), so that one run reports several.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "structured_text/syntax.h"

namespace zq::st {

// How a source is parsed.
struct ParseOptions {
  bool standard = false;     // the standard blocks' source: its units are marked standard
  bool needsProgram = true;  // the file must hold a PROGRAM (the standard blocks' holds none)
  int maxErrors = 0;         // with more than 0, the parse stops at that many errors in all
  int errorsBefore = 0;      // the errors already counted against maxErrors
};

// Parses `source` and appends its units to `tree`. Errors and warnings (the lexer's among them)
// go to `diagnostics` in the order of their places. Returns false when it stopped at the error
// limit.
bool parseSource(std::string_view source, const ParseOptions& options, CompilationUnit& tree,
                 std::vector<Diagnostic>& diagnostics);

// Parses `text` as one expression (the tests of precedence use it); std::nullopt after an error.
std::optional<Expression> parseExpressionText(std::string_view text,
                                              std::vector<Diagnostic>& diagnostics);

// Whether `upper`, a word in upper case, is a keyword of the language (IF, END_VAR, INT,
// ARRAY, ...), which names nothing.
bool isKeyword(std::string_view upper);

}  // namespace zq::st
