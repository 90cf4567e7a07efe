/*
 * Collects pass and lateness times and event counts in histograms, both as running figures and
 * over a sliding window, and renders them as a one-line summary or JSON. Times go in as
 * nanoseconds and come out as microseconds. The window keeps its raw samples in a ring, so it can
 * subtract an old one from the same figures that new ones are added to. Histogram buckets and sums
 * can be undone that way but minima and maxima cannot, so the window tracks those separately and
 * hands them to the histograms after each addition.
 */
#include "tools/zqserve/statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>

namespace zq {

namespace {

// `nanoseconds` in microseconds with `decimals` places.
std::string microseconds(double nanoseconds, int decimals) {
  // The longest time an int64 of nanoseconds can hold takes 20 characters at three decimals, so 32
  // are enough.
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, nanoseconds / 1000.0);
  return text;
}

// {"min": X, "mean": X, "p50": X, "p99": X, "max": X} in microseconds.
std::string jsonSummary(const DurationHistogram& histogram) {
  const auto us = [](double nanoseconds) { return microseconds(nanoseconds, 3); };
  return "{\"min\": " + us(static_cast<double>(histogram.least())) +
         ", \"mean\": " + us(histogram.mean()) +
         ", \"p50\": " + us(static_cast<double>(histogram.percentile(0.5))) +
         ", \"p99\": " + us(static_cast<double>(histogram.percentile(0.99))) +
         ", \"max\": " + us(static_cast<double>(histogram.greatest())) + "}";
}

// "p99 X us, max X us".
std::string lineSummary(const DurationHistogram& histogram) {
  return "p99 " + microseconds(static_cast<double>(histogram.percentile(0.99)), 1) + " us, max " +
         microseconds(static_cast<double>(histogram.greatest()), 1) + " us";
}

}  // namespace

// Small values get a bucket each; above them, every power of two is split into 1 << subBits equal
// buckets, so the relative error stays bounded. If exactBits were 4 and subBits 3, 21 would have
// octave 4 and shift 1, giving 16 + 0 + (10 - 8) = 18.
int DurationHistogram::bucketOf(std::uint64_t value) {
  if (value < (std::uint64_t{1} << exactBits)) {
    return static_cast<int>(value);
  }
  // Everything too large for the range shares the last bucket, which keeps the index within the
  // array.
  if (value >= (std::uint64_t{1} << topBits)) {
    return bucketCount - 1;
  }
  const int octave = static_cast<int>(std::bit_width(value)) - 1;  // exactBits .. topBits - 1
  const int shift = octave - subBits;
  return (1 << exactBits) + (octave - exactBits) * (1 << subBits) +
         static_cast<int>((value >> shift) - (std::uint64_t{1} << subBits));
}

// The inverse of bucketOf: the largest value that falls in the bucket. With the same example
// sizes, bucket 18 gives above 2, low (8 | 2) << 1 = 20 and top 21.
std::uint64_t DurationHistogram::bucketTop(int bucket) {
  if (bucket < (1 << exactBits)) {
    return static_cast<std::uint64_t>(bucket);
  }
  const int above = bucket - (1 << exactBits);
  const int octave = exactBits + above / (1 << subBits);
  const int shift = octave - subBits;
  const std::uint64_t low =
      (std::uint64_t{1} << subBits | static_cast<std::uint64_t>(above % (1 << subBits))) << shift;
  return low + (std::uint64_t{1} << shift) - 1;
}

// Negative durations count as zero, since a bucket index needs an unsigned value.
void DurationHistogram::add(std::chrono::nanoseconds duration) {
  const std::int64_t value = std::max<std::int64_t>(0, duration.count());
  // The count is tested first so that the first duration sets both extremes, whatever they held.
  if (count_ == 0 || value < least_) {
    least_ = value;
  }
  if (count_ == 0 || value > greatest_) {
    greatest_ = value;
  }
  last_ = value;
  ++count_;
  sum_ += static_cast<double>(value);
  ++buckets_[static_cast<std::size_t>(bucketOf(static_cast<std::uint64_t>(value)))];
}

// The value must be one that was added, after clamping to zero, so that it leaves the bucket it
// went into. The extremes are left as they were, because the buckets are too coarse to give the
// next one; setExtremes supplies them.
void DurationHistogram::remove(std::int64_t value) {
  if (count_ == 0) {
    return;
  }
  --buckets_[static_cast<std::size_t>(bucketOf(static_cast<std::uint64_t>(value)))];
  --count_;
  sum_ -= static_cast<double>(value);
  // Starting afresh also clears any rounding residue that the subtractions left in sum_.
  if (count_ == 0) {
    *this = DurationHistogram{};
  }
}

