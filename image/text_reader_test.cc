#include "image/text_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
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
    pieces.push_back(std::to_string(reader.pieceStart().line) + ":" +
                     std::to_string(reader.pieceStart().column) + ":" + line);
  }
  EXPECT_EQ(pieces, GetParam().pieces);
  EXPECT_EQ(reader.markHidesBytes(), GetParam().markHidesBytes);
}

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
  EXPECT_EQ(reader.nulColumn(), 3);
  EXPECT_FALSE(reader.readLine(line));
  EXPECT_TRUE(reader.markHidesBytes());
  EXPECT_EQ(reader.markPlace().line, 2);
  EXPECT_EQ(reader.markPlace().column, 1);
}

}  // namespace
}  // namespace zq
