// What the figures of zqserve cost its scan per cycle: the totals' two histograms, and the rolling
// window of the last 60 seconds (each cycle added, the one 60 s older dropped).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "tools/zqserve/statistics.h"

namespace {

// Passes and lateness of a spread of values, drawn once.
std::vector<std::chrono::nanoseconds> spread(std::size_t count, std::uint64_t greatest) {
  std::mt19937_64 random(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same values every run
  std::vector<std::chrono::nanoseconds> values(count);
  for (std::chrono::nanoseconds& value : values) {
    value = std::chrono::nanoseconds(static_cast<std::int64_t>(random() % greatest));
  }
  return values;
}

// One cycle in the totals: a pass and a lateness, each into its histogram.
void BM_TotalsCycle(benchmark::State& state) {
  const std::vector<std::chrono::nanoseconds> values = spread(1 << 16, 5'000'000);
  zq::RunStatistics totals;
  std::size_t i = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    totals.pass.add(values[i % values.size()]);
    totals.lateness.add(values[(i + 1) % values.size()]);
    ++i;
  }
  benchmark::DoNotOptimize(totals.pass.greatest());
}

// One cycle in the window, 10 ms after the one before, once it holds 60 s of them: the cycle
// added and the oldest dropped.
void BM_WindowCycle(benchmark::State& state) {
  const std::vector<std::chrono::nanoseconds> values = spread(1 << 16, 5'000'000);
  zq::RollingWindow window;
  zq::RollingWindow::Clock::time_point start{std::chrono::hours(1)};
  std::size_t i = 0;
  const auto add = [&] {
    start += std::chrono::milliseconds(10);
    window.add(start, values[i % values.size()], values[(i + 1) % values.size()], {});
    ++i;
  };
  for (int cycle = 0; cycle < 6000; ++cycle) {
    add();
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    add();
  }
  benchmark::DoNotOptimize(window.figures().lateness.greatest());
}

}  // namespace

BENCHMARK(BM_TotalsCycle);
BENCHMARK(BM_WindowCycle);