void DurationHistogram::setExtremes(std::int64_t least, std::int64_t greatest) {
  if (count_ != 0) {
    least_ = least;
    greatest_ = greatest;
  }
}

double DurationHistogram::mean() const {
  return count_ == 0 ? 0 : sum_ / static_cast<double>(count_);
}

// Walks the buckets up to the one holding the sample of the wanted rank, so the result is that
// bucket's top and not an exact sample. For 5 samples and 0.5 the rank is ceil(2.5) = 3. Rank is
// at least 1, so a fraction of 0 gives the first occupied bucket.
std::int64_t DurationHistogram::percentile(double fraction) const {
  if (count_ == 0) {
    return 0;
  }
  const auto rank = std::max<long long>(
      1, static_cast<long long>(std::ceil(fraction * static_cast<double>(count_))));
  long long seen = 0;
  for (int bucket = 0; bucket < bucketCount; ++bucket) {
    seen += static_cast<long long>(buckets_[static_cast<std::size_t>(bucket)]);
    if (seen >= rank && bucket == bucketCount - 1) {
      return greatest_;  // the bucket of everything past the range
    }
    if (seen >= rank) {
      // A bucket's top can lie beyond any value seen, so it is held between the extremes; with a
      // single sample the result is therefore exact.
      return std::clamp(static_cast<std::int64_t>(bucketTop(bucket)), least_, greatest_);
    }
  }
  return greatest_;
}

