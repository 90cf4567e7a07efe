/*
 * Checks the plans for a change of program by their words, their refusals and the values they
 * leave in the memories. A table of cases goes through two tests: one applies the plan forward to
 * the memories of numbered() and compares all cells, the other applies the plan back to that
 * result and looks for the old values. The single tests after the table cover what it does not
 * show: the words of a plan back, whole programs instead of lists, and cells out of range.
 */
#include "tools/zqserve/moves.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zq {
namespace {

CellName word(const std::string& name, int cell) { return {name, Memory::int16s, cell}; }
CellName bit(const std::string& name, int cell) { return {name, Memory::bits, cell}; }

// Memories in which every cell holds something of its own: int16s[c] = 1000 + c, bits[c] = 1 for
// the odd cells.
Memories numbered() {
  Memories memories;
  for (int cell = 0; cell < memorySize; ++cell) {
    // The value tells which cell it came from: 1016 can only be that of cell 0x10.
    memories.int16s[static_cast<std::size_t>(cell)] = static_cast<std::int16_t>(1000 + cell);
    // A bit has just two values, so a move shows only between an odd and an even cell, as from 3
    // to 4, where a 0 becomes 1.
    memories.bits[static_cast<std::size_t>(cell)] = static_cast<std::uint8_t>(cell % 2);
  }
  return memories;
}

// A cell after the change and the value it must hold when the cells before were numbered().
struct Expected {
  // Only the memory and the number are used in the comparison; the name is there for the reader of
  // the case.
  CellName cell;
  int value;
};

// One change and what must come of it. Either `words` or `refusal` is empty, or both are when
// nothing changes; `cells` lists just the cells whose value is to differ from numbered().
struct MoveCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<CellName> before;
  std::vector<CellName> after;
  std::string words;    // of an accepted plan
  std::string refusal;  // of a refused one
  std::vector<Expected> cells;
};

// GoogleTest finds this by the type of its argument and prints the case's name in place of its raw
// bytes.
void PrintTo(const MoveCase& test, std::ostream* out) { *out << test.name; }

class Moves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(Moves, PlanWordsAndCells) {
  const MoveCase& test = GetParam();
  const MemoryPlan plan = planMoves(test.before, test.after);
  // Both texts are compared in every case, so a refused plan must also have no words, and an
  // accepted one no refusal.
  EXPECT_EQ(plan.refusal, test.refusal);
  EXPECT_EQ(planWords(plan), test.words);
  const Memories after = applyPlan(plan, numbered());
  if (plan.refused()) {
    EXPECT_EQ(after, numbered());
  }
  // Starts from the memories before the change, then overwrites the cells that the case lists;
  // comparing whole arrays afterwards also catches a write to a cell that should have been left
  // alone.
  Memories expected = numbered();
  for (const Expected& cell : test.cells) {
    const auto at = static_cast<std::size_t>(cell.cell.cell);
    if (cell.cell.memory == Memory::bits) {
      expected.bits[at] = static_cast<std::uint8_t>(cell.value);
    } else {
      expected.int16s[at] = static_cast<std::int16_t>(cell.value);
    }
  }
  // Every cell the case does not name stays by number.
  EXPECT_EQ(after.int16s, expected.int16s);
  EXPECT_EQ(after.bits, expected.bits);
}

// The rollback: the plan back, applied after the plan forward, gives every name that both
// programs have its value again in its old cell.
TEST_P(Moves, PlanBackReturnsTheValuesOfTheNames) {
  const MoveCase& test = GetParam();
  const MemoryPlan forward = planMoves(test.before, test.after);
  if (forward.refused()) {
    return;  // nothing to go back from
  }
  const MemoryPlan back = planMovesBack(test.before, test.after);
  ASSERT_FALSE(back.refused()) << back.refusal;
  // The plan back works on what the forward plan left, not on numbered(). With x and y split from
  // cell 5 to 1 and 2, both copies hold 1005, so cell 5 is right again although y is dropped.
  const Memories returned = applyPlan(back, applyPlan(forward, numbered()));
  for (const CellName& old : test.before) {
    for (const CellName& kept : test.after) {
      // A name that only one program has is passed over: nothing is promised for its value after
      // the way there and back.
      if (kept.name == old.name) {
        const auto cell = static_cast<std::size_t>(old.cell);
        // Both memories are compared at this number, whichever the name belongs to, so a new case
        // must also leave the cell of the same number in the other memory as it was.
        EXPECT_EQ(returned.int16s[cell], numbered().int16s[cell]) << old.name;
        EXPECT_EQ(returned.bits[cell], numbered().bits[cell]) << old.name;
      }
    }
  }
}

