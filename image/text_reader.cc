#include "image/text_reader.h"

namespace zq {

namespace {
constexpr int endOfFileMark = 0x1A;
}  // namespace

int TextReader::nextByte() {
  if (putBack_ != ByteSource::end) {
    const int c = putBack_;
    putBack_ = ByteSource::end;
    return c;
  }
  return bytes_.next();
}

// The next character of the file after CR LF folding, or ByteSource::end; moves `place_` past
// it. Once a byte 0x1A has been met the file stays ended.
int TextReader::readChar() {
  if (ended_) {
    return ByteSource::end;
  }
  const int c = nextByte();
  if (c == endOfFileMark) {
    ended_ = true;
    markPlace_ = place_;
    markHidesBytes_ = nextByte() != ByteSource::end;
    return ByteSource::end;
  }
  if (c == ByteSource::end) {
    ended_ = true;
    return ByteSource::end;
  }
  if (c == '\r') {
    const int next = nextByte();
    if (next == '\n') {
      ++place_.line;
      place_.column = 1;
      return '\n';
    }
    putBack_ = next;
  }
  if (c == '\n') {
    ++place_.line;
    place_.column = 1;
  } else {
    ++place_.column;
  }
  return c;
}

bool TextReader::readLine(char (&line)[lineBufferSize]) {
  continues_ = lastPieceFull_;
  pieceStart_ = place_;
  nulColumn_ = 0;
  int length = 0;
  bool lineFeed = false;
  while (length < lineBufferSize - 1) {
    const Place at = place_;
    const int c = readChar();
    if (c == ByteSource::end) {
      break;
    }
    if (c == '\0' && nulColumn_ == 0) {
      nulColumn_ = at.column;
    }
    line[length++] = static_cast<char>(c);
    if (c == '\n') {
      lineFeed = true;
      break;
    }
  }
  line[length] = '\0';
  lastPieceFull_ = length == lineBufferSize - 1 && !lineFeed;
  return length > 0;
}

}  // namespace zq