namespace {

// "1 WORD", or "N WORDs" for any other count.
std::string counted(long long count, const std::string& word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

std::string summaryLine(const RunStatistics& statistics) {
  return "zqserve: " + counted(statistics.cycles, "cycle") + "; pass " +
         lineSummary(statistics.pass) + "; lateness " + lineSummary(statistics.lateness) + "; " +
         counted(statistics.overruns, "overrun") +
         (statistics.rollbacks == 0 ? "" : "; " + counted(statistics.rollbacks, "rollback")) + "\n";
}

namespace {

// The fields of the figures, without the braces around them.
std::string figuresJson(const RunStatistics& statistics) {
  return "\"cycles\": " + std::to_string(statistics.cycles) +
         ", \"overruns\": " + std::to_string(statistics.overruns) +
         ", \"skipped\": " + std::to_string(statistics.skipped) +
         ", \"reloads\": " + std::to_string(statistics.reloads) +
         ", \"rollbacks\": " + std::to_string(statistics.rollbacks) +
         ", \"reports_dropped\": " + std::to_string(statistics.reportsDropped) +
         ", \"forces\": " + std::to_string(statistics.forces) +
         ", \"writes_refused\": " + std::to_string(statistics.writesRefused) +
         ", \"pass_us\": " + jsonSummary(statistics.pass) +
         ", \"lateness_us\": " + jsonSummary(statistics.lateness);
}

}  // namespace

// The totals' fields stand at the top level and the window's repeat under the same names inside
// "window", so the closing braces end both objects.
std::string statisticsJson(const RunStatistics& totals, const RunStatistics& window) {
  std::string text = "{";
  text += figuresJson(totals);
  text += ", \"since_cycle\": " + std::to_string(totals.sinceCycle);
  text += ", \"window\": {\"seconds\": " + std::to_string(RollingWindow::span.count()) + ", ";
  text += figuresJson(window);
  return text + "}}\n";
}

// Each field here is also listed in addCounts; one missing there would not reach the figures.
CycleCounts& CycleCounts::operator+=(const CycleCounts& more) {
  overruns += more.overruns;
  skipped += more.skipped;
  reloads += more.reloads;
  rollbacks += more.rollbacks;
  reportsDropped += more.reportsDropped;
  writesRefused += more.writesRefused;
  return *this;
}

// A negative `times` takes counts back out, which is how the window forgets a sample.
void addCounts(RunStatistics& figures, const CycleCounts& counts, long long times) {
  figures.overruns += times * counts.overruns;
  figures.skipped += times * counts.skipped;
  figures.reloads += times * counts.reloads;
  figures.rollbacks += times * counts.rollbacks;
  figures.reportsDropped += times * counts.reportsDropped;
  figures.writesRefused += times * counts.writesRefused;
}

// Keeps the sequence numbers of samples that may still become the extreme, best first. For the
// greatest of 5, 3, 4 the ring holds 5, 3, then 5, 4: once 5 leaves, 4 is next and 3 never
// matters. The sample must already be stored, as its value is read from `samples`.
void RollingWindow::Extreme::add(long long sequence, const std::vector<Sample>& samples) {
  const auto at = [&samples](long long position) -> const Sample& {
    return samples[static_cast<std::size_t>(position) % capacity];
  };
  const std::int64_t value = at(sequence).*value_;
  // Those before it that it beats (or equals) can no longer be the extreme: it outlives them.
  while (end_ != first_) {
    const std::int64_t before = at(ring_[static_cast<std::size_t>(end_ - 1) % capacity]).*value_;
    if (greatest_ ? before > value : before < value) {
      break;
    }
    --end_;
  }
  ring_[static_cast<std::size_t>(end_) % capacity] = sequence;
  ++end_;
}

// Only the front can match the oldest sample; if it doesn't, a later sample has already pushed
// that one out.
void RollingWindow::Extreme::drop(long long sequence) {
  if (end_ != first_ && ring_[static_cast<std::size_t>(first_) % capacity] == sequence) {
    ++first_;
  }
}

std::int64_t RollingWindow::Extreme::of(const std::vector<Sample>& samples) const {
  if (end_ == first_) {
    return 0;
  }
  const long long sequence = ring_[static_cast<std::size_t>(first_) % capacity];
  return samples[static_cast<std::size_t>(sequence) % capacity].*value_;
}

// Must run before the sample's slot is reused, since the stored values are what gets subtracted.
void RollingWindow::dropOldest() {
  const Sample& old = sample(oldest_);
  figures_.pass.remove(old.pass);
  figures_.lateness.remove(old.lateness);
  --figures_.cycles;
  addCounts(figures_, old.counts, -1);
  for (Extreme* extreme : {&leastPass_, &greatestPass_, &leastLateness_, &greatestLateness_}) {
    extreme->drop(oldest_);
  }
  ++oldest_;
}

void RollingWindow::add(Clock::time_point start, std::chrono::nanoseconds pass,
                        std::chrono::nanoseconds lateness, const CycleCounts& counts) {
  // Stops at the first sample young enough, so starts must come in ascending order. A sample
  // exactly `span` old goes too. The capacity test frees the slot written next, so a full ring
  // covers less time than `span`.
  while (oldest_ != next_ && (start - sample(oldest_).start >= span ||
                              next_ - oldest_ >= static_cast<long long>(capacity))) {
    dropOldest();
  }
  Sample& added = samples_[static_cast<std::size_t>(next_) % capacity];
  // Clamped just as DurationHistogram::add does, so that remove later finds the same bucket.
  added = Sample{start, std::max<std::int64_t>(0, pass.count()),
                 std::max<std::int64_t>(0, lateness.count()), counts};
  figures_.pass.add(pass);
  figures_.lateness.add(lateness);
  ++figures_.cycles;
  addCounts(figures_, counts);
  for (Extreme* extreme : {&leastPass_, &greatestPass_, &leastLateness_, &greatestLateness_}) {
    extreme->add(next_, samples_);
  }
  ++next_;
  // Last, because the histograms' own extremes may still come from samples dropped above.
  figures_.pass.setExtremes(leastPass_.of(samples_), greatestPass_.of(samples_));
  figures_.lateness.setExtremes(leastLateness_.of(samples_), greatestLateness_.of(samples_));
}

// An empty string from `write` means success. The callback captures `this`, so the writer must
// stay at one address while work_ can call it.
StatisticsWriter::StatisticsWriter(Write write, FailedLine failedLine, Report report)
    : write_(std::move(write)),
      failedLine_(std::move(failedLine)),
      report_(std::move(report)),
      work_([this](const std::string& text, bool last) {
        std::string reason = write_(text);
        // The last write's failure is the caller's to report.
        if (!last && !reason.empty()) {
          report_(failedLine_(reason));
        }
        return reason;
      }) {}

// Hands over the last text and returns the formatted failure line, or an empty string if the write
// succeeded.
std::string StatisticsWriter::finish(std::string text) {
  const std::string reason = work_.finish(std::move(text));
  return reason.empty() ? "" : failedLine_(reason);
}

}  // namespace zq
