// The scan interpreter: runs a program once, from entry 0 to its end, over its two memories. One
// pass is one cycle. An Interpreter runs a given program over given memories; the functions after
// it run the process-wide program over the process-wide tables, as zqrun does, with the same code.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/machine.h"

namespace zq {

// A program decoded into the form its passes run: cells as checked indices, jumps as the entries
// they lead to. The program must have passed the reader's checks (or be all zero). Each pass runs
// against memories that the caller gives, so several programs can run side by side.
class Interpreter {
 public:
  // The all-zero table.
  Interpreter();
  explicit Interpreter(const Program& program);
  ~Interpreter();
  Interpreter(Interpreter&&) noexcept;
  Interpreter& operator=(Interpreter&&) noexcept;
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Makes the passes run `table` (programSize entries) from now on.
  void decode(const Instruction* table) noexcept;

  // One pass, from entry 0 until OP_END or until execution leaves the last entry of the table,
  // which ends the pass the same way. Returns false, with the memories as the pass left them,
  // when the pass has executed more than stepLimit entries without reaching its end.
  [[nodiscard]] bool runPass(Memories& memories) {
    return runPass(memories.bits.data(), memories.int16s.data());
  }
  // The same over memories of memorySize cells each.
  [[nodiscard]] bool runPass(std::uint8_t* bitCells, std::int16_t* int16Cells);

  // Entries that the last pass executed, counted as the watchdog counts them (every executed
  // entry, OP_END included; the stop after the table is none); stepLimit + 1 after a pass that
  // hung, and 0 before the first pass.
  [[nodiscard]] long executedByLastPass() const { return lastExecuted_; }

 private:
  struct Steps;
  std::unique_ptr<Steps> steps_;
  long lastExecuted_ = 0;
};

// The process-wide program, as zqrun runs it: one Interpreter of its own.

// Interpreter::decode() of `program` as it stands now. Whoever runs passes calls this after
// loading and before the first pass (runScan() does), and again after any change to `program`:
// runCycle() runs the table as it was when this was last called.
void decodeProgram() noexcept;

// Interpreter::runPass() of the prepared table over `bits` and `int16s`; before any call of
// decodeProgram(), of the all-zero table that the process starts with.
[[nodiscard]] bool runCycle();

// Interpreter::executedByLastPass() of runCycle()'s passes.
long executedByLastPass();

}  // namespace zq
