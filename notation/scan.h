// The characters, words and numbers of a line of a source, as every part of the assembler reads
// them: where a run of them ends, what a number's digits are worth, and how a message quotes one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "machine/instructions.h"

namespace zq::notation {

// The word that begins the raw form of an instruction number, "op N".
inline constexpr std::string_view rawWord = "op";

namespace detail {

// The word that a listing text begins with, or "" when it begins with no letter.
constexpr std::string_view leadingWord(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') ||
                               (text[end] >= '0' && text[end] <= '9' && end > 0))) {
    ++end;
  }
  return text.substr(0, end);
}

// Whether instruction `i` of the set is the first whose text begins with its word.
constexpr bool firstWithItsWord(int i) {
  const std::string_view word = leadingWord(instructionSet[i].text);
  if (word.empty()) {
    return false;
  }
  for (int j = 0; j < i; ++j) {
    if (leadingWord(instructionSet[j].text) == word) {
      return false;
    }
  }
  return true;
}

constexpr std::size_t countFirstWords() {
  std::size_t count = 1;  // the raw form's
  for (int i = 0; i < instructionCount; ++i) {
    count += firstWithItsWord(i) ? 1 : 0;
  }
  return count;
}

}  // namespace detail

// The words that begin a statement of the notation: those that begin the listing texts of the
// instruction set, in its order, then the raw form's.
inline constexpr std::array<std::string_view, detail::countFirstWords()> firstWords = [] {
  std::array<std::string_view, detail::countFirstWords()> words{};
  std::size_t next = 0;
  for (int i = 0; i < instructionCount; ++i) {
    if (detail::firstWithItsWord(i)) {
      words.at(next++) = detail::leadingWord(instructionSet[i].text);
    }
  }
  words.at(next) = rawWord;
  return words;
}();

// No place in a line.
inline constexpr std::size_t noPlace = std::string_view::npos;
// A run of digits longer than this many reads as too large, whatever its digits.
inline constexpr std::size_t longestNumber = 12;
// What some editors write at the start of a UTF-8 file.
inline constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
// Characters that operators are made of: a run of them is one operator.
bool isOperatorChar(char c);

// The end of the run of characters from `at` that `accepts` takes.
std::size_t skipWhile(std::string_view line, std::size_t at, bool (*accepts)(char));
std::size_t skipBlanks(std::string_view line, std::size_t at);

// The end of the word from `at` that may be a name: a run of name characters, then each '.'
// with a run after it that begins with a letter or '_' (the parts of a dotted name, `t1.ET`).
std::size_t nameEnd(std::string_view line, std::size_t at);

// The end of a decimal number with an optional '-' that begins at `at`, or `at` when none does.
std::size_t decimalEnd(std::string_view line, std::size_t at);

// The end of a number in hexadecimal, "0x1f" or "-0x1f", that begins at `at` where a literal
// stands, or `at` when none does.
std::size_t hexLiteralEnd(std::string_view line, std::size_t at);

// The value of a run of digits in `base` (10 or 16); a run too long to be any field's value
// gives the largest value.
std::int64_t numberValue(std::string_view digits, int base);

// A number of the source as a message quotes it: whole, or, past 24 characters, its first 12 and
// how long it is, so that a line of 5000 digits gives a message of one line.
std::string shownNumber(std::string_view text);

// The operator at `at` (blanks before it skipped) and where it begins: a run of operator
// characters, without a '-' at its end that is the sign of a number after it.
std::pair<std::size_t, std::string_view> operatorAt(std::string_view line, std::size_t at);

}  // namespace zq::notation
