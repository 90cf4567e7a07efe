#include "structured_text/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::st {
namespace {

// Declared ahead because the two functions call each other: a call shows its arguments, and an
// argument shows its expression, which may be a call again.
std::string shown(const Expression& expression);

// Joins the arguments in source order. A formal one keeps its name and the sign that tells its
// direction, so `IN := TRUE, Q => done` becomes `IN := BOOL:1, Q => done`; a positional one is its
// value alone. Each argument must hold its one expression, since front() of an empty vector is
// undefined.
std::string shownArguments(const std::vector<Argument>& arguments) {
  std::string text;
  for (const Argument& argument : arguments) {
    // Text that is not empty means an argument was already written, so the separator goes between
    // arguments and not before the first.
    if (!text.empty()) {
      text += ", ";
    }
    if (!argument.formal.empty()) {
      text += argument.formal + (argument.output ? " => " : " := ");
    }
    text += shown(argument.value.front());
  }
  return text;
}

// An expression with every operation in parentheses: the tree that the parser made.
std::string shown(const Expression& expression) {
  // Indexed by the number of the BinaryOperator, so the order here must be that of the
  // enumerators: logicalAnd is 11 and finds "AND". An operator inserted in the enum without an
  // entry at the same position would show later ones under a wrong name or read past the array.
  static const char* const operators[] = {"*",  "/",  "MOD", "+",  "-",   "<",   ">",
                                          "<=", ">=", "=",   "<>", "AND", "XOR", "OR"};
  switch (expression.kind) {
    case ExpressionKind::literal:
      // The type goes in front so that equal numbers of different types stay apart: TRUE is BOOL:1
      // and 1 is INT:1. A TIME shows its count of 10 ms cycles, so T#1s gives TIME:100. The view
      // is turned into a string first because `+` joins strings.
      return std::string(typeName(expression.type)) + ":" + std::to_string(expression.value);
    case ExpressionKind::name:
      return expression.name;
    case ExpressionKind::member:
      return expression.name + "." + expression.member;
    case ExpressionKind::unary: {
      // A negation that is a node of its own gets parentheses, while a sign taken into the literal
      // does not: `-(1)` gives (-INT:1) but `-32768` gives INT:-32768. That difference lets the
      // cases check which of the two the parser built.
      std::string text = expression.unary == UnaryOperator::negate ? "(-" : "(NOT ";
      text += shown(expression.operands[0]);
      text += ")";
      return text;
    }
    case ExpressionKind::binary: {
      std::string text = "(";
      text += shown(expression.operands[0]);
      text += " ";
      text += operators[static_cast<int>(expression.binary)];
      text += " ";
      text += shown(expression.operands[1]);
      text += ")";
      return text;
    }
    case ExpressionKind::call:
      return expression.name + "(" + shownArguments(expression.arguments) + ")";
  }
  // Reached only by a kind outside the enumerators, since each case above returns.
  return "?";
}

// One expression and the tree it must give, in the notation of shown(). The name becomes part of
// the test's name.
struct PrecedenceCase {
  const char* name;
  const char* text;
  const char* tree;
};

class Precedence : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(Precedence, GivesTheTreeOfTheStandard) {
  const PrecedenceCase& c = GetParam();
  std::vector<Diagnostic> diagnostics;
  const std::optional<Expression> expression = parseExpressionText(c.text, diagnostics);
  // Diagnostics are reported before the tree is looked at, so a refused expression fails with the
  // parser's own message and column. An expression that parses but leaves a diagnostic fails as
  // well.
  for (const Diagnostic& diagnostic : diagnostics) {
    ADD_FAILURE() << diagnostic.column << ": " << diagnostic.text;
  }
  // Must stop the test here: the next line dereferences the optional, which is undefined when it
  // is empty.
  ASSERT_TRUE(expression.has_value());
  EXPECT_EQ(shown(*expression), c.tree);
}

// Most cases mix neighbouring levels of precedence or repeat one level, where a wrong grouping
// changes the tree. For `a - b - c` with 5, 2 and 1, grouping from the left gives 2 and from the
// right 4. The cases with a minus pin when it is a sign of a literal, an operation on one operand,
// or a subtraction: `2 * -3` holds INT:-3, while `x-1` subtracts INT:1 even without spaces.
INSTANTIATE_TEST_SUITE_P(
    Operators, Precedence,
    ::testing::Values(
        PrecedenceCase{"MultiplicationBeforeAddition", "a + b * c", "(a + (b * c))"},
        PrecedenceCase{"SubtractionFromTheLeft", "a - b - c", "((a - b) - c)"},
        PrecedenceCase{"MultiplicativeFromTheLeft", "a * b MOD c / d", "(((a * b) MOD c) / d)"},
        PrecedenceCase{"NegationBeforeMultiplication", "-a * b", "((-a) * b)"},
        PrecedenceCase{"NotBeforeAnd", "NOT a AND b", "((NOT a) AND b)"},
        PrecedenceCase{"NotBeforeAComparison", "NOT a = b", "((NOT a) = b)"},
        PrecedenceCase{"AndBeforeOr", "a OR b AND c", "(a OR (b AND c))"},
        PrecedenceCase{"XorBetweenAndAndOr", "a OR b XOR c AND d", "(a OR (b XOR (c AND d)))"},
        PrecedenceCase{"XorFromTheLeft", "a XOR b OR c", "((a XOR b) OR c)"},
        PrecedenceCase{"AmpersandIsAnd", "a & b OR c", "((a AND b) OR c)"},
        PrecedenceCase{"OrderingBeforeEquality", "a < b = c > d", "((a < b) = (c > d))"},
        PrecedenceCase{"EqualityBeforeAnd", "a = 1 AND b <> 2", "((a = INT:1) AND (b <> INT:2))"},
        PrecedenceCase{"AdditionBeforeComparison", "a + b <= c", "((a + b) <= c)"},
        PrecedenceCase{"Parentheses", "(a + b) * c", "((a + b) * c)"},
        PrecedenceCase{"TheLeastIntIsOneLiteral", "-32768", "INT:-32768"},
        PrecedenceCase{"SignedLiteralAfterAnOperator", "2 * -3", "(INT:2 * INT:-3)"},
        PrecedenceCase{"MinusBetweenOperandsSubtracts", "x-1", "(x - INT:1)"},
        PrecedenceCase{"NegatedParenthesis", "-(1)", "(-INT:1)"},
        PrecedenceCase{"NotOfNot", "NOT NOT a", "(NOT (NOT a))"},
        PrecedenceCase{"MembersAndCalls", "t1.Q AND MAX(a, b + 1) > 3",
                       "(t1.Q AND (MAX(a, (b + INT:1)) > INT:3))"},
        PrecedenceCase{"FormalArguments", "f(IN := T#1s, n := TRUE)",
                       "f(IN := TIME:100, n := BOOL:1)"}),
    [](const ::testing::TestParamInfo<PrecedenceCase>& info) {
      // GoogleTest puts this after the suite's name in place of an index. It must be unique within
      // the instantiation and hold just letters, digits and underscores, so a case's name cannot
      // have spaces.
      return std::string(info.param.name);
    });

// `body` as the statements of a PROGRAM whose declarations are `declarations`: they stand at
// line 3, the statements from line 5.
std::string program(const std::string& declarations, const std::string& body) {
  return "PROGRAM P\nVAR\n" + declarations + "\nEND_VAR\n" + body + "\nEND_PROGRAM\n";
}

// Parses a whole file and gives back its diagnostics, dropping the tree. With maxErrors 0 the
// count is not limited, which StopsAtTheErrorLimit checks. Names need no declaration here: sources
// that use an undeclared `t` or `x` are still expected to parse.
std::vector<Diagnostic> parseErrors(const std::string& source, int maxErrors = 0) {
  CompilationUnit tree;
  std::vector<Diagnostic> diagnostics;
  ParseOptions options;
  options.maxErrors = maxErrors;
  parseSource(source, options, tree, diagnostics);
  return diagnostics;
}

// Gives the form that the expected strings use, such as `5:6: error: expected an expression, not
// ';'`, so one comparison checks line, column, severity and wording together.
std::string shown(const Diagnostic& diagnostic) {
  return std::to_string(diagnostic.line) + ":" + std::to_string(diagnostic.column) + ": " +
         severityName(diagnostic.severity) + ": " + diagnostic.text;
}

// A file and its first diagnostic: a construct outside the subset, named as not supported, or
// another syntax error, which says what was expected.
struct RefusedCase {
  const char* name;
  const char* source;  // a whole file
  const char* first;   // its first diagnostic
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Compares the first diagnostic alone; what the parser reports after it does not matter to these
// cases. The check for an empty list has to come first because diagnostics[0] of an empty vector
// is undefined.
TEST_P(Refused, IsAnErrorThatSaysWhy) {
  const RefusedCase& c = GetParam();
  const std::vector<Diagnostic> diagnostics = parseErrors(c.source);
  ASSERT_FALSE(diagnostics.empty());
  EXPECT_EQ(shown(diagnostics[0]), c.first);
}

// Each source is a single line, so a column is the offset in the string plus 1. In the Array case
// `PROGRAM P ` fills columns 1 to 10, VAR starts at 11, x stands at 15 and ARRAY at 19. The place
// is that of the refused construct, not of the statement: for `x[1]` it is the bracket at 33, not
// the x at 32.
INSTANTIATE_TEST_SUITE_P(
    Constructs, Refused,
    ::testing::Values(
        RefusedCase{"Array", "PROGRAM P VAR x : ARRAY[1..3] OF INT; END_VAR END_PROGRAM",
                    "1:19: error: arrays are not supported"},
        RefusedCase{"ArrayElement", "PROGRAM P VAR x : INT; END_VAR x[1] := 2; END_PROGRAM",
                    "1:33: error: arrays are not supported"},
        RefusedCase{"Real", "PROGRAM P VAR x : REAL; END_VAR END_PROGRAM",
                    "1:19: error: REAL is not supported"},
        RefusedCase{"String", "PROGRAM P VAR x : STRING; END_VAR END_PROGRAM",
                    "1:19: error: STRING is not supported"},
        RefusedCase{"Pointer", "PROGRAM P VAR x : POINTER TO INT; END_VAR END_PROGRAM",
                    "1:19: error: pointers and references are not supported"},
        RefusedCase{"Dereference", "PROGRAM P VAR x : INT; END_VAR x^ := 1; END_PROGRAM",
                    "1:33: error: pointers are not supported"},
        RefusedCase{"OtherElementaryType", "PROGRAM P VAR x : DINT; END_VAR END_PROGRAM",
                    "1:19: error: the type DINT is not supported: the types are BOOL, INT and "
                    "TIME"},
        RefusedCase{"Struct", "PROGRAM P VAR x : STRUCT a : INT; END_STRUCT; END_VAR END_PROGRAM",
                    "1:19: error: STRUCT is not supported"},
        RefusedCase{"Enumeration", "PROGRAM P VAR x : (red, green); END_VAR END_PROGRAM",
                    "1:19: error: enumerations are not supported"},
        RefusedCase{"Subrange", "PROGRAM P VAR x : INT (0..9); END_VAR END_PROGRAM",
                    "1:23: error: subranges are not supported"},
        RefusedCase{"VarInOut", "FUNCTION_BLOCK F VAR_IN_OUT x : INT; END_VAR END_FUNCTION_BLOCK",
                    "1:18: error: VAR_IN_OUT is not supported"},
        RefusedCase{"VarTemp", "PROGRAM P VAR_TEMP x : INT; END_VAR END_PROGRAM",
                    "1:11: error: VAR_TEMP is not supported"},
        RefusedCase{"VarGlobal", "VAR_GLOBAL x : INT; END_VAR PROGRAM P END_PROGRAM",
                    "1:1: error: VAR_GLOBAL is not supported"},
        RefusedCase{"Method", "FUNCTION_BLOCK F METHOD m END_METHOD END_FUNCTION_BLOCK",
                    "1:18: error: methods are not supported"},
        RefusedCase{"MethodCall", "PROGRAM P t.m(); END_PROGRAM",
                    "1:11: error: methods are not supported"},
        RefusedCase{"Action", "PROGRAM P ACTION a: END_ACTION END_PROGRAM",
                    "1:11: error: ACTIONs are not supported"},
        RefusedCase{"Step", "PROGRAM P INITIAL_STEP s: END_STEP END_PROGRAM",
                    "1:11: error: SFC steps and transitions are not supported"},
        RefusedCase{"Transition",
                    "PROGRAM P TRANSITION FROM a TO b := TRUE; END_TRANSITION "
                    "END_PROGRAM",
                    "1:11: error: SFC steps and transitions are not supported"},
        RefusedCase{"Jump", "PROGRAM P JMP there; END_PROGRAM",
                    "1:11: error: JMP is not supported"},
        RefusedCase{"Label", "PROGRAM P there: ; END_PROGRAM",
                    "1:11: error: labels are not supported"},
        RefusedCase{"Continue", "PROGRAM P WHILE TRUE DO CONTINUE; END_WHILE END_PROGRAM",
                    "1:25: error: CONTINUE is not supported"},
        RefusedCase{"Power", "PROGRAM P x := 2 ** 3; END_PROGRAM",
                    "1:18: error: the power operator ** is not supported"},
        RefusedCase{"Type", "TYPE t : INT; END_TYPE PROGRAM P END_PROGRAM",
                    "1:1: error: TYPE declarations are not supported"},
        RefusedCase{"Extends", "FUNCTION_BLOCK F EXTENDS G END_FUNCTION_BLOCK",
                    "1:18: error: EXTENDS is not supported"},
        RefusedCase{"BitAccess", "PROGRAM P x := y.3; END_PROGRAM",
                    "1:18: error: access to a bit of a variable is not supported"},
        RefusedCase{"MemberOfMember", "PROGRAM P x := a.b.c; END_PROGRAM",
                    "1:19: error: a member of a member is not supported"},
        RefusedCase{"InstanceInitialValue",
                    "PROGRAM P VAR t : TON := (PT := T#1s); END_VAR END_PROGRAM",
                    "1:26: error: initial values of an instance's inputs are not supported"},
        RefusedCase{"NegatedOutput", "PROGRAM P t(NOT Q => x); END_PROGRAM",
                    "1:13: error: a negated output (NOT Q => x) is not supported"},
        RefusedCase{"LocationInAnExpression", "PROGRAM P x := %IX3; END_PROGRAM",
                    "1:16: error: a location in an expression is: declare a variable AT it, "
                    "which is not supported"},
        RefusedCase{"Persistent", "PROGRAM P VAR PERSISTENT x : INT; END_VAR END_PROGRAM",
                    "1:15: error: PERSISTENT is not supported: RETAIN variables are kept by "
                    "zqserve"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// These share the Refused test under another prefix, so a name needs to be unique only within its
// own table. NestedTooDeep has its first parenthesis at column 16 and the 101st at 116; the error
// stands at what follows that one, column 117, so adding parentheses at the end does not move it.
INSTANTIATE_TEST_SUITE_P(
    Errors, Refused,
    ::testing::Values(
        RefusedCase{"NoProgram", "FUNCTION_BLOCK F END_FUNCTION_BLOCK",
                    "1:36: error: the file holds no PROGRAM: PROGRAM name ... END_PROGRAM"},
        RefusedCase{"TwoPrograms", "PROGRAM P END_PROGRAM PROGRAM Q END_PROGRAM",
                    "1:23: error: a second PROGRAM: a file holds one"},
        RefusedCase{"DefinitionAfterTheProgram",
                    "PROGRAM P END_PROGRAM FUNCTION_BLOCK F END_FUNCTION_BLOCK",
                    "1:23: error: FUNCTION_BLOCK after the PROGRAM: the definitions come "
                    "first"},
        RefusedCase{"MissingSemicolon", "PROGRAM P x := 1 y := 2; END_PROGRAM",
                    "1:18: error: expected ';' after the assignment, not 'y'"},
        RefusedCase{"EqualsForAssignment", "PROGRAM P x = 1; END_PROGRAM",
                    "1:13: error: expected ':=' in an assignment, not '='"},
        RefusedCase{"MissingThen", "PROGRAM P IF x x := 1; END_IF END_PROGRAM",
                    "1:16: error: expected THEN after IF's condition, not 'x'"},
        RefusedCase{"WrongEnd", "PROGRAM P WHILE x DO y := 1; END_IF END_PROGRAM",
                    "1:30: error: expected END_WHILE (the end of the WHILE of line 1), not "
                    "'END_IF'"},
        RefusedCase{"StrayEnd", "PROGRAM P END_IF; x := 1; END_PROGRAM",
                    "1:11: error: 'END_IF' without the statement it belongs to"},
        RefusedCase{"KeywordAsName", "PROGRAM P VAR end_if : INT; END_VAR END_PROGRAM",
                    "1:15: error: 'end_if' is a keyword, no name of a variable"},
        RefusedCase{"IntPastItsRange", "PROGRAM P x := 32768; END_PROGRAM",
                    "1:16: error: '32768' is out of INT's range -32768..32767"},
        RefusedCase{"NegativePastItsRange", "PROGRAM P x := -32769; END_PROGRAM",
                    "1:16: error: '-32769' is out of INT's range -32768..32767"},
        RefusedCase{"UnclosedParenthesis", "PROGRAM P x := (1 + 2; END_PROGRAM",
                    "1:22: error: expected ')' to close the '(' of line 1 column 16, not "
                    "';'"},
        RefusedCase{"TwoNamesAtOneLocation",
                    "PROGRAM P VAR x, y AT %IX1 : BOOL; END_VAR END_PROGRAM",
                    "1:20: error: one variable at a location: AT follows a single name"},
        RefusedCase{"LocationInABlock",
                    "FUNCTION_BLOCK F VAR x AT %IX1 : BOOL; END_VAR END_FUNCTION_BLOCK",
                    "1:24: error: only the PROGRAM's variables are located: no AT in a "
                    "FUNCTION_BLOCK"},
        RefusedCase{"ConstantRetain", "PROGRAM P VAR CONSTANT RETAIN x : INT; END_VAR END_PROGRAM",
                    "1:11: error: a CONSTANT is not RETAIN: it has its value anew at every "
                    "start"},
        RefusedCase{"NestedTooDeep",
                    "PROGRAM P x := ((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                    "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                    "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                    "(((1; END_PROGRAM",
                    "1:117: error: nested too deep: at most 100 levels"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// After an error the parser goes on at the next statement: each error of the file is reported
// once, in the order of the places.
TEST(Parser, ReportsAnErrorOfEachStatement) {
  const std::string source = program("x : INT;",
                                     "x := ;\n"
                                     "IF x > THEN x := 1; END_IF;\n"
                                     "x := 1 +* 2;\n"
                                     "FOR x := 1 TO DO x := 2; END_FOR;\n"
                                     "x := 3;");
  std::vector<std::string> found;
  for (const Diagnostic& diagnostic : parseErrors(source)) {
    found.push_back(shown(diagnostic));
  }
  // Compares the whole list, so an extra, missing or reordered diagnostic fails too, and the
  // failure prints both lists.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "5:6: error: expected an expression, not ';'",
                       "6:8: error: expected an expression, not 'THEN'",
                       "7:9: error: expected an expression, not '*'",
                       "8:15: error: expected an expression, not 'DO'",
                   }));
}

// Statements and the expressions in them nest within one bound, which keeps the parse's stack
// small whatever the file.
TEST(Parser, BoundsTheNestingOfStatementsAndExpressionsTogether) {
  std::string body;
  for (int i = 0; i < 60; ++i) {
    body += "IF b THEN\n";
  }
  // 60 open IFs and 39 parentheses make 99 nested constructs, which the bound of 100 admits.
  // Neither kind comes near the bound alone, so the second half of the test fails unless both are
  // counted together.
  body += "x := " + std::string(39, '(') + "1" + std::string(39, ')') + ";\n";
  for (int i = 0; i < 60; ++i) {
    body += "END_IF;\n";
  }
  EXPECT_EQ(parseErrors(program("x : INT; b : BOOL;", body)).size(), 0U);
  // Goes right after `x := `, making 41 parentheses. The closing pair goes before the first `;`
  // that is followed by END_IF, which is the assignment's own, as the IF lines above have no
  // semicolon.
  body.insert(body.find("x := ") + 5, "((");
  body.insert(body.find(";\nEND_IF"), "))");
  const std::vector<Diagnostic> deeper = parseErrors(program("x : INT; b : BOOL;", body));
  ASSERT_EQ(deeper.size(), 1U);
  EXPECT_EQ(shown(deeper[0]), "65:47: error: nested too deep: at most 100 levels");
}

// An expression holds at most 1000 operators, so that the depth of its tree is bounded too
// (`a + a + ...` nests to the left); the count starts anew with each statement.
TEST(Parser, BoundsTheOperatorsOfAnExpression) {
  // Grows to exactly 1000 operators: six characters and then 1000 times `+x`, 2006 characters in
  // all.
  std::string sum = "x := x";
  for (int i = 0; i < 1000; ++i) {
    sum += "+x";
  }
  const std::string statement = sum + ";\n";
  // The full statement stands twice and a call with one more operator follows, so a count carried
  // over from an earlier statement would pass 1000 and give an error.
  EXPECT_EQ(parseErrors(program("x : INT;", statement + statement + "t(IN := x + x);")).size(), 0U);
  const std::vector<Diagnostic> longer =
      parseErrors(program("x : INT;", sum + "+x+x;\nx := 1;\nx := ;"));
  ASSERT_EQ(longer.size(), 2U);
  EXPECT_EQ(shown(longer[0]), "5:2007: error: the expression is too long: at most 1000 operators");
  EXPECT_EQ(shown(longer[1]), "7:6: error: expected an expression, not ';'");
}

// The same four faulty statements are parsed twice: a limit of 2 ends the list at two diagnostics,
// and 0 lets all four through.
TEST(Parser, StopsAtTheErrorLimit) {
  const std::string source = program("x : INT;", "x := ;\nx := ;\nx := ;\nx := ;");
  EXPECT_EQ(parseErrors(source, 2).size(), 2U);
  EXPECT_EQ(parseErrors(source, 0).size(), 4U);
}

// Checks one file that uses many constructs at once. Sizes are asserted before elements are
// indexed, so a short vector ends the test instead of being read out of bounds; where a size is
// not asserted, at() throws and the test fails.
TEST(Parser, BuildsTheTreeOfAProgram) {
  CompilationUnit tree;
  std::vector<Diagnostic> diagnostics;
  parseSource(
      "FUNCTION Twice : INT VAR_INPUT n : INT; END_VAR Twice := n * 2; END_FUNCTION\n"
      "PROGRAM Main\n"
      "VAR RETAIN total AT %MW3 : INT := 5; END_VAR\n"
      "VAR CONSTANT limit : INT := 100; END_VAR\n"
      "CASE total OF 1, 3, 5..9: total := 0; ELSE ; END_CASE;\n"
      "FOR total := 1 TO limit BY 2 DO EXIT; END_FOR;\n"
      "t(IN := TRUE, Q => done);\n"
      "REPEAT RETURN; UNTIL TRUE END_REPEAT;\n"
      "END_PROGRAM\n",
      {}, tree, diagnostics);
  // The message is evaluated only when the assertion fails, that is when there is a first
  // diagnostic to show; on success diagnostics[0] is not touched.
  ASSERT_TRUE(diagnostics.empty()) << shown(diagnostics[0]);
  ASSERT_EQ(tree.units.size(), 2U);
  const Unit& function = tree.units[0];
  EXPECT_EQ(function.kind, UnitKind::function);
  // One declared input gives two variables, because the function's result comes first under the
  // function's own name. An index into the variables therefore counts the result as 0 and n as 1.
  ASSERT_EQ(function.variables.size(), 2U);
  EXPECT_EQ(function.variables[0].section, Section::result);
  EXPECT_EQ(function.variables[0].name, "Twice");
  EXPECT_EQ(function.variables[1].section, Section::input);
  const Unit& main = tree.units[1];
  EXPECT_EQ(main.name, "Main");
  ASSERT_EQ(main.variables.size(), 2U);
  const Variable& total = main.variables[0];
  EXPECT_TRUE(total.retain);
  EXPECT_TRUE(total.located);
  EXPECT_EQ(total.location.area, Area::memory);
  EXPECT_TRUE(total.location.word);
  // `%MW3` names a word, so the cell is the written address itself.
  EXPECT_EQ(total.location.cell, 3);
  EXPECT_EQ(shown(total.initial.at(0)), "INT:5");
  EXPECT_TRUE(main.variables[1].constant);
  // CASE, FOR, the call and REPEAT. The EXIT and the RETURN belong to the loops' bodies, and the
  // `;` that closes each statement does not count as an empty statement.
  ASSERT_EQ(main.body.size(), 4U);
  const Statement& selection = main.body[0];
  EXPECT_EQ(selection.kind, StatementKind::caseStatement);
  ASSERT_EQ(selection.cases.size(), 1U);
  // `1, 3, 5..9` are three labels, not seven: the range stays one label with its two ends.
  ASSERT_EQ(selection.cases[0].labels.size(), 3U);
  EXPECT_TRUE(selection.cases[0].labels[2].range);
  EXPECT_EQ(shown(selection.cases[0].labels[2].high.at(0)), "INT:9");
  EXPECT_TRUE(selection.hasElse);
  // A lone `;` after ELSE is kept as a statement of kind empty, so the branch holds one statement
  // and not none.
  ASSERT_EQ(selection.elseBody.size(), 1U);
  EXPECT_EQ(selection.elseBody[0].kind, StatementKind::empty);
  const Statement& loop = main.body[1];
  EXPECT_EQ(loop.kind, StatementKind::forLoop);
  EXPECT_EQ(shown(loop.by.at(0)), "INT:2");
  EXPECT_EQ(loop.body.at(0).kind, StatementKind::exitStatement);
  const Statement& call = main.body[2];
  EXPECT_EQ(call.kind, StatementKind::blockCall);
  EXPECT_EQ(shownArguments(call.arguments), "IN := BOOL:1, Q => done");
  EXPECT_EQ(call.place.line, 7);
  EXPECT_EQ(main.body[3].kind, StatementKind::repeatLoop);
  EXPECT_EQ(main.body[3].place.line, 8);
}

}  // namespace
}  // namespace zq::st
