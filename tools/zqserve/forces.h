// Forcing: the cells that the page holds at a value whatever the program writes, what a request
// names (a name of the program or a cell), the value it gives, and the forces that follow their
// names through an online change and a rollback.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "modbus/protocol.h"

namespace zq {

// One cell of one memory.
struct CellAddress {
  Memory memory = Memory::int16s;
  int cell = 0;

  bool operator==(const CellAddress&) const = default;
};

// The cell as the listing writes it: "bits[003]", "int16s[010]".
std::string cellText(const CellAddress& address);
// The first name of the cell in `program` (its names, then `a` and `Xosc`), or "".
std::string nameOf(const CellAddress& address, const Program& program);

// What a request names: a name of `program` (of its names, `a` or `Xosc`) or a cell written as
// the listing writes it ("bits[003]", "int16s[010]", hexadecimal). std::nullopt with the reason
// in `reason` for anything else.
std::optional<CellAddress> parseWhat(std::string_view what, const Program& program,
                                     std::string& reason);

// Why the cell cannot be forced or set, or "": Xosc belongs to the runtime, and neither a cell
// of the compiler's own (a hidden cell: a temporary, a constant's cell) nor a CONSTANT variable
// may hold another value than the program gives it.
std::string refusedCell(const CellAddress& address, const Program& program);

// The value of a request's body `{"value": V}` for a cell of `memory`: 0 or 1 (or false, true)
// for a bit, -32768 to 32767 for an int16s cell. std::nullopt with the reason otherwise.
std::optional<std::int16_t> parseValue(std::string_view body, Memory memory, std::string& reason);

// Writes `value` into the cell (a bit takes it as it is: 0 or 1).
void writeCell(Memories& memories, const CellAddress& address, std::int16_t value);

// A force: a cell held at a value, and the name it was forced by ("" for a cell named by its
// address), which it follows through an online change.
struct Force {
  CellAddress address;
  std::int16_t value = 0;
  std::string name;

  bool operator==(const Force&) const = default;
};
// For the tests' messages: "int16s[010] = 5 (target)".
inline void PrintTo(const Force& force, std::ostream* out) {
  *out << cellText(force.address) << " = " << force.value
       << (force.name.empty() ? "" : " (" + force.name + ")");
}

// The forces of a run, in the order they were put; at most one for each cell. Kept in memory
// only: a controller never starts forced.
class ForceTable {
 public:
  // Forces `address` to `value` (replacing a force of the cell).
  void put(const Force& force);
  // Lifts the force of `address`; false when there was none.
  bool lift(const CellAddress& address);
  // Lifts every force; returns how many there were.
  std::size_t liftAll();
  // Writes every forced value over `memories`.
  void apply(Memories& memories) const;
  // For a program put in place by an online change or a rollback: a force given by a name moves
  // to that name's cell in `program`, one whose name is gone (or whose cell can no longer be
  // forced) is lifted, as is one on a cell that `writable` (when given) leaves out. Returns one
  // line for each lifted force: "lifted the force of NAME: ...".
  std::vector<std::string> follow(const Program& program,
                                  const modbus::WriteMask* writable = nullptr);

  [[nodiscard]] const std::vector<Force>& forces() const { return forces_; }
  [[nodiscard]] bool forced(const CellAddress& address) const;

 private:
  std::vector<Force> forces_;
};

}  // namespace zq
