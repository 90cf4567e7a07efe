// zqlist and zqtrace whose standard output is lost: a full device or a closed stream is a
// write error (one line, status 255); a pipe whose reader has gone ends them quietly by
// SIGPIPE, as it ends any Unix filter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// What standard output is in the tool's process.
enum class Output { fullDevice, closed, pipeWithoutReader };

struct LostOutputCase {
  const char* name;
  Output output;
  std::vector<std::string> command;  // the executable and its arguments
  const char* err;                   // standard error, whole
  int status;                        // the exit status, or -1 for the end by SIGPIPE
};

void PrintTo(const LostOutputCase& c, std::ostream* out) { *out << c.name; }

// What the tool ended with: its standard error and how it ended.
struct Ended {
  std::string err;
  int waitStatus = 0;
};

Ended runWith(Output output, const std::vector<std::string>& command) {
  int errPipe[2];
  if (pipe(errPipe) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    // SIGPIPE as a shell leaves it, whatever the test runner was given.
    signal(SIGPIPE, SIG_DFL);
    dup2(errPipe[1], STDERR_FILENO);
    close(errPipe[0]);
    close(errPipe[1]);
    if (output == Output::fullDevice) {
      dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
    } else if (output == Output::closed) {
      close(STDOUT_FILENO);
    } else {
      int ends[2];
      if (pipe(ends) != 0) {
        _exit(126);
      }
      close(ends[0]);
      dup2(ends[1], STDOUT_FILENO);
      close(ends[1]);
    }
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(errPipe[1]);
  Ended ended;
  char buffer[256];
  for (ssize_t got; (got = read(errPipe[0], buffer, sizeof buffer)) > 0;) {
    ended.err.append(buffer, static_cast<std::size_t>(got));
  }
  close(errPipe[0]);
  waitpid(child, &ended.waitStatus, 0);
  return ended;
}

class LostOutput : public ::testing::TestWithParam<LostOutputCase> {};

TEST_P(LostOutput, EndsTheToolAsChosen) {
  const LostOutputCase& c = GetParam();
  const Ended ended = runWith(c.output, c.command);
  EXPECT_EQ(ended.err, c.err);
  if (c.status < 0) {
    ASSERT_TRUE(WIFSIGNALED(ended.waitStatus)) << "exit status " << WEXITSTATUS(ended.waitStatus);
    EXPECT_EQ(WTERMSIG(ended.waitStatus), SIGPIPE);
  } else {
    ASSERT_TRUE(WIFEXITED(ended.waitStatus)) << "signal " << WTERMSIG(ended.waitStatus);
    EXPECT_EQ(WEXITSTATUS(ended.waitStatus), c.status);
  }
}

constexpr const char* wrap = EXAMPLES_DIR "/wrap.int";
constexpr const char* trace = ZQTRACE_PATH;
constexpr const char* list = ZQLIST_PATH;

INSTANTIATE_TEST_SUITE_P(
    Tools, LostOutput,
    ::testing::Values(
        LostOutputCase{"ListToFullDevice",
                       Output::fullDevice,
                       {list, wrap},
                       "zqlist: write error: No space left on device\n",
                       255},
        LostOutputCase{"ListToClosedOutput",
                       Output::closed,
                       {list, wrap},
                       "zqlist: write error: Bad file descriptor\n",
                       255},
        LostOutputCase{"ListToPipeWithoutReader", Output::pipeWithoutReader, {list, wrap}, "", -1},
        LostOutputCase{"TraceToFullDevice",
                       Output::fullDevice,
                       {trace, "--cycles", "1000", wrap},
                       "zqtrace: write error: No space left on device\n",
                       255},
        LostOutputCase{"TraceToClosedOutput",
                       Output::closed,
                       {trace, "--cycles", "1000", wrap},
                       "zqtrace: write error: Bad file descriptor\n",
                       255},
        LostOutputCase{"VcdToFullDevice",
                       Output::fullDevice,
                       {trace, "--format", "vcd", "--all", "--cycles", "3", wrap},
                       "zqtrace: write error: No space left on device\n",
                       255},
        LostOutputCase{"TraceToPipeWithoutReader",
                       Output::pipeWithoutReader,
                       {trace, "--cycles", "1000", wrap},
                       "",
                       -1}),
    [](const ::testing::TestParamInfo<LostOutputCase>& info) { return info.param.name; });

}  // namespace
