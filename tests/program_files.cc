/*
 * Turns instruction fields into hexadecimal text and wraps finished code lines and symbols into a
 * program file, checking neither.
 */
#include "tests/program_files.h"

#include <cstdio>

namespace zq::testing {

std::string codeLine(std::uint16_t op, std::uint16_t name1, std::uint16_t name2,
                     std::uint16_t name3, std::int16_t literal) {
  const std::uint16_t fields[] = {op, name1, name2, name3, static_cast<std::uint16_t>(literal)};
  std::string digits;
  char pair[3];
  for (const std::uint16_t field : fields) {
    // The low byte goes first: 0x0102 gives 0201, and a literal of -2, cast to 0xfffe, gives feff.
    std::snprintf(pair, sizeof pair, "%02x", field & 0xff);
    digits += pair;
    std::snprintf(pair, sizeof pair, "%02x", field >> 8);
    digits += pair;
  }
  return digits;
}

std::string programFile(std::string_view code, std::string_view symbols) {
  std::string file = "$$ZQcode\n";
  // If code lacks its last line end, the marker appended next joins that line.
  file += code;
  file += "$$bits\n";
  file += symbols;
  return file;
}

}  // namespace zq::testing
