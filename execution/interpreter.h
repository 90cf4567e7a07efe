// The scan interpreter: runs the loaded program once, from entry 0 to its end, against bits and
// int16s. One pass is one cycle.
#pragma once

namespace zq {

// Entries a single pass may execute before it counts as hung.
constexpr long stepLimit = 10'000'000;

// Prepares the form that runCycle() runs from `program` as it stands now; its instructions must
// have passed the loader's checks. Whoever runs passes calls this after loading and before the
// first pass (runScan() does), and again after any change to `program`: runCycle() runs the
// table as it was when this was last called.
void decodeProgram() noexcept;

// Runs one pass of the prepared table: from entry 0 until OP_END, or until execution leaves the
// last entry of the table, which ends the pass the same way. Returns false, with the memories
// as the pass left them, when the pass has executed more than stepLimit entries without
// reaching its end. Before any call of decodeProgram(), it runs the all-zero table that the
// process starts with.
[[nodiscard]] bool runCycle();

// Entries that the last pass executed, counted as the watchdog counts them (every executed
// entry, OP_END included; the stop after the table is none); stepLimit + 1 after a pass that
// hung, and 0 before the first pass.
long executedByLastPass();

}  // namespace zq
