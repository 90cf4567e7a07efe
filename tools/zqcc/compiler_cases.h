// The programs whose compiled form compiler_test.cc runs. At build time compiler_cases_gen.cc
// writes each as zqcc's translation unit, and the build compiles them as the tests build zqcc's
// programs (C++17, -Wpedantic -Wshadow -Wconversion, the warnings as errors) into the unit tests.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq::testing {

// One program: its table from entry 0 on, the cells of its interface and the path that zqcc is
// given for it. `name` is also the namespace of the compiled program, zqcc_case_NAME.
struct CompilerCase {
  const char* name;
  std::vector<Instruction> code;
  int addressOfA = 0;
  int addressOfXosc = 0;
  const char* path = "prog.int";
};

// The program of `c` as a value.
inline Program programOf(const CompilerCase& c) {
  Program program;
  for (std::size_t i = 0; i < c.code.size(); ++i) {
    program.table[i] = c.code[i];
  }
  program.addressOfA = c.addressOfA;
  program.addressOfXosc = c.addressOfXosc;
  return program;
}

// More than 128 instructions, so that zqcc writes the pass in pieces of 128 entries: a loop from
// the first piece into the second and back over the cells of both, then a jump forward into the
// last piece and from there past the table.
inline CompilerCase tableInPieces() {
  CompilerCase c{"a_table_in_pieces", {{OP_SET_INT16, 0, 0, 0, 0}}, 1, 0};
  for (std::uint16_t i = 1; i < 200; ++i) {
    const auto cell = static_cast<std::uint16_t>(1 + i % 9);
    c.code.push_back({OP_ADD, cell, cell, static_cast<std::uint16_t>(i % 4), 0});
  }
  c.code.push_back({OP_INCREMENT, 0, 0, 0, 0});    // 200: n0++
  c.code.push_back({OP_IF_LESS, 0, 0, 202, 5});    // 201: unless (n0 < 5) jump to 203
  c.code.push_back({OP_JUMP, 0, 0, 0, 0});         // 202: back to 1, in the first piece
  c.code.push_back({OP_JUMP, 0, 0, 899, 0});       // 203: on at 900, in the last piece
  c.code.resize(900, {0, 0, 0, 0, 0});             // entries that no pass reaches
  c.code.push_back({OP_SET_INT16, 9, 0, 0, 7});    // 900: n9 := 7
  c.code.push_back({OP_IF_LESS, 9, 0, 1023, -1});  // 901: past the table, as n9 is not < -1
  c.code.push_back({OP_INCREMENT, 10, 0, 0, 0});   // 902: never runs
  return c;
}

inline std::vector<CompilerCase> compilerCases() {
  return {
      tableInPieces(),
      // A label for each target of a jump, and no other: an unused label is a warning.
      {"only_jump_targets_get_labels",
       {{OP_INCREMENT, 1, 0, 0, 0},
        {OP_IF_LESS, 1, 0, 3, 10},
        {OP_JUMP, 0, 0, 0, 0},
        {OP_END, 0, 0, 0, 0}}},
      {"entries_after_an_end_are_not_reached", {{OP_END, 0, 0, 0, 0}, {OP_INCREMENT, 5, 0, 0, 0}}},
      {"a_jump_to_1023_goes_past_the_table", {{OP_JUMP, 0, 0, 1023, 0}}},
      {"jumps_forward_and_back",
       {{OP_JUMP, 0, 0, 2, 0}, {OP_END, 0, 0, 0, 0}, {OP_END, 0, 0, 0, 0}, {OP_JUMP, 0, 0, 0, 0}}},
      {"numbers_that_do_nothing", {{11, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {OP_END, 0, 0, 0, 0}}},
      // A cell copied onto itself is a warning as a statement.
      {"cells_copied_onto_themselves",
       {{OP_COPY_INT16, 4, 4, 0, 0}, {OP_COPY_BIT, 2, 2, 0, 0}, {OP_END, 0, 0, 0, 0}}},
      {"cells_read_and_cells_changed", {{OP_ADD, 1, 2, 3, 0}, {OP_END, 0, 0, 0, 0}}},
      // With no end to reach, the quick pass would have labels without a goto.
      {"a_pass_that_cannot_end", {{OP_INCREMENT, 0, 0, 0, 0}, {OP_JUMP, 0, 0, 0, 0}}},
      // Counts in `a`, the last cell, the cycles that begin with Xosc set; its file's name could
      // end a string or form a trigraph, were it shown as it is.
      {"interface_and_file_name",
       {{OP_IF_BIT_SET, 5, 0, 1, 0}, {OP_INCREMENT, 127, 0, 0, 0}, {OP_END, 0, 0, 0, 0}},
       127,
       5,
       "some dir/we\"ird?\?-*name.int"},
      // From cycle 3 on, n1 reaches n2 = 4 and the pass loops at entry 3 for good.
      {"hangs_in_cycle_3",
       {{OP_SET_INT16, 2, 0, 0, 4},
        {OP_INCREMENT, 1, 0, 0, 0},
        {OP_IF_EQUAL, 1, 2, 3, 0},
        {OP_JUMP, 0, 0, 2, 0},
        {OP_END, 0, 0, 0, 0}},
       1,
       0},
  };
}

}  // namespace zq::testing
