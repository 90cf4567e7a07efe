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
using std::chrono::nanoseconds;

// Every value falls in a bucket whose top is at most 1/64 above it, and the buckets follow the
// values' order without a gap: what the percentiles rest on.
TEST(DurationHistogram, BucketsAreOrderedAndAtMostOneSixtyFourthWide) {
  int previous = 0;
  for (std::uint64_t value = 0; value < (std::uint64_t{1} << 20); ++value) {
    const int bucket = DurationHistogram::bucketOf(value);
    ASSERT_TRUE(bucket == previous || bucket == previous + 1) << value;
    const std::uint64_t top = DurationHistogram::bucketTop(bucket);
    ASSERT_GE(top, value);
    ASSERT_LE(top - value, value / 64) << value;
    ASSERT_EQ(DurationHistogram::bucketOf(top), bucket) << value;
    previous = bucket;
  }
  std::mt19937_64 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same values every run
  for (int i = 0; i < 100000; ++i) {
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
  EXPECT_LE(histogram.percentile(0.5), 500'000 + 500'000 / 64);
  EXPECT_GE(histogram.percentile(0.99), 990'000);
  EXPECT_LE(histogram.percentile(0.99), 990'000 + 990'000 / 64);
  EXPECT_EQ(histogram.percentile(1.0), 1'000'000);
  EXPECT_GE(histogram.percentile(0.0), 1000);
  EXPECT_LE(histogram.percentile(0.0), 1000 + 1000 / 64);
}

TEST(DurationHistogram, ExtremesOutsideItsRangeStayExact) {
  DurationHistogram histogram;
  histogram.add(nanoseconds(-5));
  histogram.add(std::chrono::hours(2));
  histogram.add(nanoseconds(-7));
  EXPECT_EQ(histogram.last(), 0);
  EXPECT_EQ(histogram.least(), 0);
  EXPECT_EQ(histogram.greatest(), std::chrono::nanoseconds(std::chrono::hours(2)).count());
  // The last bucket holds everything past its range; its top is clamped to the greatest value.
  EXPECT_EQ(histogram.percentile(0.99), histogram.greatest());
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
  EXPECT_EQ(statisticsJson(statistics),
            "{\"cycles\": 3, \"overruns\": 1, \"skipped\": 2, \"reloads\": 4, "
            "\"rollbacks\": 6, \"reports_dropped\": 5, \"forces\": 0, \"writes_refused\": 7, "
            "\"pass_us\": {\"min\": 0.020, \"mean\": 0.080, \"p50\": 0.100, \"p99\": 0.120, "
            "\"max\": 0.120}, "
            "\"lateness_us\": {\"min\": 50.000, \"mean\": 4036.667, \"p50\": 60.415, \"p99\": "
            "12000.000, \"max\": 12000.000}}\n");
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
  EXPECT_EQ(statisticsJson(RunStatistics{}),
            "{\"cycles\": 0, \"overruns\": 0, \"skipped\": 0, \"reloads\": 0, "
            "\"rollbacks\": 0, \"reports_dropped\": 0, \"forces\": 0, \"writes_refused\": 0, "
            "\"pass_us\": {\"min\": 0.000, \"mean\": 0.000, \"p50\": 0.000, \"p99\": 0.000, "
            "\"max\": 0.000}, "
            "\"lateness_us\": {\"min\": 0.000, \"mean\": 0.000, \"p50\": 0.000, \"p99\": 0.000, "
            "\"max\": 0.000}}\n");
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
