// The syntax tree of a Structured Text file: the compilation unit, its declarations, statements
// and expressions, as plain values. The parser fills the syntax; the checks fill the fields
// marked "checks:" (what each name refers to, the type of each expression, the values of the
// constants that must be known), so that the checked tree is all that the code generator and
// the evaluator read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zq::st {

// Where a node begins in its file: line and column from 1, as diagnostics/ places them (the
// column counts bytes).
struct Place {
  int line = 1;
  int column = 1;
};

// The types of values: a BOOL is 0 or 1; an INT is a 16-bit two's complement integer; a TIME is
// a count of 10 ms cycles, 0 to 32767 (T#327s670ms). `block` is the type of an instance of a
// function block, which is no value of an expression.
enum class Type { boolType, intType, timeType, block };

// The standard functions, which the checks type and the back ends build in.
enum class Builtin {
  none,  // not a standard function (a FUNCTION of the file, or no call)
  abs,
  min,
  max,
  limit,
  sel,
  mux,
  move,
  boolToInt,
  intToBool,
  timeToInt,
  intToTime,
};

// What an expression is.
enum class ExpressionKind {
  literal,  // `value` of `type`
  name,     // a variable of the enclosing unit: `name`
  member,   // an input or output of an instance: `name`.`member` (`t1.Q`)
  unary,    // `unary` of operands[0]
  binary,   // operands[0] `binary` operands[1]
  call,     // the function `name` of its `arguments`
};

// The unary operators.
enum class UnaryOperator { negate, logicalNot };

// The binary operators, from the one that binds most to the one that binds least by groups:
// * / MOD, then + -, then the comparisons < > <= >=, then = <>, then AND (&), XOR, OR.
enum class BinaryOperator {
  multiply,
  divide,
  modulo,
  add,
  subtract,
  less,
  greater,
  lessOrEqual,
  greaterOrEqual,
  equal,
  notEqual,
  logicalAnd,
  logicalXor,
  logicalOr,
};

struct Expression;

// One argument of a call. A formal argument names its parameter: `IN := x` gives an input,
// `Q => y` takes an output after the call into `value` (a variable). A positional argument
// (a function's) has an empty `formal`.
struct Argument {
  Place place;
  std::string formal;   // the parameter as written, "" for a positional argument
  bool output = false;  // `=>`: the parameter is an output, `value` the variable it goes to
  std::vector<Expression> value;  // exactly one expression (a vector: Expression is incomplete)
  // checks: the parameter's index among the variables of the called unit (-1 for a standard
  // function, whose positional arguments are its parameters in order).
  int parameter = -1;
};

// An expression.
struct Expression {
  ExpressionKind kind = ExpressionKind::literal;
  Place place;
  // literal: the value (BOOL 0 or 1, INT -32768..32767, TIME in cycles 0..32767).
  int value = 0;
  // name: the variable as written; member: the instance as written; call: the function.
  std::string name;
  // member: the input or output as written.
  std::string member;
  UnaryOperator unary = UnaryOperator::negate;
  BinaryOperator binary = BinaryOperator::add;
  std::vector<Expression> operands;  // unary: one; binary: two
  std::vector<Argument> arguments;   // call
  // checks: the type of the value (a literal's type is set by the parser).
  Type type = Type::intType;
  // checks: name, member: the variable's index in the enclosing unit (member: the instance).
  int variable = -1;
  // checks: member: the input's or output's index among the variables of the instance's block.
  int memberVariable = -1;
  // checks: call: the FUNCTION's index in the units (-1 for a standard function).
  int unit = -1;
  // checks: call: the standard function, Builtin::none for a FUNCTION of the file.
  Builtin builtin = Builtin::none;
};

// What a statement is.
enum class StatementKind {
  assignment,  // target := value
  ifStatement,
  caseStatement,
  forLoop,
  whileLoop,
  repeatLoop,
  exitStatement,
  returnStatement,
  blockCall,  // instance(arguments);
  empty,      // a lone `;`
};

struct Statement;

// A condition and the statements it guards: IF's and each ELSIF's.
struct Branch {
  Place place;
  std::vector<Expression> condition;  // exactly one
  std::vector<Statement> body;
};

