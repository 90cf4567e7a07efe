#include "tools/zqserve/schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zq {
namespace {

using std::chrono::milliseconds;
using Clock = Schedule::Clock;

// One cycle as the test drives it: how late after its due time it starts and how long its pass
// takes, in milliseconds.
struct Cycle {
  int late;
  int pass;
};

// What the schedule said about a run of cycles.
struct Outcome {
  std::vector<int> due;       // each cycle's due time, in milliseconds after the start
  std::vector<int> lateness;  // each cycle's lateness, in milliseconds
  long long overruns;
  long long skipped;
};

struct ScheduleCase {
  const char* name;
  std::vector<Cycle> cycles;
  Outcome expected;
};

class ScheduleRun : public ::testing::TestWithParam<ScheduleCase> {};

// Each cycle starts once its wait for nextDue() ends, `late` after it, or at once when the pass
// before it ended later than that.
TEST_P(ScheduleRun, DueTimesLatenessOverrunsAndSkips) {
  const Clock::time_point start{std::chrono::seconds(100)};
  Schedule schedule(start);
  Outcome outcome{};
  Clock::time_point previousEnd = start;
  for (const Cycle& cycle : GetParam().cycles) {
    const Clock::time_point due = schedule.nextDue();
    const Clock::time_point begin = std::max(due, previousEnd) + milliseconds(cycle.late);
    const auto lateness = schedule.begin(begin);
    outcome.due.push_back(static_cast<int>(
        std::chrono::duration_cast<milliseconds>(begin - lateness - start).count()));
    outcome.lateness.push_back(
        static_cast<int>(std::chrono::duration_cast<milliseconds>(lateness).count()));
    previousEnd = begin + milliseconds(cycle.pass);
    schedule.end(previousEnd);
  }
  EXPECT_EQ(outcome.due, GetParam().expected.due);
  EXPECT_EQ(outcome.lateness, GetParam().expected.lateness);
  EXPECT_EQ(schedule.overruns(), GetParam().expected.overruns);
  EXPECT_EQ(schedule.skipped(), GetParam().expected.skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleRun,
    ::testing::Values(
        // Start to start: the pass's length does not move the next due time.
        ScheduleCase{"OnTime", {{0, 1}, {0, 9}, {0, 2}}, {{0, 10, 20}, {0, 0, 0}, 0, 0}},
        ScheduleCase{"LateWakeUps", {{0, 1}, {3, 1}, {9, 1}}, {{0, 10, 20}, {0, 3, 9}, 0, 0}},
        // A pass that ends exactly at the next due time is no overrun.
        ScheduleCase{"PassUpToTheNextDueTime", {{0, 10}, {0, 1}}, {{0, 10}, {0, 0}, 0, 0}},
        // 13 ms: the next cycle starts at once, 3 ms late; nothing has passed entirely.
        ScheduleCase{"Overrun", {{0, 13}, {0, 1}, {0, 1}}, {{0, 10, 20}, {0, 3, 0}, 1, 0}},
        // 35 ms: due times 10 and 20 passed entirely and are skipped; the next cycle is measured
        // against 30, the last due time before it, and the one after is due at 40: no burst.
        ScheduleCase{"LongPassSkips", {{0, 35}, {0, 1}, {0, 1}}, {{0, 30, 40}, {0, 5, 0}, 1, 2}},
        // A wake-up 25 ms late skips the due times it slept through, without an overrun.
        ScheduleCase{"LongSleepSkips", {{0, 1}, {25, 1}, {0, 1}}, {{0, 30, 40}, {0, 5, 0}, 0, 2}}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zq
