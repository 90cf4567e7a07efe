// The compiler of zqcc: turns a loaded program into one self-contained C++17 translation unit
// whose program runs exactly as zqrun runs the program file, and builds it into an executable.
#pragma once

#include <string>
#include <string_view>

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
// defined. Beside the pass it holds the runtime, tools/zqcc/runtime.cc, after the steps that it
// shares with zqrun's driver, execution/cycle_steps.h, in namespace zq.
std::string compileProgram(const Program& program, std::string_view sourcePath);

// The compiler that --build runs: the environment variable CXX when it is set and not empty,
// otherwise "c++".
std::string buildCompiler();

// Builds the executable `executable` from `text`: writes it to a temporary file and runs
// `compiler` -O2 -o FILE SOURCE, the compiler and every file name a separate argument (no
// shell), with the standard streams shared. FILE is the executable's own temporary file, which
// takes its place only once the build has succeeded (cli/output.h). A compiler that cannot be
// started, or that fails, ends the process with zqcc's message and status -1, the executable as
// it was. The temporary files are removed either way.
void buildExecutable(const std::string& text, const std::string& compiler, OutputFile& executable);

}  // namespace zq