// Names n0, n1 and so on, on consecutive cells from `shift`. Two lists of one count with different
// shifts move all their names; count + shift must stay within memorySize, or plan() skips the
// names beyond it.
std::vector<CellName> manyMoving(int count, int shift) {
  std::vector<CellName> cells;
  for (int i = 0; i < count; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    cells.push_back(word(name, i + shift));
  }
  return cells;
}

// Cells are written in hexadecimal as the words show them, while the values are decimal: target
// leaves 0x10, which is 16, with 1000 + 16 = 1016. In ByNumber nothing happens although a name
// goes and another comes, since no name held cell 9 before. In AAndXoscAreNames the bits 1 and 4
// change places, so Xosc brings its 1 to cell 4 and count its 0 to cell 1. FoldedAfterFive lists
// all eight values, because folding shortens only the words and not the moves.
INSTANTIATE_TEST_SUITE_P(
    Cases, Moves,
    ::testing::Values(
        MoveCase{"Moved",
                 {word("target", 0x10)},
                 {word("target", 0x15)},
                 "moved target int16s[010] -> int16s[015]",
                 "",
                 {{word("target", 0x15), 1016}}},
        MoveCase{"MovedAndItsCellTakenByANewName",
                 {word("target", 0x10)},
                 {word("target", 0x15), word("speed", 0x10)},
                 "moved target int16s[010] -> int16s[015]; cleared speed int16s[010] (held by "
                 "target before)",
                 "",
                 {{word("target", 0x15), 1016}, {word("speed", 0x10), 0}}},
        MoveCase{"Swapped",
                 {word("x", 1), word("y", 2)},
                 {word("x", 2), word("y", 1)},
                 "moved x int16s[001] -> int16s[002], y int16s[002] -> int16s[001]",
                 "",
                 {{word("x", 2), 1001}, {word("y", 1), 1002}}},
        MoveCase{"ByNumber",
                 {word("kept", 3), word("gone", 4), bit("flag", 5)},
                 {word("kept", 3), word("fresh", 9), bit("flag", 5)},
                 "",
                 "",
                 {}},
        MoveCase{"NewNameOnTheCellOfARemovedOne",
                 {word("old", 5)},
                 {word("fresh", 5)},
                 "cleared fresh int16s[005] (held by old before)",
                 "",
                 {{word("fresh", 5), 0}}},
        MoveCase{"NewNameBesideAnOldOneKeepsTheValue",
                 {word("target", 0x10)},
                 {word("target", 0x10), word("alias", 0x10)},
                 "",
                 "",
                 {}},
        MoveCase{"AliasesMoveTogether",
                 {word("x", 1), word("y", 1)},
                 {word("x", 7), word("y", 7)},
                 "moved x int16s[001] -> int16s[007], y int16s[001] -> int16s[007]",
                 "",
                 {{word("x", 7), 1001}}},
        MoveCase{"BitMoved",
                 {bit("flag", 3)},
                 {bit("flag", 4)},
                 "moved flag bits[003] -> bits[004]",
                 "",
                 {{bit("flag", 4), 1}}},
        MoveCase{"AAndXoscAreNames",
                 {word("a", 0), bit("Xosc", 1), bit("count", 4)},
                 {word("a", 7), bit("Xosc", 4), bit("count", 1)},
                 "moved a int16s[000] -> int16s[007], Xosc bits[001] -> bits[004], count bits[004] "
                 "-> bits[001]",
                 "",
                 {{word("a", 7), 1000}, {bit("Xosc", 4), 1}, {bit("count", 1), 0}}},
        MoveCase{"BitBecameACell",
                 {bit("flag", 3)},
                 {word("flag", 3)},
                 "",
                 "flag was bits[003] and is int16s[003] now: a name cannot change its memory",
                 {}},
        MoveCase{"CellBecameABitTwice",
                 {word("x", 3), word("y", 4), word("z", 1)},
                 {bit("x", 3), bit("y", 4), word("z", 2)},
                 "",
                 "x was int16s[003] and is bits[003] now: a name cannot change its memory (and 1 "
                 "more)",
                 {}},
        MoveCase{"JoinedCellsRefused",
                 {word("x", 1), word("y", 2)},
                 {word("x", 5), word("y", 5)},
                 "",
                 "x int16s[001] and y int16s[002] come together at int16s[005]: one cell cannot "
                 "keep both values",
                 {}},
        MoveCase{"FoldedAfterFive",
                 manyMoving(8, 0),
                 manyMoving(8, 0x40),
                 "moved n0 int16s[000] -> int16s[040], n1 int16s[001] -> int16s[041], n2 "
                 "int16s[002] -> int16s[042], n3 int16s[003] -> int16s[043], n4 int16s[004] -> "
                 "int16s[044], and 3 more",
                 "",
                 {{word("n0", 0x40), 1000},
                  {word("n1", 0x41), 1001},
                  {word("n2", 0x42), 1002},
                  {word("n3", 0x43), 1003},
                  {word("n4", 0x44), 1004},
                  {word("n5", 0x45), 1005},
                  {word("n6", 0x46), 1006},
                  {word("n7", 0x47), 1007}}},
        MoveCase{"SplitCells",
                 {word("x", 5), word("y", 5)},
                 {word("x", 1), word("y", 2)},
                 "moved x int16s[005] -> int16s[001], y int16s[005] -> int16s[002]",
                 "",
                 {{word("x", 1), 1005}, {word("y", 2), 1005}}},
        MoveCase{"NameGivenAgainCountsByItsFirstCell",
                 {word("x", 1), word("x", 9)},
                 {word("x", 2)},
                 "moved x int16s[001] -> int16s[002]",
                 "",
                 {{word("x", 2), 1001}}}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

// Two names that a change took apart come together again in the plan back: the cell keeps the
// value of the first name of the program gone back to, and the line says what was given up.
TEST(MovesBack, JoinedCellsTakeTheFirstNameAndSaySo) {
  const std::vector<CellName> before = {word("x", 5), word("y", 5)};
  const std::vector<CellName> after = {word("x", 1), word("y", 2)};
  const MemoryPlan back = planMovesBack(before, after);
  ASSERT_FALSE(back.refused());
  EXPECT_EQ(planWords(back),
            "moved x int16s[001] -> int16s[005]; dropped y int16s[002] (int16s[005] took x's "
            "value)");
  // Applied straight to numbered(), where cells 1 and 2 differ (1001 and 1002), so the result
  // shows that x's value was taken and not y's.
  EXPECT_EQ(applyPlan(back, numbered()).int16s[5], 1001);
}

TEST(MovesBack, IsThePlanFromAfterToBefore) {
  const std::vector<CellName> before = {word("target", 0x10)};
  const std::vector<CellName> after = {word("target", 0x15), word("speed", 0x10)};
  // speed is in neither list of the words: it has no cell in the program gone back to, and only
  // names that lose a shared cell count as dropped. Cell 0x10 is not cleared either, as target
  // brings its value there.
  EXPECT_EQ(planWords(planMovesBack(before, after)), "moved target int16s[015] -> int16s[010]");
}

TEST(MovesOfPrograms, CountAAndXoscAmongTheNames) {
  Program before;
  before.addressOfA = 0;
  // The same number as that of `a`, but in the other memory, so the two do not meet.
  before.addressOfXosc = 0;
  before.names = {word("target", 0x10)};
  Program after = before;
  after.addressOfA = 3;
  after.addressOfXosc = 1;
  after.names = {word("target", 0x11)};
  // The order matters here: a, Xosc, then the program's own names, which is also the order of the
  // moves in the words below.
  EXPECT_EQ(namedCells(after),
            (std::vector<CellName>{word("a", 3), bit("Xosc", 1), word("target", 0x11)}));
  EXPECT_EQ(planWords(planMoves(before, after)),
            "moved a int16s[000] -> int16s[003], Xosc bits[000] -> bits[001], target int16s[010] "
            "-> int16s[011]");
  EXPECT_EQ(planWords(planMovesBack(before, after)),
            "moved a int16s[003] -> int16s[000], Xosc bits[001] -> bits[000], target int16s[011] "
            "-> int16s[010]");
}

// Cells out of the memories (a file's names are checked before they come here) are passed over,
// never read or written.
TEST(Moves, CellsOutsideTheMemoriesAreIgnored) {
  // Both old entries are skipped, so x and y count as new names. Cells 1 and 2 had no holder
  // before, and therefore are not cleared.
  const MemoryPlan plan = planMoves({word("x", 200), word("y", -1)}, {word("x", 1), word("y", 2)});
  EXPECT_TRUE(plan.changesNothing());
  EXPECT_EQ(applyPlan(plan, numbered()), numbered());
}

}  // namespace
}  // namespace zq
