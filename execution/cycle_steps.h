// The steps of a run that zqrun's driver, zqserve's controller and the programs zqcc builds
// share, written once: the order of a cycle, the number and pause of the cycles, the status line,
// the feed of Xosc, the pause between cycles and the line of a hung pass.
//
// zqcc copies this file, after machine/cycle_time.h and ahead of its runtime
// (tools/zqcc/runtime.cc), into every program it builds, and such a program is one
// self-contained C++17 translation unit. So this header includes only standard headers and
// machine/cycle_time.h (only where that one is not already there ahead of it, as in a program),
// keeps to C++17, and is guarded by a macro rather than `#pragma once`: in a program it stands
// in the main file, where the pragma draws a warning, and one translation unit may hold several
// programs.
#ifndef ZQ_EXECUTION_CYCLE_STEPS_H
#define ZQ_EXECUTION_CYCLE_STEPS_H

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef ZQ_MACHINE_CYCLE_TIME_H
#include "machine/cycle_time.h"
#endif

namespace zq {

// Cycles in one run.
constexpr int cycleCount = 1000;
// The pause after each pass: a cycle's time.
constexpr std::chrono::milliseconds cyclePause = cycleTime;
// How long before the end of a pause the sleep gives way to watching the clock: more than the
// operating system's timer slack and usual wake-up delay, so the wait ends on time, and little
// enough that the whole run costs about 2 % of one CPU.
constexpr std::chrono::microseconds wakeMargin{300};

// One cycle, in the order that every run keeps: `pass()`, which returns false when the pass hung;
// then `afterPass()` (the status line, the figures of the cycle), `feedXosc()` (invertBit() on
// the cell of Xosc) and `pause()` (the wait until the next cycle). Returns false when the pass
// hung, with nothing after it done.
template <typename Pass, typename AfterPass, typename FeedXosc, typename Pause>
[[nodiscard]] bool runOneCycle(Pass&& pass, AfterPass&& afterPass, FeedXosc&& feedXosc,
                               Pause&& pause) {
  if (!pass()) {
    return false;
  }
  afterPass();
  feedXosc();
  pause();
  return true;
}

// The runtime's feed of Xosc after each pass: 0 becomes 1, anything else 0.
inline void invertBit(std::uint8_t& cell) { cell = cell == 0 ? 1 : 0; }

// Writes the status line of `a` on standard output: "a = %d              \r". With
// `flushAtOnce` (standard output is a terminal, which shows a line without a line feed only
// once the stream is flushed) it is flushed at once; a file or a pipe keeps the stream's own
// buffering, as a write per cycle would cost more than the pass.
inline void writeStatusLine(std::int16_t a, bool flushAtOnce) {
  // Formatted by hand: the short path costs less right after a pause, when little of the
  // program is still in the processor's caches.
  char line[32] = "a = ";
  char* end = std::to_chars(line + 4, line + 12, a).ptr;
  static constexpr char tail[] = "              \r";
  std::memcpy(end, tail, sizeof tail - 1);
  end += sizeof tail - 1;
  std::fwrite(line, 1, static_cast<std::size_t>(end - line), stdout);
  if (flushAtOnce) {
    std::fflush(stdout);
  }
}

// Waits until `end`, closely: sleepUntil(end - wakeMargin), then a plain wait on the clock,
// without a system call (the pass that follows runs faster for it). `sleepUntil` is the
// platform's sleep, which never wakes before its deadline.
template <typename SleepUntil>
void pauseUntil(std::chrono::steady_clock::time_point end, SleepUntil&& sleepUntil) {
  sleepUntil(end - wakeMargin);
  while (std::chrono::steady_clock::now() < end) {
  }
}

// The line, with its line feed, that ends a run whose pass of cycle `cycle` hung after more
// than `stepLimit` entries: "cycle N did not reach the end of program within LIMIT
// instructions.".
inline std::string hangMessage(long long cycle, long long stepLimit) {
  return "cycle " + std::to_string(cycle) + " did not reach the end of program within " +
         std::to_string(stepLimit) + " instructions.\n";
}

}  // namespace zq

#endif  // ZQ_EXECUTION_CYCLE_STEPS_H
