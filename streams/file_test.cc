#include "streams/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support.h"

namespace zq {
namespace {

TEST(InputFile, OpensAFileInBinary) {
  std::string reason;
  const InputFile file = openInputFile(testing::writeFile("a\r\n\x1a"
                                                          "b")
                                           .string()
                                           .c_str(),
                                       reason);
  ASSERT_NE(file.get(), nullptr);
  EXPECT_EQ(readAll(file.get()),
            "a\r\n\x1a"
            "b");
  EXPECT_EQ(std::ferror(file.get()), 0);
}

TEST(InputFile, RefusesADirectoryAndAMissingFileWithTheReason) {
  std::string reason;
  EXPECT_EQ(openInputFile(testing::makeFolder().string().c_str(), reason).get(), nullptr);
  EXPECT_EQ(reason, "it is a directory");
  reason.clear();
  EXPECT_EQ(openInputFile("/nonexistent/dir/file", reason).get(), nullptr);
  EXPECT_FALSE(reason.empty());
  EXPECT_NE(reason, "it is a directory");
}

TEST(InputFile, StandardInputStaysOpenAfterIt) {
  ASSERT_NE(std::freopen(testing::writeFile("abc\r\ndef").string().c_str(), "rb", stdin), nullptr);
  {
    const InputFile file = standardInput();
    ASSERT_EQ(file.get(), stdin);
    EXPECT_EQ(readAll(file.get(), 2), "abc");
  }
  EXPECT_EQ(readAll(standardInput().get()), "\r\ndef");
}

// With a bound, one byte past it tells a longer input, and no more are read.
TEST(InputFile, ReadAllStopsOneBytePastItsBound) {
  std::string reason;
  const InputFile file = openInputFile(testing::writeFile("0123456789").string().c_str(), reason);
  ASSERT_NE(file.get(), nullptr);
  EXPECT_EQ(readAll(file.get(), 3), "0123");
  EXPECT_EQ(readAll(file.get(), 100), "456789");
}

}  // namespace
}  // namespace zq