// One label of a CASE branch: a value (`3`) or a range (`5..9`), each end a constant
// expression (an integer literal, maybe negative, or a CONSTANT).
struct CaseLabel {
  Place place;
  bool range = false;
  std::vector<Expression> low;   // exactly one
  std::vector<Expression> high;  // one for a range, else none
  // checks: the values of the ends (high == low for a single value).
  int lowValue = 0;
  int highValue = 0;
};

// The labels of one CASE branch and its statements.
struct CaseBranch {
  Place place;
  std::vector<CaseLabel> labels;
  std::vector<Statement> body;
};

// A statement. Which fields mean something depends on `kind`.
struct Statement {
  StatementKind kind = StatementKind::empty;
  Place place;
  // assignment: the variable written (a name, or a member: `t1.PT := x;`); forLoop: the counter
  // (a name); blockCall: the instance (a name).
  std::vector<Expression> target;  // one for these kinds, else none
  // assignment: the value; caseStatement: the selector; forLoop: the initial value;
  // whileLoop, repeatLoop: the condition (REPEAT's: UNTIL's).
  std::vector<Expression> value;  // one for these kinds, else none
  // forLoop: the bound (TO) and the step (BY; none when the loop has no BY: the step is 1).
  std::vector<Expression> to;
  std::vector<Expression> by;
  // checks: forLoop: the step's value (1 without BY).
  int step = 1;
  // ifStatement: IF and each ELSIF in order.
  std::vector<Branch> branches;
  // caseStatement: the branches with labels.
  std::vector<CaseBranch> cases;
  // ifStatement, caseStatement: whether there is an ELSE, and its statements.
  bool hasElse = false;
  std::vector<Statement> elseBody;
  // forLoop, whileLoop, repeatLoop: the statements of the loop.
  std::vector<Statement> body;
  // blockCall: the formal arguments.
  std::vector<Argument> arguments;
};

// The section a variable is declared in. A FUNCTION's result is a variable of its own, named as
// the function, first among its variables: the body assigns it.
enum class Section { var, input, output, result };

// The areas of located variables: %I inputs, %Q outputs, %M memory.
enum class Area { input, output, memory };

// `AT %IX3`, `%QW7`, `%MX2.5`: a BOOL at bits[cell] (X) or an INT at int16s[cell] (W).
// `%IXb.i` is bit 8b+i.
struct Location {
  Place place;
  Area area = Area::input;
  bool word = false;   // W: a cell of int16s; X (or no size letter): a bit
  int address = 0;     // the number as written (b of b.i)
  int bitOfByte = -1;  // i of b.i, -1 without a dot
  int cell = 0;        // the cell it names: address, or 8 * address + bitOfByte
};

// One declared variable.
struct Variable {
  Place place;       // of its name
  std::string name;  // as declared
  Section section = Section::var;
  bool constant = false;  // VAR CONSTANT
  bool retain = false;    // VAR RETAIN (or VAR_INPUT RETAIN, VAR_OUTPUT RETAIN)
  Type type = Type::intType;
  Place typePlace;
  std::string blockName;  // type block: the function block as written
  // checks: type block: the function block's index in the units.
  int block = -1;
  bool located = false;
  Location location;
  std::vector<Expression> initial;  // the initial value when given (one), else none
};

// The kinds of program organisation units.
enum class UnitKind { program, functionBlock, function };

// A PROGRAM, FUNCTION_BLOCK or FUNCTION: its declarations and its statements.
struct Unit {
  UnitKind kind = UnitKind::program;
  Place place;       // of its name
  std::string name;  // as declared
  // function: the type of its result (also the type of variables[0], its result).
  Type resultType = Type::intType;
  std::vector<Variable> variables;
  std::vector<Statement> body;
  // Whether it comes from the standard function blocks' source, not the user's file.
  bool standard = false;
};

// What a file holds: FUNCTION_BLOCK and FUNCTION definitions, then one PROGRAM. The front end
// puts the units of the standard function blocks' source first, then the file's.
struct CompilationUnit {
  std::vector<Unit> units;
};

// "BOOL", "INT" or "TIME" ("function block" for Type::block), as messages name a type.
std::string_view typeName(Type type);

// The standard function's name in upper case ("ABS", "BOOL_TO_INT"); "" for Builtin::none.
std::string_view builtinName(Builtin builtin);

}  // namespace zq::st
