/*
 * Checks the symbol lines in both directions: a line is read and compared with the expected value,
 * and a line that was accepted must come out the same, character for character, when its value is
 * written again. Three parameterised suites do this for names, declarations and hidden cells, with
 * an empty optional for each line that must be refused. The remaining tests cover line lengths
 * against the 79 characters of a reader's piece, the list of notation words, and the table of cell
 * names.
 */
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

// The plain TEST of the same name further down does not clash with this suite, because the
// parameterised tests run under the prefix given at their instantiation, as Lines/NameLine.
class NameLine : public ::testing::TestWithParam<NameLineCase> {};

// Only a line exactly as zqasm writes it, of a name that a source may give, is a name.
TEST_P(NameLine, IsReadOnlyInTheFormZqasmWrites) {
  EXPECT_EQ(readCellNameLine(GetParam().line), GetParam().read);
  // Writing the value back must give the very line that was read, so that reader and writer cannot
  // drift apart unnoticed.
  if (GetParam().read) {
    EXPECT_EQ(cellNameLine(*GetParam().read), GetParam().line);
  }
}

// A name of the most characters that a program file keeps.
std::string longest() { return std::string(longestCellName, 'n'); }

// The last cell is 07f, or 127, and 080 is the first one refused. An interface name is refused
// only as the whole name, so a.Xosc is accepted, while a word of the notation is refused in any
// part, as in t1.set. DottedNameTooLong has 3 characters in "t1." and 56 more, 59 in all and one
// over the limit, which shows that the limit is on the whole dotted name and not on a part.
INSTANTIATE_TEST_SUITE_P(
    Lines, NameLine,
    ::testing::Values(
        NameLineCase{"CellOfInt16s", "#name count = int16s[001]\n",
                     CellName{"count", Memory::int16s, 1}},
        NameLineCase{"CellOfBits", "#name _lamp2 = bits[07f]\n",
                     CellName{"_lamp2", Memory::bits, 127}},
        NameLineCase{"LongestName", "#name " + longest() + " = int16s[000]\n",
                     CellName{longest(), Memory::int16s, 0}},
        NameLineCase{"NameTooLong", "#name " + longest() + "n = bits[000]\n", std::nullopt},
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
        NameLineCase{"DottedName", "#name t1.ET = int16s[005]\n",
                     CellName{"t1.ET", Memory::int16s, 5}},
        NameLineCase{"ThreeParts", "#name line.count.CV = int16s[006]\n",
                     CellName{"line.count.CV", Memory::int16s, 6}},
        NameLineCase{"InterfaceNameAsAPart", "#name a.Xosc = bits[001]\n",
                     CellName{"a.Xosc", Memory::bits, 1}},
        NameLineCase{"EmptyPart", "#name t1..ET = int16s[005]\n", std::nullopt},
        NameLineCase{"EndsWithADot", "#name t1. = int16s[005]\n", std::nullopt},
        NameLineCase{"BeginsWithADot", "#name .ET = int16s[005]\n", std::nullopt},
        NameLineCase{"PartOfDigits", "#name t1.2 = int16s[005]\n", std::nullopt},
        NameLineCase{"PartIsAWordOfTheNotation", "#name t1.set = bits[005]\n", std::nullopt},
        NameLineCase{"DottedNameTooLong",
                     "#name t1." + std::string(longestCellName - 2, 'n') + " = bits[000]\n",
                     std::nullopt},
        NameLineCase{"Description", "# name: count = int16s[001]\n", std::nullopt}),
    [](const ::testing::TestParamInfo<NameLineCase>& info) {
      return std::string(info.param.name);
    });

TEST(NameLine, FitsInOnePieceOfTheReader) {
  // The sum is 6 for "#name ", 58 for the name, 3 for " = ", 11 for "int16s[07f]" and 1 for the
  // line feed. The longer memory name is used, so a cell of bits takes less. Raising
  // longestCellName would push such a line into a second piece.
  EXPECT_EQ(cellNameLine({longest(), Memory::int16s, 127}).size(), 79u);
}

using Kind = DeclarationLine::Kind;

struct DeclarationLineCase {
  const char* name;
  std::string line;
  std::optional<DeclarationLine> read;
};

class DeclarationLines : public ::testing::TestWithParam<DeclarationLineCase> {};

