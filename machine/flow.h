// Where execution goes on from an entry, and what a pass can reach: the one place that turns the
// instruction table's flow column into entries, for the interpreter's decode, the analysis,
// zqcc's generator and the source listing alike.
#pragma once

#include <array>
#include <cstdint>

#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq {

// The place after the last entry: a pass that gets there ends, and it is no executed entry.
constexpr int pastTable = programSize;

// How execution goes on after instruction `in` (an instruction number that does nothing goes on
// to the next entry).
constexpr Flow flowOf(const Instruction& in) {
  const InstructionInfo* info = findInstruction(in.op);
  return info == nullptr ? Flow::next : info->flow;
}

// Whether `in` may go on at its jump target.
constexpr bool jumps(const Instruction& in) {
  const Flow flow = flowOf(in);
  return flow == Flow::jump || flow == Flow::branch;
}

// The entry a jump of `in` goes on at: name3 + 1, capped at pastTable (a jump from entry 1023's
// target ends the pass as leaving the table does).
constexpr int jumpTarget(const Instruction& in) {
  return in.name3 + 1 < pastTable ? in.name3 + 1 : pastTable;
}

// The entries that can run after entry `entry` holding `in`: none after an end, otherwise one or
// two (pastTable stands for leaving the table). A branch whose target is its next entry has one.
struct Successors {
  std::array<int, 2> entries{};
  int count = 0;

  [[nodiscard]] const int* begin() const { return entries.data(); }
  [[nodiscard]] const int* end() const { return entries.data() + count; }
};
Successors successorsOf(const Instruction& in, int entry);

// What a pass over `table` (programSize entries) can reach from entry 000: `reached[i]` for
// every entry and for pastTable (whether a pass can leave the table), and `jumpedTo[i]` for the
// entries (and pastTable) that a reached jump or branch can go on at.
struct Reachability {
  std::array<bool, programSize + 1> reached{};
  std::array<bool, programSize + 1> jumpedTo{};
};
Reachability reachableFrom000(const Instruction* table);

}  // namespace zq
