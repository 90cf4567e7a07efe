#include "tools/zqcc/compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/programs.h"
#include "tests/support.h"

// What the generated programs do is the differential test's part (tests/zqcc_differential_*):
// here, the shape of the text, and the build step.
namespace zq {
namespace {

using testing::CatchFailures;
using testing::Failure;
using testing::ins;
using testing::setProgram;

// The text of the quick pass, the second of the two.
std::string quickPass(const std::string& unit) {
  const std::size_t start = unit.find("bool pass() {");
  return unit.substr(start, unit.find("\n}\n", start) - start);
}

TEST(CompileProgram, WritesTheShapeOfTheProgram) {
  const struct {
    const char* name;
    std::vector<Instruction> code;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"only the targets of jumps get labels",
       {ins(OP_INCREMENT, 1), ins(OP_IF_LESS, 1, 0, 3, 10), ins(OP_JUMP, 0, 0, 0), ins(OP_END)},
       {"entry_001:", "entry_004:", "goto entry_001;", "goto entry_004;"},
       {"entry_000:", "entry_002:", "entry_003:"}},
      {"entries after an end are not reached",
       {ins(OP_END), ins(OP_INCREMENT, 5)},
       {"// 000: <end of program>"},
       {"n005", "001:"}},
      {"a jump to 1023 goes past the table",
       {ins(OP_JUMP, 0, 0, 1023)},
       {"goto past_table;", "past_table:"},
       {"entry_"}},
      {"a jump back checks the count, a jump forward does not",
       {ins(OP_JUMP, 0, 0, 2), ins(OP_END), ins(OP_END), ins(OP_JUMP, 0, 0, 0)},
       {"budget -= 3;\n  if (budget < 1) goto recount;"},
       {"budget < 3"}},
      {"numbers that do nothing are comments",
       {ins(11), ins(0), ins(OP_END)},
       {"// 000: does nothing (op 0x000b)", "// 001: does nothing (op 0x0000)"},
       {}},
      {"a cell copied onto itself is no statement",
       {ins(OP_COPY_INT16, 4, 4), ins(OP_COPY_BIT, 2, 2), ins(OP_END)},
       {"(n004 = n004; does nothing)", "(b002 = b002; does nothing)"},
       {"  n004 = n004;", "  b002 = b002;"}},
      {"only the cells that change go back",
       {ins(OP_ADD, 1, 2, 3), ins(OP_END)},
       {"int16s[0x001] = n001;", "std::int16_t n003 = int16s[0x003];"},
       {"int16s[0x003] = n003;"}},
      {"a pass that cannot end is only counted",
       {ins(OP_INCREMENT, 0), ins(OP_JUMP, 0, 0, 0)},
       {"return countedPass();"},
       {"recount:"}},
  };
  for (const auto& c : cases) {
    setProgram(c.code);
    addressOfA = 0;
    addressOfXosc = 0;
    const std::string pass = quickPass(compileProgram("prog.int"));
    for (const std::string& text : c.present) {
      EXPECT_NE(pass.find(text), std::string::npos) << c.name << ": no '" << text << "' in\n"
                                                    << pass;
    }
    for (const std::string& text : c.absent) {
      EXPECT_EQ(pass.find(text), std::string::npos) << c.name << ": '" << text << "' in\n" << pass;
    }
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
  setProgram(testing::tangledProgram());
  addressOfA = 0;
  addressOfXosc = 0;
  const std::string unit = compileProgram("tangled.int");
  const std::vector<int> labels = labelsPerFunction(unit);
  EXPECT_LE(*std::max_element(labels.begin(), labels.end()), 128) << unit;
  EXPECT_EQ(unit.find("countedPass"), std::string::npos);
  for (int piece = 0; piece < 8; ++piece) {
    EXPECT_NE(unit.find("int piece" + std::to_string(piece) + "(int at, long& remaining) {"),
              std::string::npos)
        << piece;
  }

  std::vector<Instruction> small = testing::tangledProgram();
  small.resize(127);
  small.push_back(ins(OP_END));
  for (Instruction& in : small) {
    in.name3 = in.op >= OP_IF_BIT_SET ? static_cast<std::uint16_t>(in.name3 % 127) : in.name3;
  }
  setProgram(small);
  const std::string oneFunction = compileProgram("small.int");
  EXPECT_NE(oneFunction.find("bool countedPass() {"), std::string::npos);
  EXPECT_EQ(oneFunction.find("int piece0("), std::string::npos);
}

TEST(CompileProgram, NamesTheInterfaceAndTheFile) {
  setProgram({ins(OP_END)});
  addressOfA = 127;
  addressOfXosc = 5;
  // A name that could end a string or a comment, or form a trigraph, shows only as plain bytes.
  const std::string unit = compileProgram("some dir/we\"ird?\?-*name.int");
  EXPECT_NE(unit.find("const int addressOfA = 127;"), std::string::npos);
  EXPECT_NE(unit.find("const int addressOfXosc = 5;"), std::string::npos);
  EXPECT_NE(unit.find("zqcc_program"), std::string::npos);
  EXPECT_NE(unit.find("\"we_ird__-_name\""), std::string::npos);  // the usage's name
  EXPECT_EQ(unit.find("??"), std::string::npos);
  EXPECT_EQ(unit.find("we\"ird"), std::string::npos);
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

TEST(BuildExecutable, ACompilerThatCannotBeRunIsAFailure) {
  const CatchFailures catching;
  try {
    buildExecutable("int main() {}\n", {{"/nonexistent/zqcc-compiler", "-O3"}, {}}, "prog");
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(
        std::string(failure.what()).rfind("zqcc: cannot run '/nonexistent/zqcc-compiler -O3': ", 0),
        0U)
        << failure.what();
  }
}

#if !defined(_WIN32)
// A stand-in compiler, a shell script that writes its arguments one a line and exits with
// `status`.
std::filesystem::path fakeCompiler(const std::filesystem::path& folder, int status) {
  std::filesystem::path script = folder / "fake cc";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nexit "
                        << status << "\n";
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
  const std::string output = (folder_ / "a b'c\"d $(x) *").string();
  buildExecutable("int main() {}\n", {{fakeCompiler(folder_, 0).string()}, {}}, output);
  const std::vector<std::string> args = arguments();
  ASSERT_EQ(args.size(), 4U);
  EXPECT_EQ(args[0], "-O2");
  EXPECT_EQ(args[1], "-o");
  EXPECT_EQ(args[2], output);
  EXPECT_EQ(args[3].substr(args[3].size() - 3), ".cc");
  EXPECT_FALSE(std::filesystem::exists(args[3])) << "the temporary file stays";
}

TEST_F(BuildExecutableArguments, TheCompilersArgumentsComeFirstAndCxxflagsAfterItsOwn) {
  buildExecutable("int main() {}\n",
                  {{fakeCompiler(folder_, 0).string(), "-std=c++17"}, {"-O3", "-g"}}, "prog");
  const std::vector<std::string> args = arguments();
  ASSERT_EQ(args.size(), 7U);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 6),
            (std::vector<std::string>{"-std=c++17", "-O2", "-O3", "-g", "-o", "prog"}));
}

TEST_F(BuildExecutableArguments, AFailedBuildIsAFailure) {
  const CatchFailures catching;
  const std::string compiler = fakeCompiler(folder_, 3).string();
  try {
    buildExecutable("int main() {}\n", {{compiler}, {}}, "prog");
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "zqcc: '" + compiler + "' did not build 'prog' (exit status 3)\n");
  }
}
#endif

}  // namespace
}  // namespace zq
