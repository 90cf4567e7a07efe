#include "image/text_reader.h"

namespace zq {

namespace {

constexpr int endOfFileMark = 0x1A;

// The next character of the file after CR LF folding, or EOF. A byte 0x1A is pushed back so
// that every later read meets it again and the file stays ended.
int readChar(std::FILE* file) {
  const int c = std::getc(file);
  if (c == endOfFileMark) {
    std::ungetc(c, file);
    return EOF;
  }
  if (c == '\r') {
    const int next = std::getc(file);
    if (next == '\n') {
      return '\n';
    }
    if (next != EOF) {
      std::ungetc(next, file);
    }
  }
  return c;
}

}  // namespace

bool readLine(std::FILE* file, char (&line)[lineBufferSize]) {
  int length = 0;
  while (length < lineBufferSize - 1) {
    const int c = readChar(file);
    if (c == EOF) {
      break;
    }
    line[length++] = static_cast<char>(c);
    if (c == '\n') {
      break;
    }
  }
  line[length] = '\0';
  return length > 0;
}

}  // namespace zq
