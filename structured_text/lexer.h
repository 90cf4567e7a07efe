// The lexer of Structured Text: the words, literals, locations and symbols of a source, with
// comments (`(* *)` nested, `/* */`, `//`) dropped and pragmas `{...}` skipped with a warning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "structured_text/syntax.h"

namespace zq::st {

// What a token is.
enum class TokenKind {
  end,       // the end of the source
  word,      // a keyword or a name: `text` as written, `upper` in upper case
  integer,   // an integer literal without a type (`123`, `1_000`, `16#FF`): `value`, maybe past INT
  literal,   // a literal of a type: TRUE, FALSE, BOOL#1, INT#5, T#1s: `value` of `type`
  location,  // a direct address `%IX3`: `location`
  symbol,    // an operator or punctuation: `text` (":=", "..", "(")
  invalid,   // something the lexer reported as an error (it stands in the token stream)
};

// One token and where it begins.
struct Token {
  TokenKind kind = TokenKind::end;
  Place place;
  std::string text;   // as written
  std::string upper;  // word: in upper case
  long long value = 0;
  Type type = Type::intType;
  Location location;
};

// The tokens of `source`, the last of kind end; errors and warnings (a pragma skipped) go to
// `diagnostics`. An integer without a type is capped at a value past every INT, so that its
// range is checked where its sign is known (`-32768`).
std::vector<Token> tokenize(std::string_view source, std::vector<Diagnostic>& diagnostics);

// `word` in upper case (ASCII letters only), as keywords and names are compared.
std::string upperCase(std::string_view word);

}  // namespace zq::st
