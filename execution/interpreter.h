// The scan interpreter: runs the loaded program once, from entry 0 to its end, against bits and
// int16s. One pass is one cycle.
#pragma once

namespace zq {

// Entries a single pass may execute before it counts as hung.
constexpr long stepLimit = 10'000'000;

// Prepares the pass from `program`, whose every instruction must already have passed the
// loader's checks (loadProgram() calls this). Run it again after any change to `program`.
void decodeProgram();

// Runs one pass: from entry 0 until OP_END, or until execution leaves the last entry of the
// table, which ends the pass the same way. Returns false, with the memories as the pass left
// them, when the pass has executed more than stepLimit entries without reaching its end.
[[nodiscard]] bool runCycle();

}  // namespace zq
