#include "execution/cycle_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zq {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WriteStatusLine, WritesAWithItsSignAndFourteenBlanks) {
  // The extremes of int16 bound the number's width: -32768 takes six characters, and the blanks
  // follow it unpadded.
  const struct {
    std::int16_t a;
    const char* line;
  } cases[] = {
      {0, "a = 0              \r"},
      {-32768, "a = -32768              \r"},
      {32767, "a = 32767              \r"},
  };
  for (const auto& c : cases) {
    // Flushing may change only when the bytes leave, so both settings must give the same line.
    for (const bool flushAtOnce : {false, true}) {
      ::testing::internal::CaptureStdout();
      writeStatusLine(c.a, flushAtOnce);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.a;
    }
  }
}

// The order of a cycle: the pass, then the step after it, the feed of Xosc and the pause; after a
// pass that hung, none of them.
TEST(RunOneCycle, KeepsTheOrderOfACycle) {
  for (const bool passEnds : {true, false}) {
    std::string steps;
    const bool ended = runOneCycle(
        [&] {
          steps += "pass";
          return passEnds;
        },
        [&] { steps += ", after pass"; }, [&] { steps += ", Xosc"; }, [&] { steps += ", pause"; });
    EXPECT_EQ(ended, passEnds);
    EXPECT_EQ(steps, passEnds ? "pass, after pass, Xosc, pause" : "pass");
  }
}

TEST(InvertBit, FeedsXoscASquareWave) {
  std::uint8_t cell = 0;
  std::vector<int> values;
  for (int i = 0; i < 4; ++i) {
    invertBit(cell);
    values.push_back(cell);
  }
  EXPECT_EQ(values, (std::vector<int>{1, 0, 1, 0}));
}

// The platform's sleep gives way to the clock wakeMargin before the end, and the pause never
// ends before it, however early the sleep returns.
TEST(PauseUntil, SleepsUntilTheMarginThenWaitsForTheEnd) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(2);
  std::vector<Clock::time_point> deadlines;
  // This sleep returns at once, so the clock loop alone must last the 2 ms; comparing the whole
  // vector also proves a single sleep.
  pauseUntil(end, [&deadlines](Clock::time_point deadline) { deadlines.push_back(deadline); });
  EXPECT_GE(Clock::now(), end);
  EXPECT_EQ(deadlines, (std::vector<Clock::time_point>{end - wakeMargin}));
}

TEST(HangMessage, NamesTheCycleAndTheLimit) {
  // 3000000000 exceeds 2^31 - 1, so a cycle number narrowed to 32 bits would show here.
  EXPECT_EQ(hangMessage(3'000'000'000LL, 10'000'000),
            "cycle 3000000000 did not reach the end of program within 10000000 instructions.\n");
}

}  // namespace
}  // namespace zq