// Only a line exactly as the writer writes it is read; what it says of the name is the reader's
// to check against the names of the file.
TEST_P(DeclarationLines, AreReadOnlyInTheFormTheWriterWrites) {
  EXPECT_EQ(readDeclarationLine(GetParam().line), GetParam().read);
  if (const std::optional<DeclarationLine>& read = GetParam().read) {
    // Builds a declaration that says just what this one line says. A #retain or #constant line has
    // the value 0, so no #initial line is written beside it; for the same reason an accepted
    // #initial case needs a value other than 0 here.
    Declaration declared;
    declared.initial = read->value;
    declared.retain = read->kind == Kind::retain;
    declared.constant = read->kind == Kind::constant;
    EXPECT_EQ(declarationLines(read->name, declared), GetParam().line);
  }
}

// The accepted values include both ends of the range, -32768 and 32767, and the refused ones lie
// just past them. Other spellings of a number, such as 07, +7, -0 or 0x10, are refused even though
// their value would fit, because the writer does not produce them. Unlike a #name line, a
// declaration may be about `a` or Xosc.
INSTANTIATE_TEST_SUITE_P(
    Lines, DeclarationLines,
    ::testing::Values(DeclarationLineCase{"Initial", "#initial limit = 100\n",
                                          DeclarationLine{Kind::initial, "limit", 100}},
                      DeclarationLineCase{"InitialOfADottedName", "#initial t1.PT = -32768\n",
                                          DeclarationLine{Kind::initial, "t1.PT", -32768}},
                      DeclarationLineCase{"InitialOfA", "#initial a = 32767\n",
                                          DeclarationLine{Kind::initial, "a", 32767}},
                      DeclarationLineCase{"Retain", "#retain line.count.CV\n",
                                          DeclarationLine{Kind::retain, "line.count.CV", 0}},
                      DeclarationLineCase{"ConstantOfXosc", "#constant Xosc\n",
                                          DeclarationLine{Kind::constant, "Xosc", 0}},
                      DeclarationLineCase{"LongestName", "#initial " + longest() + " = -32768\n",
                                          DeclarationLine{Kind::initial, longest(), -32768}},
                      DeclarationLineCase{"NameTooLong", "#retain " + longest() + "n\n",
                                          std::nullopt},
                      DeclarationLineCase{"ValueTooLarge", "#initial x = 32768\n", std::nullopt},
                      DeclarationLineCase{"ValueTooSmall", "#initial x = -32769\n", std::nullopt},
                      DeclarationLineCase{"LeadingZero", "#initial x = 07\n", std::nullopt},
                      DeclarationLineCase{"MinusZero", "#initial x = -0\n", std::nullopt},
                      DeclarationLineCase{"PlusSign", "#initial x = +7\n", std::nullopt},
                      DeclarationLineCase{"NoValue", "#initial x = \n", std::nullopt},
                      DeclarationLineCase{"Hexadecimal", "#initial x = 0x10\n", std::nullopt},
                      DeclarationLineCase{"OtherBlanks", "#initial x=5\n", std::nullopt},
                      DeclarationLineCase{"MoreAfterTheName", "#retain x y\n", std::nullopt},
                      DeclarationLineCase{"NoLineEnd", "#constant x", std::nullopt},
                      DeclarationLineCase{"WordOfTheNotation", "#retain jump\n", std::nullopt},
                      DeclarationLineCase{"EmptyPart", "#retain t1..Q\n", std::nullopt},
                      DeclarationLineCase{"OtherCase", "#RETAIN x\n", std::nullopt}),
    [](const ::testing::TestParamInfo<DeclarationLineCase>& info) {
      return std::string(info.param.name);
    });

// The lines of a declaration: the initial value unless it is 0, then RETAIN, then CONSTANT; each
// fits in one piece of the reader.
TEST(DeclarationLines, AreWrittenInTheirOrderAndFitInOnePiece) {
  // A default declaration has the initial value 0 and neither flag, so it has no lines at all.
  EXPECT_EQ(declarationLines("x", {}), "");
  EXPECT_EQ(declarationLines("x", {-3, true, true}), "#initial x = -3\n#retain x\n#constant x\n");
  // The longest #initial line: 9 for the prefix, 58 for the name, 3 for " = ", 6 for "-32768" and
  // 1 for the line feed make 77.
  EXPECT_EQ(declarationLines(longest(), {-32768, false, false}).size(), 77u);
  // The prefix "#constant " has 10 characters, so 10 + 58 + 1 make 69. "#retain " is two shorter
  // and needs no check of its own.
  EXPECT_EQ(declarationLines(longest(), {0, false, true}).size(), 69u);
}

