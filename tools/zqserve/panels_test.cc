/*
 * Pins down the exact texts that users and panels see, and the mask that writes are held to. One
 * small program, built afresh for each test that needs names, serves both the tag map and the
 * resolving of --writable. Tables of cases cover CSV quoting, panel references and the list's
 * grammar, where complaints are compared word for word; a change to a message in panels.cc
 * therefore has to be made here as well.
 */
#include "tools/zqserve/panels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

// A program with a name of each memory, a dotted name, a name given twice, two names of one
// cell, and a name of a cell that the compiler keeps hidden.
Program namedProgram() {
  Program program;
  program.addressOfA = 0;
  program.addressOfXosc = 0x10;
  // The cells are picked for their edges: 0x7f is the last cell of the memory and is shared by two
  // names, and 0x11 lies right after Xosc, so a range can run across both.
  program.names = {
      {"lamp", Memory::bits, 0x11},    {"target", Memory::int16s, 0x7f},
      {"t1.ET", Memory::int16s, 0x20}, {"lamp", Memory::bits, 0x12},
      {"level", Memory::int16s, 0x7f}, {"scratch", Memory::int16s, 0x30},
  };
  // The second entry is cell 0x12, the one of the second lamp. That name is thus dropped from the
  // map on two counts, as hidden and as a repeat; scratch is dropped as hidden alone.
  program.hidden = {{Memory::int16s, 0x30}, {Memory::bits, 0x11 + 1}};
  return program;
}

TEST(TagMap, ListsEachNameOncePerTableThatReachesItsCell) {
  // Bits give two lines and int16s one. lamp's cell 0x11 is address 17, so its references are
  // 00018 and 10018. target and level both appear with 40128: repeats are judged by name, not by
  // cell.
  EXPECT_EQ(tagMap(namedProgram()),
            "name,memory,cell,table,address,reference\n"
            "a,int16s,int16s[000],holding registers,0,40001\n"
            "Xosc,bits,bits[010],coils,16,00017\n"
            "Xosc,bits,bits[010],discrete inputs,16,10017\n"
            "lamp,bits,bits[011],coils,17,00018\n"
            "lamp,bits,bits[011],discrete inputs,17,10018\n"
            "target,int16s,int16s[07f],holding registers,127,40128\n"
            "t1.ET,int16s,int16s[020],holding registers,32,40033\n"
            "level,int16s,int16s[07f],holding registers,127,40128\n");
}

TEST(TagMap, OfAProgramWithoutNamesHasItsHeaderAlone) {
  // Needs the two addresses of a default Program to be negative, since a 0 would count as a cell
  // and add lines.
  EXPECT_EQ(tagMap(Program{}), "name,memory,cell,table,address,reference\n");
}

// A text and the field it makes.
struct FieldCase {
  std::string name;
  std::string text;
  std::string field;
};

class CsvFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CsvFields, AreQuotedOnlyWhereTheyNeedIt) {
  EXPECT_EQ(csvField(GetParam().text), GetParam().field);
}

