/*
 * Compiles small Structured Text programs, runs them in the interpreter and compares what their
 * variables hold afterwards with values worked out by hand. Two tables drive the parameterized
 * suites: one gives the declarations and body of a program, which a helper wraps into source, the
 * other gives whole files with functions and function blocks. Both suites go from source through
 * compileSource to fresh memories and a number of passes, and the first also assembles the listing
 * back and compares program files. The remaining tests do not run anything: they check which cells
 * the variables and hidden cells receive, and which errors and notes come back when a program is
 * too big for the machine.
 */
#include "structured_text_compiler/generator.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "execution/interpreter.h"
#include "image/writer.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "notation/assembler.h"
#include "structured_text_compiler/compiler.h"
#include "tests/program_runs.h"

// What the compiled programs do: small programs compiled and run by the interpreter, from
// cleared memories, with Xosc inverted after every pass as the runner feeds it.
namespace zq::stc {
namespace {

using testing::namedValue;

// Runs `program` for `cycles` passes as the runner does; false when a pass hung.
bool run(const Program& program, Memories& memories, int cycles) {
  // One interpreter and the caller's memories serve all the passes, so a variable left at 5 by one
  // pass is read as 5 by the next.
  Interpreter interpreter(program);
  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (!interpreter.runPass(memories)) {
      return false;
    }
    // Xosc is fed after a pass, not before it, so the first pass sees the cleared bit. Over 7
    // passes it is set in passes 2, 4 and 6, which is why XoscIsFed expects a = 3. Feeding it
    // first would shift every count that depends on it.
    testing::feedXosc(program, memories);
  }
  return true;
}

// A program's body, the variables it declares and what they hold after some passes.
struct Construct {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  const char* declarations;  // between VAR and END_VAR
  const char* body;
  // How many passes run before the values are checked. One is enough for plain arithmetic; state
  // kept between passes, initial values, timers and edges need more.
  int cycles;
  // Keyed by the name in the compiled program, with a dot for a variable inside an instance, as in
  // "t1.ET". A BOOL is 0 or 1 and a TIME is its count of 10 ms cycles, so 250 ms is written 25.
  // Variables left out of the map are not checked.
  std::map<std::string, int> expected;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Construct& construct) {
  return out << construct.name;
}

// The declarations and the body each start on a line of their own, so a case can leave out the
// surrounding keywords and line breaks.
std::string sourceOf(const Construct& construct) {
  return std::string("PROGRAM test\nVAR\n") + construct.declarations + "\nEND_VAR\n" +
         construct.body + "\nEND_PROGRAM\n";
}

class Constructs : public ::testing::TestWithParam<Construct> {};

// Each case is checked twice over: by the values its variables hold after the run, and by a round
// trip in which the listing, assembled again, must give the same program file. The second check
// catches a listing that no longer matches the program even when the program itself computes
// correctly.
TEST_P(Constructs, LeaveTheirVariablesAsTheLanguageSays) {
  const Construct& construct = GetParam();
  const std::string source = sourceOf(construct);
  const CompiledSource compiled = compileSource("test.st", source);
  // Stops the test here, since the lines below dereference the program. With no front end
  // diagnostics to show, the message points to the back end instead.
  ASSERT_TRUE(compiled.program.has_value())
      << source << "\n"
      << (compiled.front.diagnostics.empty() ? std::string("(the back end)")
                                             : compiled.front.diagnostics[0].diagnostic.text);
  // Fresh for each case, so nothing carries over from one program to the next and the first pass
  // finds its hidden bits clear.
  Memories memories;
  ASSERT_TRUE(run(*compiled.program, memories, construct.cycles)) << "a pass hung";
  // These are EXPECTs, so one run reports every variable that differs, and the round trip below is
  // still tried.
  for (const auto& [name, value] : construct.expected) {
    EXPECT_EQ(namedValue(*compiled.program, memories, name), value) << name << " in\n" << source;
  }
  // The listing assembles to the same program file.
  const std::string listing = listingOf(compiled, "test.st", source);
  // The callback accepts any arguments and drops them: a listing that does not assemble shows up
  // as an empty optional, and the listing itself is printed by the assertion below.
  const std::optional<Program> assembled = assemble(listing, 0, [](auto&&...) {});
  ASSERT_TRUE(assembled.has_value()) << listing;
  // The two programs are compared as the text the writer produces for them, so a difference that
  // would change the saved program fails the case.
  EXPECT_EQ(programFileText(*assembled), programFileText(*compiled.program)) << listing;
}

// The table is a static inside a function, built at the first call, so it is ready whenever the
// instantiation below asks for it, whatever the order in which globals are initialized.
const std::vector<Construct>& constructs() {
  // Some values worked through. MultiplicationWraps: 300 * 300 is 90000, which wraps to 24464,
  // then times -1 gives -24464. IfElsifElse: y is 10, then 20, then grows by 1 in passes 3 and 4
  // to 22. CaseWithListsRangesAndElse: x runs from -2 to 7 over 10 passes and the second branch
  // takes 1, 2, 3 and 7, so hits is 4. ForUpAndDown: j takes 10, 7, 4, 1, so t goes 10, 107, 1074,
  // 10741. AForLoopWithABoundInACell: i takes 32000 and 32500; 33000 would wrap, so i stays at
  // 32500.
  static const std::vector<Construct> cases = {
      // Arithmetic, wrapping as the machine does.
      {"AdditionWraps",
       "a : INT := 32767; b : INT;",
       "b := a + 1; a := a + 2;",
       1,
       {{"a", -32767}, {"b", -32768}}},
      {"SubtractionAndNegationWrap",
       "x : INT := -32768; y : INT; z : INT;",
       "y := x - 1; z := -x;",
       1,
       {{"y", 32767}, {"z", -32768}}},
      {"MultiplicationWraps", "x : INT := 300; y : INT;", "y := x * x * -1;", 1, {{"y", -24464}}},
      {"DivisionTruncatesTowardZero",
       "x : INT := -7; y : INT; z : INT; w : INT := 7; v : INT;",
       "y := x / 2; z := w / -2; v := x / w;",
       1,
       {{"y", -3}, {"z", -3}, {"v", -1}}},
      {"DivisionByZeroIsZero",
       "x : INT := 99; zero : INT; y : INT := 5; z : INT := 5;",
       "y := x / zero; z := x MOD zero; x := x / zero;",
       1,
       {{"x", 0}, {"y", 0}, {"z", 0}}},
      {"TheLeastDividedByMinusOneIsItself",
       "x : INT := -32768; m : INT := -1; y : INT; z : INT;",
       "y := x / m; z := x MOD m;",
       1,
       {{"y", -32768}, {"z", 0}}},
      {"ModuloHasTheSignOfTheDividend",
       "p : INT := 7; n : INT := -7; a1 : INT; a2 : INT; a3 : INT; a4 : INT; two : INT := 2;",
       "a1 := n MOD 2; a2 := p MOD -2; a3 := n MOD two; a4 := p MOD p;",
       1,
       {{"a1", -1}, {"a2", 1}, {"a3", -1}, {"a4", 0}}},
      {"AnAssignmentReadsTheOldValue",
       "x : INT := 3; y : INT := 10;",
       "x := y - x; y := (y + 1) * y;",
       1,
       {{"x", 7}, {"y", 110}}},
      {"ConstantsAreFolded",
       "x : INT; k : INT := 4;",
       "x := (2 + 3) * k - 16#10 MOD 7;",
       1,
       {{"x", 18}}},
      // Comparisons at the ends of the range, with literals and between cells.
      {"ComparisonsWithLiterals",
       "x : INT := 32767; y : INT := -32768; c1 : BOOL; c2 : BOOL; c3 : BOOL; c4 : BOOL; "
       "c5 : BOOL; c6 : BOOL;",
       "c1 := x >= 32767; c2 := x > 32766; c3 := y <= -32768; c4 := y < -32767; "
       "c5 := x < 32767; c6 := y > -32768;",
       1,
       {{"c1", 1}, {"c2", 1}, {"c3", 1}, {"c4", 1}, {"c5", 0}, {"c6", 0}}},
      {"ComparisonsBetweenCells",
       "x : INT := 5; y : INT := 7; c1 : BOOL; c2 : BOOL; c3 : BOOL; c4 : BOOL; c5 : BOOL; "
       "c6 : BOOL;",
       "c1 := x < y; c2 := x > y; c3 := x <= x; c4 := y >= x; c5 := x = y; c6 := x <> y;",
       1,
       {{"c1", 1}, {"c2", 0}, {"c3", 1}, {"c4", 1}, {"c5", 0}, {"c6", 1}}},
      {"ALiteralOnTheLeft",
       "x : INT := 5; c1 : BOOL; c2 : BOOL; c3 : BOOL;",
       "c1 := 3 < x; c2 := 5 >= x; c3 := 6 = x;",
       1,
       {{"c1", 1}, {"c2", 1}, {"c3", 0}}},
      // Boolean operators.
      {"BooleanOperators",
       "t : BOOL := TRUE; f : BOOL; c1 : BOOL; c2 : BOOL; c3 : BOOL; c4 : BOOL; c5 : BOOL; "
       "c6 : BOOL; c7 : BOOL;",
       "c1 := t AND f; c2 := t OR f; c3 := t XOR f; c4 := t XOR t; c5 := NOT f & t; "
       "c6 := t = f; c7 := f <> f;",
       1,
       {{"c1", 0}, {"c2", 1}, {"c3", 1}, {"c4", 0}, {"c5", 1}, {"c6", 0}, {"c7", 0}}},
      {"ABitAssignedFromItself",
       "b : BOOL; c : BOOL := TRUE;",
       "b := NOT b; c := c AND NOT b;",
       3,
       {{"b", 1}, {"c", 0}}},
      // Statements.
      {"IfElsifElse",
       "x : INT; y : INT;",
       "x := x + 1; IF x = 1 THEN y := 10; ELSIF x = 2 THEN y := 20; ELSE y := y + 1; END_IF;",
       4,
       {{"x", 4}, {"y", 22}}},
      // x <= y between cells is one instruction when it jumps if it holds: its IF puts the jump
      // past the statements first.
      {"AnIfWhoseConditionJumpsWhenItHolds",
       "x : INT := 5; y : INT := 7; n : INT; m : INT;",
       "IF x <= y THEN n := n + 1; END_IF; IF y <= x THEN m := m + 1; END_IF; "
       "IF x >= y THEN m := m + 10; ELSIF y <> x THEN n := n + 10; END_IF;",
       3,
       {{"n", 33}, {"m", 0}}},
      {"CaseWithListsRangesAndElse",
       "x : INT := -2; y : INT; hits : INT;",
       "CASE x OF -2, 0: y := 1; 1..3, 7: y := 2; ELSE y := 3; END_CASE; "
       "IF y = 2 THEN hits := hits + 1; END_IF; x := x + 1;",
       10,
       {{"x", 8}, {"y", 2}, {"hits", 4}}},
      {"ForUpAndDown",
       "i : INT; j : INT; s : INT; t : INT;",
       "FOR i := 1 TO 10 DO s := s + i; END_FOR; FOR j := 10 TO 1 BY -3 DO t := t * 10 + j; "
       "END_FOR;",
       1,
       {{"i", 11}, {"s", 55}, {"j", -2}, {"t", 10741}}},
      {"AForLoopThatNeverRuns",
       "i : INT; s : INT;",
       "FOR i := 5 TO 4 DO s := s + 1; END_FOR;",
       1,
       {{"i", 5}, {"s", 0}}},
      {"AForLoopToTheEndOfTheRange",
       "i : INT; n : INT; j : INT; m : INT;",
       "FOR i := 32760 TO 32767 DO n := n + 1; END_FOR; "
       "FOR j := -32766 TO -32768 BY -1 DO m := m + 1; END_FOR;",
       1,
       {{"i", 32767}, {"n", 8}, {"j", -32768}, {"m", 3}}},
      {"AForLoopWithABoundInACell",
       "i : INT; b : INT := 32767; n : INT; s : INT := 32000;",
       "FOR i := s TO b BY 500 DO n := n + 1; END_FOR;",
       1,
       {{"i", 32500}, {"n", 2}}},
      {"AForBoundIsReadOnce",
       "i : INT; b : INT := 3; n : INT;",
       "FOR i := 1 TO b DO b := 10; n := n + 1; END_FOR;",
       1,
       {{"n", 3}, {"b", 10}}},
      {"ExitLeavesTheInnerLoop",
       "i : INT; j : INT; n : INT;",
       "FOR i := 1 TO 3 DO FOR j := 1 TO 10 DO IF j > 2 THEN EXIT; END_IF; n := n + 1; END_FOR; "
       "END_FOR;",
       1,
       {{"i", 4}, {"j", 3}, {"n", 6}}},
      {"WhileAndRepeat",
       "x : INT; y : INT;",
       "WHILE x < 5 DO x := x + 2; END_WHILE; REPEAT y := y + 3; UNTIL y > 10 END_REPEAT;",
       1,
       {{"x", 6}, {"y", 12}}},
      {"ReturnEndsThePass",
       "x : INT; y : INT;",
       "x := x + 1; IF x > 2 THEN RETURN; END_IF; y := x;",
       5,
       {{"x", 5}, {"y", 2}}},
      // The standard functions.
      {"AbsMinMaxLimit",
       "x : INT := -5; l : INT := -32768; r1 : INT; r2 : INT; r3 : INT; r4 : INT; r5 : INT;",
       "r1 := ABS(x); r2 := ABS(l); r3 := MIN(x, 3); r4 := MAX(x, 3); r5 := LIMIT(0, x, 10); "
       "x := ABS(x);",
       1,
       {{"r1", 5}, {"r2", -32768}, {"r3", -5}, {"r4", 3}, {"r5", 0}, {"x", 5}}},
      {"SelMuxMove",
       "g : BOOL := TRUE; k : INT := 7; r1 : INT; r2 : INT; r3 : INT; b : BOOL;",
       "r1 := SEL(g, 1, 2); r2 := MUX(k, 10, 20, 30); r3 := MOVE(k); b := SEL(NOT g, FALSE, TRUE);",
       1,
       {{"r1", 2}, {"r2", 30}, {"r3", 7}, {"b", 0}}},
      // MUX with a constant selector gives a literal that the folder did not see as one.
      {"AFunctionOfAValueMadeConstant",
       "v : TIME; r1 : INT; r2 : INT; r3 : TIME; b : BOOL;",
       "r1 := TIME_TO_INT(MUX(1, v, T#120ms)); r2 := ABS(MUX(1, r1, -7)); "
       "r3 := INT_TO_TIME(MUX(1, r1, 250)); b := MUX(0, TRUE, b); "
       "r2 := BOOL_TO_INT(INT_TO_BOOL(r2));",
       1,
       {{"r1", 120}, {"r2", 1}, {"r3", 25}, {"b", 1}}},
      {"Conversions",
       "t : TIME := T#1s; long : TIME := T#327s670ms; n : INT := -40; m : INT := 1234; r1 : INT; "
       "r2 : INT; r3 : TIME; r4 : TIME; r5 : INT; b : BOOL;",
       "r1 := TIME_TO_INT(t); r2 := TIME_TO_INT(long); r3 := INT_TO_TIME(n); "
       "r4 := INT_TO_TIME(m); r5 := BOOL_TO_INT(INT_TO_BOOL(m)); b := INT_TO_BOOL(n + 40);",
       1,
       {{"r1", 1000}, {"r2", 32767}, {"r3", 0}, {"r4", 123}, {"r5", 1}, {"b", 0}}},
      // The interface and the first pass.
      {"InitialValuesOnlyInTheFirstPass",
       "x : INT := 100; lit : BOOL := TRUE;",
       "x := x + 1; lit := NOT lit;",
       3,
       {{"x", 103}, {"lit", 0}}},
      {"XoscIsFed", "Xosc : BOOL; a : INT;", "IF Xosc THEN a := a + 1; END_IF;", 7, {{"a", 3}}},
      // Function blocks and timers.
      {"ATimerCountsCycles",
       "t1 : TON; start : BOOL := TRUE; done : BOOL;",
       "t1(IN := start, PT := T#50ms); done := t1.Q;",
       6,
       {{"t1.ET", 5}, {"done", 1}}},
      {"AnEdgeOnce",
       "r : R_TRIG; n : INT; Xosc : BOOL;",
       "r(CLK := Xosc); IF r.Q THEN n := n + 1; "
       "END_IF;",
       9,
       {{"n", 4}}},
  };
  return cases;
}

// The lambda names each test after its case rather than its index, so a failing case can be found
// and run by name, and adding a case in the middle does not rename the others.
INSTANTIATE_TEST_SUITE_P(Generator, Constructs, ::testing::ValuesIn(constructs()),
                         [](const ::testing::TestParamInfo<Construct>& info) {
                           return std::string(info.param.name);
                         });

// Whole files: functions and function blocks of their own, expanded at each call.
struct UnitsCase {
  const char* name;
  // A complete source file: the units come first and the PROGRAM that calls them last.
  const char* source;
  int cycles;
  // Nested instances are reached by the full path from the program, as in "line.count.total".
  std::map<std::string, int> expected;
};

std::ostream& operator<<(std::ostream& out, const UnitsCase& units) { return out << units.name; }

class Units : public ::testing::TestWithParam<UnitsCase> {};

// Runs a case the same way as the suite above, but without the round trip through the listing.
TEST_P(Units, RunAsTheLanguageSays) {
  const UnitsCase& units = GetParam();
  const CompiledSource compiled = compileSource("units.st", units.source);
  ASSERT_TRUE(compiled.program.has_value())
      << (compiled.front.diagnostics.empty() ? std::string("(the back end)")
                                             : compiled.front.diagnostics[0].diagnostic.text);
  Memories memories;
  ASSERT_TRUE(run(*compiled.program, memories, units.cycles));
  for (const auto& [name, value] : units.expected) {
    EXPECT_EQ(namedValue(*compiled.program, memories, name), value) << name;
  }
}

const std::vector<UnitsCase>& unitsCases() {
  // The sums behind the values. In the first case twice(5) is 10 + 1 = 11, since calls restarts at
  // 0, then twice(11) + twice(1) is 23 + 3 = 26. In the second, between is inverted before it
  // returns, so the program's NOT counts n = 3, 4 and 5. In the third, count gains 2 twice per
  // pass: 4, then 8; passes 3 and 4 reach 10 and 12 at the first call and return early. The second
  // call gives no inc, so the 2 from the first stays. RETURN leaves just the block, so other still
  // runs in all 4 passes.
  static const std::vector<UnitsCase> cases = {
      {"AFunctionsVariablesStartAgainAtEveryCall",
       "FUNCTION twice : INT\nVAR_INPUT x : INT; END_VAR\nVAR calls : INT; END_VAR\n"
       "calls := calls + 1;\ntwice := x * 2 + calls;\nEND_FUNCTION\n"
       "PROGRAM p\nVAR r : INT; s : INT; END_VAR\n"
       "r := twice(5);\ns := twice(x := r) + twice(1);\nEND_PROGRAM\n",
       1,
       {{"r", 11}, {"s", 26}}},
      {"AFunctionOfBoolInACondition",
       "FUNCTION between : BOOL\nVAR_INPUT x : INT; low : INT; high : INT; END_VAR\n"
       "between := x >= low AND x <= high;\nIF x = 99 THEN RETURN; END_IF;\n"
       "between := NOT between;\nEND_FUNCTION\n"
       "PROGRAM p\nVAR n : INT; hits : INT; END_VAR\n"
       "n := n + 1;\nIF NOT between(n, 3, 5) THEN hits := hits + 1; END_IF;\nEND_PROGRAM\n",
       8,
       {{"n", 8}, {"hits", 3}}},
      {"BlocksKeepTheirStateAndNestInstances",
       "FUNCTION_BLOCK Counter\nVAR_INPUT inc : INT := 1; END_VAR\nVAR_OUTPUT total : INT; "
       "END_VAR\ntotal := total + inc;\nEND_FUNCTION_BLOCK\n"
       "FUNCTION_BLOCK Line\nVAR_OUTPUT done : BOOL; END_VAR\nVAR count : Counter; END_VAR\n"
       "count(inc := 2);\ndone := count.total >= 10;\nIF done THEN RETURN; END_IF;\ncount();\n"
       "END_FUNCTION_BLOCK\n"
       "PROGRAM p\nVAR line : Line; d : BOOL; other : Counter; END_VAR\n"
       "line(done => d);\nother();\nEND_PROGRAM\n",
       4,
       {{"line.count.total", 12},
        {"line.count.inc", 2},
        {"d", 1},
        {"other.total", 4},
        {"other.inc", 1}}},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Generator, Units, ::testing::ValuesIn(unitsCases()),
                         [](const ::testing::TestParamInfo<UnitsCase>& info) {
                           return std::string(info.param.name);
                         });

// Where the variables go: located ones at their cells, the interface placed first when the
// program declares neither, the rest in the order of their declarations with what the
// declarations say, the hidden cells at the top.
TEST(Placement, FollowsTheLocationsAndTheDeclarations) {
  // The locations fix two cells beforehand: %IX1.3 is bit 8 * 1 + 3 = 11 and %MW0 is int16 cell 0.
  // Everything else must go around them.
  const std::optional<Program> program = compiledProgram(
      "PROGRAM place\n"
      "VAR in AT %IX1.3 : BOOL; level AT %MW0 : INT; first : INT := 7; END_VAR\n"
      "VAR RETAIN total : INT; END_VAR\n"
      "VAR CONSTANT limit : INT := 300; END_VAR\n"
      "VAR t : TON; END_VAR\n"
      "t(IN := in, PT := T#1s); IF t.Q THEN total := total + limit; level := first; END_IF;\n"
      "END_PROGRAM\n");
  ASSERT_TRUE(program.has_value());
  // Cell 0 of the int16s belongs to level, so a gets the next free one, and first starts at 2.
  EXPECT_EQ(program->addressOfA, 1);
  // Bit 0 is free, so Xosc takes it and the timer's bits start at 1.
  EXPECT_EQ(program->addressOfXosc, 0);
  // The last braces hold the initial value, then whether the variable is RETAIN, then whether it
  // is CONSTANT. The variables of t stand where t is declared, and its bits and int16s are
  // numbered separately: t.IN is bit 1 while t.PT is int16 cell 5.
  const std::vector<CellName> expected = {
      {"in", Memory::bits, 11, {}},
      {"level", Memory::int16s, 0, {}},
      {"first", Memory::int16s, 2, {7, false, false}},
      {"total", Memory::int16s, 3, {0, true, false}},
      {"limit", Memory::int16s, 4, {300, false, true}},
      {"t.IN", Memory::bits, 1, {}},
      {"t.PT", Memory::int16s, 5, {}},
      {"t.Q", Memory::bits, 2, {}},
      {"t.ET", Memory::int16s, 6, {}},
      {"t.M", Memory::bits, 3, {}},
  };
  // Compares the order of the names as well as their cells, so a change in the order of allocation
  // fails here.
  EXPECT_EQ(program->names, expected);
  // The bit of the initial values at the top; 300 is the CONSTANT's cell, 100 (T#1s) a literal
  // of the instruction that sets t.PT: no constant needs a hidden cell.
  EXPECT_EQ(program->hidden, (std::vector<HiddenCell>{{Memory::bits, 127}}));
}

// The program is made to need all three kinds of hidden bit: x has an initial value to set, 7 is a
// constant to be held in a cell, and the nested AND under the XOR needs a temporary.
TEST(Placement, TheBitsOfTheFirstPassComeFirstAmongTheHiddenCells) {
  // A temporary bit (for the XOR) is hidden before the bits of the first pass are.
  const std::optional<Program> program = compiledProgram(
      "PROGRAM order\nVAR x : BOOL := TRUE; y : BOOL; z : BOOL; n : INT; END_VAR\n"
      "z := x XOR (y AND z); n := n + 7;\nEND_PROGRAM\n");
  ASSERT_TRUE(program.has_value());
  // The checks below index up to hidden[2], so a shorter list has to stop the test.
  ASSERT_GE(program->hidden.size(), 3U);
  // Entry 0 tests the constants' bit; the first pass's jump to the initial values the other.
  const Instruction& first = program->table[0];
  // The bit tested at entry 0 is read out of the instruction itself, so the test does not depend
  // on which cell number the compiler picked for it.
  EXPECT_EQ(first.op, OP_IF_BIT_SET);
  EXPECT_EQ(program->hidden[1], (HiddenCell{Memory::bits, first.name1}));
  EXPECT_EQ(program->hidden[0].memory, Memory::bits);
  // The two bits of the first pass must be different cells: sharing one would let setting the
  // first group mark the other as done too.
  EXPECT_NE(program->hidden[0].cell, first.name1);
  EXPECT_EQ(program->hidden[2].memory, Memory::bits);  // the temporary
}

TEST(Placement, AnInstanceRetainedKeepsAllItsVariables) {
  const std::optional<Program> program = compiledProgram(
      "PROGRAM keep\nVAR RETAIN c : CTU; END_VAR\nVAR x : BOOL; END_VAR\n"
      "c(CU := x, PV := 3); x := NOT x;\nEND_PROGRAM\n");
  ASSERT_TRUE(program.has_value());
  for (const CellName& name : program->names) {
    // Works in both directions: each variable inside c must be retained, and x, declared in a
    // plain VAR, must not be.
    EXPECT_EQ(name.declared.retain, name.name.starts_with("c.")) << name.name;
  }
}

// A program that does not fit is refused with what it needs and what costs most.
TEST(TooBig, NamesTheStatementsThatTakeTheMostEntries) {
  std::string source = "PROGRAM big\nVAR x : INT; y : INT; END_VAR\nx := x + 1;\n";
  std::string heavy = "IF x = 1 THEN y := 1;";
  // Adds 598 branches to the first, without a line break, so the whole IF stays one statement on
  // one line. Even at two entries a branch, a test and an assignment, 599 branches need 1198
  // entries, above the machine's 1024.
  for (int i = 2; i < 600; ++i) {
    heavy.append(" ELSIF x = ").append(std::to_string(i)).append(" THEN y := ");
    heavy.append(std::to_string(i)).append(";");
  }
  source += heavy + " END_IF;\ny := y * 2;\nEND_PROGRAM\n";
  const CompiledSource compiled = compileSource("big.st", source);
  ASSERT_FALSE(compiled.program.has_value());
  // An error and at least one note are needed before they are indexed below.
  ASSERT_GE(compiled.backEnd.size(), 2U);
  EXPECT_EQ(compiled.backEnd[0].severity, Severity::error);
  EXPECT_TRUE(
      compiled.backEnd[0].text.starts_with("the program does not fit the machine: it needs "))
      << compiled.backEnd[0].text;
  EXPECT_NE(compiled.backEnd[0].text.find("entries (the machine has 1024)"), std::string::npos);
  // The size is a matter of the whole program, so the error is placed at its first line, while the
  // notes point to single statements.
  EXPECT_EQ(compiled.backEnd[0].line, 1);
  // The IF takes nearly all of it.
  EXPECT_EQ(compiled.backEnd[1].severity, Severity::note);
  EXPECT_EQ(compiled.backEnd[1].line, 4);
  EXPECT_TRUE(compiled.backEnd[1].text.starts_with("this statement takes "))
      << compiled.backEnd[1].text;
}

TEST(TooBig, NamesTheInstancesThatTakeTheMostCells) {
  std::string source = "PROGRAM many\nVAR x : BOOL; END_VAR\nVAR\n";
  // Each TON takes two cells of int16s, PT and ET, so 70 of them need 140, more than the 128 there
  // are, before c is counted.
  for (int i = 0; i < 70; ++i) {
    source.append("t").append(std::to_string(i)).append(" : TON;\n");
  }
  // Declared and never called, they take their cells all the same.
  source += "END_VAR\nVAR c : CTUD; END_VAR\nc(CU := x);\nEND_PROGRAM\n";
  const CompiledSource compiled = compileSource("many.st", source);
  ASSERT_FALSE(compiled.program.has_value());
  ASSERT_GE(compiled.backEnd.size(), 2U);
  EXPECT_NE(compiled.backEnd[0].text.find("cells of int16s (the machine has 128)"),
            std::string::npos)
      << compiled.backEnd[0].text;
  EXPECT_EQ(compiled.backEnd[1].severity, Severity::note);
  // A single CTUD costs more than a single TON, so it comes first in the notes even though the
  // timers together take most of the cells.
  EXPECT_TRUE(compiled.backEnd[1].text.starts_with("the instance 'c' of CTUD takes "))
      << compiled.backEnd[1].text;
}

// Blocks whose instances or calls double at each level are refused soon, not made.
std::string doubling(bool instances) {
  // L0 is the bottom of the chain, a block with one statement and no instances inside.
  std::string source =
      "FUNCTION_BLOCK L0\nVAR_OUTPUT q : BOOL; END_VAR\nq := NOT q;\n"
      "END_FUNCTION_BLOCK\n";
  // Each level refers to the one below twice. With `instances` it holds two, x and y, and calls
  // each once: from L14 down that makes 1 + 2 + 4 + ... + 16384 = 32767 instances. Without it, a
  // level holds one instance and calls it twice: there are just 15 instances, but expanding top()
  // reaches L0 16384 times. The source stays short in both cases, so the size appears only on
  // expansion.
  for (int level = 1; level <= 14; ++level) {
    const std::string name = std::to_string(level);
    const std::string below = std::to_string(level - 1);
    source.append("FUNCTION_BLOCK L").append(name).append("\nVAR x : L").append(below);
    source.append(instances ? "; y : L" + below + ";" : ";").append(" END_VAR\nx();");
    source.append(instances ? " y();" : " x();").append("\nEND_FUNCTION_BLOCK\n");
  }
  return source + "PROGRAM p\nVAR top : L14; END_VAR\ntop();\nEND_PROGRAM\n";
}

TEST(TooBig, InstancesThatDoubleAtEachLevel) {
  const CompiledSource compiled = compileSource("double.st", doubling(true));
  ASSERT_FALSE(compiled.program.has_value());
  ASSERT_FALSE(compiled.backEnd.empty());
  // The limit on instances is a message of its own, not the one about entries and cells, and its
  // full text is compared.
  EXPECT_EQ(compiled.backEnd[0].text,
            "the program holds more than 10000 instances of function blocks");
}

TEST(TooBig, CallsThatDoubleAtEachLevel) {
  const CompiledSource compiled = compileSource("double.st", doubling(false));
  ASSERT_FALSE(compiled.program.has_value());
  ASSERT_GE(compiled.backEnd.size(), 2U);
  EXPECT_TRUE(compiled.backEnd[0].text.starts_with(
      "the program does not fit the machine: it needs more than 16"))
      << compiled.backEnd[0].text;
  EXPECT_EQ(compiled.backEnd[1].line, 63);  // top();
}

}  // namespace
}  // namespace zq::stc
