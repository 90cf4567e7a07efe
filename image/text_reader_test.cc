/*
 * Checks how TextReader cuts bytes into pieces and what it tells a listener. The parameterized
 * suite runs without a listener and compares each piece, with the line and column it starts at,
 * against a table of byte strings. The single tests cover the places of a NUL and a 0x1A and the
 * lines told. For the latter, a recording listener must outlive the helper that holds the bytes,
 * the source and the reader together.
 */
#include "image/text_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "streams/source.h"

namespace zq {
namespace {

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> pieces;  // each as "LINE:COLUMN:TEXT", TEXT up to a NUL
  bool markHidesBytes = false;
};

// Prints a case by its name, in test output and in ctest's list.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class TextRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TextRules, GiveThePiecesOfTheBytesAtTheirPlaces) {
  MemorySource bytes(GetParam().bytes);
  TextReader reader(bytes);
  std::vector<std::string> pieces;
  char line[lineBufferSize];
  while (reader.readLine(line)) {
    // `line` is appended as a C string, so a NUL cuts it: the piece "ab\0c\n" is recorded as
    // "1:1:ab".
    pieces.push_back(std::to_string(reader.pieceStart().line) + ":" +
                     std::to_string(reader.pieceStart().column) + ":" + line);
  }
  EXPECT_EQ(pieces, GetParam().pieces);
  // Asked after the loop, because the reader only knows this once it has met the 0x1A.
  EXPECT_EQ(reader.markHidesBytes(), GetParam().markHidesBytes);
}

// The 100 x's fill columns 1 to 79 with the first piece, so the second starts at column 80 with
// the 21 left and the line feed. In "a\r\r\nb" the second CR is put back after the first and then
// folds with the LF. A literal is split after \x1a where a hexadecimal digit follows, which would
// otherwise join the escape, and the length 6 keeps the NUL inside the string.
INSTANTIATE_TEST_SUITE_P(
    Bytes, TextRules,
    ::testing::Values(
        ReadCase{"CrLfReadsAsLf", "a\r\nb\r\n", {"1:1:a\n", "2:1:b\n"}},
        ReadCase{"LoneCrIsACharacter", "a\rb\n", {"1:1:a\rb\n"}},
        ReadCase{"CrBeforeCrLfStays", "a\r\r\nb", {"1:1:a\r\n", "2:1:b"}},
        ReadCase{"CrAtTheEnd", "a\r", {"1:1:a\r"}},
        ReadCase{"MarkEndsTheFile",
                 "a\n\x1a"
                 "b\n",
                 {"1:1:a\n"},
                 true},
        ReadCase{"MarkAtTheEndHidesNothing", "a\r\x1a", {"1:1:a\r"}},
        ReadCase{"LongLineComesIn79CharacterPieces",
                 std::string(100, 'x') + "\n",
                 {"1:1:" + std::string(79, 'x'), "1:80:" + std::string(21, 'x') + "\n"}},
        ReadCase{"NulEndsTheTextOfItsPiece", std::string("ab\0c\nd", 6), {"1:1:ab", "2:1:d"}},
        ReadCase{"NoBytes", "", {}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(TextReader, KnowsWhereTheNulAndTheMarkAre) {
  const std::string text("ab\0c\n\x1axyz", 9);
  MemorySource bytes(text);
  TextReader reader(bytes);
  char line[lineBufferSize];
  ASSERT_TRUE(reader.readLine(line));
  // Checked before the next readLine(), which sets the column back to 0.
  EXPECT_EQ(reader.nulColumn(), 3);
  // The first piece ended at the line feed, so this call meets the 0x1A at 2:1 before any
  // character.
  EXPECT_FALSE(reader.readLine(line));
  EXPECT_TRUE(reader.markHidesBytes());
  EXPECT_EQ(reader.markPlace().line, 2);
  EXPECT_EQ(reader.markPlace().column, 1);
}

// Keeps what the reader tells, line by line.
class Lines final : public LineListener {
 public:
  void lineEnded(int number, std::string_view text) override {
    // Copied, because the view points into the reader's own buffer, which the next line
    // overwrites.
    told.emplace_back(number, std::string(text));
  }
  std::vector<std::pair<int, std::string>> told;
};

// A reader over `bytes`, with `lines` listening.
class Reading {
 public:
  Reading(std::string bytes, Lines& lines)
      : bytes_(std::move(bytes)), source_(bytes_), reader_(source_, &lines) {}
  // Reads `pieces` pieces, or all when -1.
  void read(int pieces = -1) {
    char piece[lineBufferSize];
    // `i` counts up from 0 and so does not meet -1; then only the end of the file stops the loop.
    // The count is tested first, so no piece beyond `pieces` is read.
    for (int i = 0; i != pieces && reader_.readLine(piece); ++i) {
    }
  }
  TextReader& reader() { return reader_; }

 private:
  // Members are built in the order declared here, and each is made from the one before it, so this
  // order must stay.
  std::string bytes_;
  MemorySource source_;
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
  // The third piece brings the line to 237 characters, enough to have it told before its line feed
  // is read.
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
  // 79 of the 100 characters are read; this reads the other 21 and the line feed, at which the
  // line is told.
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
