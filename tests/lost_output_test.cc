// Tools whose standard output is lost: a full device or a closed stream is a write error (one
// line with its reason, status 255), --help and --version included; a pipe whose reader has gone
// ends them quietly by SIGPIPE, as it ends any Unix filter.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/child_process.h"

namespace {

using Output = zq::testing::ChildSetup::Output;

// One way to lose the output of one tool, and the end it must come to. The name becomes part of
// the test's name, so it must be unique and made of letters, digits or underscores.
struct LostOutputCase {
  const char* name;
  Output output;
  // The first element must be a path, as the child is started without a search of PATH.
  std::vector<std::string> command;  // the executable and its arguments
  const char* err;                   // standard error, whole
  // -1 cannot be mistaken for an exit status, which a parent sees as 0 to 255. The 255 of a write
  // error also differs from the 126 and 127 of a child that could not be set up or started.
  int status;                        // the exit status, or -1 for the end by SIGPIPE
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would print the raw bytes of the case.
void PrintTo(const LostOutputCase& c, std::ostream* out) { *out << c.name; }

class LostOutput : public ::testing::TestWithParam<LostOutputCase> {};

TEST_P(LostOutput, EndsTheToolAsChosen) {
  const LostOutputCase& c = GetParam();
  zq::testing::ChildSetup setup;
  setup.output = c.output;
  const zq::testing::ChildEnd ended = zq::testing::runChild(c.command, setup);
  // Standard error is captured whatever is done to standard output. It is compared whole, so a
  // second line of complaint fails the test, and so does any text at all before an end by SIGPIPE.
  EXPECT_EQ(ended.err, c.err);
  if (c.status < 0) {
    // Holds even under a runner that ignores SIGPIPE, as the child restores the default action
    // before it starts the tool.
    EXPECT_TRUE(ended.killedBy(SIGPIPE)) << ended.how();
  } else {
    EXPECT_TRUE(ended.exited(c.status)) << ended.how();
  }
}

// The macros must be string literals set by the build, since this line joins one to a file name at
// compile time.
constexpr const char* wrap = EXAMPLES_DIR "/wrap.int";
constexpr const char* trace = ZQTRACE_PATH;
constexpr const char* list = ZQLIST_PATH;
constexpr const char* assemble = ZQASM_PATH;
constexpr const char* compile = ZQCC_PATH;
constexpr const char* check = ZQCHECK_PATH;

// Each reason is the system's text for the error that the write meets: /dev/full answers ENOSPC,
// "No space left on device", and a closed descriptor EBADF, "Bad file descriptor". Cases with a
// pipe expect empty text and -1, because the signal ends the tool before it can report anything.
// The lambda at the end names each test after its case, as in ListToFullDevice.
INSTANTIATE_TEST_SUITE_P(
    Tools, LostOutput,
    ::testing::Values(
        LostOutputCase{"ListToFullDevice",
                       Output::full,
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
                       Output::full,
                       {trace, "--cycles", "1000", wrap},
                       "zqtrace: write error: No space left on device\n",
                       255},
        LostOutputCase{"TraceToClosedOutput",
                       Output::closed,
                       {trace, "--cycles", "1000", wrap},
                       "zqtrace: write error: Bad file descriptor\n",
                       255},
        LostOutputCase{"VcdToFullDevice",
                       Output::full,
                       {trace, "--format", "vcd", "--all", "--cycles", "3", wrap},
                       "zqtrace: write error: No space left on device\n",
                       255},
        LostOutputCase{"TraceToPipeWithoutReader",
                       Output::pipeWithoutReader,
                       {trace, "--cycles", "1000", wrap},
                       "",
                       -1},
        // --help and --version are output like any other.
        LostOutputCase{"ListHelpToFullDevice",
                       Output::full,
                       {list, "--help"},
                       "zqlist: write error: No space left on device\n",
                       255},
        LostOutputCase{"AssembleHelpToFullDevice",
                       Output::full,
                       {assemble, "--help"},
                       "zqasm: write error: No space left on device\n",
                       255},
        LostOutputCase{"CompileVersionToFullDevice",
                       Output::full,
                       {compile, "--version"},
                       "zqcc: write error: No space left on device\n",
                       255},
        LostOutputCase{"CheckVersionToClosedOutput",
                       Output::closed,
                       {check, "--version"},
                       "zqcheck: write error: Bad file descriptor\n",
                       255},
        LostOutputCase{"AssembleToFullDevice",
                       Output::full,
                       {assemble, EXAMPLES_DIR "/triangle.zqs"},
                       "zqasm: write error: No space left on device\n",
                       255},
        LostOutputCase{"CheckToFullDevice",
                       Output::full,
                       {check, wrap},
                       "zqcheck: write error: No space left on device\n",
                       255}),
    [](const ::testing::TestParamInfo<LostOutputCase>& info) { return info.param.name; });

}  // namespace
