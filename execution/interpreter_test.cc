#include "execution/interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/programs.h"

namespace zq {
namespace {

using testing::ins;
using testing::setProgram;

// One instruction's effect: the cells set before the pass and those expected after it.
struct EffectCase {
  const char* name;
  std::vector<Instruction> code;  // OP_END follows
  std::vector<std::pair<int, int>> bitsBefore, int16sBefore;
  std::vector<std::pair<int, int>> bitsAfter, int16sAfter;
};

// A case shows as its name in test names and messages.
void PrintTo(const EffectCase& c, std::ostream* out) { *out << c.name; }

class Effect : public ::testing::TestWithParam<EffectCase> {};

TEST_P(Effect, ChangesTheMemoriesAsTheTableSays) {
  const EffectCase& c = GetParam();
  std::vector<Instruction> code = c.code;
  code.push_back(ins(OP_END));
  setProgram(code);
  clearMemories();
  for (const auto& [cell, value] : c.bitsBefore) bits[cell] = static_cast<std::uint8_t>(value);
  for (const auto& [cell, value] : c.int16sBefore) int16s[cell] = static_cast<std::int16_t>(value);
  ASSERT_TRUE(runCycle());
  for (const auto& [cell, value] : c.bitsAfter)
    EXPECT_EQ(bits[cell], value) << "bits[" << cell << "]";
  for (const auto& [cell, value] : c.int16sAfter) {
    EXPECT_EQ(int16s[cell], value) << "int16s[" << cell << "]";
  }
}

// Programs that mark in int16s[127] which way a conditional went: 1 when it went on with the
// next entry, 2 when it jumped (to entry 2 + 1).
std::vector<Instruction> branch(Instruction condition) {
  return {condition, ins(OP_SET_INT16, 127, 0, 0, 1), ins(OP_JUMP, 0, 0, 3),
          ins(OP_SET_INT16, 127, 0, 0, 2)};
}
constexpr int fellThrough = 1;
constexpr int jumped = 2;

// The cases, one or more for each instruction of the set (kept in the layout of the argument
// list they were written as).
// clang-format off
::testing::internal::ParamGenerator<EffectCase> effectCases() {
  return
    ::testing::Values(
        EffectCase{"SetBit", {ins(OP_SET_BIT, 127)}, {}, {}, {{127, 1}, {0, 0}}, {}},
        EffectCase{"ClearBit", {ins(OP_CLEAR_BIT, 5)}, {{5, 1}, {6, 1}}, {}, {{5, 0}, {6, 1}}, {}},
        EffectCase{"CopyBit",
                   {ins(OP_COPY_BIT, 3, 4), ins(OP_COPY_BIT, 5, 6)},
                   {{4, 1}, {5, 1}},
                   {},
                   {{3, 1}, {5, 0}},
                   {}},
        EffectCase{"SetInt16", {ins(OP_SET_INT16, 9, 0, 0, -12345)}, {}, {}, {}, {{9, -12345}}},
        EffectCase{"CopyInt16",
                   {ins(OP_COPY_INT16, 1, 2), ins(OP_COPY_INT16, 3, 3)},
                   {},
                   {{2, -7}, {3, 8}},
                   {},
                   {{1, -7}, {2, -7}, {3, 8}}},
        EffectCase{"IncrementWraps",
                   {ins(OP_INCREMENT, 0), ins(OP_INCREMENT, 1)},
                   {},
                   {{0, 32767}, {1, -1}},
                   {},
                   {{0, -32768}, {1, 0}}},
        EffectCase{
            "AddWraps", {ins(OP_ADD, 0, 1, 2)}, {}, {{1, 30000}, {2, 30000}}, {}, {{0, -5536}}},
        EffectCase{"AddDoublesOneCell", {ins(OP_ADD, 4, 4, 4)}, {}, {{4, -21}}, {}, {{4, -42}}},
        EffectCase{"SubtractWraps",
                   {ins(OP_SUBTRACT, 0, 1, 2)},
                   {},
                   {{1, -32768}, {2, 1}},
                   {},
                   {{0, 32767}}},
        EffectCase{"MultiplyKeepsLow16Bits",
                   {ins(OP_MULTIPLY, 0, 1, 1), ins(OP_MULTIPLY, 2, 3, 4)},
                   {},
                   {{1, 300}, {3, -1}, {4, -32768}},
                   {},
                   {{0, 24464}, {2, -32768}}},
        EffectCase{"DivideTruncatesTowardZero",
                   {ins(OP_DIVIDE, 0, 1, 2), ins(OP_DIVIDE, 3, 4, 5)},
                   {},
                   {{1, 7}, {2, -2}, {4, -7}, {5, 2}},
                   {},
                   {{0, -3}, {3, -3}}},
        EffectCase{"DivideMinByMinusOne",
                   {ins(OP_DIVIDE, 0, 1, 2)},
                   {},
                   {{1, -32768}, {2, -1}},
                   {},
                   {{0, -32768}}},
        EffectCase{"DivideByZeroKeepsTarget",
                   {ins(OP_DIVIDE, 0, 1, 2)},
                   {},
                   {{0, 99}, {1, 5}},
                   {},
                   {{0, 99}}},
        EffectCase{"IfBitSetFallsThroughWhenSet",
                   branch(ins(OP_IF_BIT_SET, 8, 0, 2)),
                   {{8, 1}},
                   {},
                   {},
                   {{127, fellThrough}}},
        EffectCase{"IfBitSetTakesAnyNonZero",
                   branch(ins(OP_IF_BIT_SET, 8, 0, 2)),
                   {{8, 2}},
                   {},
                   {},
                   {{127, fellThrough}}},
        EffectCase{"IfBitSetJumpsWhenClear",
                   branch(ins(OP_IF_BIT_SET, 8, 0, 2)),
                   {},
                   {},
                   {},
                   {{127, jumped}}},
        EffectCase{"IfBitClearFallsThroughWhenClear",
                   branch(ins(OP_IF_BIT_CLEAR, 8, 0, 2)),
                   {},
                   {},
                   {},
                   {{127, fellThrough}}},
        EffectCase{"IfBitClearJumpsWhenSet",
                   branch(ins(OP_IF_BIT_CLEAR, 8, 0, 2)),
                   {{8, 1}},
                   {},
                   {},
                   {{127, jumped}}},
        EffectCase{"IfLessFallsThroughWhenLess",
                   branch(ins(OP_IF_LESS, 8, 0, 2, -5)),
                   {},
                   {{8, -6}},
                   {},
                   {{127, fellThrough}}},
        EffectCase{"IfLessJumpsWhenEqual",
                   branch(ins(OP_IF_LESS, 8, 0, 2, 10)),
                   {},
                   {{8, 10}},
                   {},
                   {{127, jumped}}},
        EffectCase{"IfLessComparesSigned",
                   branch(ins(OP_IF_LESS, 8, 0, 2, 1)),
                   {},
                   {{8, -32768}},
                   {},
                   {{127, fellThrough}}},
        EffectCase{"IfEqualFallsThroughWhenEqual",
                   branch(ins(OP_IF_EQUAL, 8, 9, 2)),
                   {},
                   {{8, -3}, {9, -3}},
                   {},
                   {{127, fellThrough}}},
        EffectCase{"IfEqualJumpsWhenDifferent",
                   branch(ins(OP_IF_EQUAL, 8, 9, 2)),
                   {},
                   {{8, 1}},
                   {},
                   {{127, jumped}}},
        EffectCase{"IfGreaterFallsThroughWhenGreater",
                   branch(ins(OP_IF_GREATER, 8, 9, 2)),
                   {},
                   {{8, 1}, {9, -1}},
                   {},
                   {{127, fellThrough}}},
        EffectCase{"IfGreaterJumpsWhenEqual",
                   branch(ins(OP_IF_GREATER, 8, 9, 2)),
                   {},
                   {{8, 4}, {9, 4}},
                   {},
                   {{127, jumped}}},
        EffectCase{
            "JumpGoesOnAfterItsTarget", branch(ins(OP_JUMP, 0, 0, 2)), {}, {}, {}, {{127, jumped}}},
        EffectCase{"OtherNumbersDoNothing",
                   {ins(0, 1, 2, 3, 4), ins(11, 1, 2, 3), ins(49), ins(61), ins(254), ins(256),
                    ins(0xffff, 0xffff, 0xffff, 0xffff), ins(OP_INCREMENT, 1)},
                   {},
                   {},
                   {},
                   {{1, 1}, {2, 0}, {3, 0}}});
}
// clang-format on

INSTANTIATE_TEST_SUITE_P(Instructions, Effect, effectCases(),
                         [](const ::testing::TestParamInfo<EffectCase>& info) {
                           return info.param.name;
                         });

// Every instruction of the set has its effect among the cases: one added to the set without its
// case fails here (the end is the last entry of every case). The numbers of the case of those
// that do nothing are none of the set's: one that an added instruction takes fails here too.
TEST(EffectCases, CoverEveryInstruction) {
  const ::testing::internal::ParamGenerator<EffectCase> cases = effectCases();
  const auto nothing = std::find_if(cases.begin(), cases.end(), [](const EffectCase& c) {
    return std::string_view(c.name) == "OtherNumbersDoNothing";
  });
  ASSERT_NE(nothing, cases.end());
  for (std::size_t i = 0; i + 1 < nothing->code.size(); ++i) {
    EXPECT_EQ(findInstruction(nothing->code[i].op), nullptr) << nothing->code[i].op;
  }
  for (const InstructionInfo& info : instructionSet) {
    const bool covered =
        info.op == OP_END || std::any_of(cases.begin(), cases.end(), [&info](const EffectCase& c) {
          return std::string_view(c.name) != "OtherNumbersDoNothing" &&
                 std::any_of(c.code.begin(), c.code.end(),
                             [&info](const Instruction& in) { return in.op == info.op; });
        });
    EXPECT_TRUE(covered) << info.name << " has no effect case";
  }
}

// Two programs, each over memories of its own, run side by side without touching each other or
// the process-wide tables.
TEST(Interpreter, RunsGivenProgramsOverGivenMemories) {
  setProgram({ins(OP_SET_BIT, 3), ins(OP_END)});
  clearMemories();
  Program counting;
  counting.table[0] = ins(OP_SET_INT16, 5, 0, 0, 0);
  counting.table[1] = ins(OP_INCREMENT, 5);
  counting.table[2] = ins(OP_IF_LESS, 5, 0, 3, 3);
  counting.table[3] = ins(OP_JUMP, 0, 0, 0);
  counting.table[4] = ins(OP_END);
  Program setting;
  setting.table[0] = ins(OP_SET_INT16, 5, 0, 0, -7);
  setting.table[1] = ins(OP_SET_BIT, 9);
  Interpreter first(counting);
  Interpreter second(setting);
  Memories one;
  Memories two;
  ASSERT_TRUE(first.runPass(one));
  ASSERT_TRUE(second.runPass(two));
  EXPECT_EQ(one.int16s[5], 3);
  EXPECT_EQ(first.executedByLastPass(), 10);
  EXPECT_EQ(two.int16s[5], -7);
  EXPECT_EQ(two.bits[9], 1);
  EXPECT_EQ(second.executedByLastPass(), programSize);
  EXPECT_EQ(one.bits[9], 0);
  EXPECT_EQ(int16s[5], 0);
  EXPECT_EQ(bits[9], 0);
  // A moved interpreter runs what it ran; the process-wide one still runs its own table.
  Interpreter moved(std::move(first));
  ASSERT_TRUE(moved.runPass(two));
  EXPECT_EQ(two.int16s[5], 3);
  ASSERT_TRUE(runCycle());
  EXPECT_EQ(bits[3], 1);
}

TEST(RunCycle, EndAtEntryZeroLeavesMemoriesAlone) {
  setProgram({ins(OP_END), ins(OP_SET_BIT, 1), ins(OP_INCREMENT, 1)});
  clearMemories();
  bits[1] = 0;
  int16s[1] = 41;
  ASSERT_TRUE(runCycle());
  EXPECT_EQ(bits[1], 0);
  EXPECT_EQ(int16s[1], 41);
}

TEST(RunCycle, EveryPassStartsAtEntryZero) {
  setProgram({ins(OP_INCREMENT, 0), ins(OP_END), ins(OP_INCREMENT, 1)});
  clearMemories();
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(runCycle());
  }
  EXPECT_EQ(int16s[0], 3);
  EXPECT_EQ(int16s[1], 0);
}

TEST(RunCycle, PassEndsAfterTheLastEntry) {
  std::memset(program, 0, sizeof program);
  for (Instruction& in : program) {
    in = ins(OP_INCREMENT, 0);
  }
  decodeProgram();
  clearMemories();
  ASSERT_TRUE(runCycle());
  EXPECT_EQ(int16s[0], programSize);
}

TEST(RunCycle, JumpToLastEntryEndsThePass) {
  setProgram({ins(OP_INCREMENT, 0), ins(OP_JUMP, 0, 0, programSize - 1)});
  program[programSize - 1] = ins(OP_INCREMENT, 1);
  decodeProgram();
  clearMemories();
  ASSERT_TRUE(runCycle());
  EXPECT_EQ(int16s[0], 1);
  EXPECT_EQ(int16s[1], 0);
}

TEST(RunCycle, LoopWithoutEndHangs) {
  setProgram({ins(OP_INCREMENT, 0), ins(OP_JUMP, 0, 0, 0)});
  clearMemories();
  EXPECT_FALSE(runCycle());
  // The pass ran until the limit: entry 0 once, then the jump at entry 1 on its own.
  EXPECT_EQ(int16s[0], 1);
}

// How a long pass reaches its end.
enum class Ending {
  endInstruction,        // OP_END
  pastTheTable,          // execution leaves entry 1023
  jumpToLastEntry,       // OP_JUMP to 1023: the pass goes on after the table
  conditionToLastEntry,  // a conditional whose condition fails, to 1023
};

// A pass of exactly `executed` entries, OP_END included, that ends as `ending` says.
struct WatchdogCase {
  const char* name;
  Ending ending;
  long executed;
};

// A case shows as its name in test names and messages.
void PrintTo(const WatchdogCase& c, std::ostream* out) { *out << c.name; }

// Nested loops at entries p to p + 4 that execute 9,999,996 entries once int16s[1] = 2180 and
// int16s[3] = 2292 (2292 times: n0 := 0, then 2180 times n0++ and the test, then n2++ and the
// test), counting the outer loop in int16s[2].
constexpr long nestedLoopEntries = 9'999'996;
void putNestedLoops(std::vector<Instruction>& code, std::uint16_t p) {
  code.resize(p);
  code.push_back(ins(OP_SET_INT16, 0, 0, 0, 0));                              // p:   n0 := 0
  code.push_back(ins(OP_INCREMENT, 0));                                       // p+1: n0++
  code.push_back(ins(OP_IF_EQUAL, 0, 1, p));                                  // p+2: loop to p+1
  code.push_back(ins(OP_INCREMENT, 2));                                       // p+3: n2++
  code.push_back(ins(OP_IF_EQUAL, 2, 3, static_cast<std::uint16_t>(p - 1)));  // loop to p
}

class Watchdog : public ::testing::TestWithParam<WatchdogCase> {};

// The limit lets a pass of exactly stepLimit entries end, however it ends, and stops one of a
// single entry more; the stop after the table is no entry.
TEST_P(Watchdog, EndsOnlyPassesWithinTheLimit) {
  const WatchdogCase& c = GetParam();
  std::vector<Instruction> code;
  const long ending = c.ending == Ending::pastTheTable ? 0 : 1;
  // Entries that do nothing before the loops, so that the pass executes c.executed in all.
  const auto padding = static_cast<std::uint16_t>(c.executed - nestedLoopEntries - ending);
  if (c.ending == Ending::pastTheTable) {
    // A jump (the first entry of the padding) to the rest of the padding, which goes on into
    // the loops in the last five entries; their last test falls through past entry 1023.
    const auto loops = static_cast<std::uint16_t>(programSize - 5);
    const auto rest = static_cast<std::uint16_t>(loops - (padding - 1));
    code.push_back(ins(OP_JUMP, 0, 0, static_cast<std::uint16_t>(rest - 1)));
    code.resize(rest);
    putNestedLoops(code, loops);
  } else {
    putNestedLoops(code, padding);
    const Instruction last[] = {
        ins(OP_END),
        {},
        ins(OP_JUMP, 0, 0, programSize - 1),
        ins(OP_IF_BIT_SET, 0, 0, programSize - 1),  // bits[0] is clear: it jumps
    };
    code.push_back(last[static_cast<int>(c.ending)]);
  }
  ASSERT_EQ(code.size(), c.ending == Ending::pastTheTable ? std::size_t{programSize}
                                                          : std::size_t{padding} + 6u);
  setProgram(code);
  if (c.ending != Ending::pastTheTable) {
    program[programSize - 1] = ins(OP_INCREMENT, 4);  // after a jump to 1023: never runs
    decodeProgram();
  }
  clearMemories();
  int16s[1] = 2180;
  int16s[3] = 2292;
  const bool ends = c.executed <= stepLimit;
  EXPECT_EQ(runCycle(), ends);
  EXPECT_EQ(executedByLastPass(), ends ? c.executed : stepLimit + 1);
  if (ends) {
    EXPECT_EQ(int16s[2], 2292);
    EXPECT_EQ(int16s[4], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, Watchdog,
    ::testing::Values(
        WatchdogCase{"EndInstructionAtTheLimit", Ending::endInstruction, stepLimit},
        WatchdogCase{"EndInstructionOneAfter", Ending::endInstruction, stepLimit + 1},
        WatchdogCase{"PastTheTableAtTheLimit", Ending::pastTheTable, stepLimit},
        WatchdogCase{"PastTheTableOneAfter", Ending::pastTheTable, stepLimit + 1},
        WatchdogCase{"JumpToLastEntryAtTheLimit", Ending::jumpToLastEntry, stepLimit},
        WatchdogCase{"JumpToLastEntryOneAfter", Ending::jumpToLastEntry, stepLimit + 1},
        WatchdogCase{"ConditionToLastEntryAtTheLimit", Ending::conditionToLastEntry, stepLimit},
        WatchdogCase{"ConditionToLastEntryOneAfter", Ending::conditionToLastEntry, stepLimit + 1}),
    [](const ::testing::TestParamInfo<WatchdogCase>& info) { return info.param.name; });

TEST(ExecutedByLastPass, CountsEveryExecutedEntry) {
  const struct {
    const char* name;
    std::vector<Instruction> code;
    long executed;
  } cases[] = {
      {"end only", {ins(OP_END)}, 1},
      {"straight", {ins(OP_INCREMENT, 0), ins(OP_SET_BIT, 1), ins(OP_END)}, 3},
      // 0, 1 (jump to 3), 4: the end
      {"skip", {ins(OP_SET_BIT, 1), ins(OP_JUMP, 0, 0, 3), ins(0), ins(0), ins(OP_END)}, 3},
      // 0, then 1 and 2 three times over (n0 counts to 3), then 3
      {"loop",
       {ins(OP_SET_INT16, 1, 0, 0, 3), ins(OP_INCREMENT, 0), ins(OP_IF_EQUAL, 0, 1, 0),
        ins(OP_END)},
       8},
      // every entry of the table, then the stop after it, which is no entry
      {"no end", {}, programSize},
  };
  for (const auto& c : cases) {
    setProgram(c.code);
    clearMemories();
    ASSERT_TRUE(runCycle()) << c.name;
    EXPECT_EQ(executedByLastPass(), c.executed) << c.name;
  }
}

}  // namespace
}  // namespace zq
