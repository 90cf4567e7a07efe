// zqrun, and zqcc's build of the same program, on a terminal: each status line must show at
// once, although it ends in no line feed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A program to run and its command line.
struct Run {
  const char* name;
  const char* path;
  const char* argument;  // or nullptr
};

// Shown by its name, in the test's name as well.
void PrintTo(const Run& run, std::ostream* out) { *out << run.name; }

class Terminal : public ::testing::TestWithParam<Run> {};

TEST_P(Terminal, StatusLinesShowWhileTheRunGoesOn) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slaveName = ptsname(master);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    close(master);
    execl(GetParam().path, GetParam().name, GetParam().argument, static_cast<char*>(nullptr));
    _exit(127);
  }

  // The first ten status lines (cycles 0 to 9) within two seconds, of a run that lasts ten,
  // each as its cycle ends: the tenth at least 45 ms after the first (nine pauses of 10 ms lie
  // between them, less a margin for a reader that the system wakes late), not in one block with
  // it as they would come from a buffer flushed later.
  std::string wanted;
  for (const int a : {0, 1, 1, 2, 2, 3, 3, 4, 4, 5}) {
    wanted += "a = " + std::to_string(a) + "              \r";
  }
  std::string seen;
  std::vector<std::chrono::steady_clock::time_point> lineArrived;  // when each '\r' came
  while (seen.size() < wanted.size() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      seen.append(buffer, static_cast<std::size_t>(got));
      while (lineArrived.size() <
             static_cast<std::size_t>(std::count(seen.begin(), seen.end(), '\r'))) {
        lineArrived.push_back(now);
      }
    }
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(master);
  EXPECT_EQ(seen.substr(0, wanted.size()), wanted);
  ASSERT_GE(lineArrived.size(), 10u);
  EXPECT_GE(lineArrived[9] - lineArrived[0], std::chrono::milliseconds(45))
      << "the first ten status lines came together, not one by one";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Terminal,
    ::testing::Values(Run{"zqrun", ZQRUN_PATH, EXAMPLES_DIR "/count_xosc.int"},
                      Run{"compiled_by_zqcc", COMPILED_COUNT_XOSC_PATH, nullptr}),
    [](const ::testing::TestParamInfo<Run>& info) { return std::string(info.param.name); });

}  // namespace
