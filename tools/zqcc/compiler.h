// The compiler of zqcc: turns a loaded program into one self-contained C++17 translation unit
// whose program runs exactly as zqrun runs the program file, and builds it into an executable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "machine/machine.h"

namespace zq {

// The translation unit of `program`, which must have passed the loader's checks. `sourcePath` is
// the program file's path: its name shows in the first comment, and its stem in the compiled
// program's usage message when that program's command line names none. The comments of the pass
// write the cells that have a name among the program's names by their first name, as the source
// listing does.
//
// The unit holds, in the namespace ZQCC_NAMESPACE (zqcc_program unless defined before):
// `bits` and `int16s`, `bool pass()` (one pass, false when it hung) and
// `int run(int argc, char* argv[])` (the whole program); and main(), unless ZQCC_NO_MAIN is
// defined. Beside the pass it holds the runtime, tools/zqcc/runtime.cc, after the cycle of the
// machine, machine/cycle_time.h, and the steps that it shares with zqrun's driver,
// execution/cycle_steps.h, in namespace zq.
std::string compileProgram(const Program& program, std::string_view sourcePath);

// The words of `text` split at blanks (spaces and tabs), and nothing more: no character quotes,
// escapes or expands anything, as no shell reads them.
std::vector<std::string> splitAtBlanks(std::string_view text);

// The command that --build runs: `compiler` (the program and any arguments of its own), then
// -O2, then `flags`, then -o EXECUTABLE FILE.
struct BuildCommand {
  std::vector<std::string> compiler;
  std::vector<std::string> flags;

  // The compiler as the messages name it: its words joined by blanks.
  [[nodiscard]] std::string name() const;
};

// The build command of the environment's `cxx` and `cxxflags` (either may be null): the words of
// CXX, or "c++" when it has none, and the words of CXXFLAGS.
BuildCommand buildCommand(const char* cxx, const char* cxxflags);

// Builds the executable `executable` from `text`: writes it to a temporary file and runs
// `command` on it (its compiler words, -O2, its flags, -o FILE SOURCE), every word and file name
// a separate argument (no shell), with the standard streams shared. FILE is the executable's
// own temporary file, which takes its place only once the build has succeeded (cli/output.h).
// Returns "" once built, otherwise what failed, for the tool to report: no folder for temporary
// files, a source that could not be written ("couldn't write 'PATH': REASON"), a compiler that
// cannot be started ("cannot run 'COMPILER': REASON") or that fails ("'COMPILER' did not build
// 'OUT' (exit status N)"), an executable that cannot be made or put in place (its
// whatFailed()), the executable as it was then. The temporary files are removed either way.
[[nodiscard]] std::string buildExecutable(const std::string& text, const BuildCommand& command,
                                          OutputFile& executable);

}  // namespace zq
