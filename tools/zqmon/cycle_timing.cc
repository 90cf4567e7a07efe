/*
 * Folds each duration into a running sum and bounds, storing no samples; add() raises count_ last
 * because both bound tests need the count from before it.
 */
#include "tools/zqmon/cycle_timing.h"

namespace zq {

void DurationSeries::add(std::chrono::nanoseconds duration) {
  if (count_ == 0 || duration < least_) {
    least_ = duration;
  }
  if (count_ == 0 || duration > greatest_) {
    greatest_ = duration;
  }
  last_ = duration;
  sum_ += duration;
  ++count_;
}

std::chrono::nanoseconds DurationSeries::mean() const {
  return count_ == 0 ? std::chrono::nanoseconds(0)
                     : sum_ / static_cast<std::chrono::nanoseconds::rep>(count_);
}

}  // namespace zq
