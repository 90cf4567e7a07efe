#include "execution/driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::CatchFailures;
using testing::codeLine;
using testing::Failure;
using testing::programFile;
using testing::readText;
using testing::writeFile;

std::string statusLine(int a) { return "a = " + std::to_string(a) + "              \r"; }

std::vector<int> xoscAtPause;
void recordPause() { xoscAtPause.push_back(bits[addressOfXosc]); }
void noPause() {}

using Outcome = testing::CapturedRun;

// Runs zqrun's main on `args` in this process, without pauses.
Outcome runWith(std::vector<std::string> args, Pause pause = noPause) {
  return testing::runCapturing(
      std::move(args), [pause](int argc, char* argv[]) { return runMain(argc, argv, pause); });
}

// copies Xosc (bits[000]) to bits[001] and counts in a the cycles in which it is set
const std::string& countXosc() {
  static const std::string text =
      programFile(codeLine(OP_COPY_BIT, 1, 0) + "\n" + codeLine(OP_IF_BIT_SET, 1, 0, 2) + "\n" +
                      codeLine(OP_INCREMENT, 0) + "\n" + codeLine(OP_END) + "\n",
                  "a,0\nXosc,0\n");
  return text;
}

TEST(RunMain, ShowsAAfterEveryCycleWhileXoscAlternates) {
  xoscAtPause.clear();
  const Outcome run = runWith({"zqrun", writeFile(countXosc()).string()}, recordPause);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string expected;
  for (int cycle = 0; cycle < cycleCount; ++cycle) {
    expected += statusLine((cycle + 1) / 2);
  }
  EXPECT_EQ(run.out, expected);
  // The pause follows the inversion: after cycle k, Xosc holds (k + 1) mod 2.
  ASSERT_EQ(xoscAtPause.size(), static_cast<std::size_t>(cycleCount));
  for (int cycle = 0; cycle < cycleCount; ++cycle) {
    ASSERT_EQ(xoscAtPause[cycle], (cycle + 1) % 2) << "cycle " << cycle;
  }
}

TEST(RunMain, ShowsNegativeAWithItsSign) {
  const Outcome run = runWith(
      {"zqrun", writeFile(programFile(codeLine(OP_SET_INT16, 2, 0, 0, -5) + "\n", "a,2\nXosc,0\n"))
                    .string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, 21), "a = -5              \r");
  EXPECT_EQ(run.out.size(), 21u * cycleCount);
}

