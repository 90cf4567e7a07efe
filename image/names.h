// The names of cells in a program file. Each is one line of the symbol section,
// "#name NAME = int16s[NNN]" or "#name NAME = bits[NNN]", which zqrun skips as it skips every
// line it does not know; the reader gives them with the program for the tools that show cells.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace zq {

// The names of the two interface variables, which their own lines give.
inline constexpr std::string_view nameOfA = "a";
inline constexpr std::string_view nameOfXosc = "Xosc";

// The longest name that a program file keeps: its line, line feed included, then fits the 79
// characters of a piece that the reader reads at once.
inline constexpr std::size_t longestCellName = 58;

// "bits" or "int16s".
std::string_view memoryName(Memory memory);

// A cell as the listing writes it: "int16s[00a]".
std::string cellText(Memory memory, int cell);

// Whether `word` has the form of a name: a letter or '_', then letters, digits and '_'.
bool isNameWord(std::string_view word);

// The notation's own words, which name nothing: those of the listing texts of the instruction
// set (bits, int16s, unless, set, clear, jump), the fixed words of "<end of program>" aside,
// and those of the raw form (op, with).
std::vector<std::string_view> notationWords();

// Whether `word` is one of notationWords().
bool isNotationWord(std::string_view word);

// The line of `name` in the symbol section, line feed included.
std::string cellNameLine(const CellName& name);

// The name that `line` (a line of the symbol section with its line feed) gives, when it is
// exactly a line that cellNameLine() writes for a name that a source may give: of the form of a
// name, no word of the notation, neither `a` nor `Xosc`, at most longestCellName characters,
// for a cell up to 07f.
std::optional<CellName> readCellNameLine(std::string_view line);

// The name each cell goes by: the first one given to it.
class CellNameTable {
 public:
  CellNameTable() = default;
  explicit CellNameTable(const std::vector<CellName>& names);
  // Names `cell` of `memory` unless it has a name already.
  void give(Memory memory, int cell, std::string_view name);
  // The name of the cell, or "" for a cell without one.
  [[nodiscard]] const std::string& of(Memory memory, int cell) const;
  [[nodiscard]] bool empty() const { return empty_; }

 private:
  std::array<std::string, memorySize> bits_;
  std::array<std::string, memorySize> int16s_;
  bool empty_ = true;
};

}  // namespace zq
