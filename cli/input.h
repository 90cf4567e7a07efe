// What a tool reads: the file that its command line names, or standard input for the name "-".
// Every tool but zqrun, whose one argument is always a path, reads its files through this, and
// none of it ends the process: the tool's main decides what a failure does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "image/loader.h"
#include "streams/file.h"

namespace zq {

// The name that stands for standard input on a tool's command line, and for standard output
// where it names an output.
inline constexpr std::string_view standardInputName = "-";
inline constexpr std::string_view standardOutputName = "-";

// How diagnostics and traces name the input `name`: "<stdin>" for standard input, as compilers
// name it, otherwise `name` itself.
std::string shownName(const std::string& name);

// Opens `name` for reading in binary: for "-" standard input, whose bytes then come as they are
// on every system, otherwise the file, as openInputFile() opens it. Returns an empty InputFile
// with the reason in `reason` when the file cannot be opened. Closing it leaves standard input
// open.
InputFile openToolInput(const std::string& name, std::string& reason);

// The first bytes of a file that are looked at to tell a source given for a program file (and
// the reverse): a source's first line that is not blank stands well within them.
constexpr std::size_t sourceLookahead = 4096;

// The program of the program file `name` ("-": standard input) as a value, read with zqrun's
// checks as readProgram() reads it. A file that zqrun refuses as a bad format and that looks like
// a source gets one line that adds so, and which tool assembles it. An input that goes on past
// maxProgramFileSize bytes is read no further and refused with tooLongMessage().
ProgramRead readToolProgram(const std::string& name);

// The text of the source `name` ("-": standard input) that a compiler reads, as readSource()
// reads it (at most maxSourceSize + 1 bytes: more is too long), or std::nullopt with the one line
// of the failure in `failure`: "couldn't open 'NAME'" or "couldn't read 'NAME'".
std::optional<std::string> readToolSource(const std::string& name, std::string& failure);

// What a tool's main returns after the failure `message` (one line, with its line feed) of the
// system's kind, a file that does not load say: it writes the line on standard error and gives
// the status with which fail() ends the process.
int endWithFailure(const std::string& message);

}  // namespace zq
