#include "streams/source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support.h"

namespace zq {
namespace {

// Every byte the source gives, up to its end, and whether it stays ended.
std::vector<int> readAll(ByteSource& source) {
  std::vector<int> bytes;
  for (int c = source.next(); c != ByteSource::end; c = source.next()) {
    bytes.push_back(c);
  }
  bytes.push_back(source.next());
  return bytes;
}

// NUL, the end-of-file mark 0x1A, CR LF and the bytes from 0x80 on are bytes like any other.
const std::string& awkwardBytes() {
  static const std::string bytes("a\0\x1a\r\n\x80\xff", 7);
  return bytes;
}
const std::vector<int>& awkwardValues() {
  static const std::vector<int> values = {'a', 0, 0x1a, '\r', '\n', 0x80, 0xff, ByteSource::end};
  return values;
}

TEST(MemorySource, GivesEveryByteAsItIsThenStaysEnded) {
  MemorySource source(awkwardBytes());
  EXPECT_EQ(readAll(source), awkwardValues());
  MemorySource empty("");
  EXPECT_EQ(empty.next(), ByteSource::end);
}

TEST(StreamSource, GivesEveryByteOfAStreamFromWhereItStands) {
  std::FILE* file = std::fopen(testing::writeFile("x" + awkwardBytes()).string().c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fgetc(file), 'x');
  StreamSource source(file);
  EXPECT_EQ(readAll(source), awkwardValues());
  std::fclose(file);
}

// The bytes read ahead are there to look at, and a reader gets every byte in its order all the
// same, whether the source ends within them or after them.
TEST(LookaheadSource, ShowsTheFirstBytesAndStillGivesThemAll) {
  for (std::size_t count = 0; count <= awkwardBytes().size() + 1; ++count) {
    SCOPED_TRACE(count);
    MemorySource bytes(awkwardBytes());
    LookaheadSource source(bytes, count);
    EXPECT_EQ(source.ahead(), awkwardBytes().substr(0, count));
    EXPECT_EQ(readAll(source), awkwardValues());
  }
}

// A bounded source gives the bytes up to its bound, then its end for good, and tells whether the
// other source had more.
TEST(BoundedSource, EndsAtItsBoundAndTellsWhetherThereWasMore) {
  const std::size_t size = awkwardBytes().size();
  for (std::size_t most = size - 1; most <= size + 1; ++most) {
    SCOPED_TRACE(most);
    MemorySource bytes(awkwardBytes());
    BoundedSource source(bytes, most);
    std::vector<int> expected(awkwardValues().begin(),
                              awkwardValues().begin() + static_cast<long>(std::min(most, size)));
    expected.push_back(ByteSource::end);
    EXPECT_EQ(readAll(source), expected);
    EXPECT_EQ(source.exceeded(), most < size);
  }
}

}  // namespace
}  // namespace zq
