// The program file reader: turns a program file into `program` and finds the two interface
// addresses. Every problem it finds ends the process with its one-line message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace zq {

// The cycle time, in microseconds, that a program file may state.
constexpr int requiredCycleTime = 10000;

// Closes the file of an InputFile.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading in binary. A file that cannot be opened, and a directory, end the
// process with "couldn't open 'PATH'".
InputFile openInput(const char* path);

// Loads the program file at `path`: fills `program` (entries past the last code line are zero),
// and sets `addressOfA` and `addressOfXosc`. On return every
// check has passed; otherwise the process has ended and nothing has changed.
void loadProgram(const char* path);

// As loadProgram(), from a file that is already open for reading in binary; does not close it.
void loadProgramFrom(std::FILE* file);

// Reports "Bad program format." and ends the process.
[[noreturn]] void badFormat();

// The value 0-15 of one hexadecimal digit, either case; any other character, every byte of 0x80
// and above included, is a bad format.
int hexDigitValue(char c);

// The number at the start of `text` as the symbol section reads it: optional white space, an
// optional sign, then decimal digits up to the first other character; no digits give 0, and a
// value beyond the 32-bit range is clamped to it.
std::int32_t readNumber(const char* text);

}  // namespace zq
