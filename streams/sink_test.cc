/*
 * Checks that both sinks keep bytes exact, NULs included, and when a stream's bytes reach its
 * file.
 */
#include "streams/sink.h"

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

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StringSink, KeepsEveryByteInOrder) {
  StringSink sink;
  // The explicit length keeps the NUL: from the literal alone the view would end after "a".
  sink.write(std::string_view("a\0b", 3));
  sink.write(std::string_view("\0\r\n", 3));
  sink.flush();
  sink.write("");
  EXPECT_EQ(sink.text(), std::string("a\0b\0\r\n", 6));
}

TEST(StreamSink, WritesThroughTheStreamsBufferAndFlushHandsItOn) {
  const std::filesystem::path path = testing::writeFile("");
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Static, because the stream uses it until fclose(), even past a failed assertion's early
  // return.
  static char buffer[1024];
  ASSERT_EQ(std::setvbuf(file, buffer, _IOFBF, sizeof buffer), 0);
  StreamSink sink(file);
  sink.write(std::string("line\0\n", 6));
  // Six bytes fit in the 1024-byte buffer, so none has reached the file.
  EXPECT_EQ(contents(path), "");
  sink.flush();
  EXPECT_EQ(contents(path), std::string("line\0\n", 6));
  std::fclose(file);
}

}  // namespace
}  // namespace zq
