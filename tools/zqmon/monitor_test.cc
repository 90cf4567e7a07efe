/*
 * Checks how zqmon reads its command line and that it refuses to run without a terminal. The
 * parsing tests pass argument lists through parse, which brings back the status, the options and
 * the error text together. The last test calls runMonitor directly with both output streams
 * captured.
 */
#include "tools/zqmon/monitor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support.h"

namespace zq {
namespace {

// Reads a zqmon command line; `status` is what the tool would end with, if anything.
using Parsed = testing::ParsedCommandLine<MonitorOptions>;
Parsed parse(std::vector<std::string> args) {
  return testing::parseCommandLine(readMonitorCommandLine, "zqmon", std::move(args));
}

// The file may stand before or after the options. Without --cycles the count keeps its default, so
// --forever still leaves 1000 in cycles.
TEST(MonitorCommandLine, ReadsCyclesOrForever) {
  const struct {
    std::vector<std::string> args;
    int cycles;
    bool forever;
  } cases[] = {
      {{"p.int"}, 1000, false},
      {{"--cycles", "1", "p.int"}, 1, false},
      {{"--cycles=1000000", "p.int"}, 1'000'000, false},
      {{"p.int", "--forever"}, 1000, true},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.status, std::nullopt) << parsed.err;
    EXPECT_EQ(parsed.options.cycles, c.cycles);
    EXPECT_EQ(parsed.options.forever, c.forever);
    EXPECT_EQ(parsed.options.path, "p.int");
  }
}

// 0 and 1000001 lie one step outside the limits; the test above accepts 1 and 1000000 themselves.
TEST(MonitorCommandLine, RefusesWhatItCannotRun) {
  const struct {
    std::vector<std::string> args;
    const char* complaint;
  } cases[] = {
      {{"--cycles", "0", "p.int"},
       "zqmon: --cycles takes a whole number from 1 to 1000000, not '0'\n"},
      {{"--cycles", "1000001", "p.int"},
       "zqmon: --cycles takes a whole number from 1 to 1000000, not '1000001'\n"},
      {{"--cycles", "5", "--forever", "p.int"},
       "zqmon: --cycles and --forever exclude each other\n"},
      {{"--forever"}, "zqmon: no program file given\n"},
      {{"a.int", "b.int"}, "zqmon: more than one program file: 'b.int'\n"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.status, 2);
    // Compares only the beginning, since the usage line checked next comes in the same error text.
    EXPECT_TRUE(parsed.err.starts_with(c.complaint)) << parsed.err;
    EXPECT_NE(parsed.err.find("usage: zqmon [--cycles N | --forever] FILE.int\n"),
              std::string::npos);
  }
}

TEST(RunMonitor, NeedsATerminalOnStandardOutput) {
  // Captured, standard output is a file.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = runMonitor(MonitorOptions{}, Program{});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "zqmon: standard output is not a terminal\n");
  EXPECT_EQ(status, 2);
  // Not even the sequence that switches screens may reach a redirected output.
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace zq
