// The front end's entry point: a Structured Text source parsed after the standard function
// blocks' source and checked, giving its diagnostics and, when there is no error, the checked
// program that the code generator and the evaluator read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "streams/sink.h"
#include "structured_text/syntax.h"

namespace zq::st {

// The file name that the diagnostics about the standard function blocks' source give.
inline constexpr std::string_view standardBlocksFileName = "<standard blocks>";

// The standard function blocks (R_TRIG, F_TRIG, SR, RS, TON, TOF, TP, CTU, CTD, CTUD) as
// Structured Text, which every compilation parses ahead of the user's file.
std::string_view standardBlocksSource();

// A diagnostic and the file it is about: the user's file or standardBlocksFileName.
struct FileDiagnostic {
  std::string file;
  Diagnostic diagnostic;
};

// A checked program. Every name of `tree` is resolved, every expression typed, every instance
// has its block, every call's arguments are bound to their parameters, and the constants that
// the code needs (CASE labels, FOR steps) are folded: see the "checks:" fields of syntax.h.
struct CheckedProgram {
  // The standard blocks' units first (Unit::standard), then the file's, the PROGRAM last.
  CompilationUnit tree;
  int program = -1;  // the PROGRAM's index in tree.units
  // The PROGRAM's variables that are the interface: `a` (INT) and `Xosc` (BOOL), whatever the
  // case of their letters; -1 when the program declares none, and the back end places it.
  int variableOfA = -1;
  int variableOfXosc = -1;
  // The units in an order in which each comes after every unit that it calls or has instances
  // of (the PROGRAM last): the order in which a back end may lay them out.
  std::vector<int> order;
};

// How a compilation is run.
struct CompileOptions {
  int maxErrors = 0;  // with more than 0, the check stops after that many errors
  // The standard blocks' source; empty for standardBlocksSource() (tests give their own).
  std::string_view standardBlocks;
};

// What compiling one source gives.
struct Compilation {
  // In the order found: the standard blocks' first (if they ever have any), then the file's,
  // by their places within each stage (the lexer's and the parser's, then the checks').
  // When the check stopped at the error limit, the last is the note of stoppingText().
  std::vector<FileDiagnostic> diagnostics;
  int errors = 0;
  int warnings = 0;
  std::optional<CheckedProgram> program;  // when there is no error
};

// Parses and checks `source`, the text of the file named `fileName` (as its diagnostics name
// it), after the standard function blocks' source.
Compilation compileStructuredText(std::string_view fileName, std::string_view source,
                                  const CompileOptions& options = {});

// Writes the diagnostics of `compilation` in `format`, each with the line it is about: of
// `source` (the user's file, as compiled) or of the standard blocks' source.
void writeDiagnostics(Sink& out, DiagnosticFormat format, const Compilation& compilation,
                      std::string_view source, const CompileOptions& options = {});

}  // namespace zq::st
