/*
 * Finds where blanks, names, numbers and operators end in a line, and turns runs of digits into
 * values. The scanners take a line and a starting place and build on skipWhile(). The number
 * scanners hand the starting place back when nothing matches, so a caller detects a match by
 * comparing the two.
 */
#include "notation/scan.h"

#include <limits>
#include <string>

namespace zq::notation {

std::size_t skipWhile(std::string_view line, std::size_t at, bool (*accepts)(char)) {
  while (at < line.size() && accepts(line[at])) {
    ++at;
  }
  return at;
}
std::size_t skipBlanks(std::string_view line, std::size_t at) {
  return skipWhile(line, at, isBlank);
}

std::size_t nameEnd(std::string_view line, std::size_t at) {
  std::size_t end = skipWhile(line, at, isNameChar);
  // The '.' is taken only if a name start follows: "t1.ET" ends at 5 but "t1.2" at 2.
  while (end > at && end + 1 < line.size() && line[end] == '.' && isNameStart(line[end + 1])) {
    end = skipWhile(line, end + 1, isNameChar);
  }
  return end;
}

std::size_t decimalEnd(std::string_view line, std::size_t at) {
  const std::size_t digits = at < line.size() && line[at] == '-' ? at + 1 : at;
  const std::size_t end = skipWhile(line, digits, isDigit);
  return end == digits ? at : end;
}

std::size_t hexLiteralEnd(std::string_view line, std::size_t at) {
  const std::size_t zero = at < line.size() && line[at] == '-' ? at + 1 : at;
  // Setting bit 0x20 folds 'X' into 'x'. The length test also demands a character after the 'x'.
  if (zero + 2 >= line.size() || line[zero] != '0' || (line[zero + 1] | 0x20) != 'x') {
    return at;
  }
  const std::size_t end = skipWhile(line, zero + 2, isHexDigit);
  return end == zero + 2 ? at : end;
}

std::int64_t numberValue(std::string_view digits, int base) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) {
    return 0;
  }
  const std::string_view significant = digits.substr(first);
  // Twelve hexadecimal digits stay below 2^48, so the loop cannot overflow.
  if (significant.size() > longestNumber) {
    return std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t value = 0;
  for (const char c : significant) {
    const int digit = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + digit;
  }
  return value;
}

std::string shownNumber(std::string_view text) {
  constexpr std::size_t longest = 24;
  if (text.size() <= longest) {
    return std::string(text);
  }
  return std::string(text.substr(0, longest / 2)) + "... (" + std::to_string(text.size()) +
         " characters)";
}

bool isOperatorChar(char c) {
  return c != '\0' && std::string_view("<>=!+-*/%&|^~:").find(c) != noPlace;
}

std::pair<std::size_t, std::string_view> operatorAt(std::string_view line, std::size_t at) {
  const std::size_t s = skipBlanks(line, at);
  std::size_t end = skipWhile(line, s, isOperatorChar);
  // In ":=-5" the run ":=-" shrinks to ":=", while a lone "-" stays an operator.
  if (end - s >= 2 && line[end - 1] == '-' && end < line.size() && isDigit(line[end])) {
    --end;
  }
  return {s, line.substr(s, end - s)};
}

}  // namespace zq::notation
