/*
 * Checks both halves of the notifier without a service manager. The table of cases feeds raw
 * environment values to notifySettings and compares the whole result, socket and keep-alive alike.
 * The fixture then builds notifiers whose datagrams land in a vector, and the tests drive tell()
 * with made-up times, so no test sleeps or opens a socket.
 */
#include "tools/zqserve/notify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The process id the settings are asked for: "4242" in a case matches it, "4243" does not.
constexpr long ownId = 4242;

// The environment of one start, and the settings it gives.
struct SettingsCase {
  std::string name;
  const char* socket;
  const char* watchdogMicroseconds;
  const char* watchdogProcess;
  NotifySettings expected;
};

class NotifyEnvironment : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(NotifyEnvironment, GivesTheSettings) {
  const SettingsCase& c = GetParam();
  EXPECT_EQ(notifySettings(c.socket, c.watchdogMicroseconds, c.watchdogProcess, ownId), c.expected);
}

// The keep-alive is an integer half: "4000000" gives 2000000 us and "3" gives 1, its remainder
// dropped. "-20" does parse, but is below 1 and so counts as no watchdog; "2s" fails because the
// number must take up the whole text. "42x" reads as 0, which differs from ownId, so it turns the
// watchdog off while the socket stays set.
INSTANTIATE_TEST_SUITE_P(
    Variables, NotifyEnvironment,
    ::testing::Values(
        SettingsCase{"NoManager", nullptr, "4000000", nullptr, {}},
        SettingsCase{"AnEmptySocketIsNoManager", "", "4000000", nullptr, {}},
        SettingsCase{"NoWatchdog", "/run/notify", nullptr, nullptr, {"/run/notify", {}}},
        SettingsCase{"AbstractName", "@notify", nullptr, nullptr, {"@notify", {}}},
        SettingsCase{"WatchdogForAnyProcess",
                     "/run/notify",
                     "4000000",
                     nullptr,
                     {"/run/notify", microseconds(2'000'000)}},
        SettingsCase{
            "WatchdogForThisProcess", "/run/notify", "3", "4242", {"/run/notify", microseconds(1)}},
        SettingsCase{
            "WatchdogForAnotherProcess", "/run/notify", "4000000", "4243", {"/run/notify", {}}},
        SettingsCase{"WatchdogForAProcessThatIsNoNumber",
                     "/run/notify",
                     "4000000",
                     "42x",
                     {"/run/notify", {}}},
        SettingsCase{"WatchdogOfZero", "/run/notify", "0", nullptr, {"/run/notify", {}}},
        SettingsCase{"WatchdogOfNegativeTime", "/run/notify", "-20", nullptr, {"/run/notify", {}}},
        SettingsCase{"WatchdogOfNoNumber", "/run/notify", "2s", nullptr, {"/run/notify", {}}}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// A notifier whose datagrams are kept, its monotonic clock at 123456789 us.
class Notifier : public ::testing::Test {
 protected:
  ServiceNotifier make(NotifySettings settings) {
    // The message is copied into a string because the view may point to a temporary, as with
    // RELOADING, that is gone once send_ returns. The lambda holds the fixture's `this`, so a
    // notifier must not outlive its test.
    return {std::move(settings), [this](std::string_view message) { sent.emplace_back(message); },
            [] { return 123456789ULL; }};
  }
  std::vector<std::string> sent;
  // An hour past the clock's epoch, where nextKeepAlive_ begins, so the first alive told at
  // `start` is already due.
  const ServiceNotifier::Clock::time_point start{std::chrono::hours(1)};
};

TEST_F(Notifier, SendsEachStateAsTheManagerReadsIt) {
  ServiceNotifier notifier = make({"@n", milliseconds(100)});
  for (const ServiceState state :
       {ServiceState::ready, ServiceState::alive, ServiceState::reloading, ServiceState::ready,
        ServiceState::stopping}) {
    notifier.tell(state, start);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"READY=1", "WATCHDOG=1",
                                            "RELOADING=1\nMONOTONIC_USEC=123456789", "READY=1",
                                            "STOPPING=1"}));
}

TEST_F(Notifier, KeepsTheWatchdogAliveOncePerHalfItsTime) {
  // Cycles of 10 ms for a second, a watchdog of 200 ms: a keep-alive every 100 ms.
  ServiceNotifier notifier = make({"/run/n", milliseconds(100)});
  std::vector<int> when;
  // The send at 0 sets the next one due at 100: the cycle at 90 stays silent, and the one at 100
  // sends because the comparison takes in equality.
  for (int time = 0; time < 1000; time += 10) {
    const std::size_t before = sent.size();
    notifier.tell(ServiceState::alive, start + milliseconds(time));
    if (sent.size() > before) {
      when.push_back(time);
    }
  }
  EXPECT_EQ(when, (std::vector<int>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900}));
  EXPECT_EQ(sent.front(), "WATCHDOG=1");
}

TEST_F(Notifier, SendsNoKeepAliveWithoutAWatchdog) {
  ServiceNotifier notifier = make({"/run/n", {}});
  notifier.tell(ServiceState::alive, start);
  notifier.tell(ServiceState::ready, start);
  EXPECT_EQ(sent, std::vector<std::string>{"READY=1"});
}

TEST_F(Notifier, SendsNothingWithoutAManager) {
  // The keep-alive is set here on purpose: the empty socket alone must silence all four states.
  ServiceNotifier notifier = make({"", milliseconds(100)});
  for (const ServiceState state : {ServiceState::ready, ServiceState::alive,
                                   ServiceState::reloading, ServiceState::stopping}) {
    notifier.tell(state, start);
  }
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace zq
