/*
 * Compiles small sources from text and compares the diagnostics word for word, either as
 * writeDiagnostics() prints them or as short strings made by diagnosticsOf(). program() wraps
 * declarations and a body at fixed lines, on which the expected line numbers depend. The cases
 * cover the caret display, findings in the standard blocks, the error limit and the interfaces of
 * the standard blocks.
 */
#include "structured_text/checked.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/sink.h"

namespace zq::st {
namespace {

// A PROGRAM with `declarations` at line 3 and `body` from line 5.
std::string program(const std::string& declarations, const std::string& body) {
  return "PROGRAM P\nVAR\n" + declarations + "\nEND_VAR\n" + body + "\nEND_PROGRAM\n";
}

// Leaves out the file name, so that a whole list can be compared at once with strings such as
// "5:6: error: unknown name 'y'".
std::vector<std::string> diagnosticsOf(const Compilation& compilation) {
  std::vector<std::string> found;
  for (const FileDiagnostic& diagnostic : compilation.diagnostics) {
    const Diagnostic& d = diagnostic.diagnostic;
    found.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
                    severityName(d.severity) + ": " + d.text);
  }
  return found;
}

// The diagnostics in the compilers' form: the file, the place, the line and a caret.
TEST(CompileStructuredText, WritesItsDiagnosticsWithTheLineAndACaret) {
  const std::string source = program("x : INT;", "x := y;");
  const Compilation compilation = compileStructuredText("plant.st", source);
  StringSink out;
  writeDiagnostics(out, DiagnosticFormat::text, compilation, source);
  EXPECT_EQ(out.text(),
            "plant.st:5:6: error: unknown name 'y'\n"
            "    5 | x := y;\n"
            "      |      ^\n");
  EXPECT_EQ(compilation.errors, 1);
  EXPECT_FALSE(compilation.program.has_value());
}

// The standard blocks' source is parsed ahead of the file; its diagnostics name it.
TEST(CompileStructuredText, NamesTheStandardBlocksInTheirDiagnostics) {
  CompileOptions options;
  options.standardBlocks =
      "FUNCTION_BLOCK TON\nVAR_INPUT IN : BOOL; END_VAR\nIN := 1;\n"
      "END_FUNCTION_BLOCK\n";
  const std::string source = program("t : TON;", "t(IN := TRUE);");
  const Compilation compilation = compileStructuredText("plant.st", source, options);
  StringSink out;
  writeDiagnostics(out, DiagnosticFormat::text, compilation, source, options);
  EXPECT_EQ(out.text(),
            "<standard blocks>:3:7: error: type error: an INT where a BOOL stands (the value of "
            "'IN')\n"
            "    3 | IN := 1;\n"
            "      |       ^\n");
}

TEST(CompileStructuredText, StopsAtTheErrorLimitWithANote) {
  const std::string source = program("x : INT;", "x := y;\nx := z;\nx := w;");
  CompileOptions options;
  options.maxErrors = 2;
  const Compilation compilation = compileStructuredText("plant.st", source, options);
  EXPECT_EQ(
      diagnosticsOf(compilation),
      (std::vector<std::string>{"5:6: error: unknown name 'y'", "6:6: error: unknown name 'z'",
                                "0:0: note: " + stoppingText(2)}));
}

// The stand-in (or the standard blocks' source) declares every standard block with its
// inputs and outputs.
TEST(StandardBlocks, DeclareTheirStandardInputsAndOutputs) {
  const Compilation compilation = compileStructuredText(
      "main.st",
      program("r : R_TRIG; f : F_TRIG; s : SR; rs : RS; ton : TON; tof : TOF; tp : TP; "
              "cu : CTU; cd : CTD; ud : CTUD; b : BOOL; n : INT; t : TIME;",
              "r(CLK := b); f(CLK := b); s(S1 := b, R := b); rs(S := b, R1 := b);\n"
              "ton(IN := b, PT := t); tof(IN := b, PT := t); tp(IN := b, PT := t);\n"
              "cu(CU := b, R := b, PV := n); cd(CD := b, LD := b, PV := n);\n"
              "ud(CU := b, CD := b, R := b, LD := b, PV := n);\n"
              "b := r.Q AND f.Q AND s.Q1 AND rs.Q1 AND ton.Q AND tof.Q AND tp.Q AND cu.Q AND "
              "cd.Q AND ud.QU AND ud.QD;\n"
              "t := ton.ET + tof.ET + tp.ET; n := cu.CV + cd.CV + ud.CV;"));
  // The empty list rules out warnings as well as errors, which is why the body calls each instance
  // just once and uses each variable.
  EXPECT_EQ(diagnosticsOf(compilation), std::vector<std::string>{});
}

}  // namespace
}  // namespace zq::st