struct HiddenLineCase {
  const char* name;
  std::string line;
  std::optional<HiddenCell> read;
};

class HiddenLine : public ::testing::TestWithParam<HiddenLineCase> {};

TEST_P(HiddenLine, IsReadOnlyInTheFormTheWriterWrites) {
  EXPECT_EQ(readHiddenCellLine(GetParam().line), GetParam().read);
  // As with names, an accepted line must be written back unchanged.
  if (GetParam().read) {
    EXPECT_EQ(hiddenCellLine(*GetParam().read), GetParam().line);
  }
}

// The cells 000 and 07f are the two ends of a memory. A hidden cell is given by its memory and
// number, so a name in its place is refused, and so is anything between the closing bracket and
// the line feed.
INSTANTIATE_TEST_SUITE_P(
    Lines, HiddenLine,
    ::testing::Values(HiddenLineCase{"Bit", "#hidden bits[07f]\n", HiddenCell{Memory::bits, 127}},
                      HiddenLineCase{"Cell", "#hidden int16s[000]\n",
                                     HiddenCell{Memory::int16s, 0}},
                      HiddenLineCase{"CellPast07f", "#hidden int16s[080]\n", std::nullopt},
                      HiddenLineCase{"UpperCaseDigits", "#hidden bits[00A]\n", std::nullopt},
                      HiddenLineCase{"NoLineEnd", "#hidden bits[001]", std::nullopt},
                      HiddenLineCase{"MoreAfterIt", "#hidden bits[001] x\n", std::nullopt},
                      HiddenLineCase{"AName", "#hidden count\n", std::nullopt},
                      HiddenLineCase{"OtherMemory", "#hidden ints[001]\n", std::nullopt}),
    [](const ::testing::TestParamInfo<HiddenLineCase>& info) {
      return std::string(info.param.name);
    });

// The notation's words are those of the instruction set's texts and of the raw form: a word of
// "<end of program>" or of a placeholder is none, and may be a name.
TEST(NotationWords, AreTheWordsOfTheListingTextsAndOfTheRawForm) {
  std::vector<std::string_view> words = notationWords();
  // notationWords() gives "op" and "with" first and then the words in the order in which the
  // instruction set's texts bring them up. Sorting keeps the test independent of that order.
  std::sort(words.begin(), words.end());
  EXPECT_EQ(words, (std::vector<std::string_view>{"bits", "clear", "int16s", "jump", "op", "set",
                                                  "unless", "with"}));
  for (const std::string_view name : {"end", "program", "name1", "literal", "x", "of"}) {
    EXPECT_FALSE(isNotationWord(name)) << name;
  }
}

TEST(CellNameTable, KeepsTheFirstNameOfEachCell) {
  // The second name for int16s 3 is ignored. The name x also goes to bits 3, since the two
  // memories have separate slots and the table does not ask that a name be used once.
  CellNameTable table({{"x", Memory::int16s, 3}, {"y", Memory::int16s, 3}, {"x", Memory::bits, 3}});
  // A name given after construction follows the same rule: cell 3 keeps x, and cell 4, which had
  // none, takes the new name.
  table.give(Memory::int16s, 3, "a");
  table.give(Memory::int16s, 4, "a");
  EXPECT_EQ(table.of(Memory::int16s, 3), "x");
  EXPECT_EQ(table.of(Memory::bits, 3), "x");
  EXPECT_EQ(table.of(Memory::int16s, 4), "a");
  EXPECT_EQ(table.of(Memory::bits, 4), "");
  // 128 is one past the last cell and gives the empty name instead of reading beyond the array.
  EXPECT_EQ(table.of(Memory::bits, 128), "");
  EXPECT_FALSE(table.empty());
  EXPECT_TRUE(CellNameTable().empty());
}

}  // namespace
}  // namespace zq
