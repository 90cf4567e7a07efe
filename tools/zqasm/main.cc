// zqasm: assembles a source in the listing's notation into a program file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/input.h"
#include "cli/output.h"
#include "image/writer.h"
#include "notation/assembler.h"

int main(int argc, char* argv[]) {
  zq::CommandLine commandLine(
      "zqasm", "[--max-errors N] [-o OUT.int] SOURCE",
      "Assembles SOURCE, a program in the notation of zqlist, into a program file that zqrun\n"
      "loads. Errors go to standard error, each with its place; then nothing is written.\n");
  std::string output = "-";
  commandLine.option("-o, --output", "OUT.int",
                     "write the program file to OUT.int (default: standard output)",
                     [&output](std::string_view text) -> std::string {
                       if (text.empty()) {
                         return "a file name";
                       }
                       output = text;
                       return "";
                     });
  int maxErrors = 20;
  commandLine.number("--max-errors", "N",
                     "errors shown before the assembly stops\n(default 20; 0 for no limit)",
                     maxErrors, 0, 1'000'000);
  std::vector<std::string> paths;
  commandLine.files(paths, 1, 1, "source file");
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return *status;
  }
  zq::OutputFile out("zqasm", output);
  if (const std::string wrong = out.resolve(paths); !wrong.empty()) {
    return commandLine.complain(wrong);
  }
  const std::string& path = paths[0];
  const std::string shown = zq::shownName(path);
  const std::string source = zq::readSource(zq::openToolInput(path).get(), path);
  if (source.size() > zq::maxSourceSize) {
    const zq::Diagnostic tooLong{
        zq::Severity::error, 0, 0,
        "the source is longer than " + std::to_string(zq::maxSourceSize) +
            " bytes, far more than a program of 1024 entries needs: it is not read"};
    const std::string text = zq::diagnosticText(zq::DiagnosticFormat::text, shown, "", tooLong);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  const std::optional<zq::Program> program = zq::assemble(
      source, maxErrors, [&shown](const zq::Diagnostic& diagnostic, std::string_view line) {
        const std::string text =
            zq::diagnosticText(zq::DiagnosticFormat::text, shown, line, diagnostic);
        std::fwrite(text.data(), 1, text.size(), stderr);
      });
  if (!program) {
    return 1;
  }
  out.write(zq::programFileText(*program));
  return 0;
}
