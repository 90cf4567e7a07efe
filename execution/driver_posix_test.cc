// zqrun's run when its standard output is lost, on POSIX systems, where writing to a pipe
// whose reader has gone raises SIGPIPE. (On Windows such a write fails and nothing else
// happens.)
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "execution/driver.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::codeLine;
using testing::programFile;
using testing::writeFile;

int pausesSeen = 0;
void countPause() { ++pausesSeen; }

// In a child process: standard output a pipe whose read end is closed, SIGPIPE as a shell
// leaves it, then zqrun's main. The child reports what the run did on standard error.
[[noreturn]] void runWithoutReader(const std::string& path) {
  signal(SIGPIPE, SIG_DFL);
  int ends[2];
  if (pipe(ends) != 0) {
    _exit(3);
  }
  close(ends[0]);
  dup2(ends[1], STDOUT_FILENO);
  close(ends[1]);
  std::string name = "zqrun";
  std::string file = path;
  char* argv[] = {name.data(), file.data(), nullptr};
  const int status = runMain(2, argv, countPause);
  std::fprintf(stderr, "status %d after %d cycles, a = %d\n", status, pausesSeen,
               int16s[addressOfA]);
  _exit(status == 0 ? 0 : 1);
}

// 21 bytes of status line a cycle fill the stream's buffer within the first 200 cycles, so the
// run meets the closed pipe early; it must go on to its last cycle all the same.
TEST(RunMainDeathTest, RunsEveryCycleWhenItsOutputPipeHasNoReader) {
  const std::string path =
      writeFile(
          programFile(codeLine(OP_INCREMENT, 3) + "\n" + codeLine(OP_END) + "\n", "a,3\nXosc,0\n"))
          .string();
  EXPECT_EXIT(runWithoutReader(path), ::testing::ExitedWithCode(0),
              "^status 0 after 1000 cycles, a = 1000\n$");
}

}  // namespace
}  // namespace zq
