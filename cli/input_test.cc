/*
 * Checks that "-" stands for standard input, that other names are opened as files, and how both
 * are shown.
 */
#include "cli/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support.h"

namespace zq {
namespace {

TEST(ToolInput, DashIsStandardInputAndStaysOpen) {
  // Puts a file behind the stdin of the whole test process; its "\r\n" would reveal any
  // translation of line ends.
  ASSERT_NE(std::freopen(testing::writeFile("abc\r\ndef").string().c_str(), "rb", stdin), nullptr);
  // One byte more than is read, so the text stays terminated.
  char got[4] = {};
  {
    std::string reason;
    const InputFile file = openToolInput("-", reason);
    ASSERT_EQ(file.get(), stdin);
    EXPECT_EQ(std::fread(got, 1, 3, file.get()), 3U);
    EXPECT_STREQ(got, "abc");
  }
  // Standard input is still open after its InputFile, and gives its bytes as they are.
  const InputFile again = openToolInput("-");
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

TEST(ToolInput, StandardInputIsShownAsCompilersShowIt) {
  EXPECT_EQ(shownName("-"), "<stdin>");
  EXPECT_EQ(shownName("./-"), "./-");
  EXPECT_EQ(shownName("prog.int"), "prog.int");
}

}  // namespace
}  // namespace zq
