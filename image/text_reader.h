// Reads a program file line by line by the system's own text-mode rules, the same on every
// platform: the bytes come as they are (a file opened in binary, a pipe, a buffer in memory) and
// the rules are applied here. The reader also keeps where each piece of text starts, so that a
// problem can be shown at its place.
#pragma once

#include <cstddef>
#include <string_view>

#include "diagnostics/diagnostics.h"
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

// Receives the text of each line as the reader finishes it, for the diagnostics that show it.
class LineListener {
 public:
  LineListener() = default;
  LineListener(const LineListener&) = delete;
  LineListener& operator=(const LineListener&) = delete;
  virtual ~LineListener() = default;
  // Line `number` is known as far as it is shown: `text` is the line without its line end, or
  // its first shownLineLength + 1 bytes when it is longer. Told once a line, in order, as soon as
  // that much of it is read; the line that the file ends in is told too (empty after a line end).
  virtual void lineEnded(int number, std::string_view text) = 0;
};

// Reads the bytes of one file by the text rules. Each readLine() gives the next piece of a line,
// the way a line read into an 80-character buffer would come: at most 79 characters, ending after
// the line feed if one comes first. CR LF reads as LF; a lone CR is an ordinary character. A byte
// 0x1A ends the file, and so does a read error. A NUL byte is stored like any other character,
// so it ends what the piece shows as text.
class TextReader {
 public:
  // With a `listener`, the reader also tells it the text of each line, bytes that the rules hide
  // included: after a 0x1A that ends the file it reads on to the end of that line's text.
  explicit TextReader(ByteSource& bytes, LineListener* listener = nullptr)
      : bytes_(bytes), listener_(listener) {}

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

  // Reads on in the line being read until the listener has been told it: for a walk that stops
  // in the middle of a line. At most shownLineLength + 1 bytes more.
  void finishLine();

 private:
  int readChar();
  // The next byte, the one put back first.
  int nextByte();
  // Keeps `c` as a byte of the line's text, telling the listener once it has enough.
  void keep(char c);
  void tellLine();
  // After a 0x1A: the rest of its line, as its text shows it.
  void keepRestOfLine();
  // Goes on to the next line.
  void newLine();

  ByteSource& bytes_;
  LineListener* listener_;
  char text_[shownLineLength + 1] = {};
  std::size_t textLength_ = 0;
  bool told_ = false;              // the listener has had the line being read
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
