/*
 * Looks up variables by name in a program's memories, flips Xosc between passes, and measures what
 * a program costs. The measuring first scans the table and the name lists without running
 * anything, then runs the passes on one set of memories, feeding Xosc after each. Cell addresses
 * come from the program itself.
 */
#include "tests/program_runs.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "execution/interpreter.h"
#include "machine/instructions.h"

namespace zq::testing {

std::optional<int> namedValue(const Program& program, const Memories& memories,
                              std::string_view name) {
  if (name == "a") {
    return memories.int16s[static_cast<std::size_t>(program.addressOfA)];
  }
  if (name == "Xosc") {
    return memories.bits[static_cast<std::size_t>(program.addressOfXosc)];
  }
  for (const CellName& cell : program.names) {
    if (cell.name == name) {
      const auto at = static_cast<std::size_t>(cell.cell);
      return cell.memory == Memory::bits ? memories.bits[at] : memories.int16s[at];
    }
  }
  return std::nullopt;
}

void feedXosc(const Program& program, Memories& memories) {
  // The address is used unchecked, so the program must have a cell for Xosc; programOf's default
  // of -1 will not do.
  std::uint8_t& xosc = memories.bits[static_cast<std::size_t>(program.addressOfXosc)];
  xosc = xosc != 0 ? 0 : 1;
}

PassFigures passFigures(const Program& program, int cycles) {
  PassFigures figures;
  // One flag per cell, so a cell that is named and also used by several instructions counts once.
  std::array<bool, memorySize> int16s{};
  std::array<bool, memorySize> bits{};
  const auto use = [&](Memory memory, int cell) {
    // Skips an address outside the memory, such as -1 for an absent a or Xosc.
    if (cell >= 0 && cell < memorySize) {
      (memory == Memory::bits ? bits : int16s)[static_cast<std::size_t>(cell)] = true;
    }
  };
  use(Memory::int16s, program.addressOfA);
  use(Memory::bits, program.addressOfXosc);
  for (const CellName& name : program.names) {
    use(name.memory, name.cell);
  }
  for (const HiddenCell& cell : program.hidden) {
    use(cell.memory, cell.cell);
  }
  for (int entry = 0; entry < programSize; ++entry) {
    const Instruction& in = program.table[static_cast<std::size_t>(entry)];
    if (in != Instruction{}) {
      // Zero entries in between count: with the last nonzero entry at index 5, this ends at 6.
      figures.entries = entry + 1;
    }
    const InstructionInfo* info = findInstruction(in.op);
    if (info == nullptr) {
      continue;
    }
    const int fields[] = {in.name1, in.name2, in.name3};
    for (std::size_t f = 0; f < 3; ++f) {
      // Fields with another use, such as a jump target, are not cells and must not be marked.
      if (info->fields[f] == FieldUse::bitAddress) {
        use(Memory::bits, fields[f]);
      } else if (info->fields[f] == FieldUse::int16Address) {
        use(Memory::int16s, fields[f]);
      }
    }
  }
  figures.int16Cells = static_cast<int>(std::count(int16s.begin(), int16s.end(), true));
  figures.bits = static_cast<int>(std::count(bits.begin(), bits.end(), true));
  Interpreter interpreter(program);
  // Declared outside the loop so that each pass starts from what the one before left.
  Memories memories;
  long total = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    (void)interpreter.runPass(memories);
    total += interpreter.executedByLastPass();
    figures.mostExecuted = std::max(figures.mostExecuted, interpreter.executedByLastPass());
    feedXosc(program, memories);
  }
  // Passes of 10 and 13 instructions give 11.5; zero cycles give 0 instead of a division by zero.
  figures.meanExecuted = cycles > 0 ? static_cast<double>(total) / cycles : 0;
  return figures;
}

}  // namespace zq::testing
