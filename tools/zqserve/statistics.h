// The timing of a long run: the passes' durations and the cycles' lateness in histograms of a
// fixed size (a run may last for days), the counts of overruns, skipped due times, reloads and
// rollbacks, the same figures over a rolling window of the last 60 seconds, and the two forms
// they are shown in: one line on standard error and a JSON file.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/zqserve/latest.h"

namespace zq {

// Durations from 0 to about 18 minutes in buckets that are exact below 128 ns and 1/64 of their
// value wide above; longer ones share the last bucket. Least, greatest, mean and the last value
// are exact.
class DurationHistogram {
 public:
  // A negative duration counts as 0.
  void add(std::chrono::nanoseconds duration);
  // Takes back a value of add() (in nanoseconds, as add() kept it), as a rolling window drops a
  // cycle; the least and the greatest are then the caller's to set (setExtremes()), the last
  // stays. Once nothing is left, everything is 0.
  void remove(std::int64_t value);
  void setExtremes(std::int64_t least, std::int64_t greatest);

  [[nodiscard]] long long count() const { return count_; }
  // Each of these is 0 while nothing has been added.
  [[nodiscard]] std::int64_t least() const { return least_; }
  [[nodiscard]] std::int64_t greatest() const { return greatest_; }
  [[nodiscard]] std::int64_t last() const { return last_; }
  [[nodiscard]] double mean() const;
  // The value, in nanoseconds, that `fraction` (0 to 1) of the durations do not exceed: the top
  // of the bucket that holds it, within the least and the greatest.
  [[nodiscard]] std::int64_t percentile(double fraction) const;

  // The bucket of a value in nanoseconds, and the greatest value of a bucket.
  static int bucketOf(std::uint64_t value);
  static std::uint64_t bucketTop(int bucket);

  // Exact below 2^exactBits, then 2^subBits buckets for each power of two up to 2^topBits.
  static constexpr int subBits = 6;
  static constexpr int exactBits = subBits + 1;
  static constexpr int topBits = 40;
  static constexpr int bucketCount = (1 << exactBits) + (topBits - exactBits) * (1 << subBits);

 private:
  std::array<std::uint64_t, bucketCount> buckets_{};
  long long count_ = 0;
  std::int64_t least_ = 0;
  std::int64_t greatest_ = 0;
  std::int64_t last_ = 0;
  double sum_ = 0;
};

// What a run has counted: its totals, since the start or the last reset, or the figures of a
// rolling window.
struct RunStatistics {
  long long cycles = 0;
  long long overruns = 0;        // passes that ended after the next cycle's due time
  long long skipped = 0;         // due times that passed entirely while a cycle was late
  long long reloads = 0;         // programs replaced by an online change
  long long rollbacks = 0;       // changes gone back on, their new program's pass having hung
  long long reportsDropped = 0;  // event lines that standard error did not take in time
  long long forces = 0;          // cells that the page holds forced now
  long long writesRefused = 0;   // Modbus and page writes refused by --writable or --read-only
  DurationHistogram pass;        // from each pass's start to its end
  DurationHistogram lateness;    // of each cycle's start, against its due time
  long long sinceCycle = 0;      // the first cycle counted: 0, or the cycle of the last reset
};

// What one cycle adds to the counts besides its pass and its lateness: the events that came
// since the cycle before (a reload, a rollback, dropped reports, refused writes) and those of its
// own schedule.
struct CycleCounts {
  long long overruns = 0;
  long long skipped = 0;
  long long reloads = 0;
  long long rollbacks = 0;
  long long reportsDropped = 0;
  long long writesRefused = 0;

  CycleCounts& operator+=(const CycleCounts& more);
};

// Adds `counts` to those of `figures`; with `times` -1, takes them back.
void addCounts(RunStatistics& figures, const CycleCounts& counts, long long times = 1);

// The figures of the cycles that started in the last `span`, as RunStatistics: each cycle kept
// in a ring allocated once, dropped from the histograms and the counts when it grows old, and
// the least and greatest values held by queues of the cycles that may still become one (a
// value that a later greater one follows can never be the greatest again). A cycle costs a few
// increments and comparisons, and a cycle dropped as many, without a lock or an allocation;
// figures() is kept up to date and costs nothing.
class RollingWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds span{60};
  // More than the cycles that can start within `span`: one per due time, 10 ms apart (6001).
  // Past it the oldest are dropped early.
  static constexpr std::size_t capacity = 8192;

