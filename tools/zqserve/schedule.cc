#include "tools/zqserve/schedule.h"

namespace zq {

Schedule::Schedule(Clock::time_point start, Clock::duration period)
    : nextDue_(start), period_(period) {}

Schedule::Clock::duration Schedule::begin(Clock::time_point start) {
  Clock::time_point due = nextDue_;
  if (start - due >= period_) {
    // Every due time up to the last one before the start has passed entirely.
    const auto passed = (start - due) / period_;
    skipped_ += passed;
    due += passed * period_;
  }
  nextDue_ = due + period_;
  return start - due;
}

void Schedule::end(Clock::time_point end) {
  if (end > nextDue_) {
    ++overruns_;
  }
}

}  // namespace zq
