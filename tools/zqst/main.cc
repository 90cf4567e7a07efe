// zqst: compiles a program in Structured Text into a program file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/input.h"
#include "cli/output.h"
#include "diagnostics/diagnostics.h"
#include "image/writer.h"
#include "notation/assembler.h"
#include "streams/file.h"
#include "streams/sink.h"
#include "structured_text_compiler/compiler.h"

// Runs in stages that each return as soon as they fail: the command line, the output names,
// reading, compiling, and only then writing. Both outputs are written after the last check of the
// source, which is what keeps an error from leaving a program file behind.
int main(int argc, char* argv[]) {
  zq::CommandLine commandLine(
      "zqst", "[-o OUT.int] [--werror] [--max-errors N] [--listing OUT.zqs] FILE.st",
      "Compiles FILE.st, a program in Structured Text, into a program file that zqrun loads\n"
      "and zqserve serves. Errors and warnings go to standard error, each with its place;\n"
      "after an error nothing is written.\n");
  std::string output = "-";
  commandLine.option("-o, --output", "OUT.int",
                     "write the program file to OUT.int (default: standard output)",
                     zq::CommandLine::fileName(output));
  bool werror = false;
  commandLine.flag("--werror", werror, "a warning is an error: nothing is written");
  int maxErrors = 20;
  commandLine.number("--max-errors", "N",
                     "errors shown before the compiler stops\n(default 20; 0 for no limit)",
                     maxErrors, 0, 1'000'000);
  std::string listing;
  commandLine.option("--listing", "OUT.zqs",
                     "also write the program as a zqasm source, with the line\n"
                     "of each statement as a comment",
                     zq::CommandLine::fileName(listing));
  std::vector<std::string> paths;
  commandLine.files(paths, 1, 1, "source file");
  // A status from parse ends the run here; without one, the variables bound above hold the
  // options.
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return *status;
  }
  // The names are compared as given, and output is "-" unless -o sets it, so "--listing -" alone
  // is refused too: the program already goes to standard output.
  if (!listing.empty() && listing == output) {
    return commandLine.complain("--listing and -o name the same output '" + listing + "'");
  }
  zq::OutputFile out("zqst", output);
  if (const std::string wrong = out.resolve(paths); !wrong.empty()) {
    return commandLine.complain(wrong);
  }
  // Stays empty without --listing; the end of main tests it to decide whether a listing is
  // written.
  std::optional<zq::OutputFile> listingOut;
  if (!listing.empty()) {
    listingOut.emplace("zqst", listing);
    if (const std::string wrong = listingOut->resolve(paths); !wrong.empty()) {
      return commandLine.complain(wrong);
    }
  }
  // The file count was declared as at least 1 and at most 1, so paths has exactly one entry once
  // parse lets the run go on.
  const std::string& path = paths[0];
  const std::string shown = zq::shownName(path);
  std::string failure;
  const std::optional<std::string> read = zq::readToolSource(path, failure);
  if (!read) {
    return zq::endWithFailure(failure);
  }
  const std::string& source = *read;
  zq::StreamSink errors(stderr);
  // A source of exactly maxSourceSize bytes still compiles; a longer one gets a diagnostic without
  // a place and never reaches the compiler.
  if (source.size() > zq::maxSourceSize) {
    errors.write(zq::diagnosticText(zq::DiagnosticFormat::text, shown, "", zq::sourceTooLong()));
    return 1;
  }
  zq::st::CompileOptions options;
  options.maxErrors = maxErrors;
  const zq::stc::CompiledSource compiled = zq::stc::compileSource(shown, source, options);
  // Written before the result is looked at, so warnings appear for a program that compiled as
  // well, and the returns below need not repeat them.
  zq::stc::writeCompilerDiagnostics(errors, shown, source, compiled, options);
  if (!compiled.program) {
    return 1;
  }
  // Must stay ahead of the first write: with --werror a single warning ends the run with status 1
  // although a program exists.
  if (werror && compiled.front.warnings > 0) {
    errors.write(
        zq::diagnosticText(zq::DiagnosticFormat::text, shown, "", zq::warningsMadeErrors()));
    return 1;
  }
  if (const std::string lost = out.write(zq::programFileText(*compiled.program)); !lost.empty()) {
    return zq::endWithFailure(lost);
  }
  // The listing comes second, so when its write fails the run ends as a failure with the program
  // already written.
  if (listingOut) {
    const std::string text = zq::stc::listingOf(compiled, shown, source, options);
    if (const std::string lost = listingOut->write(text); !lost.empty()) {
      return zq::endWithFailure(lost);
    }
  }
  return 0;
}
