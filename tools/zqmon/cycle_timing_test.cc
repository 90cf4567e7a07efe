#include "tools/zqmon/cycle_timing.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

using std::chrono::microseconds;

TEST(DurationSeries, KeepsLastLeastMeanAndGreatest) {
  DurationSeries series;
  EXPECT_EQ(series.mean(), microseconds(0));
  for (const int us : {30, 10, 50, 20}) {
    series.add(microseconds(us));
  }
  EXPECT_EQ(series.count(), 4);
  EXPECT_EQ(series.last(), microseconds(20));
  EXPECT_EQ(series.least(), microseconds(10));
  EXPECT_EQ(series.greatest(), microseconds(50));
  EXPECT_EQ(series.mean(), std::chrono::nanoseconds(27'500));
}

TEST(DurationSeries, FirstValueIsBothBounds) {
  // A series that starts high must not keep a least of 0, nor one that starts low a greatest of 0.
  DurationSeries series;
  series.add(microseconds(700));
  EXPECT_EQ(series.least(), microseconds(700));
  EXPECT_EQ(series.greatest(), microseconds(700));
}

// A cycle overruns when its pass ends more than the cycle's time after it was due, as zqserve
// counts its overruns.
TEST(CycleTiming, CountsOnlyCyclesLongerThanTheLimit) {
  CycleTiming timing;
  timing.addCycle(microseconds(400));
  timing.addCycle(microseconds(10'000));
  EXPECT_EQ(timing.overruns, 0);
  timing.addCycle(microseconds(10'000) + std::chrono::nanoseconds(1));
  timing.addCycle(microseconds(25'000));
  EXPECT_EQ(timing.overruns, 2);
}

}  // namespace
}  // namespace zq
