// The fixed cycle time of a long run, start to start: cycle k is due at the start time plus k
// cycle times (cycleTime). A pass that ends after the next due time is an overrun (isOverrun());
// the next cycle then starts at once, and the due times that passed entirely meanwhile are
// skipped, never made up in a burst.
#pragma once

#include <chrono>

#include "machine/cycle_time.h"

namespace zq {

// The due times of one run and what they counted.
class Schedule {
 public:
  using Clock = std::chrono::steady_clock;

  // The first cycle is due at `start`.
  explicit Schedule(Clock::time_point start);

  // The time the next cycle is due: it waits until then.
  [[nodiscard]] Clock::time_point nextDue() const { return nextDue_; }

  // A cycle starts at `start`: its lateness against its due time, which is the last due time
  // before the start once due times have been skipped.
  Clock::duration begin(Clock::time_point start);

  // The cycle's pass ended at `end`: an overrun when that is after the next due time, more than
  // a cycle's time after the cycle was due (isOverrun()).
  void end(Clock::time_point end);

  [[nodiscard]] long long overruns() const { return overruns_; }
  [[nodiscard]] long long skipped() const { return skipped_; }

 private:
  Clock::time_point nextDue_;
  long long overruns_ = 0;
  long long skipped_ = 0;
};

}  // namespace zq
