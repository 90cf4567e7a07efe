// Reads a program file line by line by the system's own text-mode rules, the same on every
// platform: the file is opened in binary and the rules are applied here.
#pragma once

#include <cstdio>

namespace zq {

// Size of the line buffer: a piece of a line holds at most 79 characters and the NUL.
constexpr int lineBufferSize = 80;

// Reads the next piece of a line into `line` as NUL-terminated text, the way a line read into an
// 80-character buffer would: at most 79 characters, ending after the line feed if one comes
// first. CR LF reads as LF; a lone CR is an ordinary character. A byte 0x1A ends the file, and so
// does a read error. Returns false when the file has ended before any character of the piece.
// A NUL byte is stored like any other character, so it ends what the piece shows as text.
bool readLine(std::FILE* file, char (&line)[lineBufferSize]);

}  // namespace zq
