// Reads a program file line by line by the system's own text-mode rules, the same on every
// platform: the bytes come as they are (a file opened in binary, a pipe, a buffer in memory) and
// the rules are applied here. The reader also keeps where each piece of text starts, so that a
// problem can be shown at its place.
#pragma once

#include "streams/source.h"

namespace zq {

// Size of the line buffer: a piece of a line holds at most 79 characters and the NUL.
constexpr int lineBufferSize = 80;

// A place in a file: `line` counts from 1 by line feeds (a CR LF ends one line), `column` counts
// bytes from 1.
struct Place {
  int line = 1;
  int column = 1;
};

// Reads the bytes of one file by the text rules. Each readLine() gives the next piece of a line,
// the way a line read into an 80-character buffer would come: at most 79 characters, ending after
// the line feed if one comes first. CR LF reads as LF; a lone CR is an ordinary character. A byte
// 0x1A ends the file, and so does a read error. A NUL byte is stored like any other character,
// so it ends what the piece shows as text.
class TextReader {
 public:
  explicit TextReader(ByteSource& bytes) : bytes_(bytes) {}

  // Reads the next piece into `line` as NUL-terminated text. Returns false when the file has
  // ended before any character of the piece.
  bool readLine(char (&line)[lineBufferSize]);

  // Where the piece that readLine() gave last starts.
  [[nodiscard]] Place pieceStart() const { return pieceStart_; }
  // Whether that piece goes on a line whose earlier part was the piece before (that one held 79
  // characters and no line feed).
  [[nodiscard]] bool continuesLine() const { return continues_; }
  // The column of the first NUL byte of that piece, or 0 when it has none.
  [[nodiscard]] int nulColumn() const { return nulColumn_; }
  // Where the next character would be read: after the end of the file, where reading stopped.
  [[nodiscard]] Place place() const { return place_; }
  // Whether a 0x1A byte ended the file while more bytes followed it; once true, `markPlace()`
  // is its place.
  [[nodiscard]] bool markHidesBytes() const { return markHidesBytes_; }
  [[nodiscard]] Place markPlace() const { return markPlace_; }

 private:
  int readChar();
  // The next byte, the one put back first.
  int nextByte();

  ByteSource& bytes_;
  int putBack_ = ByteSource::end;  // the byte after a lone CR, read ahead
  Place place_;
  Place pieceStart_;
  bool continues_ = false;
  bool lastPieceFull_ = false;
  int nulColumn_ = 0;
  bool ended_ = false;
  bool markHidesBytes_ = false;
  Place markPlace_;
};

}  // namespace zq
