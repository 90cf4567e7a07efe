#include "image/text_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support.h"

namespace zq {
namespace {

// Keeps what the reader tells, line by line.
class Lines final : public LineListener {
 public:
  void lineEnded(int number, std::string_view text) override {
    told.emplace_back(number, std::string(text));
  }
  std::vector<std::pair<int, std::string>> told;
};

// A reader over `bytes`, with `lines` listening.
class Reading {
 public:
  Reading(const std::string& bytes, Lines& lines)
      : file_(std::fopen(testing::writeFile(bytes).string().c_str(), "rb")),
        reader_(file_, &lines) {}
  ~Reading() { std::fclose(file_); }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  // Reads `pieces` pieces, or all when -1.
  void read(int pieces = -1) {
    char piece[lineBufferSize];
    for (int i = 0; i != pieces && reader_.readLine(piece); ++i) {
    }
  }
  TextReader& reader() { return reader_; }

 private:
  std::FILE* file_;
  TextReader reader_;
};

using Told = std::vector<std::pair<int, std::string>>;

TEST(LineListener, IsToldEachLineInOrderWithTheTextTheDiagnosticsShow) {
  Lines lines;
  Reading("one\r\ntwo\rstill\n\nlast", lines).read();
  EXPECT_EQ(lines.told, (Told{{1, "one"}, {2, "two\rstill"}, {3, ""}, {4, "last"}}));
  Lines ended;
  Reading("a\n", ended).read();
  // The place just past the last line shows an empty line.
  EXPECT_EQ(ended.told, (Told{{1, "a"}, {2, ""}}));
}

TEST(LineListener, IsToldALongLineOnceItHasEnoughOfItToShow) {
  Lines lines;
  const std::string line(1000, 'x');
  Reading reading(line + "\nnext\n", lines);
  reading.read(2);  // 158 characters: not yet enough
  EXPECT_TRUE(lines.told.empty());
  reading.read(1);
  ASSERT_EQ(lines.told.size(), 1U);
  EXPECT_EQ(lines.told[0], (std::pair<int, std::string>{1, line.substr(0, shownLineLength + 1)}));
  reading.read();
  EXPECT_EQ(lines.told.size(), 3U);
  EXPECT_EQ(lines.told[1], (std::pair<int, std::string>{2, "next"}));
}

TEST(LineListener, IsToldTheBytesThatAMarkHidesOnItsLine) {
  Lines lines;
  Reading reading(
      "a\nb\x1a"
      "c\r\nd\n",
      lines);
  reading.read();
  EXPECT_EQ(lines.told, (Told{{1, "a"},
                              {2,
                               "b\x1a"
                               "c"}}));
  EXPECT_TRUE(reading.reader().markHidesBytes());
}

TEST(LineListener, IsToldTheLineAWalkStopsInWhenItFinishes) {
  Lines lines;
  Reading reading(std::string(100, 'y') + "\n" + std::string(500, 'z'), lines);
  reading.read(1);
  reading.reader().finishLine();
  EXPECT_EQ(lines.told, (Told{{1, std::string(100, 'y')}}));
  // Between two lines there is none to finish.
  reading.read(1);
  reading.reader().finishLine();
  reading.reader().finishLine();
  EXPECT_EQ(lines.told.size(), 2U);
}

}  // namespace
}  // namespace zq
