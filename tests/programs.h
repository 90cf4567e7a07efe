// Programs built in code, for the tests and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "execution/interpreter.h"
#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq::testing {

inline Instruction ins(std::uint16_t op, std::uint16_t name1 = 0, std::uint16_t name2 = 0,
                       std::uint16_t name3 = 0, std::int16_t literal = 0) {
  return {op, name1, name2, name3, literal};
}

// Puts `code` at the start of an otherwise empty table and prepares it for a pass.
inline void setProgram(const std::vector<Instruction>& code) {
  std::memset(program, 0, sizeof program);
  std::copy(code.begin(), code.end(), program);
  decodeProgram();
}

// A whole table of 1024 entries that a pass reaches one and all, the last an end: arithmetic
// over every cell of both memories and conditionals that jump back and forth across the table,
// drawn from a fixed sequence. Much the hardest shape for a C++ compiler to optimize as one
// function: a label at nearly every entry, and every cell live across all of them.
inline std::vector<Instruction> tangledProgram() {
  // Every instruction of the set that goes on at the next entry or branches, in its order.
  static const std::vector<const InstructionInfo*> ops = [] {
    std::vector<const InstructionInfo*> list;
    for (const InstructionInfo& info : instructionSet) {
      if (info.flow == Flow::next || info.flow == Flow::branch) {
        list.push_back(&info);
      }
    }
    return list;
  }();
  std::uint32_t state = 12345;
  const auto below = [&state](std::uint32_t n) {
    state = state * 1103515245U + 12345U;
    return static_cast<std::uint16_t>((state >> 8) % n);
  };
  std::vector<Instruction> code;
  for (int i = 0; i + 1 < programSize; ++i) {
    // One draw after the other: the order in which a call's arguments are evaluated is open.
    const InstructionInfo& info = *ops[below(static_cast<std::uint32_t>(ops.size()))];
    const std::uint16_t op = info.op;
    const std::uint16_t name1 = below(memorySize);
    const std::uint16_t name2 = below(memorySize);
    const std::uint16_t name3 =
        info.fields[2] == FieldUse::jumpTarget ? below(programSize - 1) : below(memorySize);
    const auto literal = static_cast<std::int16_t>(below(65536) - 32768);
    code.push_back(ins(op, name1, name2, name3, literal));
  }
  code.push_back(ins(OP_END));
  return code;
}

// `code` at the start of an otherwise empty table, as a value, with the cells of a and Xosc.
inline Program programOf(const std::vector<Instruction>& code, int a = -1, int xosc = -1) {
  Program value;
  std::copy(code.begin(), code.end(), value.table.begin());
  value.addressOfA = a;
  value.addressOfXosc = xosc;
  return value;
}

}  // namespace zq::testing
