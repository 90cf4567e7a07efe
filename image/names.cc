#include "image/names.h"

#include <algorithm>

#include "image/listing.h"
#include "machine/instructions.h"

namespace zq {

namespace {

constexpr std::string_view linePrefix = "#name ";
constexpr std::string_view equals = " = ";

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// The value of three lower-case hexadecimal digits, as cellText() writes them, or -1.
int threeDigits(std::string_view digits) {
  if (digits.size() != 3) {
    return -1;
  }
  int value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::string_view memoryName(Memory memory) { return memory == Memory::bits ? "bits" : "int16s"; }

std::string cellText(Memory memory, int cell) {
  return std::string(memoryName(memory)) + "[" + hex3(static_cast<unsigned>(cell)) + "]";
}

bool isNameWord(std::string_view word) {
  return !word.empty() && isNameStart(word.front()) &&
         std::all_of(word.begin(), word.end(), isNameChar);
}

std::vector<std::string_view> notationWords() {
  // The words of the raw form of an instruction number, "op N with name1 N, ...", which no
  // listing text holds.
  std::vector<std::string_view> words = {"op", "with"};
  for (const InstructionInfo& info : instructionSet) {
    const std::string_view text = info.text;
    for (std::size_t at = 0; at < text.size();) {
      if (text[at] == '{' || text[at] == '<') {
        // A placeholder, or the fixed words of the end in angle brackets ("<end of program>"),
        // which name nothing but may be names.
        const std::size_t close = text.find(text[at] == '{' ? '}' : '>', at);
        at = close == std::string_view::npos ? text.size() : close + 1;
        continue;
      }
      std::size_t end = at;
      while (end < text.size() && isNameChar(text[end])) {
        ++end;
      }
      const std::string_view word = text.substr(at, end - at);
      if (isNameWord(word) && std::find(words.begin(), words.end(), word) == words.end()) {
        words.push_back(word);
      }
      at = std::max(end, at + 1);
    }
  }
  return words;
}

bool isNotationWord(std::string_view word) {
  static const std::vector<std::string_view> words = notationWords();
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string cellNameLine(const CellName& name) {
  return std::string(linePrefix) + name.name + std::string(equals) +
         cellText(name.memory, name.cell) + "\n";
}

std::optional<CellName> readCellNameLine(std::string_view line) {
  if (!line.starts_with(linePrefix) || !line.ends_with("]\n")) {
    return std::nullopt;
  }
  line.remove_prefix(linePrefix.size());
  line.remove_suffix(2);
  const std::size_t nameEnd = line.find(equals);
  if (nameEnd == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view name = line.substr(0, nameEnd);
  std::string_view cell = line.substr(nameEnd + equals.size());
  CellName found{std::string(name), Memory::int16s, -1};
  for (const Memory memory : {Memory::bits, Memory::int16s}) {
    const std::string open = std::string(memoryName(memory)) + "[";
    if (cell.starts_with(open)) {
      found.memory = memory;
      cell.remove_prefix(open.size());
      found.cell = threeDigits(cell);
      break;
    }
  }
  if (found.cell < 0 || found.cell >= memorySize || !isNameWord(name) || isNotationWord(name) ||
      name == nameOfA || name == nameOfXosc || name.size() > longestCellName) {
    return std::nullopt;
  }
  return found;
}

CellNameTable::CellNameTable(const std::vector<CellName>& names) {
  for (const CellName& name : names) {
    give(name.memory, name.cell, name.name);
  }
}

void CellNameTable::give(Memory memory, int cell, std::string_view name) {
  if (cell < 0 || cell >= memorySize) {
    return;
  }
  std::string& slot = (memory == Memory::bits ? bits_ : int16s_)[static_cast<std::size_t>(cell)];
  if (slot.empty()) {
    slot = name;
    empty_ = false;
  }
}

const std::string& CellNameTable::of(Memory memory, int cell) const {
  static const std::string none;
  if (cell < 0 || cell >= memorySize) {
    return none;
  }
  return (memory == Memory::bits ? bits_ : int16s_)[static_cast<std::size_t>(cell)];
}

}  // namespace zq
