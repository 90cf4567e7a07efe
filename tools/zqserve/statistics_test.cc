#include "tools/zqserve/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cli/output.h"
#include "tests/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zq {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Every value falls in a bucket whose top is at most 1/64 above it, and the buckets follow the
// values' order without a gap: what the percentiles rest on.
TEST(DurationHistogram, BucketsAreOrderedAndAtMostOneSixtyFourthWide) {
  int previous = 0;
  for (std::uint64_t value = 0; value < (std::uint64_t{1} << 20); ++value) {
    const int bucket = DurationHistogram::bucketOf(value);
    // Neighbouring values share a bucket or step up by one: 127 and 128 part here, while 128 and
    // 129 share the first bucket that is two wide.
    ASSERT_TRUE(bucket == previous || bucket == previous + 1) << value;
    const std::uint64_t top = DurationHistogram::bucketTop(bucket);
    ASSERT_GE(top, value);
    ASSERT_LE(top - value, value / 64) << value;
    // The top must map back to its own bucket, so a top that is one too high fails too.
    ASSERT_EQ(DurationHistogram::bucketOf(top), bucket) << value;
    previous = bucket;
  }
  std::mt19937_64 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same values every run
  for (int i = 0; i < 100000; ++i) {
    // Shifts of 24 to 63 leave 40 bits down to 1, which samples the powers of two that the loop
    // above stops short of.
    const std::uint64_t value = random() >> (24 + i % 40);
    const int bucket = DurationHistogram::bucketOf(value);
    ASSERT_LT(bucket, DurationHistogram::bucketCount);
    if (value < (std::uint64_t{1} << DurationHistogram::topBits)) {
      ASSERT_GE(DurationHistogram::bucketTop(bucket), value);
      ASSERT_LE(DurationHistogram::bucketTop(bucket) - value, value / 64) << value;
    }
  }
}

