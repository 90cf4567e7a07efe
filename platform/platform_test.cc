#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zq::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The build says which way its platform's pause must wait: on Windows the high-resolution
// timer (Wine grants it, and so does every Windows from 10 1803 on), on Linux the C++ library.
TEST(SleepMethod, IsThePlatformsOwn) {
  EXPECT_STREQ(sleepMethodName(sleepMethod()), ZQ_EXPECTED_SLEEP_METHOD);
}

TEST(SleepUntil, NeverWakesBeforeItsDeadline) {
  using std::chrono::microseconds;
  const microseconds fromNow[] = {microseconds(-1000), microseconds(0),    microseconds(50),
                                  microseconds(1000),  microseconds(2500), microseconds(9700)};
  for (const microseconds wait : fromNow) {
    const Clock::time_point deadline = Clock::now() + wait;
    sleepUntil(deadline);
    EXPECT_GE(Clock::now(), deadline) << wait.count() << " us";
  }
}

}  // namespace
}  // namespace zq::platform
