// The names of cells in a program file. Each is one line of the symbol section,
// "#name NAME = int16s[NNN]" or "#name NAME = bits[NNN]", which zqrun skips as it skips every
// line it does not know; the reader gives them with the program for the tools that show cells.
// After them a compiler writes what the declarations say, in lines that zqrun skips as well:
// "#initial NAME = VALUE", "#retain NAME", "#constant NAME" and "#hidden MEMORY[NNN]".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// The cells of both memories, numbered bits first, then int16s: for a table of what each holds.
inline constexpr std::size_t cellSlots = 2 * static_cast<std::size_t>(memorySize);
// The number of cell `cell` (0 to 127) of `memory` among the cellSlots.
constexpr std::size_t cellSlot(Memory memory, int cell) {
  return static_cast<std::size_t>(cell) +
         (memory == Memory::bits ? 0 : static_cast<std::size_t>(memorySize));
}

// A cell as the listing writes it: "int16s[00a]".
std::string cellText(Memory memory, int cell);

// Whether `word` has the form of a name: a letter or '_', then letters, digits and '_'.
bool isNameWord(std::string_view word);

// Whether `word` is parts joined by '.', each of the form of a name and no word of the notation:
// `count`, `t1.ET`, `line.count.CV`; an instance's variables go by such dotted names.
bool isDottedName(std::string_view word);

// The notation's own words, which name nothing: those of the listing texts of the instruction
// set (bits, int16s, unless, set, clear, jump), the fixed words of "<end of program>" aside,
// and those of the raw form (op, with).
std::vector<std::string_view> notationWords();

// Whether `word` is one of notationWords().
bool isNotationWord(std::string_view word);

// The line of `name` in the symbol section, line feed included.
std::string cellNameLine(const CellName& name);

// The name that `line` (a line of the symbol section with its line feed) gives, when it is
// exactly a line that cellNameLine() writes for a name that a source may give: a dotted name
// (isDottedName()), neither `a` nor `Xosc`, at most longestCellName characters, for a cell up to
// 07f.
std::optional<CellName> readCellNameLine(std::string_view line);

// The cell that `text` is exactly, as cellText() writes it ("bits[07f]"), up to 07f.
std::optional<HiddenCell> readCellText(std::string_view text);

// A variable and what its declaration says, as a program records it.
struct DeclaredVariable {
  std::string_view name;
  const Declaration* declared;
};

// The variables of `program` in the order of their declarations' lines in a program file (and of
// the directives in a source): `a`, `Xosc`, then each name in its order. They point into
// `program`.
std::vector<DeclaredVariable> declaredVariables(const Program& program);

// The lines of what the declaration of `name` says, each with its line feed, in this order:
// "#initial NAME = VALUE" unless the initial value is 0, "#retain NAME", "#constant NAME"; none
// for a declaration that says nothing.
std::string declarationLines(std::string_view name, const Declaration& declared);

// What one of the lines of declarationLines() says of a name.
struct DeclarationLine {
  enum class Kind : std::uint8_t { initial, retain, constant };
  Kind kind = Kind::initial;
  std::string name;
  std::int16_t value = 0;  // the initial value of an "#initial" line

  bool operator==(const DeclarationLine&) const = default;
};

// What `line` (with its line feed) says, when it is exactly a line that declarationLines()
// writes: for a dotted name of at most longestCellName characters, or `a` or `Xosc`, and an
// initial value written in decimal as -32768 to 32767 (no '+', no leading zero, no "-0"). Whether
// the name is one that the file gives, and a bit's value 0 or 1, are the reader's to check.
std::optional<DeclarationLine> readDeclarationLine(std::string_view line);

// The line "#hidden MEMORY[NNN]" of a cell of the compiler's own, with its line feed.
std::string hiddenCellLine(const HiddenCell& cell);

// The cell that `line` (with its line feed) gives, when it is exactly a line of hiddenCellLine().
std::optional<HiddenCell> readHiddenCellLine(std::string_view line);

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