TEST(RunMain, InvertsTheXoscThatTheProgramLeft) {
  // Counts cycles that begin with Xosc set, and then sets Xosc: the inversion always clears it.
  const std::string file =
      programFile(codeLine(OP_IF_BIT_SET, 0, 0, 1) + "\n" + codeLine(OP_INCREMENT, 0) + "\n" +
                      codeLine(OP_SET_BIT, 0) + "\n" + codeLine(OP_END) + "\n",
                  "a,0\nXosc,0\n");
  const Outcome run = runWith({"zqrun", writeFile(file).string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("a = 1"), std::string::npos);
}

TEST(RunMain, StartsFromClearedMemories) {
  const Outcome first = runWith({"zqrun", writeFile(countXosc()).string()});
  const Outcome second = runWith({"zqrun", writeFile(countXosc()).string()});
  EXPECT_EQ(first.out, second.out);
}

TEST(RunMain, RunsTheProgramLoadedLast) {
  const auto setsA = [](int value) {
    return writeFile(programFile(codeLine(OP_SET_INT16, 0, 0, 0, static_cast<std::int16_t>(value)) +
                                     "\n" + codeLine(OP_END) + "\n",
                                 "a,0\nXosc,1\n"))
        .string();
  };
  EXPECT_EQ(runWith({"zqrun", setsA(5)}).out.substr(0, 6), "a = 5 ");
  EXPECT_EQ(runWith({"zqrun", setsA(7)}).out.substr(0, 6), "a = 7 ");
}

TEST(RunMain, WrongCommandLineGivesUsage) {
  const struct {
    std::vector<std::string> args;
    const char* usage;
  } cases[] = {
      {{"./zqrun"}, "usage: ./zqrun xxx.int\n"},
      {{"/opt/bin/zqrun", "a.int", "b.int"}, "usage: /opt/bin/zqrun xxx.int\n"},
      {{}, "usage: zqrun xxx.int\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = runWith(c.args);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, c.usage);
    EXPECT_EQ(run.out, "");
  }
}

// How closely the pause keeps its time is the benchmark's business; here only that it is never
// shorter than the cycle time.
TEST(PauseCycle, NeverEndsEarly) {
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pauseCycle();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  }
}

// From cycle 3 on, n1 reaches n2 = 4 and the pass loops at entry 3 for good.
const std::string& hangsInCycle3() {
  static const std::string text =
      programFile(codeLine(OP_SET_INT16, 2, 0, 0, 4) + "\n" + codeLine(OP_INCREMENT, 1) + "\n" +
                      codeLine(OP_IF_EQUAL, 1, 2, 3) + "\n" + codeLine(OP_JUMP, 0, 0, 2) + "\n" +
                      codeLine(OP_END) + "\n",
                  "a,1\nXosc,0\n");
  return text;
}

TEST(RunScan, HungPassEndsTheRunAfterTheCyclesBefore) {
  CatchFailures catching;
  std::string message;
  try {
    runWith({"zqrun", writeFile(hangsInCycle3()).string()});
  } catch (const Failure& failure) {
    message = failure.what();
  }
  // runWith's own capture was cut short by the failure; collect what it caught.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "cycle 3 did not reach the end of program within 10000000 instructions.\n");
  EXPECT_EQ(out, statusLine(1) + statusLine(2) + statusLine(3));
}

std::vector<int> cyclesAfterPass;
void recordCycle(int cycle) { cyclesAfterPass.push_back(cycle); }

// Without the end of the process: the number of the hung cycle, after the whole cycles before it;
// nothing after a run of all its cycles.
TEST(RunScanUntilHang, ReturnsTheHungCycleInsteadOfEndingTheProcess) {
  testing::loadText(hangsInCycle3());
  cyclesAfterPass.clear();
  xoscAtPause.clear();
  EXPECT_EQ(runScanUntilHang(10, recordCycle, recordPause), std::optional<int>(3));
  EXPECT_EQ(cyclesAfterPass, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(xoscAtPause, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(int16s[1], 4);
  cyclesAfterPass.clear();
  EXPECT_EQ(runScanUntilHang(3, recordCycle, noPause), std::nullopt);
  EXPECT_EQ(cyclesAfterPass, (std::vector<int>{0, 1, 2}));
}

// A given program runs in zqrun's cycle over memories of its own: the process-wide tables stay as
// they were, and a pass that hangs leaves the memories as it left them, with nothing after it.
TEST(ProgramRun, RunsAGivenProgramOverItsOwnMemories) {
  testing::loadText(programFile(codeLine(OP_SET_BIT, 5) + "\n", "a,0\nXosc,0\n"));
  startScan();
  ProgramRun run(readText(hangsInCycle3()));
  std::vector<int> xoscAfterPass;
  std::vector<int> xoscAtPauses;
  int cycles = 0;
  while (run.cycle([&] { xoscAfterPass.push_back(run.xosc()); },
                   [&] { xoscAtPauses.push_back(run.xosc()); })) {
    ++cycles;
  }
  EXPECT_EQ(cycles, 3);
  EXPECT_EQ(xoscAfterPass, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(xoscAtPauses, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(run.a(), 4);
  EXPECT_EQ(run.memories().int16s[2], 4);
  EXPECT_EQ(run.executedByLastPass(), stepLimit + 1);
  EXPECT_EQ(run.program().addressOfA, 1);
  EXPECT_EQ(int16s[1], 0);
  EXPECT_EQ(int16s[2], 0);
  EXPECT_EQ(bits[0], 0);
}

TEST(RunScanCycle, PassThenAfterPassThenInversionThenPause) {
  testing::loadText(programFile(codeLine(OP_END) + "\n", "a,0\nXosc,3\n"));
  startScan();
  std::string order;
  runScanCycle(
      0, [&order] { order += "after pass, Xosc " + std::to_string(bits[3]) + "; "; },
      [&order] { order += "pause, Xosc " + std::to_string(bits[3]); });
  EXPECT_EQ(order, "after pass, Xosc 0; pause, Xosc 1");
}

TEST(RunScanCycle, HangNamesACycleBeyondTheRangeOfInt) {
  // Entry 1 jumps to itself: the first pass hangs. A run --forever may number its cycles past 2^31.
  testing::loadText(programFile(codeLine(OP_SET_BIT, 1) + "\n" + codeLine(OP_JUMP, 0, 0, 0) + "\n",
                                "a,0\nXosc,0\n"));
  startScan();
  CatchFailures catching;
  std::string message;
  try {
    runScanCycle(
        3'000'000'000LL, [] {}, [] {});
  } catch (const Failure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message,
            "cycle 3000000000 did not reach the end of program within 10000000 instructions.\n");
}

}  // namespace
}  // namespace zq
