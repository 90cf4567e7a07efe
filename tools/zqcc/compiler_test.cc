#include "tools/zqcc/compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "compiled_cases.h"
#include "execution/driver.h"
#include "execution/interpreter.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/programs.h"
#include "tests/support.h"
#include "tools/zqcc/compiler_cases.h"

// What the programs that zqcc writes do: those of compiler_cases.h, compiled at build time with
// the warnings as errors, run here in this process (the differential test,
// tests/zqcc_differential_*, runs many more, each as a process of its own); and the build step.
namespace zq {
namespace {

using testing::CatchFailures;
using testing::CompiledCase;
using testing::compiledCases;
using testing::CompilerCase;
using testing::compilerCases;
using testing::programOf;

const CompiledCase& compiled(const std::string& name) {
  const auto found = std::find_if(std::begin(compiledCases), std::end(compiledCases),
                                  [&name](const CompiledCase& c) { return c.name == name; });
  if (found == std::end(compiledCases)) {
    throw std::runtime_error("no compiled program " + name);
  }
  return *found;
}

// The memories of a compiled program as a value.
Memories memoriesOf(const CompiledCase& program) {
  Memories memories;
  std::copy_n(program.bits, memorySize, memories.bits.begin());
  std::copy_n(program.int16s, memorySize, memories.int16s.begin());
  return memories;
}

class CompiledPass : public ::testing::TestWithParam<CompilerCase> {};

// Three cycles of the compiled pass beside the interpreter's, from cleared memories and with Xosc
// inverted after each: the same verdict, and after a pass that ends the same memories.
TEST_P(CompiledPass, DoesWhatTheInterpreterDoes) {
  const CompiledCase& pass = compiled(GetParam().name);
  const Program program = programOf(GetParam());
  Interpreter interpreter(program);
  Memories expected;
  std::fill_n(pass.bits, memorySize, std::uint8_t{0});
  std::fill_n(pass.int16s, memorySize, std::int16_t{0});
  for (int cycle = 0; cycle < 3; ++cycle) {
    const bool ends = interpreter.runPass(expected);
    ASSERT_EQ(pass.pass(), ends) << "cycle " << cycle;
    if (!ends) {
      return;
    }
    const Memories got = memoriesOf(pass);
    ASSERT_EQ(got.bits, expected.bits) << "cycle " << cycle;
    ASSERT_EQ(got.int16s, expected.int16s) << "cycle " << cycle;
    invertXosc(expected, program);
    invertBit(pass.bits[program.addressOfXosc]);
  }
}

// The labels of each function of `unit`, in the order of the functions.
std::vector<int> labelsPerFunction(const std::string& unit) {
  std::vector<int> labels;
  for (std::size_t start = unit.find(") {\n"); start != std::string::npos;
       start = unit.find(") {\n", start)) {
    const std::size_t end = unit.find("\n}\n", start);
    int count = 0;
    for (std::size_t at = unit.find("\nentry_", start); at < end;
         at = unit.find("\nentry_", at + 1)) {
      ++count;
    }
    labels.push_back(count);
    start = end;
  }
  return labels;
}

TEST(CompileProgram, CutsALargeTableIntoPiecesThatCompilersOptimizeQuickly) {
  // Every entry reached, nearly every one a label: one function of them takes g++ and clang++
  // minutes to optimize. Each piece has at most 128 entries; a smaller program keeps its one
  // function of each form.
  const std::string unit =
      compileProgram(programOf(testing::tangledProgram(), 0, 0), "tangled.int");
  const std::vector<int> labels = labelsPerFunction(unit);
  EXPECT_LE(*std::max_element(labels.begin(), labels.end()), 128) << unit;
  EXPECT_EQ(unit.find("countedPass"), std::string::npos);
  for (const char digit : std::string("01234567")) {
    std::string function = "int piece";
    function += digit;
    function += "(int at, long& remaining) {";
    EXPECT_NE(unit.find(function), std::string::npos) << function;
  }

  std::vector<Instruction> small = testing::tangledProgram();
  small.resize(127);
  small.push_back(testing::ins(OP_END));
  for (Instruction& in : small) {
    in.name3 = in.op >= OP_IF_BIT_SET ? static_cast<std::uint16_t>(in.name3 % 127) : in.name3;
  }
  const std::string oneFunction = compileProgram(programOf(small, 0, 0), "small.int");
  EXPECT_NE(oneFunction.find("bool countedPass() {"), std::string::npos);
  EXPECT_EQ(oneFunction.find("int piece0("), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, CompiledPass, ::testing::ValuesIn(compilerCases()),
                         [](const ::testing::TestParamInfo<CompilerCase>& info) {
                           return std::string(info.param.name);
                         });

using Outcome = testing::CapturedRun;

// The whole run of the compiled program `name` with `args`, in this process.
Outcome runCompiled(const std::string& name, std::vector<std::string> args) {
  return testing::runCapturing(std::move(args), compiled(name).run);
}

std::string statusLine(int a) { return "a = " + std::to_string(a) + "              \r"; }

TEST(CompiledRun, ShowsAAfterEveryCycleWhileXoscAlternates) {
  // The program counts in `a` the cycles that begin with Xosc set.
  std::string expected;
  for (int cycle = 0; cycle < cycleCount; ++cycle) {
    expected += statusLine((cycle + 1) / 2);
  }
  for (int run = 0; run < 2; ++run) {  // the second from cleared memories again
    const Outcome outcome = runCompiled("interface_and_file_name", {"prog", "--no-pause"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, expected) << "run " << run;
  }
}

TEST(CompiledRun, HungPassEndsTheRunAfterTheCyclesBefore) {
  const Outcome outcome = runCompiled("hangs_in_cycle_3", {"prog", "--no-pause"});
  EXPECT_EQ(outcome.status, -1);
  EXPECT_EQ(outcome.err,
            "cycle 3 did not reach the end of program within 10000000 instructions.\n");
  EXPECT_EQ(outcome.out, statusLine(1) + statusLine(2) + statusLine(3));
}

TEST(CompiledRun, WrongCommandLineGivesUsage) {
  // Without a name of its own, the program goes by its file's, shown as plain bytes only.
  const struct {
    std::vector<std::string> args;
    const char* usage;
  } cases[] = {
      {{}, "usage: we_ird__-_name [--no-pause]\n"},
      {{"", "--pause"}, "usage: we_ird__-_name [--no-pause]\n"},
      {{"./prog", "--pause"}, "usage: ./prog [--no-pause]\n"},
      {{"prog", "--no-pause", "x"}, "usage: prog [--no-pause]\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = runCompiled("interface_and_file_name", c.args);
    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(outcome.err, c.usage);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(BuildCommand, SplitsCxxAndCxxflagsAtBlanksAndNothingElse) {
  const struct {
    const char* name;
    const char* cxx;
    const char* cxxflags;
    std::vector<std::string> compiler;
    std::vector<std::string> flags;
  } cases[] = {
      {"neither set", nullptr, nullptr, {"c++"}, {}},
      {"CXX without a word", " \t ", "", {"c++"}, {}},
      {"a compiler with arguments", "g++ -O3", nullptr, {"g++", "-O3"}, {}},
      {"runs of blanks and tabs",
       "\tccache  g++ ",
       "  -O3\t-g  -DX=1 ",
       {"ccache", "g++"},
       {"-O3", "-g", "-DX=1"}},
      {"quotes and shell characters are plain bytes",
       "cc",
       "-DX=\"a b\" $(y) 'z'",
       {"cc"},
       {"-DX=\"a", "b\"", "$(y)", "'z'"}},
  };
  for (const auto& c : cases) {
    const BuildCommand command = buildCommand(c.cxx, c.cxxflags);
    EXPECT_EQ(command.compiler, c.compiler) << c.name;
    EXPECT_EQ(command.flags, c.flags) << c.name;
  }
  EXPECT_EQ(buildCommand("ccache  g++", nullptr).name(), "ccache g++");
}

// The comments of the pass call the cells by their names, as the source does; the code keeps its
// variables.
TEST(CompileProgram, CommentsUseTheNamesOfCells) {
  Program program = programOf(
      {testing::ins(OP_ADD, 1, 1, 2), testing::ins(OP_COPY_BIT, 3, 4), testing::ins(OP_END)}, 2, 4);
  program.names = {
      {"total", Memory::int16s, 1}, {"lamp", Memory::bits, 3}, {"alias", Memory::bits, 3}};
  const std::string unit = compileProgram(program, "prog.int");
  const std::string pass = unit.substr(unit.rfind("bool pass() {"));
  for (const char* text :
       {"// 000: total := total + a\n  n001 = add(n001, n002);",
        "// 001: lamp := Xosc\n  b003 = b004;", "std::int16_t n001 = int16s[0x001];  // total\n",
        "std::uint8_t b004 = bits[0x004];  // Xosc\n"}) {
    EXPECT_NE(pass.find(text), std::string::npos) << "no '" << text << "' in\n" << pass;
  }
  EXPECT_EQ(pass.find("alias"), std::string::npos);
}

// A dotted name, an instance's variable, is no identifier of C++: it stands in the comments
// alone, and the code keeps the cell's variable.
TEST(CompileProgram, DottedNamesStandOnlyInTheComments) {
  Program program = programOf({testing::ins(OP_INCREMENT, 5), testing::ins(OP_END)}, 2, 4);
  program.names = {{"t1.ET", Memory::int16s, 5}};
  const std::string unit = compileProgram(program, "prog.int");
  const std::string pass = unit.substr(unit.rfind("bool pass() {"));
  for (const char* text :
       {"std::int16_t n005 = int16s[0x005];  // t1.ET\n", "// 000: (t1.ET)++\n  n005 = "}) {
    EXPECT_NE(pass.find(text), std::string::npos) << "no '" << text << "' in\n" << pass;
  }
  for (std::size_t at = pass.find("t1.ET"); at != std::string::npos;
       at = pass.find("t1.ET", at + 1)) {
    const std::size_t lineStart = pass.rfind('\n', at) + 1;
    EXPECT_NE(pass.substr(lineStart, at - lineStart).find("//"), std::string::npos)
        << "t1.ET outside a comment in\n"
        << pass;
  }
}

// The output `path` of zqcc, resolved.
OutputFile outputFile(const std::string& path) {
  OutputFile output("zqcc", path);
  EXPECT_EQ(output.resolve({}), "");
  return output;
}

// The failures of a build are returned to the tool, which reports them: none ends the process
// (here it would throw a Failure).
TEST(BuildExecutable, ACompilerThatCannotBeRunIsAFailure) {
  const CatchFailures catching;
  OutputFile prog = outputFile("prog");
  const std::string failure =
      buildExecutable("int main() {}\n", {{"/nonexistent/zqcc-compiler", "-O3"}, {}}, prog);
  EXPECT_EQ(failure.rfind("cannot run '/nonexistent/zqcc-compiler -O3': ", 0), 0U) << failure;
  EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
}

#if !defined(_WIN32)
// A stand-in compiler, a shell script that writes its arguments one a line and exits with
// `status`.
std::filesystem::path fakeCompiler(const std::filesystem::path& folder, int status) {
  std::filesystem::path script = folder / "fake cc";
  std::ofstream(script, std::ios::binary)
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nexit " << status << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

class BuildExecutableArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zq_build_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::vector<std::string> arguments() const {
    std::ifstream in(folder_ / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }
  std::filesystem::path folder_;
};

TEST_F(BuildExecutableArguments, EachNameIsOneArgumentWhateverItHolds) {
  const std::filesystem::path folder = folder_ / "a b'c\"d $(x) *";
  std::filesystem::create_directories(folder);
  const std::string output = (folder / "prog").string();
  OutputFile prog = outputFile(output);
  ASSERT_EQ(buildExecutable("int main() {}\n", {{fakeCompiler(folder_, 0).string()}, {}}, prog),
            "");
  const std::vector<std::string> args = arguments();
  ASSERT_EQ(args.size(), 4U);
  EXPECT_EQ(args[0], "-O2");
  EXPECT_EQ(args[1], "-o");
  // The compiler writes a file of its own beside the executable, which then takes its place.
  EXPECT_EQ(std::filesystem::path(args[2]).parent_path(), folder);
  EXPECT_FALSE(std::filesystem::exists(args[2])) << "the executable's temporary file stays";
  EXPECT_TRUE(std::filesystem::exists(output));
  EXPECT_EQ(args[3].substr(args[3].size() - 3), ".cc");
  EXPECT_FALSE(std::filesystem::exists(args[3])) << "the temporary file stays";
}

TEST_F(BuildExecutableArguments, TheCompilersArgumentsComeFirstAndCxxflagsAfterItsOwn) {
  OutputFile prog = outputFile((folder_ / "prog").string());
  ASSERT_EQ(
      buildExecutable("int main() {}\n",
                      {{fakeCompiler(folder_, 0).string(), "-std=c++17"}, {"-O3", "-g"}}, prog),
      "");
  const std::vector<std::string> args = arguments();
  ASSERT_EQ(args.size(), 7U);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"-std=c++17", "-O2", "-O3", "-g", "-o"}));
  // The executable's own temporary file, beside it.
  EXPECT_EQ(std::filesystem::path(args[5]).parent_path(), folder_);
}

TEST_F(BuildExecutableArguments, AFailedBuildIsAFailure) {
  const CatchFailures catching;
  const std::string compiler = fakeCompiler(folder_, 3).string();
  const std::filesystem::path output = folder_ / "prog";
  std::ofstream(output, std::ios::binary) << "the old program\n";
  {
    OutputFile prog = outputFile(output.string());
    EXPECT_EQ(buildExecutable("int main() {}\n", {{compiler}, {}}, prog),
              "'" + compiler + "' did not build '" + output.string() + "' (exit status 3)");
  }
  // The old executable as it was, and nothing beside it but the compiler and what it wrote.
  EXPECT_EQ(testing::fileContents(output), "the old program\n");
  EXPECT_EQ(testing::filesIn(folder_), 3);
}

TEST_F(BuildExecutableArguments, NoFolderForTemporaryFilesIsAFailure) {
  const CatchFailures catching;
  const char* const before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  const std::string missing = (folder_ / "missing").string();
  ::setenv("TMPDIR", missing.c_str(), 1);
  std::string failure;
  {
    OutputFile prog = outputFile((folder_ / "prog").string());
    failure = buildExecutable("int main() {}\n", {{fakeCompiler(folder_, 0).string()}, {}}, prog);
  }
  if (before != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(failure.rfind("no folder for temporary files: TMPDIR is '" + missing + "': ", 0), 0U)
      << failure;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "args")) << "the compiler ran";
}
#endif

}  // namespace
}  // namespace zq
