// The command-line driver: loads one program file and runs it for a fixed number of cycles,
// showing `a` and feeding `Xosc` a square wave, over the process-wide tables; and ProgramRun, the
// same cycle of a given program over memories of its own, for the other tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "execution/cycle_steps.h"
#include "execution/interpreter.h"
#include "machine/machine.h"

namespace zq {

// The number of cycles in a run and the pause between them, the order of a cycle, the status line,
// the feed of Xosc and the pause itself are the steps that zqcc's programs share
// (execution/cycle_steps.h).

// Called after each pass with the cycle's number, counted from 0.
using AfterPass = void (*)(int cycle);
// Waits between cycles; tests and the trace tool pass one that does not wait.
using Pause = void (*)();

// Checks that the command line holds exactly one argument; otherwise writes
// "usage: NAME xxx.int" on standard error, NAME being the program as invoked or `toolName`
// when the command line names none, and returns false.
bool commandLineIsValid(int argc, char* argv[], const char* toolName);

// The scan cycle of a loaded program: startScan(), then `cycles` times runScanCycle() with
// `afterPass` and `pause`.
void runScan(int cycles, AfterPass afterPass, Pause pause);

// As runScan(), but a pass that hangs ends the scan instead of the process, for a tool that has
// more to do before it ends: returns the number of the cycle whose pass hung, after the whole
// cycles before it, or nothing once all `cycles` have run.
std::optional<int> runScanUntilHang(int cycles, AfterPass afterPass, Pause pause);

// Prepares a scan of the loaded program: the form that its passes run, made from `program` as it
// stands (nothing changes it while the scan goes on), and the memories cleared, int16s and then
// bits. Every run calls it once, right before its first cycle.
void startScan();

// The line, with its line feed, that ends a run whose pass of cycle `cycle` hung:
// hangMessage(cycle, stepLimit).
std::string hangMessage(long long cycle);

// invertBit() on the Xosc cell of `program` in `memories`.
void invertXosc(Memories& memories, const Program& program);

namespace detail {
// The parts of a scan cycle, in no other order: the pass (false when it hung) and the inversion
// of Xosc; and the end of the process after the pass of `cycle` hung.
[[nodiscard]] bool runPass();
void invertXosc();
[[noreturn]] void failHungPass(long long cycle);
}  // namespace detail

// One cycle of a scan of the loaded program: runOneCycle() with its pass, `afterPass()`, the
// inversion of its Xosc and `pause()`. Returns false when the pass hangs, with nothing after it
// done.
template <typename AfterPassFunction, typename PauseFunction>
[[nodiscard]] bool runScanCycleUnlessHung(AfterPassFunction&& afterPass, PauseFunction&& pause) {
  return runOneCycle(
      detail::runPass, afterPass, [] { detail::invertXosc(); }, pause);
}

// runScanCycleUnlessHung() for the cycle numbered `cycle` from 0, where a pass that hangs ends
// the process with hangMessage(cycle).
template <typename AfterPassFunction, typename PauseFunction>
void runScanCycle(long long cycle, AfterPassFunction&& afterPass, PauseFunction&& pause) {
  if (!runScanCycleUnlessHung(afterPass, pause)) {
    detail::failHungPass(cycle);
  }
}

// A run of a given program over memories of its own, in the cycle that zqrun keeps, for the tools
// that run a program as zqrun does without the process-wide tables.
class ProgramRun {
 public:
  // The run of `program`, which must have passed the reader's checks, both memories cleared.
  explicit ProgramRun(const Program& program);

  // One cycle: runOneCycle() with the pass of the program over the memories, `afterPass()`, the
  // inversion of Xosc and `pause()`. Returns false when the pass hangs, with the memories as the
  // pass left them and nothing after it done.
  template <typename AfterPassFunction, typename PauseFunction>
  [[nodiscard]] bool cycle(AfterPassFunction&& afterPass, PauseFunction&& pause) {
    return runOneCycle([this] { return interpreter_.runPass(memories_); }, afterPass,
                       [this] { invertXosc(memories_, program_); }, pause);
  }

  [[nodiscard]] const Program& program() const { return program_; }
  // The memories as the last cycle left them; what is written here, the next pass sees.
  [[nodiscard]] Memories& memories() { return memories_; }
  [[nodiscard]] const Memories& memories() const { return memories_; }
  // The cells of a and Xosc now.
  [[nodiscard]] std::int16_t a() const;
  [[nodiscard]] std::uint8_t xosc() const;
  // Entries that the last pass executed (Interpreter::executedByLastPass()).
  [[nodiscard]] long executedByLastPass() const { return interpreter_.executedByLastPass(); }

 private:
  Program program_;
  Interpreter interpreter_;
  Memories memories_;
};

// The status line of `a` after the pass of a cycle: writeStatusLine(int16s[addressOfA], ...),
// flushed at once when standard output is a terminal.
void writeStatusLine(int cycle);

// Waits cyclePause from now, closely: pauseUntil() now + cyclePause.
void pauseCycle();

// Waits until `end`, closely: pauseUntil(end, platform::sleepUntil).
void pauseUntil(std::chrono::steady_clock::time_point end);

// The whole run of `zqrun` for this command line; returns the exit status.
int runMain(int argc, char* argv[], Pause pause);

}  // namespace zq
