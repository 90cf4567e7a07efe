// zqcc against the interpreter: every program that zqcc_differential_gen wrote, compiled by zqcc
// and built in one batch, runs with --no-pause and must give exactly what the interpreter gives
// for the same file (the status lines, the message and the exit status).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "execution/driver.h"
#include "image/loader.h"
#include "machine/machine.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::CatchFailures;
using testing::Failure;

// The folder of the programs, their translation units and their list.
std::filesystem::path programsDir() { return ZQCC_PROGRAMS_DIR; }

// What a run wrote and how it ended.
struct Outcome {
  std::string out;
  std::string err;
  int status = 0;
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> programNames() {
  std::vector<std::string> names;
  std::ifstream in(programsDir() / "programs.txt");
  for (std::string name; std::getline(in, name);) {
    names.push_back(name);
  }
  return names;
}

std::string statusLines;
void recordStatusLine(int /*cycle*/) {
  char line[32];
  std::snprintf(line, sizeof line, "a = %d              \r", int16s[addressOfA]);
  statusLines += line;
}
void noPause() {}

// zqrun's run of the file, in this process and without the pauses.
Outcome interpreted(const std::filesystem::path& path) {
  const CatchFailures catching;
  loadProgram(path.string().c_str());
  Outcome outcome;
  statusLines.clear();
  try {
    runScan(cycleCount, recordStatusLine, noPause);
  } catch (const Failure& failure) {
    outcome.err = failure.what();
    outcome.status = 255;
  }
  outcome.out = statusLines;
  return outcome;
}

// The compiled program `name` of the batch, run with --no-pause.
Outcome compiled(const std::string& name) {
  const std::filesystem::path out = programsDir() / (name + ".stdout");
  const std::filesystem::path err = programsDir() / (name + ".stderr");
  const std::string command = "'" + std::string(ZQCC_PROGRAMS_EXE) + "' " + name +
                              " --no-pause >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());  // NOLINT(cert-env33-c): a test's own command
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = readFile(out);
  outcome.err = readFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return outcome;
}

class Differential : public ::testing::TestWithParam<std::string> {};

TEST_P(Differential, CompiledRunsAsInterpreted) {
  const Outcome expected = interpreted(programsDir() / (GetParam() + ".int"));
  const Outcome got = compiled(GetParam());
  EXPECT_EQ(got.status, expected.status);
  EXPECT_EQ(got.err, expected.err);
  // Compared whole, but reported by size first: a thousand status lines do not read well.
  EXPECT_EQ(got.out.size(), expected.out.size());
  EXPECT_TRUE(got.out == expected.out) << "stdout differs; it begins " << got.out.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential, ::testing::ValuesIn(programNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// The batch holds what the generator promises: the chosen edges and the random programs.
TEST(DifferentialPrograms, AreAllThere) {
  const std::vector<std::string> names = programNames();
  EXPECT_GE(names.size(), 100U);
  for (const char* chosen : {"exactly_the_limit_ends", "one_entry_more_hangs", "jump_to_1023"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), chosen), names.end()) << chosen;
  }
}

}  // namespace
}  // namespace zq
