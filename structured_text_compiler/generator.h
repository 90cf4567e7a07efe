// The back end of the Structured Text compiler: a checked program (structured_text/checked.h)
// into a Program for the machine, or the errors of a program that does not fit it.
//
// What the code means, beside what the language says:
// - Every variable has a cell: a located one its location's (`%IX`, `%QX`, `%MX` n a bit,
//   `%IW`, `%QW`, `%MW` n a cell of int16s, `%IXb.i` bit 8b+i), the others the lowest free cells
//   in the order they are declared, each instance's variables where the instance is declared
//   (named "t1.ET"). `a` and `Xosc`, when the program declares neither, take the lowest free
//   cells first. The compiler's hidden cells (temporaries, the cells that hold constants, the bits
//   of the first pass) take the highest free cells.
// - A TIME is a count of 10 ms cycles; INT and TIME arithmetic wraps in 16 bits; `/` truncates
//   toward 0, `x / 0` and `x MOD 0` are 0, `-32768 / -1` is -32768 (the machine's divide leaves
//   its cell alone for 0, so the quotient's cell is cleared first).
// - The first pass sets the hidden cells that hold constants (under one hidden bit) and every
//   variable's initial value that is not 0 (under another): a pass tests one bit at its first
//   entry. The program's hidden cells list these bits first, the initial values' before the
//   constants'.
// - A FOR loop's bound is read once, before the loop; the loop ends once the counter would pass
//   it, and the counter then holds its first value past the bound, unless that value would
//   wrap around (`TO 32767`): then the loop ends with the counter at its last value.
// - The inputs of a function block call are given in the order written, then the block runs,
//   then the outputs (`Q => x`) are taken. A FUNCTION's variables start at their initial values
//   at every call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "machine/machine.h"
#include "structured_text/checked.h"
#include "structured_text_compiler/code.h"

namespace zq::stc {

// The sources that marks refer to: 0 is the user's file, 1 the standard blocks' source.
inline constexpr int userSource = 0;
inline constexpr int standardSource = 1;

// What the back end gives.
struct Generated {
  // The program, when it fits the machine.
  std::optional<Program> program;
  // The entries as laid out, with the places of the statements they come from (the listing's
  // comments). Set when the program fits.
  Layout layout;
  // The errors of a program that does not fit: what it needs against what there is, each with
  // notes on what costs most. All of them about the user's file.
  std::vector<Diagnostic> diagnostics;
};

// The program of `checked`.
Generated generateProgram(const st::CheckedProgram& checked);

}  // namespace zq::stc
