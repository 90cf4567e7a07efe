#include "cli/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "image/loader.h"
#include "notation/assembler.h"
#include "streams/file.h"
#include "tests/support.h"

namespace zq {
namespace {

TEST(ToolInput, DashIsStandardInputAndStaysOpen) {
  ASSERT_NE(std::freopen(testing::writeFile("abc\r\ndef").string().c_str(), "rb", stdin), nullptr);
  char got[4] = {};
  {
    std::string reason;
    const InputFile file = openToolInput("-", reason);
    ASSERT_EQ(file.get(), stdin);
    EXPECT_EQ(std::fread(got, 1, 3, file.get()), 3U);
    EXPECT_STREQ(got, "abc");
  }
  // Standard input is still open after its InputFile, and gives its bytes as they are.
  std::string reason;
  const InputFile again = openToolInput("-", reason);
  EXPECT_EQ(std::fread(got, 1, 3, again.get()), 3U);
  EXPECT_STREQ(got, "\r\nd");
}

TEST(ToolInput, AnyOtherNameIsAFile) {
  const std::filesystem::path path = testing::writeFile("$$ZQcode\n");
  std::string reason;
  const InputFile file = openToolInput(path.string(), reason);
  ASSERT_NE(file.get(), nullptr);
  EXPECT_NE(file.get(), stdin);
  char first[9] = {};
  EXPECT_EQ(std::fread(first, 1, 8, file.get()), 8U);
  EXPECT_STREQ(first, "$$ZQcode");

  // The whole name has to be "-"; a path that merely ends in it is opened as a file, and fails
  // here.
  EXPECT_EQ(openToolInput("/nonexistent/-", reason).get(), nullptr);
  EXPECT_FALSE(reason.empty());
}

// What a tool gets for a program file: the value, or the one line of the refusal; a source given
// for a program file adds which tool assembles it, and only then.
struct ToolProgramCase {
  const char* name;
  std::string contents;
  std::string message;  // "" when it loads
};

class ToolProgram : public ::testing::TestWithParam<ToolProgramCase> {};

TEST_P(ToolProgram, LoadsOrGivesTheOneLine) {
  const std::string path = testing::writeFile(GetParam().contents).string();
  const ProgramRead read = readToolProgram(path);
  EXPECT_EQ(read.message, GetParam().message);
  EXPECT_EQ(read.program.has_value(), GetParam().message.empty());
}

constexpr const char* sourceHint =
    "Bad program format. The file looks like a source, not a program file: zqasm assembles it.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolProgram,
    ::testing::Values(
        ToolProgramCase{"Loads", "$$ZQcode\n00000000000000000000\n$$bits\na,0\nXosc,0\n", ""},
        ToolProgramCase{"ProgramFileRefused", "$$ZQcode\n$$bits\n",
                        "special interface variables 'a' or 'Xosc' not used in prog.\n"},
        ToolProgramCase{"BadFormatNoSource", "$$ZQcod\n$$bits\na,0\nXosc,0\n",
                        "Bad program format.\n"},
        ToolProgramCase{"Source", "# a source\nend\n", sourceHint},
        ToolProgramCase{"SourceWithDefinitions", "\n\nlamp = bits[003]\n", sourceHint},
        ToolProgramCase{"Empty", "", "Bad program format.\n"}),
    [](const ::testing::TestParamInfo<ToolProgramCase>& info) { return info.param.name; });

TEST(ToolInput, ProgramFromStandardInputOrAMissingFile) {
  ASSERT_NE(std::freopen(testing::writeFile("(entry 0)\n").string().c_str(), "rb", stdin), nullptr);
  EXPECT_EQ(readToolProgram("-").message, sourceHint);
  const ProgramRead missing = readToolProgram("/nonexistent/prog.int");
  EXPECT_FALSE(missing.program.has_value());
  EXPECT_EQ(missing.message, "couldn't open '/nonexistent/prog.int'\n");
}

// An input that goes on past any program file (here a symbol section without end) is read no
// further than the bound and refused, as zqserve's reload refuses a file that long.
TEST(ToolInput, AProgramFileLongerThanAnyIsRefused) {
  std::string contents = "$$ZQcode\n00000000000000000000\n$$bits\na,0\nXosc,0\n";
  while (contents.size() <= maxProgramFileSize) {
    contents += "zz,1\n";
  }
  const std::string path = testing::writeFile(contents).string();
  const ProgramRead read = readToolProgram(path);
  EXPECT_FALSE(read.program.has_value());
  EXPECT_EQ(read.message, "'" + path + "' is longer than any program file can be: more than " +
                              std::to_string(maxProgramFileSize) + " bytes\n");
  // One of exactly the most bytes is read whole: a symbol line "zz" is no refusal.
  contents.resize(maxProgramFileSize - 4);
  contents += "\n";
  ASSERT_LE(contents.size(), maxProgramFileSize);
  EXPECT_EQ(readToolProgram(testing::writeFile(contents).string()).message.find("longer"),
            std::string::npos);
}

// Every read of a file that a command line names says the same of one that cannot be opened.
TEST(ToolInput, EveryReadSaysTheSameOfAFileThatCannotBeOpened) {
  const std::string path = "/nonexistent/prog.int";
  const std::string line = "couldn't open '/nonexistent/prog.int'\n";
  EXPECT_EQ(couldNotOpenMessage(path), line);
  EXPECT_EQ(readToolProgram(path).message, line);
  EXPECT_EQ(readProgram(path.c_str()).message, line);
  std::string message;
  EXPECT_EQ(readSourceFile(path.c_str(), message), std::nullopt);
  EXPECT_EQ(message, line);
  std::string failure;
  EXPECT_EQ(readToolSource(path, failure), std::nullopt);
  EXPECT_EQ(failure, line);
}

TEST(ToolInput, ASourceIsReadWhole) {
  std::string failure;
  EXPECT_EQ(readToolSource(testing::writeFile("PROGRAM p\r\nEND_PROGRAM\n").string(), failure),
            "PROGRAM p\r\nEND_PROGRAM\n");
  EXPECT_EQ(failure, "");
}

TEST(ToolInput, StandardInputIsShownAsCompilersShowIt) {
  EXPECT_EQ(shownName("-"), "<stdin>");
  EXPECT_EQ(shownName("./-"), "./-");
  EXPECT_EQ(shownName("prog.int"), "prog.int");
}

}  // namespace
}  // namespace zq
