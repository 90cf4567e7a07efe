#include "cli/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/support.h"

namespace zq {
namespace {

using testing::CatchFailures;
using testing::Failure;

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files in `folder`.
int filesIn(const std::filesystem::path& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++count;
  }
  return count;
}

// A folder of its own for each test, removed at its end.
class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::writeFile("");
    std::filesystem::remove(folder_);
    std::filesystem::create_directory(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(ReplaceFile, WritesTheBytesAsTheyAreAndReplacesAnOldFile) {
  const std::filesystem::path target = folder_ / "out.int";
  replaceFile("tool", target.string(), std::string("new\nfile\0\r\n", 11));
  EXPECT_EQ(contents(target), std::string("new\nfile\0\r\n", 11));
  replaceFile("tool", target.string(), "second\n");
  EXPECT_EQ(contents(target), "second\n");
  EXPECT_EQ(filesIn(folder_), 1);
}

TEST_F(ReplaceFile, ThroughALinkReplacesTheFileItNamesAndKeepsTheLink) {
  const std::filesystem::path named = folder_ / "named.int";
  const std::filesystem::path link = folder_ / "link.int";
  replaceFile("tool", named.string(), "old\n");
  std::error_code error;
  std::filesystem::create_symlink("named.int", link, error);
  if (error) {
    GTEST_SKIP() << "no symbolic links here: " << error.message();
  }
  replaceFile("tool", link.string(), "new\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(named), "new\n");
  EXPECT_EQ(filesIn(folder_), 2);
}

TEST_F(ReplaceFile, FailureLeavesTheTargetAndNoTemporaryFile) {
  CatchFailures catching;
  const std::filesystem::path missing = folder_ / "no" / "out.int";
  EXPECT_THROW(replaceFile("tool", missing.string(), "x\n"), Failure);
  // A folder in the way: the new file is written, but it cannot take the folder's place.
  const std::filesystem::path inTheWay = folder_ / "dir.int";
  std::filesystem::create_directory(inTheWay);
  std::string message;
  try {
    replaceFile("tool", inTheWay.string(), "x\n");
  } catch (const Failure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message.rfind("tool: couldn't write '" + inTheWay.string() + "': ", 0), 0u) << message;
  EXPECT_TRUE(std::filesystem::is_directory(inTheWay));
  EXPECT_EQ(filesIn(folder_), 1);
}

// What a checked output's write of `bytes` on `stream` does, and with `flush` its flush after
// it: "" when all went well, otherwise the failure's message.
std::string checkedWrite(std::FILE* stream, std::string_view bytes, bool flush) {
  CatchFailures catching;
  CheckedOutput out("tool", stream);
  try {
    out.write(bytes);
    if (flush) {
      out.flush();
    }
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

TEST(CheckedOutput, WritesToItsStreamAndEndsTheToolAtAFailedWrite) {
  const std::filesystem::path path = testing::writeFile("");
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(checkedWrite(file, "line\n", true), "");
  EXPECT_EQ(contents(path), "line\n");
  std::fclose(file);
  // A stream open for reading only fails every write: the write itself tells.
  std::FILE* readOnly = std::fopen(path.string().c_str(), "rb");
  ASSERT_NE(readOnly, nullptr);
  const std::string message = checkedWrite(readOnly, "more\n", false);
  EXPECT_EQ(message.rfind("tool: write error: ", 0), 0U) << message;
  std::fclose(readOnly);
  EXPECT_EQ(contents(path), "line\n");
}

}  // namespace
}  // namespace zq
