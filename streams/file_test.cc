#include "streams/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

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

// Only a regular file is opened, in binary, with its size; a folder, a FIFO that no one writes
// (at once, without a wait for a writer) and a device are refused as no regular file, and a
// missing file is simply not opened.
TEST(RegularInputFile, OpensOnlyARegularFile) {
  const RegularInputFile file = openRegularInputFile(testing::writeFile("a\r\nb").string().c_str());
  ASSERT_NE(file.file.get(), nullptr);
  EXPECT_FALSE(file.notRegular);
  EXPECT_EQ(file.size, 4U);
  EXPECT_EQ(readAll(file.file.get()), "a\r\nb");
  const std::filesystem::path folder = testing::makeFolder();
  std::vector<std::string> others = {folder.string()};
#ifndef _WIN32
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  others.push_back(fifo);
  others.emplace_back("/dev/null");
#endif
  for (const std::string& other : others) {
    const RegularInputFile refused = openRegularInputFile(other.c_str());
    EXPECT_EQ(refused.file.get(), nullptr) << other;
    EXPECT_TRUE(refused.notRegular) << other;
  }
  const RegularInputFile missing = openRegularInputFile((folder / "missing").string().c_str());
  EXPECT_EQ(missing.file.get(), nullptr);
  EXPECT_FALSE(missing.notRegular);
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