// Spaces alone call for no quotes, and an empty text stays empty rather than becoming a pair of
// quotes. The text with quotes grows from 8 characters to 12: two for the doubled quotes, two for
// the enclosing ones.
INSTANTIATE_TEST_SUITE_P(
    Texts, CsvFields,
    ::testing::Values(FieldCase{"Plain", "t1.ET", "t1.ET"},
                      FieldCase{"WithSpaces", "holding registers", "holding registers"},
                      FieldCase{"Empty", "", ""}, FieldCase{"WithAComma", "a,b", "\"a,b\""},
                      FieldCase{"WithAQuote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      FieldCase{"WithALineFeed", "a\nb", "\"a\nb\""},
                      FieldCase{"WithACarriageReturn", "a\rb", "\"a\rb\""}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

// A table's first digit, an address and the reference a panel counts for it.
struct ReferenceCase {
  std::string name;
  int table;
  int address;
  std::string reference;
};

class PanelReferences : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(PanelReferences, CountFromOne) {
  EXPECT_EQ(panelReference(GetParam().table, GetParam().address), GetParam().reference);
}

// 9998 and 9999 stand on either side of the change from five digits to six. The last case shows
// that the leading 0 of the coils survives in the long form as well.
INSTANTIATE_TEST_SUITE_P(Addresses, PanelReferences,
                         ::testing::Values(ReferenceCase{"FirstCoil", 0, 0, "00001"},
                                           ReferenceCase{"LastCoilOfTheMap", 0, 127, "00128"},
                                           ReferenceCase{"DiscreteInput", 1, 5, "10006"},
                                           ReferenceCase{"InputRegister", 3, 0, "30001"},
                                           ReferenceCase{"HoldingRegister", 4, 10, "40011"},
                                           ReferenceCase{"LastOfFiveDigits", 4, 9998, "49999"},
                                           ReferenceCase{"FirstOfSixDigits", 4, 9999, "410000"},
                                           ReferenceCase{"LastOfSixDigits", 0, 65535, "065536"}),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) {
                           return info.param.name;
                         });

// A value of --writable and its items, or its complaint.
struct ListCase {
  std::string name;
  std::string list;
  std::vector<WritableItem> items;
  // Also decides what the test checks: when it is empty the items are compared, otherwise the
  // complaint is and `items` is ignored.
  std::string complaint{};  // "" for a good list
};

class WritableLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(WritableLists, AreReadOrRefusedWithTheirComplaint) {
  const ListCase& c = GetParam();
  std::string complaint;
  const std::optional<std::vector<WritableItem>> items = parseWritable(c.list, complaint);
  if (c.complaint.empty()) {
    // ASSERT rather than EXPECT, because the next line dereferences `items`, which must hold a
    // value by then.
    ASSERT_TRUE(items) << complaint;
    EXPECT_EQ(*items, c.items);
  } else {
    EXPECT_FALSE(items);
    EXPECT_EQ(complaint, c.complaint);
  }
}

// The complaint of an item that is neither a name nor cells.
std::string notANameNorCells(const std::string& item) {
  return "--writable: '" + item +
         "' is neither a name nor cells (lamp, int16s[005], bits[040-04f])";
}

// Several cases sit just past a limit. "bits[0001]" is refused for its length though its value is
// 1, and 080 is 128, one past the last cell. Spaces are not trimmed, so " target" keeps its space
// in the complaint. In "lamp,Xosc" the good first item does not save the list: one bad item
// refuses it whole.
INSTANTIATE_TEST_SUITE_P(
    Lists, WritableLists,
    ::testing::Values(
        ListCase{"NamesAndRanges",
                 "lamp,target,int16s[020-02f],bits[040-04f]",
                 {{"lamp"},
                  {"target"},
                  {"", Memory::int16s, 0x20, 0x2f},
                  {"", Memory::bits, 0x40, 0x4f}}},
        ListCase{"ACellAlone", "int16s[005]", {{"", Memory::int16s, 5, 5}}},
        ListCase{"OneToThreeDigitsOfEitherCase",
                 "bits[7F],int16s[0-07f]",
                 {{"", Memory::bits, 0x7f, 0x7f}, {"", Memory::int16s, 0, 0x7f}}},
        ListCase{"DottedNameAndA", "t1.ET,a", {{"t1.ET"}, {"a"}}}, ListCase{"Empty", "", {}},
        ListCase{
            "AnEmptyItem", "lamp,,target", {}, "--writable has an empty item in 'lamp,,target'"},
        ListCase{"ATrailingComma", "lamp,", {}, "--writable has an empty item in 'lamp,'"},
        ListCase{"Xosc",
                 "lamp,Xosc",
                 {},
                 "--writable: 'Xosc' belongs to the runtime: it cannot be written"},
        ListCase{"ASpace", "lamp, target", {}, notANameNorCells(" target")},
        ListCase{"AWordOfTheNotation", "jump", {}, notANameNorCells("jump")},
        ListCase{"AnotherMemory", "words[001]", {}, notANameNorCells("words[001]")},
        ListCase{"NoClosingBracket", "bits[001", {}, notANameNorCells("bits[001")},
        ListCase{"FourDigits",
                 "bits[0001]",
                 {},
                 "--writable: 'bits[0001]' is neither a name nor cells: a cell is one to three "
                 "hexadecimal digits"},
        ListCase{"NoDigits",
                 "bits[]",
                 {},
                 "--writable: 'bits[]' is neither a name nor cells: a cell is one to three "
                 "hexadecimal digits"},
        ListCase{"ASign",
                 "bits[+01]",
                 {},
                 "--writable: 'bits[+01]' is neither a name nor cells: a cell is one to three "
                 "hexadecimal digits"},
        ListCase{"AnOpenRange",
                 "bits[001-]",
                 {},
                 "--writable: 'bits[001-]' is neither a name nor cells: a cell is one to three "
                 "hexadecimal digits"},
        ListCase{"PastTheMemory",
                 "int16s[020-080]",
                 {},
                 "--writable: 'int16s[020-080]' is past the memory: its cells are 000 to 07f"},
        ListCase{"Backwards",
                 "int16s[02f-020]",
                 {},
                 "--writable: 'int16s[02f-020]' ends before it begins"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST(WritableCells, AreTheNamesCellsAndTheRangesButXosc) {
  std::string refusal;
  // The range 0x0f to 0x13 has five cells, of which Xosc's 0x10 is taken out again, leaving four.
  // lamp resolves to 0x11, already inside the range, so the overlap is covered too. Cell 0x12 is
  // hidden from the tag map, yet a range that takes it in still makes it writable.
  const std::optional<modbus::WriteMask> mask = resolveWritable(
      {{"lamp"}, {"t1.ET"}, {"", Memory::bits, 0x0f, 0x13}}, namedProgram(), "p.int", refusal);
  ASSERT_TRUE(mask) << refusal;
  modbus::WriteMask expected;
  expected.int16s[0x20] = true;
  // lamp's first cell, and the range but for Xosc's bits[010].
  for (const int cell : {0x0f, 0x11, 0x12, 0x13}) {
    expected.bits[static_cast<std::size_t>(cell)] = true;
  }
  EXPECT_EQ(*mask, expected);
}

TEST(WritableCells, OfANameThatTheProgramLacksAreRefused) {
  std::string refusal;
  // lamp comes first and resolves, which shows that a later unknown name still refuses everything.
  // The refusal names the item at fault and the program's shown name, not the list.
  EXPECT_FALSE(resolveWritable({{"lamp"}, {"pump"}}, namedProgram(), "p.int", refusal));
  EXPECT_EQ(refusal, "--writable names 'pump', which 'p.int' lacks");
}

}  // namespace
}  // namespace zq
