// What a program means, by chosen programs: the values of their variables after some cycles, on
// both roads (the evaluator, and the compiled program run by the interpreter).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/structured_text/roads.h"

namespace zq::st {
namespace {

// One program and the values it must leave behind. A variable of an instance is named by its path,
// such as b1.y. A BOOL is expected as 0 or 1 and a TIME as its count of 10 ms cycles, so T#1s is
// 100.
struct ProgramCase {
  std::string name;
  std::string source;
  // More than one cycle shows what is carried from pass to pass. In ReturnEndsThePass m grows in
  // the first two passes; from the third on n is above 2 and RETURN comes first, so five cycles
  // give n 5 and m 2.
  int cycles = 1;
  std::vector<std::pair<std::string, int>> expected;  // after the last cycle
};

// Expected values are worked out by hand from the language's rules. In ForNeverWraps i takes
// 32760, 32763 and 32766; the next step would pass 32767, so the loop ends after 3 rounds with i
// still 32766, whereas the plain loop to 3 leaves j at 4. In
// AssignmentReadsItsTargetBeforeWritingIt v is -10 when r = v is compared, which gives 0; clearing
// v before the comparison would give 1. In CaseTakesListsAndRanges the values -4, 2, 4 and 10
// match no label and make s3 4.
const std::vector<ProgramCase>& programCases() {
  // Built at the first call and kept until the process ends, so references into it stay valid in
  // the tests. The tests find a case by its index; a new case can go anywhere in the list as long
  // as its name is unique.
  static const std::vector<ProgramCase> all = {
      {"IntWrapsAtSixteenBits",
       "PROGRAM p VAR n : INT := 32767; x : INT := 200; m : INT; d : INT := -32768; e : INT; "
       "END_VAR\n"
       "n := n + 1; m := x * x; e := -d;\nEND_PROGRAM\n",
       1,
       {{"n", -32768}, {"m", -25536}, {"e", -32768}}},
      {"DivisionTruncatesAndZeroDivisorGivesZero",
       "PROGRAM p VAR x : INT := -7; y : INT := 2; z : INT; q : INT; r : INT; d : INT := 5; "
       "e : INT := 5; big : INT := -32768; m1 : INT := -1; w : INT; v : INT := 3; END_VAR\n"
       "q := x / y; r := x MOD y; d := x / z; e := x MOD z; w := big / m1; v := big MOD m1;\n"
       "END_PROGRAM\n",
       1,
       {{"q", -3}, {"r", -1}, {"d", 0}, {"e", 0}, {"w", -32768}, {"v", 0}}},
      // The counter holds its first value past the bound, or its last one when the step would
      // wrap it around.
      // The value is computed from the variables as they were, the target's own included.
      {"AssignmentReadsItsTargetBeforeWritingIt",
       "PROGRAM p VAR r : INT; v : INT := -10; n : INT := 7; b : BOOL := TRUE; x : INT := 5; "
       "END_VAR\n"
       "v := BOOL_TO_INT(r = v); n := BOOL_TO_INT(INT_TO_BOOL(n)); "
       "b := SEL(b, x > 9, x > 3) AND b;\nEND_PROGRAM\n",
       1,
       {{"v", 0}, {"n", 1}, {"b", 1}}},
      // An operand that folds only where it stands (x MOD -1 is 0) beside a literal.
      {"AnOperandThatFoldsBesideALiteral",
       "PROGRAM p VAR v3 : INT; v4 : INT := 7; w : INT; END_VAR\n"
       "v3 := (1 + (v4 MOD (-1))) + (-3); w := (v4 MOD 1) * 5 - 1;\nEND_PROGRAM\n",
       1,
       {{"v3", -2}, {"w", -1}}},
      {"MinAndMaxOfMoreThanTwoConstants",
       "PROGRAM p VAR m : TIME; k : INT; END_VAR\n"
       "m := MIN(T#20ms, T#20ms, T#0s); k := MAX(1, 2, 7, 3);\nEND_PROGRAM\n",
       1,
       {{"m", 0}, {"k", 7}}},
      {"ForNeverWraps",
       "PROGRAM p VAR i : INT; j : INT; k : INT; n : INT; m : INT; o : INT; END_VAR\n"
       "FOR i := 32760 TO 32767 BY 3 DO n := n + 1; END_FOR;\n"
       "FOR k := -32766 TO -32768 BY -1 DO m := m + 1; END_FOR;\n"
       "FOR j := 1 TO 3 DO o := o + j; END_FOR;\nEND_PROGRAM\n",
       1,
       {{"i", 32766}, {"n", 3}, {"k", -32768}, {"m", 3}, {"j", 4}, {"o", 6}}},
      {"ForTakesItsBoundOnce",
       "PROGRAM p VAR i : INT; top : INT := 3; n : INT; END_VAR\n"
       "FOR i := 1 TO top DO top := top + 1; n := n + 1; END_FOR;\nEND_PROGRAM\n",
       1,
       {{"n", 3}, {"top", 6}, {"i", 4}}},
      {"ExitLeavesTheInnermostLoop",
       "PROGRAM p VAR i : INT; j : INT; n : INT; k : INT; END_VAR\n"
       "FOR i := 1 TO 4 DO FOR j := 1 TO 10 DO IF j > i THEN EXIT; END_IF; n := n + 1; "
       "END_FOR; END_FOR;\n"
       "WHILE TRUE DO k := k + 1; IF k >= 5 THEN EXIT; END_IF; END_WHILE;\nEND_PROGRAM\n",
       1,
       {{"n", 10}, {"j", 5}, {"i", 5}, {"k", 5}}},
      {"ReturnEndsThePass",
       "PROGRAM p VAR n : INT; m : INT; END_VAR\n"
       "n := n + 1; IF n > 2 THEN RETURN; END_IF; m := m + 1;\nEND_PROGRAM\n",
       5,
       {{"n", 5}, {"m", 2}}},
      {"ReturnLeavesTheBlockOnly",
       "FUNCTION_BLOCK B VAR_INPUT x : INT; END_VAR VAR_OUTPUT y : INT; END_VAR\n"
       "y := 1; IF x > 0 THEN RETURN; END_IF; y := 2;\nEND_FUNCTION_BLOCK\n"
       "PROGRAM p VAR b1 : B; b2 : B; n : INT; END_VAR\n"
       "b1(x := 1); b2(x := 0); n := 7;\nEND_PROGRAM\n",
       1,
       {{"b1.y", 1}, {"b2.y", 2}, {"n", 7}}},
      {"CaseTakesListsAndRanges",
       "PROGRAM p VAR n : INT; s1 : INT; s2 : INT; s3 : INT; s4 : INT; END_VAR\n"
       "FOR n := -4 TO 10 DO CASE n OF 1, 3: s1 := s1 + 1; 5..9: s2 := s2 + 1; -3..-1, 0: "
       "s4 := s4 + 1; ELSE s3 := s3 + 1; END_CASE; END_FOR;\nEND_PROGRAM\n",
       1,
       {{"s1", 2}, {"s2", 5}, {"s3", 4}, {"s4", 4}}},
      {"WhileAndRepeat",
       "PROGRAM p VAR n : INT; m : INT; END_VAR\n"
       "WHILE n < 7 DO n := n + 2; END_WHILE;\n"
       "REPEAT m := m + 5; UNTIL m > 3 END_REPEAT;\nEND_PROGRAM\n",
       2,
       {{"n", 8}, {"m", 10}}},
      // Xosc is 0 in cycle 0 and inverted after every cycle: 1 after the fifth.
      {"XoscAsTheRunnerFeedsIt",
       "PROGRAM p VAR Xosc : BOOL; n : INT; a : INT; END_VAR\n"
       "IF Xosc THEN n := n + 1; END_IF; a := a * 2 + BOOL_TO_INT(Xosc);\nEND_PROGRAM\n",
       5,
       {{"n", 2}, {"a", 10}, {"Xosc", 1}}},
      // A program that writes Xosc has it inverted after the pass on what it left.
      {"XoscInvertedOnWhatTheProgramLeft",
       "PROGRAM p VAR Xosc : BOOL; n : INT; END_VAR\n"
       "n := n + BOOL_TO_INT(Xosc); Xosc := NOT Xosc;\nEND_PROGRAM\n",
       4,
       {{"n", 0}, {"Xosc", 0}}},
      {"InitialValuesBeforeTheFirstPass",
       "PROGRAM p VAR n : INT := 5; b : BOOL := TRUE; t : TIME := T#1s; m : INT; c : BOOL; "
       "END_VAR\n"
       "m := n; c := b; n := 0;\nEND_PROGRAM\n",
       1,
       {{"m", 5}, {"c", 1}, {"t", 100}, {"n", 0}}},
      {"InstancesKeepTheirOwnState",
       "FUNCTION_BLOCK Count VAR_INPUT amount : INT; END_VAR VAR_OUTPUT total : INT; END_VAR\n"
       "total := total + amount;\nEND_FUNCTION_BLOCK\n"
       "PROGRAM p VAR one : Count; two : Count; END_VAR\n"
       "one(amount := 1); two(amount := 10); IF two.total > 25 THEN one(amount := 100); END_IF;\n"
       "END_PROGRAM\n",
       3,
       {{"one.total", 103}, {"one.amount", 100}, {"two.total", 30}}},
      {"BlocksWithinBlocksAreNamedByTheirPath",
       "FUNCTION_BLOCK Line VAR_INPUT go : BOOL; END_VAR VAR count : CTU; END_VAR\n"
       "count(CU := go, PV := 2);\nEND_FUNCTION_BLOCK\n"
       "PROGRAM p VAR l : Line; x : BOOL; END_VAR\n"
       "x := NOT x; l(go := x);\nEND_PROGRAM\n",
       5,
       {{"l.count.CV", 3}, {"l.count.Q", 1}, {"l.go", 1}}},
      {"StandardFunctions",
       "PROGRAM p VAR big : INT := -32768; hi : INT := 150; t : BOOL := TRUE; k : INT := 2; "
       "ms : INT := 1999; neg : INT := -5; d1 : TIME := T#1s; d2 : TIME := T#40s;\n"
       "r1 : INT; r2 : INT; r3 : INT; r4 : INT; r5 : INT; r6 : INT; r7 : INT; r8 : INT; "
       "r9 : TIME; r10 : TIME; r11 : BOOL; r12 : INT; r13 : TIME; END_VAR\n"
       "r1 := ABS(big); r2 := MIN(hi, k, neg); r3 := MAX(hi, k); r4 := LIMIT(0, hi, 100);\n"
       "r5 := SEL(t, 1, 2); r6 := MUX(k, 10, 20, 30); r7 := TIME_TO_INT(d1);\n"
       "r8 := TIME_TO_INT(d2); r9 := INT_TO_TIME(ms); r10 := INT_TO_TIME(neg);\n"
       "r11 := INT_TO_BOOL(neg); r12 := BOOL_TO_INT(t) + MOVE(k); r13 := MAX(d1, d2);\n"
       "END_PROGRAM\n",
       1,
       {{"r1", -32768},
        {"r2", -5},
        {"r3", 150},
        {"r4", 100},
        {"r5", 2},
        {"r6", 30},
        {"r7", 1000},
        {"r8", 32767},
        {"r9", 199},
        {"r10", 0},
        {"r11", 1},
        {"r12", 3},
        {"r13", 4000}}},
      {"FunctionVariablesStartAnewAtEachCall",
       "FUNCTION F : INT VAR_INPUT x : INT; END_VAR VAR acc : INT := 1; END_VAR\n"
       "acc := acc + x; F := acc;\nEND_FUNCTION\n"
       "PROGRAM p VAR n : INT; END_VAR\nn := n + F(1) + F(x := 2);\nEND_PROGRAM\n",
       2,
       {{"n", 10}}},
      {"OutputArgumentsAfterTheCall",
       "PROGRAM p VAR c : CTU; up : BOOL; n : INT; q : BOOL; END_VAR\n"
       "up := NOT up; c(CU := up, PV := 2, Q => q, CV => n);\nEND_PROGRAM\n",
       3,
       {{"n", 2}, {"q", 1}, {"c.CV", 2}}},
      {"InputsKeepTheirValueBetweenCalls",
       "PROGRAM p VAR t : TON; go : BOOL := TRUE; END_VAR\n"
       "IF go THEN t(IN := TRUE, PT := T#20ms); ELSE t(); END_IF; go := FALSE;\nEND_PROGRAM\n",
       3,
       {{"t.Q", 1}, {"t.ET", 2}, {"t.PT", 2}, {"t.IN", 1}}},
  };
  // Some cases depend on the order of the cycles. Xosc reads 0, 1, 0, 1, 0 over five passes, so a
  // goes 0, 1, 2, 5, 10, and the inversion after the fifth pass leaves Xosc at 1. In
  // InstancesKeepTheirOwnState two.total reaches 30 in the third pass, which adds 100 to the 3
  // that one.total has by then. In FunctionVariablesStartAnewAtEachCall acc is 1 again at each
  // call, so a pass adds 2 + 3 and two passes give 10.
  return all;
}

// The parameter is an index into programCases() and the road to run that program on. Both roads
// are held to the same expected values, so a failure on one road alone points to that road rather
// than to the case.
class ProgramMeaning : public ::testing::TestWithParam<std::tuple<std::size_t, Road>> {};

TEST_P(ProgramMeaning, GivesTheValuesTheLanguageMeans) {
  const ProgramCase& c = programCases().at(std::get<0>(GetParam()));
  std::string errors;
  std::unique_ptr<RoadRun> run = startRun(std::get<1>(GetParam()), c.source, &errors);
  // A program that does not start ends the test here, before run is used, and shows the messages
  // together with the source.
  ASSERT_TRUE(run) << errors << c.source;
  for (int cycle = 0; cycle < c.cycles; ++cycle) {
    // A failed cycle also ends the test: values after an unfinished pass would say nothing about
    // the program's meaning.
    ASSERT_TRUE(run->runCycle()) << "cycle " << cycle << " hung";
  }
  // The values are read once, after the last cycle. EXPECT_EQ goes on after a mismatch, so one run
  // reports all the wrong variables of a program.
  for (const auto& [name, value] : c.expected) {
    EXPECT_EQ(run->value(name), value) << name << " after " << c.cycles << " cycles\n" << c.source;
  }
}

// Combine pairs each index with each road, and the range ends at the size of the list, so a case
// added to programCases() is run without a change here.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramMeaning,
                         ::testing::Combine(::testing::Range<std::size_t>(0, programCases().size()),
                                            ::testing::ValuesIn(roads())),
                         [](const ::testing::TestParamInfo<ProgramMeaning::ParamType>& info) {
                           // The road's name is needed at the end because the same program appears
                           // once per road and test names must differ. Both parts have to be made
                           // of characters that GoogleTest accepts in a name.
                           return programCases().at(std::get<0>(info.param)).name + "_" +
                                  std::string(roadName(std::get<1>(info.param)));
                         });

}  // namespace
}  // namespace zq::st
