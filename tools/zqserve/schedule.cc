#include "tools/zqserve/schedule.h"

namespace zq {

Schedule::Schedule(Clock::time_point start) : nextDue_(start) {}

Schedule::Clock::duration Schedule::begin(Clock::time_point start) {
  Clock::time_point due = nextDue_;
  if (start - due >= cycleTime) {
    // Every due time up to the last one before the start has passed entirely.
    const auto passed = (start - due) / cycleTime;
    skipped_ += passed;
    due += passed * cycleTime;
  }
  nextDue_ = due + cycleTime;
  return start - due;
}

void Schedule::end(Clock::time_point end) {
  if (isOverrun(end - (nextDue_ - cycleTime))) {
    ++overruns_;
  }
}

}  // namespace zq
