/*
 * Writes and reads the symbol lines that carry cell names, declarations and hidden cells, and
 * keeps the table of which name a cell goes by. Each reader takes a whole line with its line feed,
 * strips a fixed prefix, splits at " = " where the form has a value or cell, and hands the parts
 * to strict checks; whatever does not fit gives an empty optional and not an error. Names are
 * checked part by part against the notation's own words, which are collected from the instruction
 * set.
 */
#include "image/names.h"

#include <algorithm>

#include "image/listing.h"
#include "machine/instructions.h"

namespace zq {

namespace {

// Each prefix ends in its one blank, and the separator has one on either side. A second blank
// therefore ends up in the name or the value, where the checks refuse it: "#retain  n" leaves "
// n".
constexpr std::string_view linePrefix = "#name ";
constexpr std::string_view equals = " = ";
constexpr std::string_view initialPrefix = "#initial ";
constexpr std::string_view retainPrefix = "#retain ";
constexpr std::string_view constantPrefix = "#constant ";
constexpr std::string_view hiddenPrefix = "#hidden ";

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// The value of three lower-case hexadecimal digits, as cellText() writes them, or -1.
int threeDigits(std::string_view digits) {
  if (digits.size() != 3) {
    return -1;
  }
  // For "07f" the value goes 0, 7, 7 * 16 + 15 = 127. Three digits reach 4095 at most, so the
  // caller still has to check the range of cells.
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

// The value that `digits` are, written as std::to_string writes an int16_t, or nothing.
std::optional<std::int16_t> decimalInt16(std::string_view digits) {
  const bool negative = digits.starts_with('-');
  if (negative) {
    digits.remove_prefix(1);
  }
  // The empty test comes first because front() needs a character. At most 5 digits keep the sum
  // below at 99999 or less, so it cannot overflow an int. "0" passes, while "07" and "-0" do not.
  if (digits.empty() || digits.size() > 5 || (digits.front() == '0' && digits.size() > 1) ||
      (negative && digits == "0") ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  for (const char c : digits) {
    value = value * 10 + (c - '0');
  }
  // The sign is applied before the range check, so that "-32768" passes and "32768" does not.
  value = negative ? -value : value;
  if (value < -32768 || value > 32767) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(value);
}

// Whether `name` may stand in a line of a declaration: a name that a #name line may give, or an
// interface variable's.
bool isDeclaredName(std::string_view name) {
  return name == nameOfA || name == nameOfXosc ||
         (isDottedName(name) && name.size() <= longestCellName);
}

}  // namespace

std::string_view memoryName(Memory memory) { return memory == Memory::bits ? "bits" : "int16s"; }

std::string cellText(Memory memory, int cell) {
  return std::string(memoryName(memory)) + "[" + hex3(static_cast<unsigned>(cell)) + "]";
}

bool isNameWord(std::string_view word) {
  // The empty test must stand first, as front() of an empty view is undefined.
  return !word.empty() && isNameStart(word.front()) &&
         std::all_of(word.begin(), word.end(), isNameChar);
}

std::vector<std::string_view> notationWords() {
  // The words of the raw form of an instruction number, "op N with name1 N, ...", which no
  // listing text holds.
  std::vector<std::string_view> words = {"op", "with"};
  for (const InstructionInfo& info : instructionSet) {
    const std::string_view text = info.text;
    // The loop has no step of its own: each path through the body moves `at` forward.
    for (std::size_t at = 0; at < text.size();) {
      if (text[at] == '{' || text[at] == '<') {
        // A placeholder, or the fixed words of the end in angle brackets ("<end of program>"),
        // which name nothing but may be names.
        const std::size_t close = text.find(text[at] == '{' ? '}' : '>', at);
        // An opening bracket without its closing one skips the rest of the text.
        at = close == std::string_view::npos ? text.size() : close + 1;
        continue;
      }
      std::size_t end = at;
      while (end < text.size() && isNameChar(text[end])) {
        ++end;
      }
      const std::string_view word = text.substr(at, end - at);
      // A run that begins with a digit is no word, and a word that several instructions share is
      // kept once. The words are views into the texts of instructionSet, not copies.
      if (isNameWord(word) && std::find(words.begin(), words.end(), word) == words.end()) {
        words.push_back(word);
      }
      // At a blank or a punctuation mark the run is empty and `end` equals `at`; the + 1 steps
      // over that character, without which the loop would not end.
      at = std::max(end, at + 1);
    }
  }
  return words;
}

bool isNotationWord(std::string_view word) {
  // Built at the first call and kept, since isDottedName() asks for each part of each name.
  static const std::vector<std::string_view> words = notationWords();
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool isDottedName(std::string_view word) {
  // For "t1.ET" the first round checks "t1" and the second "ET", which has no dot and ends the
  // loop. A trailing or doubled dot leaves an empty part, which isNameWord() refuses.
  for (;;) {
    const std::size_t dot = word.find('.');
    const std::string_view part = word.substr(0, dot);
    if (!isNameWord(part) || isNotationWord(part)) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    word.remove_prefix(dot + 1);
  }
}

std::string cellNameLine(const CellName& name) {
  return std::string(linePrefix) + name.name + std::string(equals) +
         cellText(name.memory, name.cell) + "\n";
}

std::optional<CellName> readCellNameLine(std::string_view line) {
  if (!line.starts_with(linePrefix) || !line.ends_with("\n")) {
    return std::nullopt;
  }
  line.remove_prefix(linePrefix.size());
  line.remove_suffix(1);
  // The first separator ends the name, since a valid name holds no blank.
  const std::size_t nameEnd = line.find(equals);
  if (nameEnd == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view name = line.substr(0, nameEnd);
  const std::optional<HiddenCell> cell = readCellText(line.substr(nameEnd + equals.size()));
  // `a` and Xosc get their cells from their own interface lines, so a #name line must not give
  // them another. isDeclaredName() does accept them, because a declaration may be about them.
  if (!cell || !isDottedName(name) || name == nameOfA || name == nameOfXosc ||
      name.size() > longestCellName) {
    return std::nullopt;
  }
  return CellName{std::string(name), cell->memory, cell->cell};
}

std::optional<HiddenCell> readCellText(std::string_view text) {
  for (const Memory memory : {Memory::bits, Memory::int16s}) {
    const std::string open = std::string(memoryName(memory)) + "[";
    if (text.starts_with(open) && text.ends_with(']')) {
      // "bits[07f]" has 9 characters, and taking off the 5 of "bits[" and the closing bracket
      // leaves 3. The length cannot go below zero, because a text ending in ']' is longer than the
      // opening part.
      const int cell = threeDigits(text.substr(open.size(), text.size() - open.size() - 1));
      if (cell < 0 || cell >= memorySize) {
        return std::nullopt;
      }
      return HiddenCell{memory, cell};
    }
  }
  return std::nullopt;
}

// The pointers and views lead into program.names, so the result is valid only while the program
// lives and its names are not added to or removed.
std::vector<DeclaredVariable> declaredVariables(const Program& program) {
  std::vector<DeclaredVariable> variables = {{nameOfA, &program.declaredA},
                                             {nameOfXosc, &program.declaredXosc}};
  for (const CellName& name : program.names) {
    variables.push_back({name.name, &name.declared});
  }
  return variables;
}

std::string declarationLines(std::string_view name, const Declaration& declared) {
  std::string lines;
  // 0 is what a declaration has without an #initial line, so leaving the line out loses nothing.
  if (declared.initial != 0) {
    lines += std::string(initialPrefix) + std::string(name) + std::string(equals) +
             std::to_string(declared.initial) + "\n";
  }
  if (declared.retain) {
    lines += std::string(retainPrefix) + std::string(name) + "\n";
  }
  if (declared.constant) {
    lines += std::string(constantPrefix) + std::string(name) + "\n";
  }
  return lines;
}

std::optional<DeclarationLine> readDeclarationLine(std::string_view line) {
  if (!line.ends_with("\n")) {
    return std::nullopt;
  }
  line.remove_suffix(1);
  // The kind starts as initial, so the first branch sets just the value. Every branch that goes on
  // leaves the bare name in `line` for the common check below.
  DeclarationLine read;
  if (line.starts_with(initialPrefix)) {
    line.remove_prefix(initialPrefix.size());
    const std::size_t nameEnd = line.find(equals);
    if (nameEnd == std::string_view::npos) {
      return std::nullopt;
    }
    const std::optional<std::int16_t> value = decimalInt16(line.substr(nameEnd + equals.size()));
    if (!value) {
      return std::nullopt;
    }
    read.value = *value;
    line = line.substr(0, nameEnd);
  } else if (line.starts_with(retainPrefix)) {
    read.kind = DeclarationLine::Kind::retain;
    line.remove_prefix(retainPrefix.size());
  } else if (line.starts_with(constantPrefix)) {
    read.kind = DeclarationLine::Kind::constant;
    line.remove_prefix(constantPrefix.size());
  } else {
    return std::nullopt;
  }
  if (!isDeclaredName(line)) {
    return std::nullopt;
  }
  read.name = line;
  return read;
}

std::string hiddenCellLine(const HiddenCell& cell) {
  return std::string(hiddenPrefix) + cellText(cell.memory, cell.cell) + "\n";
}

std::optional<HiddenCell> readHiddenCellLine(std::string_view line) {
  if (!line.starts_with(hiddenPrefix) || !line.ends_with("\n")) {
    return std::nullopt;
  }
  // The prefix ends in a blank and the line in a line feed, so the two cannot overlap and the
  // length cannot go below zero.
  return readCellText(line.substr(hiddenPrefix.size(), line.size() - hiddenPrefix.size() - 1));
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
  // An empty string marks a cell without a name, so the first name given stays and later ones are
  // ignored.
  if (slot.empty()) {
    slot = name;
    empty_ = false;
  }
}

const std::string& CellNameTable::of(Memory memory, int cell) const {
  // Static, because the function returns a reference, which must outlive the call for a cell out
  // of range as well.
  static const std::string none;
  if (cell < 0 || cell >= memorySize) {
    return none;
  }
  return (memory == Memory::bits ? bits_ : int16s_)[static_cast<std::size_t>(cell)];
}

}  // namespace zq
