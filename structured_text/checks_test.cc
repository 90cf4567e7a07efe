/*
 * Pins down what checking Structured Text reports and what it leaves in the tree, through the
 * public entry compileStructuredText rather than by calling checkTree. The first half is a table:
 * small sources, mostly built by program(), go through one parameterised test that looks for an
 * exact diagnostic string, so places and wording are part of the contract. The second half
 * compiles sources that must bring no diagnostic, or whose resolved tree is then walked by index.
 * Those indices follow declaration order, so adding or moving a variable in such a source changes
 * the expected numbers.
 */
#include "structured_text/checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "structured_text/checked.h"

namespace zq::st {
namespace {

// A PROGRAM with `declarations` at line 3 and `body` from line 5.
std::string program(const std::string& declarations, const std::string& body) {
  return "PROGRAM P\nVAR\n" + declarations + "\nEND_VAR\n" + body + "\nEND_PROGRAM\n";
}

// Gives the form line:column: severity: text, for example "5:4: error: type error: ...". The test
// of the tables tells errors from warnings by the ": error: " in this form, so a change here must
// be carried over to it and to every expected string.
std::string shown(const Diagnostic& diagnostic) {
  return std::to_string(diagnostic.line) + ":" + std::to_string(diagnostic.column) + ": " +
         severityName(diagnostic.severity) + ": " + diagnostic.text;
}

// Keeps the order of the compilation and drops the file of each diagnostic, so that a whole list
// can be compared with a vector of strings.
std::vector<std::string> diagnosticsOf(const Compilation& compilation) {
  std::vector<std::string> found;
  for (const FileDiagnostic& diagnostic : compilation.diagnostics) {
    found.push_back(shown(diagnostic.diagnostic));
  }
  return found;
}

// One row of the tables below. The source is a std::string because program() builds it at run
// time; the two pointers are given string literals, which outlive the tests.
struct CheckCase {
  const char* name;
  std::string source;
  // The severity in this text also decides whether the row is expected to compile.
  const char* diagnostic;  // one of the diagnostics, with its place
};

// Has no state of its own: it only carries the row, so that the Errors and the Warnings tables run
// through the same test body.
class Check : public ::testing::TestWithParam<CheckCase> {};

// Each case gives its diagnostic, and an error case no other error (a warning case none).
TEST_P(Check, GivesItsDiagnosticAtItsPlace) {
  const CheckCase& c = GetParam();
  const Compilation compilation = compileStructuredText("case.st", c.source);
  const std::vector<std::string> found = diagnosticsOf(compilation);
  // Searches instead of comparing the whole list, so a row may bring further warnings beside the
  // one it is about. On failure the full list is printed, which shows at once whether the place or
  // the wording differs.
  EXPECT_NE(std::find(found.begin(), found.end(), c.diagnostic), found.end())
      << ::testing::PrintToString(found);
  // The colons on both sides matter: they match the severity field that shown() writes, not the
  // word "error" inside a message. "3:10: warning: 'unused' is never used" gives false, and the
  // row must then compile without errors.
  const bool error = std::string(c.diagnostic).find(": error: ") != std::string::npos;
  // Exactly one error, so a mistake must not set off others: after the unknown name 'cuont', the
  // assignment it stands in may not also be reported as a type error.
  EXPECT_EQ(compilation.errors, error ? 1 : 0) << ::testing::PrintToString(found);
  // A program is handed out exactly when there is no error; warnings do not hold it back.
  EXPECT_EQ(compilation.program.has_value(), !error);
}

// The columns count from 1 and point at the offending part, not at the statement: in "x := b;" the
// b is at column 6, hence 5:6. Some rows sit just past a limit: %QX16.0 is bit 16 * 8 + 0 = 128,
// one more than 127. In NameTooLongForTheFile each part is short enough by itself, but 16 + 1 + 22
// + 1 + 25 = 65 characters with the dots exceed 58. In CaseLabelTwice the second label, 3, falls
// inside the range 1..5. The cycle of calls is placed at the call that closes it, the F in G's
// body.
INSTANTIATE_TEST_SUITE_P(
    Errors, Check,
    ::testing::Values(
        CheckCase{"IntWhereBoolStands", program("x : INT;", "IF x THEN x := 1; END_IF;"),
                  "5:4: error: type error: an INT where a BOOL stands (IF)"},
        CheckCase{"BoolAssignedToInt", program("x : INT; b : BOOL;", "x := b; b := x > 0;"),
                  "5:6: error: type error: a BOOL where an INT stands (the value of 'x')"},
        CheckCase{"AndOfInts", program("x : INT; b : BOOL;", "b := x AND b; x := 1;"),
                  "5:6: error: type error: an INT where a BOOL stands ('AND' takes BOOLs)"},
        CheckCase{"IntPlusTime", program("x : INT; t : TIME;", "x := x + t; t := T#1s;"),
                  "5:6: error: type error: '+' of an INT and a TIME: it takes two INTs or two "
                  "TIMEs (INT_TO_TIME and TIME_TO_INT convert)"},
        CheckCase{"UnknownNameWithSuggestion", program("count : INT;", "count := cuont + 1;"),
                  "5:10: error: unknown name 'cuont'; did you mean 'count'?"},
        CheckCase{"UnknownType", program("t : TONN;", "t(IN := TRUE);"),
                  "3:5: error: unknown type 'TONN'; did you mean 'TON'?: the types are BOOL, INT, "
                  "TIME and the function blocks"},
        CheckCase{"UnknownInput", program("t : TON;", "t(IN := TRUE, PTT := T#1s);"),
                  "5:15: error: 't' has no input 'PTT'; did you mean 'PT'?"},
        CheckCase{"UnknownOutput", program("t : TON; x : BOOL;", "t(IN := TRUE); x := t.QQ;"),
                  "5:21: error: 'TON' has no input or output 'QQ'; did you mean 'Q'?"},
        CheckCase{"InputOfWrongType", program("t : TON;", "t(IN := 1);"),
                  "5:9: error: type error: an INT where a BOOL stands ('IN' of 't')"},
        CheckCase{"PositionalArgumentsOfAnInstance", program("t : TON;", "t(TRUE, T#1s);"),
                  "5:3: error: a call of an instance names its inputs: 't'(IN := value, ...)"},
        CheckCase{"OutputWritten", program("t : TON;", "t(IN := TRUE); t.Q := TRUE;"),
                  "5:16: error: 't.Q' is an output of 'TON': the block writes it"},
        CheckCase{"InternalVariableRead",
                  "FUNCTION_BLOCK F VAR_OUTPUT y : INT; END_VAR VAR z : INT; END_VAR z := 1; "
                  "y := z; END_FUNCTION_BLOCK\n" +
                      program("f : F; x : INT;", "f(); x := f.z;"),
                  "6:11: error: 'z' is internal to 'F': only its inputs and outputs are reached "
                  "from outside"},
        CheckCase{"InstanceAsAValue", program("t : TON; b : BOOL;", "t(IN := b); b := t;"),
                  "5:18: error: 't' is an instance of TON, no value: read its outputs as "
                  "'t.OUTPUT'"},
        CheckCase{"LocationPastTheBits", program("x AT %QX16.0 : BOOL;", "x := TRUE;"),
                  "3:6: error: %QX16.0 is past the last bit, 127: the bits are 0 to 127 (%IX15.7 "
                  "is 127)"},
        CheckCase{"LocationPastTheCells", program("x AT %MW128 : INT;", "x := 1;"),
                  "3:6: error: %MW128 is past the last cell of int16s, 127: the cells are 0 to "
                  "127"},
        CheckCase{"TwoVariablesAtOneBit", program("x AT %IX3 : BOOL; y AT %QX3 : BOOL;", "y := x;"),
                  "3:24: error: 'y' at %QX3 is at bits[003] of 'x' (%IX3, line 3): two "
                  "variables at one location"},
        CheckCase{"ByteAndBitAtOneBit", program("x AT %IX0.3 : BOOL; y AT %QX3 : BOOL;", "y := x;"),
                  "3:26: error: 'y' at %QX3 is at bits[003] of 'x' (%IX0.3, line 3): two "
                  "variables at one location"},
        CheckCase{"BoolAtAWord", program("x AT %IW3 : BOOL; y : BOOL;", "y := x;"),
                  "3:13: error: 'x' at %IW3 is a cell of int16s: an INT, not BOOL"},
        CheckCase{"NotationWord", program("jump : INT;", "jump := 1;"),
                  "3:1: error: 'jump' is a word of the machine's notation, which names no "
                  "variable in a program file: rename it"},
        CheckCase{"NameTooLongForTheFile",
                  "FUNCTION_BLOCK Inner VAR_OUTPUT a_rather_long_output_name : INT; END_VAR "
                  "a_rather_long_output_name := 1; END_FUNCTION_BLOCK\n"
                  "FUNCTION_BLOCK Outer VAR an_inner_instance_name : Inner; END_VAR "
                  "an_inner_instance_name(); END_FUNCTION_BLOCK\n" +
                      program("line_of_machines : Outer;", "line_of_machines();"),
                  "5:1: error: the name "
                  "'line_of_machines.an_inner_instance_name.a_rather_long_output_name' is longer "
                  "than the 58 characters that a program file keeps of a name"},
        CheckCase{"DivisionByALiteralZero", program("x : INT;", "x := x / 0;"),
                  "5:10: error: division by 0: the divisor is always 0 (x / 0 and x MOD 0 give 0)"},
        CheckCase{"ModuloByAConstantZero",
                  "PROGRAM P VAR CONSTANT zero : INT := 2 - 2; END_VAR VAR x : INT; END_VAR\n"
                  "x := x MOD zero;\nEND_PROGRAM\n",
                  "2:12: error: MOD by 0: the divisor is always 0 (x / 0 and x MOD 0 give 0)"},
        CheckCase{"CycleOfCalls",
                  "FUNCTION F : INT VAR_INPUT n : INT; END_VAR F := G(n); END_FUNCTION\n"
                  "FUNCTION G : INT VAR_INPUT n : INT; END_VAR G := F(n); END_FUNCTION\n" +
                      program("x : INT;", "x := F(x);"),
                  "2:50: error: a cycle of calls: 'F' -> 'G' -> 'F' (a call is expanded at its "
                  "place: no recursion)"},
        CheckCase{"BlockHoldingItself",
                  "FUNCTION_BLOCK F VAR me : F; END_VAR me(); END_FUNCTION_BLOCK\n" +
                      program("f : F;", "f();"),
                  "1:27: error: a cycle of instances: 'F' -> 'F' (an instance holds its block's "
                  "variables: no block holds itself)"},
        CheckCase{"ForStepNotConstant",
                  program("i : INT; n : INT;",
                          "FOR i := 1 TO 5 BY n DO "
                          "n := i; END_FOR;"),
                  "5:20: error: FOR's BY is a constant: an integer or a CONSTANT"},
        CheckCase{"ForStepZero", program("i : INT;", "FOR i := 1 TO 5 BY 0 DO END_FOR;"),
                  "5:20: error: FOR's BY is 0: the loop would never end"},
        CheckCase{"InterfaceOfTheWrongType", program("A : BOOL;", "A := TRUE;"),
                  "3:5: error: 'A' is the interface's 'a', the cell that zqrun shows: an INT, "
                  "not a BOOL"},
        CheckCase{"XoscOfTheWrongType", program("XOSC : INT;", "XOSC := 1;"),
                  "3:8: error: 'XOSC' is the interface's 'Xosc', the bit that zqrun feeds: a "
                  "BOOL, not an INT"},
        CheckCase{"ConstantWritten",
                  "PROGRAM P VAR CONSTANT k : INT := 1; END_VAR\nk := 2;\nEND_PROGRAM\n",
                  "2:1: error: 'k' is a CONSTANT: it is not written"},
        CheckCase{"InitialValueNotConstant", program("x : INT; y : INT := x;", "y := x; x := y;"),
                  "3:21: error: an initial value is a constant: 'x' is no CONSTANT declared "
                  "before it"},
        CheckCase{"ExitOutsideALoop", program("x : INT;", "x := 1; EXIT;"),
                  "5:9: error: EXIT outside a loop: it leaves a FOR, WHILE or REPEAT"},
        CheckCase{"CaseLabelTwice",
                  program("x : INT;",
                          "CASE x OF 1..5: x := 0; 3: x := 1; "
                          "END_CASE;"),
                  "5:25: error: the value 3 has a label already, at line 5"},
        CheckCase{"CaseLabelNotConstant",
                  program("x : INT; y : INT;", "CASE x OF y: x := 0; END_CASE; y := x;"),
                  "5:11: error: a CASE label is a constant: an integer or a CONSTANT"},
        CheckCase{"BuiltinWithWrongArguments", program("x : INT;", "x := LIMIT(0, x);"),
                  "5:6: error: LIMIT takes three arguments (MN, IN, MX), not 2"},
        CheckCase{"BuiltinOfWrongType",
                  program("x : INT; t : TIME;", "x := TIME_TO_INT(x); t := T#1s;"),
                  "5:18: error: type error: an INT where a TIME stands (argument 1 of "
                  "TIME_TO_INT)"},
        CheckCase{"UnknownFunction", program("x : INT;", "x := ABSS(x);"),
                  "5:6: error: unknown function 'ABSS'; did you mean 'ABS'?"},
        CheckCase{"FunctionCalledAsAStatement",
                  "FUNCTION F : INT F := 1; END_FUNCTION\n" + program("x : INT;", "F(); x := 1;"),
                  "6:1: error: the value of the function 'F' is not used: assign it"},
        CheckCase{"StandardBlockDefinedAgain",
                  "FUNCTION_BLOCK TON END_FUNCTION_BLOCK\n" + program("x : INT;", "x := 1;"),
                  "1:16: error: 'TON' is a standard function block: give the FUNCTION_BLOCK "
                  "another name"},
        CheckCase{"VariableDeclaredTwice", program("x : INT; X : BOOL;", "x := 1;"),
                  "3:10: error: 'X' is declared twice: first at line 3"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Several rows come in pairs that differ in one point. A variable that is read but never written
// is told to become CONSTANT if it has an initial value, and is said to be always 0 if it has
// none. A FOR is judged by the sign of its step: 10 TO 1 never runs upwards, 1 TO 10 BY -1 never
// runs downwards. An instance called twice is reported at the second call, 6:1, while a single
// call inside a loop is reported at that call, 5:20. The last argument makes the row's name the
// test's name, so names must be unique in a table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Warnings, Check,
    ::testing::Values(
        CheckCase{"NeverUsed", program("x : INT; unused : BOOL;", "x := x + 1;"),
                  "3:10: warning: 'unused' is never used"},
        CheckCase{"ReadNeverWritten", program("x : INT; limit : INT := 100;", "x := limit;"),
                  "3:10: warning: 'limit' is read but never written: declare it CONSTANT"},
        CheckCase{"ReadNeverWrittenWithoutInitialValue", program("x : INT; y : INT;", "x := y;"),
                  "3:10: warning: 'y' is read but never written: it is always 0"},
        CheckCase{"WriteToAnInput", program("x AT %IX2 : BOOL;", "x := NOT x;"),
                  "5:1: warning: a write to 'x' at the input %IX2: the inputs overwrite it "
                  "between cycles"},
        CheckCase{"WriteToXosc", program("xOsc : BOOL; a : INT;", "xOsc := a > 0; a := 1;"),
                  "5:1: warning: a write to 'xOsc', which zqrun feeds: it is inverted after "
                  "every cycle"},
        CheckCase{"CodeAfterReturn", program("x : INT;", "x := 1;\nRETURN;\nx := 2;"),
                  "7:1: warning: code after RETURN is never run"},
        CheckCase{"CodeAfterExit",
                  program("x : INT;",
                          "WHILE x < 5 DO EXIT; x := x + 1; "
                          "END_WHILE;"),
                  "5:22: warning: code after EXIT is never run"},
        CheckCase{"ConstantCondition", program("x : INT;", "IF 1 < 2 THEN x := 1; END_IF;"),
                  "5:4: warning: the condition is always TRUE (IF)"},
        CheckCase{"ConstantConditionOfConstants",
                  "PROGRAM P VAR CONSTANT on : BOOL := FALSE; END_VAR VAR x : INT; END_VAR\n"
                  "WHILE on DO x := 1; END_WHILE;\nEND_PROGRAM\n",
                  "2:7: warning: the condition is always FALSE (WHILE)"},
        CheckCase{"WhileConditionUnchanged",
                  program("x : INT; y : INT;", "WHILE x < 10 DO y := y + 1; END_WHILE;"),
                  "5:7: warning: nothing in the WHILE loop changes its condition: once it runs, "
                  "it never ends"},
        CheckCase{
            "RepeatConditionUnchanged",
            program("x : INT; y : INT;", "REPEAT y := y + 1; UNTIL x > 3 END_REPEAT; x := 1;"),
            "5:26: warning: nothing in the REPEAT loop changes its condition: once it runs, "
            "it never ends"},
        CheckCase{"ForThatNeverRuns", program("i : INT;", "FOR i := 10 TO 1 DO END_FOR;"),
                  "5:1: warning: the FOR loop never runs: from 10 up to 1"},
        CheckCase{"ForDownThatNeverRuns",
                  program("i : INT;",
                          "FOR i := 1 TO 10 BY -1 DO "
                          "END_FOR;"),
                  "5:1: warning: the FOR loop never runs: from 1 down to 10"},
        CheckCase{"InstanceCalledTwice",
                  program("t : TON;", "t(IN := TRUE, PT := T#1s);\nt(IN := FALSE);"),
                  "6:1: warning: 't' is called more than once in a pass: each call advances it"},
        CheckCase{"InstanceCalledInALoop",
                  program("t : TON; i : INT;", "FOR i := 1 TO 3 DO t(IN := TRUE); END_FOR;"),
                  "5:20: warning: 't' is called more than once in a pass: each call advances it"},
        CheckCase{"PragmaSkipped", program("x : INT;", "{warning 'x'} x := x + 1;"),
                  "5:1: warning: pragma skipped: the compiler knows no pragmas"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Calls in exclusive branches are one call in a pass: no warning.
TEST(CheckWarnings, CallsInExclusiveBranchesAreNoDoubleCall) {
  // The closing b := t.Q is there for the checks as well: without it b would be read by the IF and
  // never written, which brings a warning of its own.
  const Compilation compilation = compileStructuredText(
      "case.st", program("t : TON; b : BOOL;",
                         "IF b THEN t(IN := TRUE); ELSE t(IN := FALSE); END_IF; b := t.Q;"));
  // Comparing with an empty list rules out every diagnostic, not just the double call, so the
  // source has to stay free of unrelated warnings.
  EXPECT_EQ(diagnosticsOf(compilation), std::vector<std::string>{});
}

// Names are the same in any case of their letters: the program uses its variable.
TEST(CheckNames, AreTheSameInAnyCase) {
  const Compilation compilation =
      compileStructuredText("case.st", program("Count : INT;", "COUNT := count + 1;"));
  EXPECT_EQ(diagnosticsOf(compilation), std::vector<std::string>{});
  // An ASSERT and not an EXPECT: the next line dereferences the optional, which is undefined when
  // it is empty.
  ASSERT_TRUE(compilation.program.has_value());
  // The PROGRAM is the last unit, and Count is its first variable, so the target written as COUNT
  // must resolve to index 0.
  EXPECT_EQ(compilation.program->tree.units.back().body[0].target[0].variable, 0);
}

// Keywords, types and names in lower case are those in upper case; a name keeps the spelling
// of its declaration, a use the spelling it is written with.
TEST(CheckNames, KeywordsAndTypesInAnyCase) {
  // Mixes the spellings on purpose: the block is declared as Blinker and used as blinker, its
  // input is declared as Run, read as run and passed as RUN, and the interface variables are
  // declared as A and xosc but used as a and Xosc.
  const Compilation compilation = compileStructuredText(
      "case.st",
      "function_block Blinker var_input Run : bool; end_var var_output Lamp : bool; end_var\n"
      "if run then lamp := not LAMP; else lamp := false; end_if;\nend_function_block\n"
      "program Main var b : blinker; A : int; xosc : Bool; end_var\n"
      "b(RUN := Xosc); if b.lamp then a := a + int#1; end_if;\nend_program\n");
  ASSERT_TRUE(compilation.program.has_value())
      << ::testing::PrintToString(diagnosticsOf(compilation));
  EXPECT_EQ(diagnosticsOf(compilation), std::vector<std::string>{});
  const CheckedProgram& checked = *compilation.program;
  const Unit& main = checked.tree.units.back();
  // The variable keeps the block's name as its declaration wrote it, in lower case, while the unit
  // found through the index block still has the spelling of the FUNCTION_BLOCK itself. Resolving a
  // name must not overwrite either of them.
  EXPECT_EQ(main.variables[0].blockName, "blinker");
  EXPECT_EQ(checked.tree.units.at(static_cast<std::size_t>(main.variables[0].block)).name,
            "Blinker");
  EXPECT_EQ(main.body[0].arguments[0].formal, "RUN");
  // The PROGRAM declares b, A and xosc in this order, which gives 0, 1 and 2. Both interface
  // variables are found although neither is spelt as the interface spells it, 'a' and 'Xosc'.
  EXPECT_EQ(checked.variableOfA, 1);
  EXPECT_EQ(checked.variableOfXosc, 2);
}

// A loop whose body writes what its condition reads, or that leaves by EXIT, gets no warning.
TEST(CheckWarnings, ALoopThatCanEndIsNoHang) {
  // Covers the ways out one by one: the first WHILE writes x, which its condition reads; the
  // second leaves x alone and can only end by the EXIT nested in its IF; the REPEAT writes x
  // before its UNTIL reads it. Taking the EXIT away would make the second loop the case of
  // WhileConditionUnchanged.
  const Compilation compilation = compileStructuredText(
      "case.st", program("x : INT; t : TON;",
                         "WHILE x < 10 DO x := x + 1; END_WHILE;\n"
                         "WHILE x > 0 DO IF t.Q THEN EXIT; END_IF; END_WHILE;\n"
                         "REPEAT x := x - 1; UNTIL x < 0 END_REPEAT;"));
  EXPECT_EQ(diagnosticsOf(compilation), std::vector<std::string>{});
}

// The checked tree: names resolved, expressions typed, the instance's block and the call's
// arguments bound, the labels and the step folded.
TEST(CheckedProgram, ResolvesTypesAndBindsEverything) {
  // The indices expected below count through both VAR sections of Main: top 0, timer 1, done 2, a
  // 3, XOSC 4, i 5. The call gives PT before IN and the constant top stands in a label and in a
  // step, so that binding by name and folding are both put to work.
  const Compilation compilation = compileStructuredText(
      "main.st",
      "FUNCTION Half : INT VAR_INPUT n : INT; END_VAR Half := n / 2; END_FUNCTION\n"
      "PROGRAM Main\n"
      "VAR CONSTANT top : INT := 4 * 2; END_VAR\n"
      "VAR timer : TON; done : BOOL; a : INT; XOSC : BOOL; i : INT; END_VAR\n"
      "timer(PT := INT_TO_TIME(a), IN := Xosc, Q => done);\n"
      "CASE Half(A) OF -1, 2..top: a := 0; END_CASE;\n"
      "FOR i := top TO 0 BY -top DO a := a + i; END_FOR;\n"
      "END_PROGRAM\n");
  ASSERT_TRUE(compilation.program.has_value())
      << ::testing::PrintToString(diagnosticsOf(compilation));
  const CheckedProgram& checked = *compilation.program;
  const Unit& main = checked.tree.units.at(static_cast<std::size_t>(checked.program));
  EXPECT_EQ(main.name, "Main");
  // The index of the PROGRAM is that of the last unit, so units.back() in the other tests reaches
  // the same unit.
  EXPECT_EQ(checked.program + 1, static_cast<int>(checked.tree.units.size()));
  EXPECT_EQ(checked.variableOfA, 3);
  EXPECT_EQ(checked.variableOfXosc, 4);
  const int ton = main.variables[1].block;
  // Stops the test here if the block was not resolved: a negative index cast to size_t would read
  // far outside the units on the next line.
  ASSERT_GE(ton, 0);
  const Unit& timer = checked.tree.units[static_cast<std::size_t>(ton)];
  EXPECT_EQ(timer.name, "TON");
  // TON is not defined in this source, so the unit must come from the standard blocks, which are
  // put in the same tree.
  EXPECT_TRUE(timer.standard);
  // The order puts each unit after those it uses: TON and Half before Main, Main last.
  EXPECT_EQ(checked.order.back(), checked.program);
  // Gives the place of a unit in the order. A unit that is missing gets the size of the order,
  // which is larger than any real place, so the comparison below fails for a TON that was left
  // out.
  const auto position = [&checked](int unit) {
    return std::find(checked.order.begin(), checked.order.end(), unit) - checked.order.begin();
  };
  EXPECT_LT(position(ton), position(checked.program));
  // A shorter order would mean that some unit of the tree was left out of it.
  ASSERT_EQ(checked.order.size(), checked.tree.units.size());

  const Statement& call = main.body[0];
  ASSERT_EQ(call.arguments.size(), 3U);
  // The parameter of an argument is an index into the variables of the called block, not of the
  // caller. The lookup uses at(), so an argument that was left unbound with a negative index
  // throws instead of reading stray memory.
  const auto parameterName = [&timer](const Argument& argument) {
    return timer.variables.at(static_cast<std::size_t>(argument.parameter)).name;
  };
  // The arguments stay in the order they are written, PT before IN; only their parameter says
  // which variable of TON each one belongs to.
  EXPECT_EQ(parameterName(call.arguments[0]), "PT");
  EXPECT_EQ(parameterName(call.arguments[1]), "IN");
  EXPECT_EQ(parameterName(call.arguments[2]), "Q");
  const Expression& conversion = call.arguments[0].value[0];
  EXPECT_EQ(conversion.builtin, Builtin::intToTime);
  // The type of a conversion is that of its result, so PT gets a TIME although the argument
  // inside, a at index 3, is an INT.
  EXPECT_EQ(conversion.type, Type::timeType);
  EXPECT_EQ(conversion.arguments[0].value[0].variable, 3);
  EXPECT_EQ(call.arguments[1].value[0].variable, 4);  // Xosc, declared XOSC
  // For the output Q => done the value holds the variable that receives it, done at index 2.
  EXPECT_EQ(call.arguments[2].value[0].variable, 2);

  const Statement& selection = main.body[1];
  const Expression& selector = selection.value[0];
  // A function of the source and a built-in one are told apart here: for Half the built-in is
  // none, and the index unit leads to its definition, whereas the conversion above names its
  // built-in.
  EXPECT_EQ(selector.builtin, Builtin::none);
  EXPECT_EQ(checked.tree.units.at(static_cast<std::size_t>(selector.unit)).name, "Half");
  // The index is 1 although n is the only variable that Half declares: in a FUNCTION the declared
  // variables do not start at 0.
  EXPECT_EQ(selector.arguments[0].parameter, 1);
  const std::vector<CaseLabel>& labels = selection.cases[0].labels;
  // A single label is stored as a range whose two ends are equal, so -1 becomes -1 to -1 and needs
  // no separate handling from 2..top.
  EXPECT_EQ(labels[0].lowValue, -1);
  EXPECT_EQ(labels[0].highValue, -1);
  EXPECT_EQ(labels[1].lowValue, 2);
  // The constant top folds to 4 * 2 = 8, so the range is 2 to 8.
  EXPECT_EQ(labels[1].highValue, 8);

  const Statement& loop = main.body[2];
  // The step keeps its sign after folding: -top is -8, which makes this a loop that counts down
  // from 8 to 0.
  EXPECT_EQ(loop.step, -8);
  EXPECT_EQ(loop.target[0].variable, 5);
}

// Reading an output takes two indices: one for the instance among the PROGRAM's variables and one
// for the output among the variables of its block.
TEST(CheckedProgram, ReadsOfAnInstanceResolveToTheBlocksOutput) {
  const Compilation compilation = compileStructuredText(
      "main.st", program("edge : R_TRIG; go AT %IX0 : BOOL; n AT %QW1 : INT;",
                         "edge(CLK := go); IF edge.q THEN n := n + 1; END_IF;"));
  ASSERT_TRUE(compilation.program.has_value());
  const CheckedProgram& checked = *compilation.program;
  const Unit& main = checked.tree.units.back();
  // The call of edge is body[0], so the IF is body[1], and its condition is the expression edge.q
  // alone.
  const Expression& read = main.body[1].branches[0].condition[0];
  EXPECT_EQ(read.kind, ExpressionKind::member);
  // This is edge itself, the first variable declared.
  EXPECT_EQ(read.variable, 0);
  // The type is that of the output Q, a BOOL, and not anything of the instance, which by itself
  // has no value.
  EXPECT_EQ(read.type, Type::boolType);
  const Unit& block = checked.tree.units.at(static_cast<std::size_t>(main.variables[0].block));
  // The use is written q, and the index leads to the variable that the block declares as Q.
  EXPECT_EQ(block.variables.at(static_cast<std::size_t>(read.memberVariable)).name, "Q");
}

}  // namespace
}  // namespace zq::st
