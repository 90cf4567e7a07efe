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

void TextReader::keepRestOfLine() {
  for (int c = std::getc(file_); c != EOF && !told_; c = std::getc(file_)) {
    if (c == '\r') {
      const int next = std::getc(file_);
      if (next == '\n') {
        break;
      }
      if (next != EOF) {
        std::ungetc(next, file_);
      }
    } else if (c == '\n') {
      break;
    }
    keep(static_cast<char>(c));
  }
}

// The next character of the file after CR LF folding, or EOF; moves `place_` past it. Once a
// byte 0x1A has been met the file stays ended.
int TextReader::readChar() {
  if (ended_) {
    return EOF;
  }
  const int c = std::getc(file_);
  if (c == endOfFileMark) {
    ended_ = true;
    markPlace_ = place_;
    const int next = std::getc(file_);
    markHidesBytes_ = next != EOF;
    if (listener_ != nullptr) {
      keep(static_cast<char>(c));
      if (next != EOF) {
        std::ungetc(next, file_);
        keepRestOfLine();
      }
      tellLine();
    }
    return EOF;
  }
  if (c == EOF) {
    ended_ = true;
    tellLine();
    return EOF;
  }
  if (c == '\r') {
    const int next = std::getc(file_);
    if (next == '\n') {
      tellLine();
      countOn(place_.line);
      place_.column = 1;
      told_ = false;
      textLength_ = 0;
      return '\n';
    }
    if (next != EOF) {
      std::ungetc(next, file_);
    }
  }
  if (c == '\n') {
    tellLine();
    countOn(place_.line);
    place_.column = 1;
    told_ = false;
    textLength_ = 0;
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
    if (readChar() == EOF || place_.line != line) {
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
    if (c == EOF) {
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
