/*
 * Checks the reading of names, cells and values, the refusal of cells, and the table of forces
 * through puts, lifts and changes of program. The tests build on plant(), a small program that
 * some of them alter to play the program after an online change. Parameterized suites cover the
 * text and refusal rules, one case for each rule or limit, while the plain tests mostly drive a
 * ForceTable of their own. No state is shared, so the tests can run in any order.
 */
#include "tools/zqserve/forces.h"

#include <gtest/gtest.h>

#include <string>

namespace zq {
namespace {

// A program with `lamp` at bits[003], `count` at int16s[010], `a` at int16s[000] and Xosc at
// bits[07f].
Program plant() {
  Program program;
  // Cell 0 for `a` makes sure that a zero address is taken as a cell and not as "none".
  program.addressOfA = 0;
  program.addressOfXosc = 0x7f;
  // The declarations are left at their defaults, so neither name is CONSTANT until a test makes it
  // so.
  program.names = {{"lamp", Memory::bits, 3}, {"count", Memory::int16s, 0x10}};
  return program;
}

// A WHAT of a request and the cell it names, or the start of the reason it is refused.
struct WhatCase {
  // Becomes part of the test's name, so it holds only letters, digits and underscores.
  const char* name;
  const char* what;
  std::optional<CellAddress> cell;
  const char* reason;
};

class ParseWhat : public testing::TestWithParam<WhatCase> {};

TEST_P(ParseWhat, NamesACellOrSaysWhy) {
  std::string reason;
  // Compares two optionals: both must be empty, or both must hold the same memory and cell.
  EXPECT_EQ(parseWhat(GetParam().what, plant(), reason), GetParam().cell);
  // Only the start is compared, which keeps the list of valid ranges out of the cases. An accepted
  // case gives "", which every text starts with.
  EXPECT_TRUE(reason.starts_with(GetParam().reason)) << reason;
}

// The refused cells each break one rule. "bits[080]" is cell 128, one past 07f; "bits[0003]" would
// be cell 3 but has a digit too many; "int16s[0g1]" starts with a valid 0 and then stops at the g;
// "bits[-01]" has a sign that the number reader itself would take. What has no bracket is treated
// as a name, the empty text included.
INSTANTIATE_TEST_SUITE_P(
    Whats, ParseWhat,
    testing::Values(
        WhatCase{"name_of_a_bit", "lamp", CellAddress{Memory::bits, 3}, ""},
        WhatCase{"name_of_a_cell", "count", CellAddress{Memory::int16s, 0x10}, ""},
        WhatCase{"a", "a", CellAddress{Memory::int16s, 0}, ""},
        WhatCase{"xosc_by_name", "Xosc", CellAddress{Memory::bits, 0x7f}, ""},
        WhatCase{"bit_cell", "bits[003]", CellAddress{Memory::bits, 3}, ""},
        WhatCase{"hexadecimal_cell", "int16s[010]", CellAddress{Memory::int16s, 16}, ""},
        WhatCase{"last_cell", "int16s[07f]", CellAddress{Memory::int16s, 127}, ""},
        WhatCase{"past_the_memory", "bits[080]", std::nullopt, "'bits[080]' is no cell"},
        WhatCase{"no_digits", "bits[]", std::nullopt, "'bits[]' is no cell"},
        WhatCase{"four_digits", "bits[0003]", std::nullopt, "'bits[0003]' is no cell"},
        WhatCase{"not_hexadecimal", "int16s[0g1]", std::nullopt, "'int16s[0g1]' is no cell"},
        WhatCase{"sign", "bits[-01]", std::nullopt, "'bits[-01]' is no cell"},
        WhatCase{"other_memory", "words[001]", std::nullopt, "'words[001]' is no cell"},
        WhatCase{"unknown_name", "lmap", std::nullopt, "the program has no name 'lmap'"},
        WhatCase{"case_matters", "LAMP", std::nullopt, "the program has no name 'LAMP'"},
        WhatCase{"empty", "", std::nullopt, "the program has no name ''"}),
    [](const testing::TestParamInfo<WhatCase>& info) { return std::string(info.param.name); });

// A body, the memory of its cell, and the value it gives (std::nullopt: refused).
struct ValueCase {
  const char* name;
  const char* body;
  Memory memory;
  // An empty optional is a refusal, which differs from the value 0 that bit_false expects.
  std::optional<std::int16_t> value;
};

class ParseValue : public testing::TestWithParam<ValueCase> {};

TEST_P(ParseValue, TakesOnlyAValueOfTheMemory) {
  std::string reason;
  const std::optional<std::int16_t> value = parseValue(GetParam().body, GetParam().memory, reason);
  EXPECT_EQ(value, GetParam().value);
  // The reason must be filled exactly when there is no value, so a caller can show it for every
  // refusal.
  EXPECT_EQ(reason.empty(), value.has_value()) << reason;
}

// The int16s limits are tested on both sides: -32768 and 32767 pass, -32769 and 32768 do not. The
// value of "huge" is too great even for a 64-bit integer, so the reading of the number fails
// before the range is tested. In "fraction" and "second_key" a 1 is read, and then a point or a
// comma stands where the closing brace is due.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseValue,
    testing::Values(
        ValueCase{"bit_one", R"({"value": 1})", Memory::bits, 1},
        ValueCase{"bit_true", R"({"value":true})", Memory::bits, 1},
        ValueCase{"bit_false", " { \"value\" : false }\n", Memory::bits, 0},
        ValueCase{"bit_two", R"({"value": 2})", Memory::bits, std::nullopt},
        ValueCase{"int_true", R"({"value": true})", Memory::int16s, std::nullopt},
        ValueCase{"least", R"({"value": -32768})", Memory::int16s, -32768},
        ValueCase{"greatest", R"({"value": 32767})", Memory::int16s, 32767},
        ValueCase{"too_great", R"({"value": 32768})", Memory::int16s, std::nullopt},
        ValueCase{"too_little", R"({"value": -32769})", Memory::int16s, std::nullopt},
        ValueCase{"huge", R"({"value": 99999999999999999999})", Memory::int16s, std::nullopt},
        ValueCase{"fraction", R"({"value": 1.5})", Memory::int16s, std::nullopt},
        ValueCase{"string", R"({"value": "1"})", Memory::int16s, std::nullopt},
        ValueCase{"other_key", R"({"v": 1})", Memory::int16s, std::nullopt},
        ValueCase{"more_after", R"({"value": 1} x)", Memory::int16s, std::nullopt},
        ValueCase{"second_key", R"({"value": 1, "x": 2})", Memory::int16s, std::nullopt},
        ValueCase{"empty", "", Memory::int16s, std::nullopt}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(RefusedCell, XoscCannotBeForced) {
  EXPECT_NE(refusedCell({Memory::bits, 0x7f}, plant()), "");
  // The same cell number in the other memory is another cell, so the number alone must not decide.
  EXPECT_EQ(refusedCell({Memory::int16s, 0x7f}, plant()), "");
  EXPECT_EQ(refusedCell({Memory::bits, 3}, plant()), "");
}

// A cell of a program with a CONSTANT `limit` at int16s[020] and hidden cells at int16s[030]
// and bits[040], and the reason it is refused ("" for none).
struct RefusedCase {
  const char* name;
  CellAddress cell;
  const char* reason;
};

class UnwritableCell : public testing::TestWithParam<RefusedCase> {};

TEST_P(UnwritableCell, NeitherAHiddenCellNorAConstant) {
  Program program = plant();
  // The last flag makes `limit` CONSTANT; plant() has no such name, so it is added for each case.
  program.names.push_back({"limit", Memory::int16s, 0x20, {50, false, true}});
  program.hidden = {{Memory::int16s, 0x30}, {Memory::bits, 0x40}};
  // The whole reason is compared here, so a change of its wording has to be made in the cases too.
  EXPECT_EQ(refusedCell(GetParam().cell, program), GetParam().reason);
}

// "same_cell_other_memory" takes bits[030], whose number is hidden only among the int16s cells.
INSTANTIATE_TEST_SUITE_P(
    Cells, UnwritableCell,
    testing::Values(
        RefusedCase{
            "constant", {Memory::int16s, 0x20}, "limit is CONSTANT: it cannot be forced or set"},
        RefusedCase{"hidden_cell",
                    {Memory::int16s, 0x30},
                    "int16s[030] is a cell of the compiler's own: it cannot be forced or set"},
        RefusedCase{"hidden_bit",
                    {Memory::bits, 0x40},
                    "bits[040] is a cell of the compiler's own: it cannot be forced or set"},
        RefusedCase{"same_cell_other_memory", {Memory::bits, 0x30}, ""},
        RefusedCase{"variable", {Memory::int16s, 0x10}, ""}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(ForceTable, HoldsOneValueForEachCellOverWhatIsWritten) {
  ForceTable table;
  table.put({{Memory::bits, 3}, 1, "lamp"});
  table.put({{Memory::int16s, 0x10}, -5, "count"});
  // The second put on int16s[010] must replace the first: two forces are left, and 7 is the value
  // applied, not -5.
  table.put({{Memory::int16s, 0x10}, 7, "count"});
  ASSERT_EQ(table.forces().size(), 2U);
  Memories memories;
  // Stands for what a program wrote: apply must turn the 100 into 7 and leave the 9 in the
  // unforced cell beside it.
  memories.int16s[0x10] = 100;
  memories.int16s[0x11] = 9;
  table.apply(memories);
  EXPECT_EQ(memories.bits[3], 1);
  EXPECT_EQ(memories.int16s[0x10], 7);
  EXPECT_EQ(memories.int16s[0x11], 9);
  EXPECT_TRUE(table.lift({Memory::bits, 3}));
  // The force is gone by now, so a second lift has nothing to remove and says so.
  EXPECT_FALSE(table.lift({Memory::bits, 3}));
  EXPECT_FALSE(table.forced({Memory::bits, 3}));
  // Only the force of `count` is left to be counted.
  EXPECT_EQ(table.liftAll(), 1U);
  EXPECT_TRUE(table.forces().empty());
}

TEST(ForceTable, ForcesFollowTheirNamesThroughAChange) {
  ForceTable table;
  table.put({{Memory::bits, 3}, 1, "lamp"});
  table.put({{Memory::int16s, 0x10}, 7, "count"});
  table.put({{Memory::int16s, 0x20}, 4, ""});  // by its cell: stays on it
  Program after = plant();
  // The force of `lamp` has to go from bits[003] to bits[009] with its value, and the force of
  // `count` has no cell to go to.
  after.names = {{"lamp", Memory::bits, 9}};  // lamp moved, count gone
  const std::vector<std::string> lines = table.follow(after);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "lifted the force of count: the program has it no more");
  // The kept forces stay in their order, which lets the next lines compare them by index.
  ASSERT_EQ(table.forces().size(), 2U);
  EXPECT_EQ(table.forces()[0], (Force{{Memory::bits, 9}, 1, "lamp"}));
  EXPECT_EQ(table.forces()[1], (Force{{Memory::int16s, 0x20}, 4, ""}));
}

TEST(ForceTable, AForceWhoseCellBecameXoscOrAnotherMemoryIsLifted) {
  ForceTable table;
  table.put({{Memory::bits, 5}, 1, ""});
  table.put({{Memory::int16s, 0x10}, 300, "count"});
  Program after = plant();
  // Xosc now lies on the cell that was forced by its address. Such a force does not move, so it
  // meets the refusal there.
  after.addressOfXosc = 5;
  // The name is still there but in the other memory, where the value 300 has no meaning.
  after.names = {{"count", Memory::bits, 6}};
  const std::vector<std::string> lines = table.follow(after);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0],
            "lifted the force of bits[005]: Xosc belongs to the runtime: it cannot be "
            "forced or set");
  EXPECT_EQ(lines[1], "lifted the force of count: it is now a cell of bits");
  EXPECT_TRUE(table.forces().empty());
}

TEST(ForceTable, AForceWhoseCellBecameHiddenOrConstantIsLifted) {
  ForceTable table;
  table.put({{Memory::int16s, 0x30}, 1, ""});
  table.put({{Memory::int16s, 0x10}, 300, "count"});
  Program after = plant();
  // The second name of plant() is `count`; it keeps its cell, so only the new declaration can lift
  // its force.
  after.names[1].declared.constant = true;
  after.hidden = {{Memory::int16s, 0x30}};
  const std::vector<std::string> lines = table.follow(after);
  // One line for each force, in the order of the table.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0],
            "lifted the force of int16s[030]: int16s[030] is a cell of the compiler's own: it "
            "cannot be forced or set");
  EXPECT_EQ(lines[1], "lifted the force of count: count is CONSTANT: it cannot be forced or set");
  EXPECT_TRUE(table.forces().empty());
}

// With --writable: a force by a name follows it to its new cell, which the list reaches through
// the name; one by a cell that the list does not reach in the new program is lifted.
TEST(ForceTable, AForceOnACellThatWritableNoLongerReachesIsLifted) {
  ForceTable table;
  table.put({{Memory::bits, 3}, 1, "lamp"});
  table.put({{Memory::bits, 4}, 0, ""});
  table.put({{Memory::int16s, 0x20}, 4, ""});
  Program after = plant();
  after.names = {{"lamp", Memory::bits, 9}};
  // Of the forced cells, bits[004] is left out. The old cell of `lamp`, bits[003], is left out
  // too: its force stays only because the list is asked after the move to bits[009].
  modbus::WriteMask writable;  // lamp's new cell and int16s[020]
  writable.bits[9] = true;
  writable.int16s[0x20] = true;
  const std::vector<std::string> lines = table.follow(after, &writable);
  EXPECT_EQ(lines, std::vector<std::string>{"lifted the force of bits[004]: --writable does not "
                                            "name it in this program"});
  EXPECT_EQ(table.forces(),
            (std::vector<Force>{{{Memory::bits, 9}, 1, "lamp"}, {{Memory::int16s, 0x20}, 4, ""}}));
}

TEST(CellText, WritesTheCellAsTheListingDoes) {
  EXPECT_EQ(cellText({Memory::bits, 3}), "bits[003]");
  // The number is hexadecimal and filled up to three digits: 127 is 07f.
  EXPECT_EQ(cellText({Memory::int16s, 127}), "int16s[07f]");
  // `a` is not among the names of plant(); it is found through addressOfA.
  EXPECT_EQ(nameOf({Memory::int16s, 0}, plant()), "a");
  EXPECT_EQ(nameOf({Memory::int16s, 1}, plant()), "");
}

}  // namespace
}  // namespace zq