  // A cycle that started at `start` (not before the one added last): its pass, its lateness and
  // its counts. The cycles that started `span` or more before it are dropped first.
  void add(Clock::time_point start, std::chrono::nanoseconds pass,
           std::chrono::nanoseconds lateness, const CycleCounts& counts);
  // The figures of the window, `forces` being the cells forced now.
  [[nodiscard]] const RunStatistics& figures() const { return figures_; }
  void setForces(long long forces) { figures_.forces = forces; }

 private:
  struct Sample {
    Clock::time_point start;
    std::int64_t pass = 0;
    std::int64_t lateness = 0;
    CycleCounts counts;
  };
  // The cycles (by their sequence numbers, oldest first) whose value may still be the window's
  // extreme: each value beats those after it when `greatest`, or is beaten by them otherwise.
  class Extreme {
   public:
    Extreme(std::int64_t Sample::*value, bool greatest) : value_(value), greatest_(greatest) {}
    void add(long long sequence, const std::vector<Sample>& samples);
    void drop(long long sequence);
    [[nodiscard]] std::int64_t of(const std::vector<Sample>& samples) const;

   private:
    std::int64_t Sample::*value_;
    bool greatest_;
    std::vector<long long> ring_ = std::vector<long long>(capacity);
    long long first_ = 0;  // positions in ring_ modulo capacity
    long long end_ = 0;
  };

  [[nodiscard]] const Sample& sample(long long sequence) const {
    return samples_[static_cast<std::size_t>(sequence) % capacity];
  }
  void dropOldest();

  std::vector<Sample> samples_ = std::vector<Sample>(capacity);
  long long oldest_ = 0;  // sequence numbers of the cycles held: oldest_ to next_ - 1
  long long next_ = 0;
  Extreme leastPass_{&Sample::pass, false};
  Extreme greatestPass_{&Sample::pass, true};
  Extreme leastLateness_{&Sample::lateness, false};
  Extreme greatestLateness_{&Sample::lateness, true};
  RunStatistics figures_;
};

// The line on standard error, with its line feed:
// "zqserve: 1000 cycles; pass p99 0.1 us, max 2.3 us; lateness p99 55.0 us, max 120.4 us;
// 0 overruns", then "; 1 rollback" (or "; N rollbacks") once a change has been gone back on.
std::string summaryLine(const RunStatistics& statistics);

// The statistics file: one JSON object and a line feed, durations in microseconds: the totals
// since the start (or the last reset), their first cycle, and the window's figures as "window".
std::string statisticsJson(const RunStatistics& totals, const RunStatistics& window);

// The writes of the statistics file, off the scan's path: the loop hands over the text between
// two cycles and goes on at once, and a thread of its own writes it (the file is replaced and
// synced to the disk, which may take long under a load). A text not yet written when a newer
// one comes is replaced by it.
class StatisticsWriter {
 public:
  // Writes the text as the whole file; returns "" or the reason it failed.
  using Write = std::function<std::string(const std::string& text)>;
  // The line of a failure, with its line feed, from its reason.
  using FailedLine = std::function<std::string(const std::string& reason)>;
  // Shows one event line (with its line feed).
  using Report = std::function<void(const std::string& line)>;

  StatisticsWriter(Write write, FailedLine failedLine, Report report);

  // Hands over a text to be written; a failure is reported, and the run goes on.
  void post(std::string text) { work_.post(std::move(text)); }
  // The last write, of `text`, after the one under way; waits for it and ends the thread.
  // Returns "" or the line that says why it failed.
  std::string finish(std::string text);

 private:
  Write write_;
  FailedLine failedLine_;
  Report report_;
  LatestWork<std::string> work_;  // last: its thread uses the above
};

}  // namespace zq