TEST(DurationHistogram, PercentilesOfAKnownSpreadAndExactExtremes) {
  DurationHistogram histogram;
  // 1 to 1000 us, shuffled: the order of arrival does not matter.
  std::vector<int> values(1000);
  for (int i = 0; i < 1000; ++i) {
    values[static_cast<std::size_t>(i)] = i + 1;
  }
  std::mt19937 random(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same order every run
  std::shuffle(values.begin(), values.end(), random);
  for (const int value : values) {
    histogram.add(microseconds(value));
  }
  EXPECT_EQ(histogram.count(), 1000);
  EXPECT_EQ(histogram.last(), values.back() * 1000LL);
  EXPECT_EQ(histogram.least(), 1000);
  EXPECT_EQ(histogram.greatest(), 1'000'000);
  EXPECT_DOUBLE_EQ(histogram.mean(), 500'500.0);
  EXPECT_GE(histogram.percentile(0.5), 500'000);
  // 500,000 ns lies in a bucket 4,096 wide that ends at 503,807, within this bound of 507,812.
  EXPECT_LE(histogram.percentile(0.5), 500'000 + 500'000 / 64);
  EXPECT_GE(histogram.percentile(0.99), 990'000);
  EXPECT_LE(histogram.percentile(0.99), 990'000 + 990'000 / 64);
  // The bucket of 1,000,000 ns runs on to 1,007,615; the clamp to the greatest value makes this
  // exact.
  EXPECT_EQ(histogram.percentile(1.0), 1'000'000);
  EXPECT_GE(histogram.percentile(0.0), 1000);
  EXPECT_LE(histogram.percentile(0.0), 1000 + 1000 / 64);
}

TEST(DurationHistogram, ExtremesOutsideItsRangeStayExact) {
  DurationHistogram histogram;
  histogram.add(nanoseconds(-5));
  histogram.add(std::chrono::hours(2));
  // Added after the two hours, so that last() must fall back to 0 while greatest() stays.
  histogram.add(nanoseconds(-7));
  EXPECT_EQ(histogram.last(), 0);
  EXPECT_EQ(histogram.least(), 0);
  EXPECT_EQ(histogram.greatest(), std::chrono::nanoseconds(std::chrono::hours(2)).count());
  // The last bucket holds everything past its range; its top is clamped to the greatest value.
  EXPECT_EQ(histogram.percentile(0.99), histogram.greatest());
  // Two of the three durations count as 0, which already covers half of them.
  EXPECT_EQ(histogram.percentile(0.5), 0);
}

TEST(RunStatistics, ShowsTheLineAndTheJsonObject) {
  RunStatistics statistics;
  statistics.cycles = 3;
  statistics.overruns = 1;
  statistics.skipped = 2;
  statistics.reloads = 4;
  statistics.rollbacks = 6;
  statistics.reportsDropped = 5;
  statistics.writesRefused = 7;
  for (const int ns : {20, 100, 120}) {
    statistics.pass.add(nanoseconds(ns));
  }
  for (const int us : {50, 60, 12000}) {
    statistics.lateness.add(microseconds(us));
  }
  EXPECT_EQ(summaryLine(statistics),
            "zqserve: 3 cycles; pass p99 0.1 us, max 0.1 us; lateness p99 12000.0 us, max "
            "12000.0 us; 1 overrun; 6 rollbacks\n");
  // The window's object has the same fields, after the cycle the totals begin at.
  statistics.sinceCycle = 9;
  RunStatistics window;
  window.cycles = 1;
  window.overruns = 1;
  window.forces = 2;
  window.pass.add(nanoseconds(120));
  window.lateness.add(microseconds(12000));
  EXPECT_EQ(statisticsJson(statistics, window),
            "{\"cycles\": 3, \"overruns\": 1, \"skipped\": 2, \"reloads\": 4, "
            "\"rollbacks\": 6, \"reports_dropped\": 5, \"forces\": 0, \"writes_refused\": 7, "
            "\"pass_us\": {\"min\": 0.020, \"mean\": 0.080, \"p50\": 0.100, \"p99\": 0.120, "
            "\"max\": 0.120}, "
            "\"lateness_us\": {\"min\": 50.000, \"mean\": 4036.667, \"p50\": 60.415, \"p99\": "
            "12000.000, \"max\": 12000.000}, \"since_cycle\": 9, "
            "\"window\": {\"seconds\": 60, \"cycles\": 1, \"overruns\": 1, \"skipped\": 0, "
            "\"reloads\": 0, \"rollbacks\": 0, \"reports_dropped\": 0, \"forces\": 2, "
            "\"writes_refused\": 0, "
            "\"pass_us\": {\"min\": 0.120, \"mean\": 0.120, \"p50\": 0.120, \"p99\": 0.120, "
            "\"max\": 0.120}, "
            "\"lateness_us\": {\"min\": 12000.000, \"mean\": 12000.000, \"p50\": 12000.000, "
            "\"p99\": 12000.000, \"max\": 12000.000}}}\n");
  // One cycle and one overrun are singular, any other count plural.
  statistics.cycles = 1;
  statistics.overruns = 0;
  statistics.rollbacks = 1;
  EXPECT_EQ(summaryLine(statistics).substr(0, 25), "zqserve: 1 cycle; pass p9");
  EXPECT_TRUE(summaryLine(statistics).ends_with("; 0 overruns; 1 rollback\n"));
  // Without a rollback the line ends at the overruns, as it did before there were any.
  statistics.rollbacks = 0;
  EXPECT_TRUE(summaryLine(statistics).ends_with("; 0 overruns\n"));
}

TEST(RunStatistics, BeforeAnyCycleEverythingIsZero) {
  const std::string zeros =
      "\"cycles\": 0, \"overruns\": 0, \"skipped\": 0, \"reloads\": 0, "
      "\"rollbacks\": 0, \"reports_dropped\": 0, \"forces\": 0, \"writes_refused\": 0, "
      "\"pass_us\": {\"min\": 0.000, \"mean\": 0.000, \"p50\": 0.000, \"p99\": 0.000, "
      "\"max\": 0.000}, "
      "\"lateness_us\": {\"min\": 0.000, \"mean\": 0.000, \"p50\": 0.000, \"p99\": 0.000, "
      "\"max\": 0.000}";
  EXPECT_EQ(statisticsJson(RunStatistics{}, RunStatistics{}),
            "{" + zeros + ", \"since_cycle\": 0, \"window\": {\"seconds\": 60, " + zeros + "}}\n");
}

// A window fed on a scripted clock: a cycle every 10 ms from `origin`.
class Window : public ::testing::Test {
 protected:
  using Clock = RollingWindow::Clock;
  static constexpr std::chrono::milliseconds period{10};

  // Cycles `from` to `to` - 1, each with its pass and lateness, and `counts`.
  void cycles(long long from, long long to, nanoseconds pass, nanoseconds lateness,
              const CycleCounts& counts = {}) {
    for (long long k = from; k < to; ++k) {
      window.add(origin + k * period, pass, lateness, counts);
    }
  }

  const Clock::time_point origin{std::chrono::hours(1000)};
  RollingWindow window;
};

// A long lateness of the first cycle is the window's greatest for 60 s, then drops out with its
// counts, as the cycle does; the totals keep it.
TEST_F(Window, AnEarlyLatenessLeavesTheWindowAfterSixtySeconds) {
  window.add(origin, microseconds(30), microseconds(4700), CycleCounts{1, 2, 1, 1, 3});
  DurationHistogram totals;
  totals.add(microseconds(4700));
  // Cycles 1 to 5999 start within 60 s of it.
  cycles(1, 6000, microseconds(20), microseconds(50));
  for (int i = 1; i < 6000; ++i) {
    totals.add(microseconds(50));
  }
  const RunStatistics& figures = window.figures();
  EXPECT_EQ(figures.cycles, 6000);
  EXPECT_EQ(figures.lateness.greatest(), 4'700'000);
  EXPECT_EQ(figures.pass.greatest(), 30'000);
  EXPECT_EQ(figures.overruns, 1);
  EXPECT_EQ(figures.skipped, 2);
  EXPECT_EQ(figures.reloads, 1);
  EXPECT_EQ(figures.rollbacks, 1);
  EXPECT_EQ(figures.reportsDropped, 3);
  // Cycle 6000 starts 60 s after it: the first cycle is 60 s old and drops out.
  cycles(6000, 6001, microseconds(20), microseconds(50));
  totals.add(microseconds(50));
  EXPECT_EQ(figures.cycles, 6000);
  EXPECT_EQ(figures.lateness.greatest(), 50'000);
  EXPECT_EQ(figures.lateness.least(), 50'000);
  EXPECT_EQ(figures.lateness.percentile(0.99), 50'000);
  EXPECT_EQ(figures.pass.greatest(), 20'000);
  EXPECT_DOUBLE_EQ(figures.lateness.mean(), 50'000.0);
  EXPECT_EQ(figures.overruns, 0);
  EXPECT_EQ(figures.skipped, 0);
  EXPECT_EQ(figures.reloads, 0);
  EXPECT_EQ(figures.rollbacks, 0);
  EXPECT_EQ(figures.reportsDropped, 0);
  EXPECT_EQ(totals.greatest(), 4'700'000);
}

// After a pause of more than 60 s, only the cycle that ends it is left; the last value stays.
TEST_F(Window, ACycleAfterAPauseIsAloneInTheWindow) {
  cycles(0, 100, microseconds(10), microseconds(40));
  window.add(origin + std::chrono::seconds(200), microseconds(7), microseconds(9), {});
  EXPECT_EQ(window.figures().cycles, 1);
  EXPECT_EQ(window.figures().pass.last(), 7000);
  EXPECT_EQ(window.figures().lateness.greatest(), 9000);
  EXPECT_EQ(window.figures().lateness.least(), 9000);
}

// At any time the window's figures are those of a histogram of the cycles of the last 60 s
// alone: random values and steps, checked against one made afresh.
TEST_F(Window, ItsFiguresAreThoseOfTheCyclesOfTheLastSixtySeconds) {
  std::mt19937_64 random(11);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same values every run
  struct Added {
    Clock::time_point start;
    nanoseconds pass;
    nanoseconds lateness;
    long long overruns;
  };
  std::vector<Added> added;
  Clock::time_point now = origin;
  for (int i = 0; i < 20000; ++i) {
    // Mostly a cycle's time, now and then a long pause.
    now += random() % 50 == 0 ? milliseconds(random() % 20000) : milliseconds(random() % 20);
    const Added cycle{now, nanoseconds(random() % 5'000'000), nanoseconds(random() % 9'000'000),
                      static_cast<long long>(random() % 2)};
    added.push_back(cycle);
    window.add(cycle.start, cycle.pass, cycle.lateness, CycleCounts{cycle.overruns});
    if (i % 997 != 0) {
      continue;
    }
    RunStatistics expected;
    for (const Added& held : added) {
      if (now - held.start < RollingWindow::span) {
        ++expected.cycles;
        expected.overruns += held.overruns;
        expected.pass.add(held.pass);
        expected.lateness.add(held.lateness);
      }
    }
    const RunStatistics& figures = window.figures();
    ASSERT_EQ(figures.cycles, expected.cycles) << i;
    EXPECT_EQ(figures.overruns, expected.overruns) << i;
    for (const auto histogram : {&RunStatistics::pass, &RunStatistics::lateness}) {
      const DurationHistogram& got = figures.*histogram;
      const DurationHistogram& want = expected.*histogram;
      EXPECT_EQ(got.count(), want.count()) << i;
      EXPECT_EQ(got.least(), want.least()) << i;
      EXPECT_EQ(got.greatest(), want.greatest()) << i;
      EXPECT_EQ(got.last(), want.last()) << i;
      EXPECT_NEAR(got.mean(), want.mean(), 1e-3) << i;
      EXPECT_EQ(got.percentile(0.5), want.percentile(0.5)) << i;
      EXPECT_EQ(got.percentile(0.99), want.percentile(0.99)) << i;
    }
  }
}

// More cycles than it holds within 60 s (which the schedule never starts): the oldest go first.
TEST_F(Window, HoldsAtMostItsCapacity) {
  for (std::size_t i = 0; i < RollingWindow::capacity + 10; ++i) {
    window.add(origin, microseconds(static_cast<long long>(i)), microseconds(1), {});
  }
  EXPECT_EQ(window.figures().cycles, static_cast<long long>(RollingWindow::capacity));
  EXPECT_EQ(window.figures().pass.least(), 10'000);
}

using testing::HeldOutput;

// A writer of the statistics onto `disk`, whose failed lines are "failed: REASON".
StatisticsWriter writerOn(HeldOutput& disk) {
  return StatisticsWriter([&disk](const std::string& text) { return disk.write(text); },
                          [](const std::string& reason) { return "failed: " + reason + "\n"; },
                          [&disk](const std::string& line) { disk.report(line); });
}

// A write that fails while the run goes on is reported, and the next is tried; the last one's
// failure is the caller's to report.
TEST(StatisticsWriter, ReportsAFailureAndReturnsTheLastOne) {
  HeldOutput disk;
  disk.setFailing(true);
  StatisticsWriter writer = writerOn(disk);
  writer.post("1");
  EXPECT_EQ(writer.finish("2"), "failed: No space left on device\n");
  const std::vector<std::string> lines = disk.lines();
  EXPECT_LE(lines.size(), 1U);  // "1" may have been replaced by "2" before it was written
  for (const std::string& line : lines) {
    EXPECT_EQ(line, "failed: No space left on device\n");
  }
}

#ifndef _WIN32
// A FIFO that no one reads is refused at once, with its reason, instead of waiting in the open for
// a reader that may never come.
TEST(StatisticsFile, AFifoThatNoOneReadsIsRefusedWithoutWaiting) {
  const std::string fifo = (testing::makeFolder() / "s.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(writeWholeFile(fifo, "{}\n"), "it is a FIFO that no one reads");
}
#endif

}  // namespace
}  // namespace zq
