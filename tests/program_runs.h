// Programs run as the runner runs them, for the tests and the benchmark of the Structured Text
// compiler: the value of a variable by its name, the feed of Xosc, and what a program costs (its
// entries, the cells it uses and the instructions its passes execute).
#pragma once

#include <optional>
#include <string_view>

#include "machine/machine.h"

namespace zq::testing {

// The value of the variable `name` of `program` (one of its names, or `a` or `Xosc`) in
// `memories`; none for a name the program does not have.
std::optional<int> namedValue(const Program& program, const Memories& memories,
                              std::string_view name);

// Inverts Xosc, as the runner does after every pass.
void feedXosc(const Program& program, Memories& memories);

struct PassFigures {
  int entries = 0;          // up to the last entry that is not all zeros
  int int16Cells = 0;       // the cells of int16s that it names, hides or uses, `a` among them
  int bits = 0;             // the same of bits, `Xosc` among them
  double meanExecuted = 0;  // instructions a pass executes, on average over the passes run
  long mostExecuted = 0;    // and at the most
};

// The figures of `program` over `cycles` passes from cleared memories, with Xosc inverted after
// each as the runner feeds it (a pass that hangs counts as the watchdog counts it).
PassFigures passFigures(const Program& program, int cycles);

}  // namespace zq::testing
