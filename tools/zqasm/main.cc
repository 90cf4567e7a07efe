// zqasm: assembles a source in the listing's notation into a program file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "cli/command_line.h"
#include "cli/output.h"
#include "image/writer.h"
#include "notation/assembler.h"
#include "platform/platform.h"
#include "streams/sink.h"

int main(int argc, char* argv[]) {
  zq::CommandLine commandLine(
      "zqasm", "[--werror] [-o OUT.int] SOURCE",
      "Assembles SOURCE, a program in the notation of zqlist, into a program file that zqrun\n"
      "loads. Errors go to standard error, each with its place; then nothing is written.\n"
      "For a source that assembles, zqcheck's warnings and notes go there, at its lines;\n"
      "a warning stops nothing unless --werror.\n");
  bool werror = false;
  commandLine.flag("--werror", werror, "a warning is an error: nothing is written");
  std::string output;
  commandLine.option("-o, --output", "OUT.int",
                     "write the program file to OUT.int (default: standard output)",
                     [&output](std::string_view text) -> std::string {
                       if (text.empty()) {
                         return "a file name";
                       }
                       output = text;
                       return "";
                     });
  std::vector<std::string> paths;
  commandLine.files(paths, 1, 1, "source file");
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return *status;
  }
  const std::string source = zq::readSourceFile(paths[0].c_str());
  const zq::Assembly assembly = zq::assemble(source);
  std::vector<zq::Diagnostic> diagnostics = assembly.diagnostics;
  if (assembly.succeeded()) {
    const zq::ProgramAnalysis analysis =
        zq::analyzeProgram(assembly.program, static_cast<int>(assembly.layout.entries.size()));
    diagnostics = zq::placedFindings(analysis, assembly.layout);
  }
  const zq::SourceLines lines(source);
  zq::StreamSink err(stderr);
  bool warned = false;
  for (const zq::Diagnostic& diagnostic : diagnostics) {
    zq::writeDiagnostic(err, zq::DiagnosticFormat::text, paths[0], lines, diagnostic);
    warned = warned || diagnostic.severity == zq::Severity::warning;
  }
  if (!assembly.succeeded() || (werror && warned)) {
    return 1;
  }
  const std::string text = zq::programFileText(assembly.program);
  if (!output.empty()) {
    zq::replaceFile("zqasm", output, text);
    return 0;
  }
  zq::platform::writeBytesUnchanged(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  zq::checkOutput("zqasm", stdout, true);
  return 0;
}
