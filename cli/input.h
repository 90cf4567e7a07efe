// What a tool reads: the file that its command line names, or standard input for the name "-".
// Every tool but zqrun, whose one argument is always a path, reads its files through this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "image/loader.h"
#include "machine/machine.h"

namespace zq {

// The name that stands for standard input on a tool's command line, and for standard output
// where it names an output.
inline constexpr std::string_view standardInputName = "-";
inline constexpr std::string_view standardOutputName = "-";

// How diagnostics and traces name the input `name`: "<stdin>" for standard input, as compilers
// name it, otherwise `name` itself.
std::string shownName(const std::string& name);

// Opens `name` for reading in binary: for "-" standard input, whose bytes then come as they are
// on every system, otherwise the file, as openProgramFile() opens it. Returns an empty InputFile
// with the reason in `reason` when the file cannot be opened. Closing it leaves standard input
// open.
InputFile openToolInput(const std::string& name, std::string& reason);

// As above, but a file that cannot be opened ends the process with "couldn't open 'NAME'", as
// zqrun's load does.
InputFile openToolInput(const std::string& name);

// The program of the program file `name` ("-": standard input) as a value, read with zqrun's
// checks, as readProgram() reads a file: on a refusal, std::nullopt with zqrun's one-line message
// for it, line feed included, in `message`.
std::optional<Program> readToolProgram(const std::string& name, std::string& message);

// As above, for a tool that goes no further without the program: a refusal ends the process with
// its message, as readProgramOrFail() does.
Program readToolProgram(const std::string& name);

// Loads the program file `name` ("-": standard input) into the process-wide program, as
// loadProgram() does, and returns that program.
const Program& loadToolProgram(const std::string& name);

}  // namespace zq
