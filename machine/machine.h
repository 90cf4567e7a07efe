// The machine that a program file runs on, fixed in size: its sizes and the watchdog's limit, an
// instruction as the file stores it, a program (its table, the cells of its two interface
// variables, the names of its cells with what their declarations say, the compiler's hidden
// cells) and its two memories as values; and the process-wide tables
// of the same, which are the program that `zqrun` runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zq {

// Entries in `program`; entry numbers are the targets of jumps.
constexpr int programSize = 1024;
// Cells in each of `bits` and `int16s`.
constexpr int memorySize = 128;
// Entries a single pass may execute before it counts as hung (the watchdog's limit).
constexpr long stepLimit = 10'000'000;

// One instruction exactly as a program file stores it: five 16-bit fields, each low byte first.
struct Instruction {
  std::uint16_t op;     // instruction number, see machine/instructions.h
  std::uint16_t name1;  // address fields: cells of bits or int16s, or a jump target
  std::uint16_t name2;
  std::uint16_t name3;
  std::int16_t literal;  // signed constant

  bool operator==(const Instruction&) const = default;
};
static_assert(sizeof(Instruction) == 10, "an instruction is ten bytes, as in the file");

// The two memories, as a cell's name tells which.
enum class Memory : std::uint8_t { bits, int16s };

// What a declaration says of a variable besides its cell: its initial value (0 or 1 for a bit)
// and whether it is RETAIN or CONSTANT. A program file keeps it in lines that zqrun skips;
// without them a variable starts at 0 and is neither.
struct Declaration {
  std::int16_t initial = 0;
  bool retain = false;
  bool constant = false;

  bool operator==(const Declaration&) const = default;
};

// A name that a source gave to a cell: kept in the program file for the tools that show cells.
// A name may be parts joined by '.' (`t1.ET`), an instance's variable.
struct CellName {
  std::string name;
  Memory memory = Memory::int16s;
  int cell = 0;
  Declaration declared{};

  bool operator==(const CellName&) const = default;
};

// A cell of the compiler's own that no name holds: a temporary, a constant's cell, the bit of the
// first pass.
struct HiddenCell {
  Memory memory = Memory::int16s;
  int cell = 0;

  bool operator==(const HiddenCell&) const = default;
};

// A loaded program: its instruction table, the cells of its two interface variables and the
// names of its cells. The reader returns one and the assembler makes one; the process-wide tables
// below are the one that `zqrun` runs.
struct Program {
  std::array<Instruction, programSize> table{};
  int addressOfA = -1;
  int addressOfXosc = -1;
  // In the order the source defined them; `a` and `Xosc` are not among them.
  std::vector<CellName> names;
  // What the declarations of `a` and `Xosc` say, whose cells their own lines give.
  Declaration declaredA{};
  Declaration declaredXosc{};
  // The compiler's own cells, in the order the source gave them; no name holds one.
  std::vector<HiddenCell> hidden{};

  bool operator==(const Program&) const = default;
};

// The two memories of a run, as values.
struct Memories {
  std::array<std::uint8_t, memorySize> bits{};
  std::array<std::int16_t, memorySize> int16s{};

  bool operator==(const Memories&) const = default;
};

// The instruction table; written only by the reader.
extern Instruction program[programSize];
// The bit memory: cells hold 0 or 1.
extern std::uint8_t bits[memorySize];
// The integer memory: signed 16-bit cells that wrap around.
extern std::int16_t int16s[memorySize];
// Cell of `a` in int16s and of `Xosc` in bits; -1 while not found.
extern int addressOfA;
extern int addressOfXosc;
// The names of the program's cells, for the tools that show cells; the run does not read them.
extern std::vector<CellName> cellNames;
// What the declarations of `a` and `Xosc` say, and the compiler's hidden cells: kept with the
// program, and not read by the run either.
extern Declaration declaredA;
extern Declaration declaredXosc;
extern std::vector<HiddenCell> hiddenCells;

// Sets every cell of int16s, then of bits, to 0, as at the start of a run.
void clearMemories();

// Makes `loaded` the process-wide program: `program`, `addressOfA`, `addressOfXosc`,
// `cellNames`, `declaredA`, `declaredXosc` and `hiddenCells`.
void installProgram(const Program& loaded);

// The process-wide program as a value: `program`, `addressOfA`, `addressOfXosc`, `cellNames`,
// `declaredA`, `declaredXosc` and `hiddenCells` as they stand.
Program installedProgram();

}  // namespace zq
