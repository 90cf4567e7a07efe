#include "image/loader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "image/text_reader.h"
#include "machine/failure.h"
#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq {

namespace {

// Characters of a code line: 20 hexadecimal digits and the line end.
constexpr std::size_t codeLineLength = 21;

bool beginsWith(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// Byte k of a code line, from its digits 2k and 2k+1.
unsigned codeByte(const char* line, std::size_t k) {
  return static_cast<unsigned>(hexDigitValue(line[2 * k]) * 16 + hexDigitValue(line[2 * k + 1]));
}

// Field f of a code line: two bytes, low byte first.
std::uint16_t codeField(const char* line, std::size_t f) {
  return static_cast<std::uint16_t>(codeByte(line, 2 * f) | codeByte(line, 2 * f + 1) << 8);
}

// Whether `value` is a valid cell or target for a field used as `use`.
bool fieldFits(FieldUse use, std::uint16_t value) {
  switch (use) {
    case FieldUse::bitAddress:
    case FieldUse::int16Address:
      return value < memorySize;
    case FieldUse::jumpTarget:
      return value < programSize;
    case FieldUse::unused:
      break;
  }
  return true;
}

// Decodes one code line; a known instruction must keep every field it uses inside its table.
Instruction decodeCodeLine(const char* line) {
  const Instruction instruction = {codeField(line, 0), codeField(line, 1), codeField(line, 2),
                                   codeField(line, 3),
                                   static_cast<std::int16_t>(codeField(line, 4))};
  if (const InstructionInfo* info = findInstruction(instruction.op)) {
    const std::uint16_t names[] = {instruction.name1, instruction.name2, instruction.name3};
    for (int f = 0; f < 3; ++f) {
      if (!fieldFits(info->fields[f], names[f])) {
        badFormat();
      }
    }
  }
  return instruction;
}

}  // namespace

void badFormat() { fail("Bad program format.\n"); }

int hexDigitValue(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= '0' && byte <= '9') {
    return byte - '0';
  }
  if (byte >= 'a' && byte <= 'f') {
    return byte - 'a' + 10;
  }
  if (byte >= 'A' && byte <= 'F') {
    return byte - 'A' + 10;
  }
  badFormat();
}

std::int32_t readNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
    ++text;
  }
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') {
    ++text;
  }
  // Accumulated as a negative number, whose range reaches the 32-bit minimum.
  constexpr std::int64_t limit =
      -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min());
  std::int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (magnitude <= limit) {
      magnitude = magnitude * 10 + (*text - '0');
    }
  }
  if (negative) {
    return static_cast<std::int32_t>(-std::min(magnitude, limit));
  }
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(magnitude, std::numeric_limits<std::int32_t>::max()));
}

InputFile openInput(const char* path) {
  // Some systems open a directory for reading and fail only its reads; a directory is never a
  // file to read, so it cannot be opened as one on any of them.
  std::error_code ignored;
  const bool directory = std::filesystem::is_directory(path, ignored);
  InputFile file(directory ? nullptr : std::fopen(path, "rb"));
  if (!file) {
    fail(("couldn't open '" + std::string(path) + "'\n").c_str());
  }
  return file;
}

void loadProgram(const char* path) { loadProgramFrom(openInput(path).get()); }

void loadProgramFrom(std::FILE* file) {
  char line[lineBufferSize];
  if (!readLine(file, line) || std::strcmp(line, "$$ZQcode\n") != 0) {
    badFormat();
  }

  // Everything is read into these first, so that a failure leaves the machine as it was.
  static Instruction loaded[programSize];
  std::memset(loaded, 0, sizeof loaded);
  int count = 0;
  for (;;) {
    if (!readLine(file, line)) {
      badFormat();
    }
    if (std::strcmp(line, "$$bits\n") == 0) {
      break;
    }
    if (std::strlen(line) != codeLineLength || count == programSize) {
      badFormat();
    }
    loaded[count++] = decodeCodeLine(line);
  }

  int a = -1;
  int xosc = -1;
  while (readLine(file, line)) {
    if (beginsWith(line, "a,")) {
      a = readNumber(line + 2);
    } else if (beginsWith(line, "Xosc,")) {
      xosc = readNumber(line + 5);
    } else if (beginsWith(line, "$$cycle")) {
      if (readNumber(line + 7) != requiredCycleTime) {
        fail("cycle time was not 10 ms when compiled; please fix that.\n");
      }
    }
  }
  if (a < 0 || xosc < 0) {
    fail("special interface variables 'a' or 'Xosc' not used in prog.\n");
  }
  if (a >= memorySize || xosc >= memorySize) {
    badFormat();
  }

  std::memcpy(program, loaded, sizeof program);
  addressOfA = a;
  addressOfXosc = xosc;
}

}  // namespace zq
