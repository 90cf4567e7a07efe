// The timing of a run as zqmon shows it: how long the passes take, how late the cycles start
// against their due time, and how many cycles overran their time.
#pragma once

#include <chrono>

#include "machine/cycle_time.h"

namespace zq {

// The last, least, mean and greatest of a series of durations.
class DurationSeries {
 public:
  void add(std::chrono::nanoseconds duration);

  [[nodiscard]] long long count() const { return count_; }
  // Each of these is 0 while the series is empty.
  [[nodiscard]] std::chrono::nanoseconds last() const { return last_; }
  [[nodiscard]] std::chrono::nanoseconds least() const { return least_; }
  [[nodiscard]] std::chrono::nanoseconds greatest() const { return greatest_; }
  [[nodiscard]] std::chrono::nanoseconds mean() const;

 private:
  long long count_ = 0;
  std::chrono::nanoseconds last_{0};
  std::chrono::nanoseconds least_{0};
  std::chrono::nanoseconds greatest_{0};
  std::chrono::nanoseconds sum_{0};
};

// The timing of the cycles of one run so far.
struct CycleTiming {
  DurationSeries pass;      // from the start of each pass to its end
  DurationSeries lateness;  // of each cycle's start, against the end of the pause before it
  long long overruns = 0;   // cycles that overran their time (isOverrun())

  // Counts a cycle whose pass ended `passEndSinceDue` after the cycle was due (after its start,
  // when it had no due time).
  void addCycle(std::chrono::nanoseconds passEndSinceDue) {
    if (isOverrun(passEndSinceDue)) {
      ++overruns;
    }
  }
};

}  // namespace zq
