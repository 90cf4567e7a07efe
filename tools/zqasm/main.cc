// zqasm: assembles a source in the listing's notation into a program file.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "cli/command_line.h"
#include "cli/input.h"
#include "cli/output.h"
#include "image/writer.h"
#include "notation/assembler.h"
#include "streams/file.h"

// Turns one source text into a program file, with the diagnostics going to standard error. The
// command line is settled first, then the source is read, measured, assembled and analysed, and
// the output is written only once nothing stands against it. The layout that the assembler fills
// in ties the analysis back to the source, so its findings can be shown at source lines. A source
// that is too long or does not assemble ends with status 1.
int main(int argc, char* argv[]) {
  zq::CommandLine commandLine(
      "zqasm", "[--werror] [--max-errors N] [-o OUT.int] SOURCE",
      "Assembles SOURCE, a program in the notation of zqlist, into a program file that zqrun\n"
      "loads. Errors go to standard error, each with its place; then nothing is written.\n"
      "For a source that assembles, zqcheck's warnings go there, at its lines; a warning\n"
      "stops nothing unless --werror. zqcheck SOURCE shows what a pass costs as well.\n");
  bool werror = false;
  commandLine.flag("--werror", werror, "a warning is an error: nothing is written");
  std::string output = "-";
  commandLine.option("-o, --output", "OUT.int",
                     "write the program file to OUT.int (default: standard output)",
                     zq::CommandLine::fileName(output));
  int maxErrors = 20;
  commandLine.number("--max-errors", "N",
                     "errors shown before the assembly stops\n(default 20; 0 for no limit)",
                     maxErrors, 0, 1'000'000);
  std::vector<std::string> paths;
  commandLine.files(paths, 1, 1, "source file");
  // A status here means that the run is already over; the variables bound above hold the user's
  // choices only after this call.
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return *status;
  }
  zq::OutputFile out("zqasm", output);
  if (const std::string wrong = out.resolve(paths); !wrong.empty()) {
    return commandLine.complain(wrong);
  }
  // The files() call asks for at least one and at most one path, so index 0 exists.
  const std::string& path = paths[0];
  const std::string shown = zq::shownName(path);
  std::string failure;
  const std::optional<std::string> read = zq::readToolSource(path, failure);
  if (!read) {
    return zq::endWithFailure(failure);
  }
  const std::string& source = *read;
  // A source of exactly maxSourceSize bytes still passes. The message belongs to no single line,
  // so the quoted line is empty.
  if (source.size() > zq::maxSourceSize) {
    const std::string text =
        zq::diagnosticText(zq::DiagnosticFormat::text, shown, "", zq::sourceTooLong());
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  // Serves both as the assembler's callback and for the findings later, so both kinds of
  // diagnostic look the same.
  const auto show = [&shown](const zq::Diagnostic& diagnostic, std::string_view line) {
    const std::string text =
        zq::diagnosticText(zq::DiagnosticFormat::text, shown, line, diagnostic);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  zq::FileLayout layout;
  const std::optional<zq::Program> program = zq::assemble(source, maxErrors, show, &layout);
  if (!program) {
    return 1;
  }
  // The warnings of the analysis and the notes about a fault, without the others: what a pass
  // costs and how its loops run is zqcheck's to tell, and a sound source assembles silently.
  zq::ProgramAnalysis analysis =
      zq::analyzeProgram(*program, static_cast<int>(layout.entries.size()));
  // A finding goes only if it is neither a warning nor about a fault. This must precede
  // placedFindings(), which takes what is left.
  std::erase_if(analysis.findings, [](const zq::Finding& finding) {
    return finding.severity != zq::Severity::warning && !finding.aboutAFault;
  });
  const std::vector<zq::Diagnostic> findings = zq::placedFindings(analysis, layout);
  const zq::SourceLines lines(source);
  const auto showFindings = [&] {
    for (const zq::Diagnostic& diagnostic : findings) {
      show(diagnostic, lines.line(diagnostic.line));
    }
  };
  // Tested before out.write(), so a warning leaves the output unwritten; notes alone do not count.
  if (werror && std::any_of(findings.begin(), findings.end(), [](const zq::Diagnostic& d) {
        return d.severity == zq::Severity::warning;
      })) {
    showFindings();
    show(zq::warningsMadeErrors(), "");
    return 1;
  }
  // The findings follow the program file: an output that cannot be written is the tool's one
  // line of failure, as for every tool.
  if (const std::string failure = out.write(zq::programFileText(*program)); !failure.empty()) {
    return zq::endWithFailure(failure);
  }
  // With --werror, only notes can be left here; without it, warnings are shown and the status is
  // still 0.
  showFindings();
  return 0;
}
