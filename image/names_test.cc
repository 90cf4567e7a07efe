#include "image/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq {
namespace {

struct NameLineCase {
  const char* name;
  std::string line;
  std::optional<CellName> read;
};

class NameLine : public ::testing::TestWithParam<NameLineCase> {};

// Only a line exactly as zqasm writes it, of a name that a source may give, is a name.
TEST_P(NameLine, IsReadOnlyInTheFormZqasmWrites) {
  EXPECT_EQ(readCellNameLine(GetParam().line), GetParam().read);
  if (GetParam().read) {
    EXPECT_EQ(cellNameLine(*GetParam().read), GetParam().line);
  }
}

// A name of the most characters that a program file keeps.
std::string longest() { return std::string(longestCellName, 'n'); }

INSTANTIATE_TEST_SUITE_P(
    Lines, NameLine,
    ::testing::Values(NameLineCase{"CellOfInt16s", "#name count = int16s[001]\n",
                                   CellName{"count", Memory::int16s, 1}},
                      NameLineCase{"CellOfBits", "#name _lamp2 = bits[07f]\n",
                                   CellName{"_lamp2", Memory::bits, 127}},
                      NameLineCase{"LongestName", "#name " + longest() + " = int16s[000]\n",
                                   CellName{longest(), Memory::int16s, 0}},
                      NameLineCase{"NameTooLong", "#name " + longest() + "n = bits[000]\n",
                                   std::nullopt},
                      NameLineCase{"CellPast07f", "#name count = int16s[080]\n", std::nullopt},
                      NameLineCase{"UpperCaseDigits", "#name count = int16s[00A]\n", std::nullopt},
                      NameLineCase{"TwoDigits", "#name count = int16s[01]\n", std::nullopt},
                      NameLineCase{"NoLineEnd", "#name count = int16s[001]", std::nullopt},
                      NameLineCase{"MoreAfterIt", "#name count = int16s[001] # n\n", std::nullopt},
                      NameLineCase{"OtherBlanks", "#name count  = int16s[001]\n", std::nullopt},
                      NameLineCase{"InterfaceName", "#name a = int16s[001]\n", std::nullopt},
                      NameLineCase{"WordOfTheNotation", "#name jump = bits[001]\n", std::nullopt},
                      NameLineCase{"NoName", "#name  = bits[001]\n", std::nullopt},
                      NameLineCase{"NotAName", "#name 1x = bits[001]\n", std::nullopt},
                      NameLineCase{"OtherMemory", "#name x = ints[001]\n", std::nullopt},
                      NameLineCase{"Description", "# name: count = int16s[001]\n", std::nullopt}),
    [](const ::testing::TestParamInfo<NameLineCase>& info) {
      return std::string(info.param.name);
    });

TEST(NameLine, FitsInOnePieceOfTheReader) {
  EXPECT_EQ(cellNameLine({longest(), Memory::int16s, 127}).size(), 79u);
}

// The notation's words are those of the instruction set's texts and of the raw form: a word of
// "<end of program>" or of a placeholder is none, and may be a name.
TEST(NotationWords, AreTheWordsOfTheListingTextsAndOfTheRawForm) {
  std::vector<std::string_view> words = notationWords();
  std::sort(words.begin(), words.end());
  EXPECT_EQ(words, (std::vector<std::string_view>{"bits", "clear", "int16s", "jump", "op", "set",
                                                  "unless", "with"}));
  for (const std::string_view name : {"end", "program", "name1", "literal", "x", "of"}) {
    EXPECT_FALSE(isNotationWord(name)) << name;
  }
}

TEST(CellNameTable, KeepsTheFirstNameOfEachCell) {
  CellNameTable table({{"x", Memory::int16s, 3}, {"y", Memory::int16s, 3}, {"x", Memory::bits, 3}});
  table.give(Memory::int16s, 3, "a");
  table.give(Memory::int16s, 4, "a");
  EXPECT_EQ(table.of(Memory::int16s, 3), "x");
  EXPECT_EQ(table.of(Memory::bits, 3), "x");
  EXPECT_EQ(table.of(Memory::int16s, 4), "a");
  EXPECT_EQ(table.of(Memory::bits, 4), "");
  EXPECT_EQ(table.of(Memory::bits, 128), "");
  EXPECT_FALSE(table.empty());
  EXPECT_TRUE(CellNameTable().empty());
}

}  // namespace
}  // namespace zq
