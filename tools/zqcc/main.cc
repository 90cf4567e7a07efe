// zqcc: compiles one program file into C++ (and with --build into an executable) that runs as
// zqrun runs the file.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/input.h"
#include "cli/output.h"
#include "image/loader.h"
#include "tools/zqcc/compiler.h"

// Translates one program file into C++ text, then either writes that text out or hands it to a C++
// compiler to build an executable. The command line, the output name and the program are settled
// in that order before any translation. The first step that fails ends the run with its own
// status.
int main(int argc, char* argv[]) {
  zq::CommandLine commandLine(
      "zqcc", "[--build] [-o OUT] FILE.int",
      "Loads FILE.int as zqrun does and writes one C++17 translation unit whose program runs as\n"
      "zqrun FILE.int does (with --no-pause: without the pauses), on standard output or in OUT.\n"
      "With --build, OUT is the executable, built with $CXX (or c++) -O2 $CXXFLAGS.\n");
  bool build = false;
  std::string output;
  std::vector<std::string> paths;
  commandLine.flag("--build", build, "build the executable OUT instead of writing C++");
  commandLine.option("-o, --output", "OUT", "write to OUT instead of standard output",
                     [&output](std::string_view text) -> std::string {
                       output = text;
                       // An empty name is answered with what was expected, so that below an empty
                       // `output` means -o was not given.
                       return text.empty() ? "a file name" : "";
                     });
  // Exactly one path is asked for, which is why paths[0] is used below without a check.
  commandLine.files(paths, 1, 1, "program file");
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return *status;
  }
  if (build && output.empty()) {
    return commandLine.complain("--build needs -o with the name of the executable");
  }
  zq::OutputFile out("zqcc", output.empty() ? "-" : output);
  // Done before the program is read, so a bad output name costs no loading or compiling.
  if (const std::string wrong = out.resolve(paths); !wrong.empty()) {
    return commandLine.complain(wrong);
  }
  const zq::ProgramRead read = zq::readToolProgram(paths[0]);
  if (!read.program) {
    return zq::endWithFailure(read.message);
  }
  // Refers into `read`, which has to outlive it.
  const zq::Program& program = *read.program;
  // A program from standard input is named "stdin" in the comments and the usage message.
  const std::string text =
      zq::compileProgram(program, paths[0] == zq::standardInputName ? "stdin" : paths[0]);
  if (build) {
    // getenv() returns null for an unset variable, so buildCommand() can receive null for either
    // argument.
    const std::string failure = zq::buildExecutable(
        text, zq::buildCommand(std::getenv("CXX"), std::getenv("CXXFLAGS")), out);
    if (!failure.empty()) {
      return zq::endWithFailure("zqcc: " + failure + "\n");
    }
  } else if (const std::string failure = out.write(text); !failure.empty()) {
    return zq::endWithFailure(failure);
  }
  return 0;
}
