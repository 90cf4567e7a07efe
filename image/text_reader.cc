#include "image/text_reader.h"

#include <limits>

namespace zq {

namespace {

constexpr int endOfFileMark = 0x1A;

// Counts one more, and stays at the largest int after that: a line or a file may be longer than
// an int counts.
void countOn(int& count) {
  if (count < std::numeric_limits<int>::max()) {
    ++count;
  }
}

}  // namespace

void TextReader::keep(char c) {
  if (listener_ == nullptr || told_) {
    return;
  }
  text_[textLength_++] = c;
  if (textLength_ == sizeof text_) {
    tellLine();
  }
}

void TextReader::tellLine() {
  if (listener_ != nullptr && !told_) {
    told_ = true;
    listener_->lineEnded(place_.line, std::string_view(text_, textLength_));
  }
}

void TextReader::newLine() {
  tellLine();
  countOn(place_.line);
  place_.column = 1;
  told_ = false;
  textLength_ = 0;
}

void TextReader::keepRestOfLine() {
  for (int c = nextByte(); c != ByteSource::end && !told_; c = nextByte()) {
    if (c == '\r') {
      const int next = nextByte();
      if (next == '\n') {
        break;
      }
      putBack_ = next;
    } else if (c == '\n') {
      break;
    }
    keep(static_cast<char>(c));
  }
}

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
    const int next = nextByte();
    markHidesBytes_ = next != ByteSource::end;
    if (listener_ != nullptr) {
      keep(static_cast<char>(c));
      putBack_ = next;
      keepRestOfLine();
      tellLine();
    }
    return ByteSource::end;
  }
  if (c == ByteSource::end) {
    ended_ = true;
    tellLine();
    return ByteSource::end;
  }
  if (c == '\r') {
    const int next = nextByte();
    if (next == '\n') {
      newLine();
      return '\n';
    }
    putBack_ = next;
  }
  if (c == '\n') {
    newLine();
  } else {
    keep(static_cast<char>(c));
    countOn(place_.column);
  }
  return c;
}

void TextReader::finishLine() {
  // A line not begun yet has nothing to show.
  if (textLength_ == 0 && place_.column == 1 && !ended_) {
    return;
  }
  while (listener_ != nullptr && !told_) {
    const int line = place_.line;
    if (readChar() == ByteSource::end || place_.line != line) {
      break;
    }
  }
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
