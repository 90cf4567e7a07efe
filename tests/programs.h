// Programs built in code, for the tests and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "execution/interpreter.h"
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

// `code` at the start of an otherwise empty table, as a value, with the cells of a and Xosc.
inline Program programOf(const std::vector<Instruction>& code, int a = -1, int xosc = -1) {
  Program value;
  std::copy(code.begin(), code.end(), value.table.begin());
  value.addressOfA = a;
  value.addressOfXosc = xosc;
  return value;
}

}  // namespace zq::testing
