/*
 * Writes the text of a random, typed Structured Text program from a seed. A Writer takes its
 * choices from one generator and writes up to two functions, then up to two function blocks, then
 * the program, so a unit refers only to units finished before it. For each unit it fills a scope
 * with the usable names, writes the statements into a text of their own and then puts the
 * declarations in front, since the loop counters are known only by then. Expressions are built by
 * kind to a limited depth, and a budget holds down the number of statements.
 */
#include "tests/structured_text/random_programs.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zq::st {
namespace {

// splitmix64: the same numbers from a seed everywhere, unlike the standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state moves on by a fixed step and the result is a mix of it; the state itself is not
  // mixed. The unsigned arithmetic wraps modulo 2 to the 64th, which the language defines, so no
  // step can overflow.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // 0 to n - 1.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // low to high, both included.
  int between(int low, int high) { return low + below(high - low + 1); }
  // true once in n.
  bool oneIn(int n) { return below(n) == 0; }
  // The list must not be empty: below(0) would take a remainder by zero before at() could check
  // the index. Callers with a list that can be empty test it first. The result refers into the
  // list and lives as long as the list does.
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items.at(static_cast<std::size_t>(below(static_cast<int>(items.size()))));
  }

 private:
  std::uint64_t state_;
};

// The types that an expression can have. Expressions are asked for by kind, which is what keeps
// operands, arguments and assignments of matching types.
enum class Kind { boolean, integer, time };

// A value's name and type: a variable, an input or an output.
struct Typed {
  std::string name;
  Kind kind = Kind::integer;
};

// A function block that the program can have instances of: its inputs and outputs.
struct Block {
  std::string name;
  std::vector<Typed> inputs;
  std::vector<Typed> outputs;
};

// A FUNCTION of the program: its result and its inputs.
struct Function {
  std::string name;
  Kind result = Kind::integer;
  std::vector<Typed> inputs;
};

// A variable of the unit being written.
struct Variable {
  std::string name;
  Kind kind = Kind::integer;
  bool writable = true;  // no CONSTANT, no loop's counter or bound, no function's input
  // Kept apart from writable because the two differ for divisors: an input or a loop's counter
  // cannot be assigned but may divide, while divisor() passes over a constant, whose value could
  // be folded to 0.
  bool constant = false;
};

struct Instance {
  std::string name;
  // Points into the Writer's standard_ or blocks_. A block is added to blocks_ only after its own
  // unit is written, and the next unit starts with a new scope, so no pointer is used after the
  // vector has moved its elements.
  const Block* block = nullptr;
};

// The scope of the unit being written.
struct Scope {
  // Set for a FUNCTION, whose scope gets no instances; statement() then writes no block calls.
  bool function = false;
  // What expressions may read and, where writable, statements may assign. A loop's counter is in
  // this list only while the loop's statements are being written.
  std::vector<Variable> variables;
  std::vector<Instance> instances;
  std::vector<std::string> counters;  // the counter of the FOR loops at each depth
  std::vector<std::string> bounds;    // the round counter of the WHILE and REPEAT loops
  // Empty in a function block and in the program. assignment() uses that to tell whether there is
  // a result to set.
  std::string result;                 // a FUNCTION's result
  Kind resultKind = Kind::integer;
};

// The names and kinds must agree with the language's standard blocks, because they go straight
// into the text as formal arguments and as members such as fb1.Q. An input listed with a wrong
// kind would be given an argument of the wrong type.
std::vector<Block> standardBlocks() {
  const Kind b = Kind::boolean;
  const Kind i = Kind::integer;
  const Kind t = Kind::time;
  return {
      {"R_TRIG", {{"CLK", b}}, {{"Q", b}}},
      {"F_TRIG", {{"CLK", b}}, {{"Q", b}}},
      {"SR", {{"S1", b}, {"R", b}}, {{"Q1", b}}},
      {"RS", {{"S", b}, {"R1", b}}, {{"Q1", b}}},
      {"TON", {{"IN", b}, {"PT", t}}, {{"Q", b}, {"ET", t}}},
      {"TOF", {{"IN", b}, {"PT", t}}, {{"Q", b}, {"ET", t}}},
      {"TP", {{"IN", b}, {"PT", t}}, {{"Q", b}, {"ET", t}}},
      {"CTU", {{"CU", b}, {"R", b}, {"PV", i}}, {{"Q", b}, {"CV", i}}},
      {"CTD", {{"CD", b}, {"LD", b}, {"PV", i}}, {{"Q", b}, {"CV", i}}},
      {"CTUD",
       {{"CU", b}, {"CD", b}, {"R", b}, {"LD", b}, {"PV", i}},
       {{"QU", b}, {"QD", b}, {"CV", i}}},
  };
}

// Serves for one program: program() clears neither the text nor the lists of functions and blocks,
// so a second call would add to the first. The methods share random_, and an added or removed draw
// shifts the draws after it, which changes what a given seed produces.
class Writer {
 public:
  explicit Writer(std::uint64_t seed) : random_(seed), lowerKeywords_(random_.oneIn(4)) {}

  std::string program() {
    standard_ = standardBlocks();
    const int functions = random_.below(3);
    const int blocks = random_.below(3);
    // Functions come first because blocks and the program may call them, and blocks come before
    // the program that has instances of them. A unit enters its list when it is finished, so it
    // cannot call or contain itself.
    for (int i = 1; i <= functions; ++i) {
      writeFunction(i);
    }
    for (int i = 1; i <= blocks; ++i) {
      writeBlock(i);
    }
    writeProgram();
    return text_;
  }

 private:
  // Keywords and type names in upper case, or all in lower case for some programs (the
  // language does not mind).
  std::string word(std::string_view keyword) const {
    // Lowering leaves spaces and signs as they are, so whole phrases such as "VAR CONSTANT" or "
    // AND " can be passed in too.
    std::string text(keyword);
    if (lowerKeywords_) {
      for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    return text;
  }

  std::string typeWord(Kind kind) const {
    return word(kind == Kind::boolean ? "BOOL" : kind == Kind::integer ? "INT" : "TIME");
  }

  void line(const std::string& text) {
    // Two spaces per level. Methods that open a level must close it again, since indent_ is shared
    // by everything that writes.
    text_.append(static_cast<std::size_t>(indent_) * 2, ' ');
    text_ += text;
    text_ += '\n';
  }

  // A name as a reference writes it: now and then in another case.
  std::string spelled(const std::string& name) {
    // Five references in six keep the declared spelling. In the sixth the case of each letter is
    // drawn by itself, so v3 may come out as V3; digits do not change.
    if (!random_.oneIn(6)) {
      return name;
    }
    std::string text = name;
    for (char& c : text) {
      c = static_cast<char>(random_.oneIn(2) ? std::toupper(static_cast<unsigned char>(c))
                                             : std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
  }

  // ---- literals

  std::string intLiteral() {
    // Values around which 16-bit arithmetic changes its behaviour. For example 181 * 181 = 32761
    // still fits an INT while 182 * 182 = 33124 wraps, and 16384 + 16384 is one too many while
    // -16384 + -16384 is exactly -32768.
    static const std::vector<int> edges = {0,     1,      -1,    2,      7,     100,    255, 1000,
                                           32767, -32768, 32766, -32767, 16384, -16384, 181, 182};
    int value = 0;
    // A quarter of the draws are edges, a quarter come from the whole range of INT, and half are
    // small, so that comparisons, counts and CASE labels are met often enough.
    switch (random_.below(4)) {
      case 0:
        value = random_.pick(edges);
        break;
      case 1:
        value = random_.between(-32768, 32767);
        break;
      default:
        value = random_.between(-10, 20);
        break;
    }
    return intText(value);
  }

  // A value in one of the literal forms of INT; a negative one in parentheses.
  std::string intText(int value) {
    // The parentheses keep the sign with its number when the text follows an operator, as in v1 -
    // (-5). The based forms below are thus written for values from 0 up.
    if (value < 0) {
      return "(" + std::to_string(value) + ")";
    }
    switch (random_.below(8)) {
      case 0:
        return "16#" + hex(value);
      case 1:
        return "8#" + base(value, 8);
      case 2:
        // Binary is kept to values below 256, which is 8 digits at most. 255 may appear as 16#FF,
        // 8#377, 2#11111111 or INT#255.
        return value < 256 ? "2#" + base(value, 2) : std::to_string(value);
      case 3:
        return word("INT") + "#" + std::to_string(value);
      case 4:
        // The underscore goes before the last three digits, so 32767 becomes 32_767. From 1000 up
        // there is at least one digit in front of it.
        if (value >= 1000) {
          const std::string digits = std::to_string(value);
          return digits.substr(0, digits.size() - 3) + "_" + digits.substr(digits.size() - 3);
        }
        return std::to_string(value);
      default:
        return std::to_string(value);
    }
  }

  // Digits are found from the lowest up and put in front. The loop tests at its end so that 0
  // gives "0" and not an empty text. The value must not be negative, and the radix can be at most
  // 10, since a digit is made by adding to '0'.
  static std::string base(int value, int radix) {
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + value % radix));
      value /= radix;
    } while (value > 0);
    return digits;
  }

  static std::string hex(int value) {
    // The table supplies the letters that base() cannot make. As there, the value must not be
    // negative, or the index would be.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
      text.insert(text.begin(), digits[value % 16]);
      value /= 16;
    } while (value > 0);
    return text;
  }

  std::string boolLiteral() {
    switch (random_.below(4)) {
      case 0:
        return word("TRUE");
      case 1:
        return word("FALSE");
      case 2:
        return word("BOOL") + "#" + (random_.oneIn(2) ? "1" : "0");
      default:
        // This form does not go through word(), so a program in lower case can still contain FALSE
        // in capitals, and the other way round.
        return random_.oneIn(2) ? "true" : "FALSE";
    }
  }

  // A time of `cycles` 10 ms cycles as a literal: in milliseconds, or in minutes, seconds and
  // milliseconds.
  std::string timeText(int cycles) {
    // The count must not be negative. The largest one drawn, 32767 cycles, is 327670 ms and splits
    // into 5 minutes, 27 seconds and 670 ms: 5m27s670ms.
    const int ms = cycles * 10;
    const std::string prefix =
        random_.oneIn(3) ? word("TIME") + "#" : (random_.oneIn(2) ? "T#" : "t#");
    // Zero needs its own text: further down, parts that are 0 are left out, and with all three
    // gone nothing would follow the prefix.
    if (ms == 0) {
      return prefix + (random_.oneIn(2) ? "0s" : "0ms");
    }
    if (random_.oneIn(3)) {
      return prefix + std::to_string(ms) + "ms";
    }
    std::string text;
    const int minutes = ms / 60000;
    const int seconds = ms / 1000 % 60;
    const int rest = ms % 1000;
    if (minutes > 0) {
      text += std::to_string(minutes) + "m";
    }
    if (seconds > 0) {
      text += std::to_string(seconds) + "s";
    }
    if (rest > 0) {
      text += std::to_string(rest) + "ms";
    }
    return prefix + text;
  }

  std::string timeLiteral() {
    // Three draws in five give 1 to 12 cycles, so a timer with such a preset can run out within a
    // dozen cycles. The others are zero, or anything up to the longest time.
    switch (random_.below(5)) {
      case 0:
        return timeText(0);
      case 1:
        return timeText(random_.between(1, 32767));
      default:
        return timeText(random_.between(1, 12));
    }
  }

  std::string literal(Kind kind) {
    return kind == Kind::boolean   ? boolLiteral()
           : kind == Kind::integer ? intLiteral()
                                   : timeLiteral();
  }

  // ---- expressions

  std::vector<std::string> readable(Kind kind) const {
    std::vector<std::string> names;
    // Inputs, constants and counters of the enclosing loops count as readable too; whether a
    // variable may be written plays no part here.
    for (const Variable& v : scope_.variables) {
      if (v.kind == kind) {
        names.push_back(v.name);
      }
    }
    return names;
  }

  std::vector<std::string> outputs(Kind kind) const {
    std::vector<std::string> names;
    // Members in the form instance.output, such as fb1.CV. In a function the list is empty because
    // its scope has no instances.
    for (const Instance& instance : scope_.instances) {
      for (const Typed& output : instance.block->outputs) {
        if (output.kind == kind) {
          names.push_back(instance.name + "." + output.name);
        }
      }
    }
    return names;
  }

  std::string variableOf(Kind kind) {
    const std::vector<std::string> names = readable(kind);
    // A small scope may have no variable of the wanted kind, for instance a function without a
    // TIME. A literal then stands in, so the caller gets an operand of the right kind either way.
    if (names.empty()) {
      return literal(kind);
    }
    return spelled(random_.pick(names));
  }

  // A divisor that no fold can take for 0: a variable (which may hold 0 at run time), a
  // literal other than 0, or a sum with a variable.
  std::string divisor(int depth) {
    std::vector<std::string> names;
    for (const Variable& v : scope_.variables) {
      if (v.kind == Kind::integer && !v.constant) {
        names.push_back(v.name);
      }
    }
    if (names.empty() || random_.oneIn(4)) {
      // Zero is drawn again until another value comes. One literal in five is then replaced by -1,
      // the divisor for which -32768 has no quotient that fits an INT.
      int value = 0;
      while (value == 0) {
        value = random_.between(-9, 9);
      }
      return intText(random_.oneIn(5) ? -1 : value);
    }
    if (random_.oneIn(3)) {
      // The added variable keeps the sum from being a plain constant, even when the expression
      // beside it is a literal.
      return "(" + expression(Kind::integer, depth - 1) + " + " + spelled(random_.pick(names)) +
             ")";
    }
    return spelled(random_.pick(names));
  }

  std::string call(const std::string& function, const std::vector<std::string>& arguments) {
    std::string text = function + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      text += (i > 0 ? ", " : "") + arguments[i];
    }
    return text + ")";
  }

  // MIN, MAX, LIMIT, SEL, MUX or MOVE of values of `kind`.
  std::string selection(Kind kind, int depth) {
    // Each call draws a new expression, so the operands differ from one another. For BOOL the draw
    // below starts at 3, which leaves SEL, MUX and MOVE.
    const auto operand = [&] { return expression(kind, depth - 1); };
    // MIN, MAX and LIMIT are of INT and TIME.
    switch (kind == Kind::boolean ? random_.between(3, 5) : random_.below(6)) {
      case 0:
        return call("MIN", random_.oneIn(3) ? std::vector{operand(), operand(), operand()}
                                            : std::vector{operand(), operand()});
      case 1:
        return call("MAX", {operand(), operand()});
      case 2:
        return call("LIMIT", {operand(), operand(), operand()});
      case 3:
        return call("SEL", {expression(Kind::boolean, depth - 1), operand(), operand()});
      case 4: {
        // The selector stays among the inputs: ABS(x MOD n) is 0 to n - 1.
        const int count = random_.between(2, 4);
        // With x = -7 and 4 inputs, x MOD 4 is -3 and ABS makes it 3, the last input. MOD comes
        // first for a reason: ABS(-32768) wraps to -32768, whereas a remainder is too small for
        // that to happen.
        std::vector<std::string> arguments = {"ABS(" + expression(Kind::integer, depth - 1) +
                                              " MOD " + std::to_string(count) + ")"};
        for (int i = 0; i < count; ++i) {
          arguments.push_back(operand());
        }
        return call("MUX", arguments);
      }
      default:
        return call("MOVE", {operand()});
    }
  }

  std::string functionCall(Kind kind, int depth) {
    std::vector<const Function*> candidates;
    // The pointers go into functions_, which does not change while a unit is being written. If no
    // earlier function has the wanted result, a variable takes the place of the call.
    for (const Function& f : functions_) {
      if (f.result == kind) {
        candidates.push_back(&f);
      }
    }
    if (candidates.empty()) {
      return variableOf(kind);
    }
    const Function& f = *candidates.at(
        static_cast<std::size_t>(random_.below(static_cast<int>(candidates.size()))));
    std::vector<std::string> arguments;
    // Drawn once per call, so the arguments are either all named or all by position. Every input
    // is given, in the declared order, which the form by position depends on.
    const bool formal = random_.oneIn(2);
    for (const Typed& input : f.inputs) {
      const std::string value = expression(input.kind, depth - 1);
      arguments.push_back(formal ? input.name + " := " + value : value);
    }
    return call(spelled(f.name), arguments);
  }

  std::string expression(Kind kind, int depth) {
    // This is where the recursion ends. The builders of larger expressions pass on depth - 1, so a
    // depth of 0 is reached in the end; one time in four a simple operand is taken earlier.
    if (depth <= 0 || random_.oneIn(4)) {
      if (random_.oneIn(3)) {
        return literal(kind);
      }
      const std::vector<std::string> members = outputs(kind);
      // Outputs of instances are offered here, apart from the variables, because they are no
      // entries of the scope's variables. They cannot become divisors or targets of an assignment.
      if (!members.empty() && random_.oneIn(3)) {
        return random_.pick(members);
      }
      return variableOf(kind);
    }
    switch (kind) {
      case Kind::integer:
        return intExpression(depth);
      case Kind::boolean:
        return boolExpression(depth);
      case Kind::time:
        return timeExpression(depth);
    }
    // The three kinds have returned by now; the line gives the function a result on the path after
    // the switch.
    return literal(kind);
  }

  std::string intExpression(int depth) {
    const auto operand = [&] { return expression(Kind::integer, depth - 1); };
    // Binary operations are put in parentheses, so the text keeps the tree as it was drawn
    // whatever the precedence of the operators. The draws 9 to 11 take the default: an operand
    // beside a literal, which gives constant folding something to work on.
    switch (random_.below(12)) {
      case 0:
        return "-" + operand();
      case 1:
      case 2: {
        static const std::vector<std::string> operators = {" + ", " - ", " * "};
        return "(" + operand() + random_.pick(operators) + operand() + ")";
      }
      case 3:
        // The right side comes from divisor() and not from operand(), since a constant 0 has to be
        // kept out of this place.
        return "(" + operand() + (random_.oneIn(2) ? " / " : " MOD ") + divisor(depth) + ")";
      case 4:
        return call("ABS", {operand()});
      case 5:
        return selection(Kind::integer, depth);
      case 6:
        return call("BOOL_TO_INT", {expression(Kind::boolean, depth - 1)});
      case 7:
        return call("TIME_TO_INT", {expression(Kind::time, depth - 1)});
      case 8:
        return functionCall(Kind::integer, depth);
      default:
        return "(" + operand() + (random_.oneIn(2) ? " + " : " * ") + intLiteral() + ")";
    }
  }

  std::string boolExpression(int depth) {
    const auto operand = [&] { return expression(Kind::boolean, depth - 1); };
    switch (random_.below(10)) {
      case 0:
        return word("NOT") + " " + operand();
      case 1:
      case 2: {
        static const std::vector<std::string> operators = {" AND ", " & ", " OR ", " XOR "};
        std::string op = random_.pick(operators);
        // Three of the operators are words and follow the program's case; the sign needs no
        // change.
        if (lowerKeywords_ && op != " & ") {
          op = word(op);
        }
        return "(" + operand() + op + operand() + ")";
      }
      case 3:
      case 4:
      case 5: {
        static const std::vector<std::string> comparisons = {
            " < ", " > ", " <= ", " >= ", " = ", " <> "};
        // The kind is drawn once and used for both sides, so an INT is not compared with a TIME.
        const Kind compared = random_.oneIn(3) ? Kind::time : Kind::integer;
        return "(" + expression(compared, depth - 1) + random_.pick(comparisons) +
               expression(compared, depth - 1) + ")";
      }
      case 6:
        // Two BOOL values are compared for equality alone; the ordering comparisons are left to
        // INT and TIME.
        return "(" + operand() + (random_.oneIn(2) ? " = " : " <> ") + operand() + ")";
      case 7:
        return call("INT_TO_BOOL", {expression(Kind::integer, depth - 1)});
      case 8:
        return functionCall(Kind::boolean, depth);
      default:
        return selection(Kind::boolean, depth);
    }
  }

  std::string timeExpression(int depth) {
    const auto operand = [&] { return expression(Kind::time, depth - 1); };
    // Sums and differences stay among TIME values, but the right side of a product or quotient is
    // an INT. The draws 4 and 5 fall to the default, a selection such as MIN or LIMIT.
    switch (random_.below(8)) {
      case 0:
        return "(" + operand() + " + " + operand() + ")";
      case 1:
        return "(" + operand() + " - " + operand() + ")";
      case 6:  // a TIME times or divided by an INT is a TIME
        return "(" + operand() + " * " + expression(Kind::integer, depth - 1) + ")";
      case 7:
        return "(" + operand() + " / " + divisor(depth) + ")";
      case 2:
        return call("INT_TO_TIME", {expression(Kind::integer, depth - 1)});
      case 3:
        return functionCall(Kind::time, depth);
      default:
        return selection(Kind::time, depth);
    }
  }

  // ---- statements

  std::vector<const Variable*> writable() const {
    // The pointers go into scope_.variables and hold until loopBody() adds or removes an entry.
    // Callers use them within one simple statement, where building expressions leaves the scope
    // alone.
    std::vector<const Variable*> variables;
    for (const Variable& v : scope_.variables) {
      if (v.writable) {
        variables.push_back(&v);
      }
    }
    return variables;
  }

  void assignment() {
    const std::vector<const Variable*> targets = writable();
    // One draw in eight passes the variables over even if there are some. A function then sets its
    // result, and a block or the program sets an input of an instance.
    if (!targets.empty() && !random_.oneIn(8)) {
      const Variable& v =
          *targets.at(static_cast<std::size_t>(random_.below(static_cast<int>(targets.size()))));
      line(spelled(v.name) + " := " + expression(v.kind, random_.between(1, 3)) + ";");
      return;
    }
    if (!scope_.result.empty()) {
      line(scope_.result + " := " + expression(scope_.resultKind, 2) + ";");
      return;
    }
    if (!scope_.instances.empty()) {
      // An instance's input set outside its call.
      const Instance& instance = random_.pick(scope_.instances);
      const Typed& input = random_.pick(instance.block->inputs);
      line(instance.name + "." + input.name + " := " + expression(input.kind, 2) + ";");
    }
  }

  void blockCall() {
    // Without an instance to call, the turn goes to an assignment.
    if (scope_.instances.empty()) {
      assignment();
      return;
    }
    const Instance& instance = random_.pick(scope_.instances);
    std::vector<Typed> inputs = instance.block->inputs;
    std::vector<std::string> arguments;
    // Some of the inputs, in an order of their own; the others keep their last values.
    for (std::size_t i = inputs.size(); i > 1; --i) {
      // A shuffle from the back: place i - 1 gets one of the first i entries and is not touched
      // again. It works on a copy, so the block's own list keeps its order.
      std::swap(inputs[i - 1],
                inputs[static_cast<std::size_t>(random_.below(static_cast<int>(i)))]);
    }
    for (const Typed& input : inputs) {
      // About one input in four is left out of the call, which tests that the instance remembers
      // it from before. The arguments are named, so leaving some out or changing their order keeps
      // the meaning clear.
      if (!random_.oneIn(4)) {
        arguments.push_back(input.name + " := " + expression(input.kind, 2));
      }
    }
    for (const Typed& output : instance.block->outputs) {
      const std::vector<const Variable*> targets = writable();
      // An output argument needs a writable variable of exactly its kind; loop counters, inputs
      // and constants are already gone from the targets.
      std::vector<const Variable*> fitting;
      for (const Variable* v : targets) {
        if (v->kind == output.kind) {
          fitting.push_back(v);
        }
      }
      if (!fitting.empty() && random_.oneIn(4)) {
        arguments.push_back(
            output.name + " => " +
            fitting.at(static_cast<std::size_t>(random_.below(static_cast<int>(fitting.size()))))
                ->name);
      }
    }
    line(call(spelled(instance.name), arguments) + ";");
  }

  void body(int depth, int count) {
    ++indent_;
    // The first statement is asked for whatever the budget, because the branches and loops that
    // call this need a list with something in it. The rest are written while the budget lasts, so
    // count is an upper limit.
    statement(depth);
    for (int i = 1; i < count && budget_ > 0; ++i) {
      statement(depth);
    }
    --indent_;
  }

  void ifStatement(int depth) {
    line(word("IF") + " " + expression(Kind::boolean, 2) + " " + word("THEN"));
    // The branches take their statements from the same budget as the rest of the unit, so a deep
    // nest early on leaves shorter lists later.
    body(depth + 1, random_.between(1, 3));
    const int elsifs = random_.below(3);
    for (int i = 0; i < elsifs; ++i) {
      line(word("ELSIF") + " " + expression(Kind::boolean, 2) + " " + word("THEN"));
      body(depth + 1, random_.between(1, 2));
    }
    if (random_.oneIn(2)) {
      line(word("ELSE"));
      body(depth + 1, random_.between(1, 2));
    }
    line(word("END_IF") + ";");
  }

  void caseStatement(int depth) {
    std::string selector = expression(Kind::integer, 1);
    if (random_.oneIn(2)) {
      // The remainder brings the selector near the labels: with MOD 5 it lies between -4 and 4,
      // whereas a free INT would nearly always go to ELSE.
      selector = "(" + selector + " MOD " + std::to_string(random_.between(3, 16)) + ")";
    }
    line(word("CASE") + " " + selector + " " + word("OF"));
    int next = random_.between(-6, 1);
    const int branches = random_.between(1, 4);
    for (int b = 0; b < branches; ++b) {
      std::string labels;
      const int items = random_.between(1, 3);
      for (int i = 0; i < items; ++i) {
        // next is the lowest value that no label has used, which keeps labels ascending and
        // without overlap across the branches. From next = -6, a gap of 2 and a length of 3 give
        // -4..-1, and next becomes 0. Four branches of three labels reach 84 at most.
        const int low = next + random_.below(3);
        const int high = low + (random_.oneIn(2) ? 0 : random_.between(1, 4));
        next = high + 1;
        labels += (i > 0 ? ", " : "") + std::to_string(low);
        if (high > low) {
          labels += ".." + std::to_string(high);
        }
      }
      line(labels + ":");
      body(depth + 1, random_.between(1, 2));
    }
    if (random_.oneIn(2)) {
      line(word("ELSE"));
      body(depth + 1, random_.between(1, 2));
    }
    line(word("END_CASE") + ";");
  }

  // The counter of depth `loops`, declared with the unit.
  std::string counterAt(std::vector<std::string>& names, const char* stem) {
    const auto depth = static_cast<std::size_t>(loops_);
    // Names are added up to the present depth, so a loop inside another gets i1 while loops one
    // after the other share i0. loops_ counts both sorts of loop: a FOR within a WHILE uses i1,
    // and i0 is then declared as well. The result is a copy, since a nested loop can make the list
    // grow.
    while (names.size() <= depth) {
      names.push_back(stem + std::to_string(names.size()));
    }
    return names[depth];
  }

  // A loop's statements, which read its counter as any INT but never write it.
  void loopBody(const std::string& counter, int depth) {
    // Entered as not writable, so that no assignment or output argument below can change the
    // counter and keep the loop from ending. Nested loops add and remove their entries in pairs,
    // so pop_back() takes away this one.
    scope_.variables.push_back({counter, Kind::integer, false, false});
    ++loops_;
    body(depth + 1, random_.between(1, 3));
    --loops_;
    scope_.variables.pop_back();
  }

  void forLoop(int depth) {
    const std::string counter = counterAt(scope_.counters, "i");
    std::string from;
    std::string to;
    // Two loops in three step by 1. A step of 0 would not bring the counter any nearer to its
    // bound, so 2 is used in its place.
    int step = random_.oneIn(3) ? random_.between(-3, 3) : 1;
    if (step == 0) {
      step = 2;
    }
    switch (random_.below(5)) {
      case 0:  // up to the last INT or down to the first: the counter would wrap around
        if (step > 0) {
          // The distance of at most 8 keeps the loop to nine rounds. Starting at 32760 with step
          // 3, the counter takes 32760, 32763 and 32766, and the next step would go past the
          // largest INT.
          from = std::to_string(32767 - random_.between(0, 8));
          to = "32767";
        } else {
          from = "(" + std::to_string(-32768 + random_.between(0, 8)) + ")";
          to = "(-32768)";
        }
        break;
      case 1: {  // bounds that come from variables, kept small
        // The remainder lies between -5 and 5 whatever the variable holds, and the other bound is
        // 6. With a step of one either way that makes 12 rounds at most.
        const std::string low = "(" + variableOf(Kind::integer) + " MOD 6)";
        from = step > 0 ? low : "6";
        to = step > 0 ? "6" : low;
        break;
      }
      default: {
        const int a = random_.between(-4, 6);
        // The distance goes in the direction of the step. A draw of -1 puts the bound on the wrong
        // side, for a loop without a round; a draw of 3 from a = 2 with step -1 gives 2, 1, 0, -1,
        // which is four rounds.
        const int b = a + random_.between(-1, 7) * (step > 0 ? 1 : -1);
        from = intText(a);
        to = intText(b);
        break;
      }
    }
    std::string header = word("FOR") + " " + counter + " := " + from + " " + word("TO") + " " + to;
    // BY can be left out for a step of 1 alone, and is still written for one such loop in four.
    if (step != 1 || random_.oneIn(4)) {
      header += " " + word("BY") + " " + intText(step);
    }
    line(header + " " + word("DO"));
    loopBody(counter, depth);
    line(word("END_FOR") + ";");
  }

  // WHILE and REPEAT count their rounds in a variable of their own, which ends them after a few.
  void conditionalLoop(int depth) {
    const std::string rounds = counterAt(scope_.bounds, "k");
    const int most = random_.between(1, 5);
    // The reset is needed because the variable is shared by loops at the same depth, and in a
    // block or the program keeps its value until the next pass. Without it a later WHILE could
    // find its rounds already used up.
    line(rounds + " := 0;");
    const bool isWhile = random_.oneIn(2);
    if (isWhile) {
      // The random condition can end the loop early but cannot prolong it, as the count is joined
      // to it by AND. REPEAT turns this round with OR and runs at least once: with most = 3 it
      // stops after the third round at the latest.
      line(word("WHILE") + " (" + rounds + " < " + std::to_string(most) + ") " + word("AND") + " " +
           expression(Kind::boolean, 2) + " " + word("DO"));
    } else {
      line(word("REPEAT"));
    }
    loopBody(rounds, depth);
    ++indent_;
    // Written here and not by the loop's body, for which the counter is read only. An EXIT in the
    // body skips this line, but then the loop is over anyway.
    line(rounds + " := " + rounds + " + 1;");
    --indent_;
    if (isWhile) {
      line(word("END_WHILE") + ";");
    } else {
      line(word("UNTIL") + " (" + rounds + " >= " + std::to_string(most) + ") " + word("OR") + " " +
           expression(Kind::boolean, 2));
      line(word("END_REPEAT") + ";");
    }
  }

  // A statement; once the budget is spent, an assignment (a list of statements has one at
  // least).
  void statement(int depth) {
    // The budget may go below zero, which is why others compare it with 0 by greater than. An
    // assignment opens no further list, so the nesting comes to an end.
    if (--budget_ < 0) {
      assignment();
      return;
    }
    // Compound statements start at depths 0 to 2, so their lists reach depth 3 at most.
    const bool nested = depth < 3;
    const bool canLoop = loops_ < 3 && nested;
    // Half of the draws go straight to the assignment at the end. A case that does not fit the
    // place, such as a loop too deep down, breaks and ends there as well.
    switch (random_.below(20)) {
      case 0:
      case 1:
        if (nested) {
          ifStatement(depth);
          return;
        }
        break;
      case 2:
        if (nested) {
          caseStatement(depth);
          return;
        }
        break;
      case 3:
        if (canLoop) {
          forLoop(depth);
          return;
        }
        break;
      case 4:
        if (canLoop) {
          conditionalLoop(depth);
          return;
        }
        break;
      case 5:
      case 6:
      case 7:
        if (!scope_.function) {
          blockCall();
          return;
        }
        break;
      case 8:
        // EXIT has a meaning only inside a loop. It is written under a condition, so the
        // statements after it can still be reached.
        if (loops_ > 0) {
          line(word("IF") + " " + expression(Kind::boolean, 1) + " " + word("THEN") + " " +
               word("EXIT") + "; " + word("END_IF") + ";");
          return;
        }
        break;
      case 9:
        // RETURN is kept rare, since the statements after it are skipped in the passes that take
        // it.
        if (random_.oneIn(3)) {
          line(word("IF") + " " + expression(Kind::boolean, 1) + " " + word("THEN") + " " +
               word("RETURN") + "; " + word("END_IF") + ";");
          return;
        }
        break;
      case 10:
        if (random_.oneIn(4)) {
          line(";");
          return;
        }
        break;
      default:
        break;
    }
    assignment();
  }

  // ---- units

  void declare(const std::string& section, const std::vector<std::string>& lines) {
    // A section without declarations is left out entirely, along with its END_VAR.
    if (lines.empty()) {
      return;
    }
    line(section);
    ++indent_;
    for (const std::string& l : lines) {
      line(l);
    }
    --indent_;
    line(word("END_VAR"));
  }

  // The declaration of a variable with now and then an initial value.
  std::string declaration(const std::string& name, Kind kind, bool initial) {
    std::string text = name + " : " + typeWord(kind);
    // The initial value is a literal of the variable's own kind and refers to no other variable,
    // so the order of the declarations does not matter for it.
    if (initial) {
      text += " := " + literal(kind);
    }
    return text + ";";
  }

  Kind anyKind() {
    // Two in five are INT, two in five BOOL and one in five TIME.
    const int k = random_.below(5);
    return k < 2 ? Kind::integer : k < 4 ? Kind::boolean : Kind::time;
  }

  // The counters of the loops that the body used, declared after it is written.
  std::vector<std::string> loopVariables() const {
    std::vector<std::string> lines;
    // The lists are complete only after bodyText() has returned, because counterAt() fills them
    // while loops are being written.
    for (const std::string& name : scope_.counters) {
      lines.push_back(name + " : " + typeWord(Kind::integer) + ";");
    }
    for (const std::string& name : scope_.bounds) {
      lines.push_back(name + " : " + typeWord(Kind::integer) + ";");
    }
    return lines;
  }

  // Writes the body into its own text, so that the declarations before it can name the loop
  // counters it used.
  std::string bodyText(int statements) {
    std::string outer;
    // After the swap text_ is empty and collects the body, while the text so far waits in outer.
    // The second swap puts things back and leaves the body in outer, which is returned.
    std::swap(outer, text_);
    const int saved = indent_;
    // body() adds one level itself, so the statements stand two spaces in, under a unit's header
    // at the margin.
    indent_ = 0;
    body(0, statements);
    // What remains of the budget may be spent on more statements, with an even chance each time.
    // Every round takes at least one from the budget, so the loop ends.
    while (budget_ > 0 && random_.oneIn(2)) {
      body(0, 1);
    }
    indent_ = saved;
    std::swap(outer, text_);
    return outer;
  }

  void writeFunction(int number) {
    Function f;
    f.name = "f" + std::to_string(number);
    f.result = anyKind();
    const int inputs = random_.between(1, 3);
    for (int i = 1; i <= inputs; ++i) {
      f.inputs.push_back({"x" + std::to_string(i), anyKind()});
    }
    // A whole new scope drops the names, counters and instances of the unit before. The order from
    // here on matters: names first, then the body that uses them, then the declarations, which
    // also need the loop counters.
    scope_ = Scope{};
    scope_.function = true;
    scope_.result = f.name;
    scope_.resultKind = f.result;
    std::vector<std::string> inputLines;
    for (const Typed& input : f.inputs) {
      // Inputs are readable but not assigned within the function, and they are declared without an
      // initial value.
      scope_.variables.push_back({input.name, input.kind, false, false});
      inputLines.push_back(declaration(input.name, input.kind, false));
    }
    std::vector<std::string> locals;
    const int count = random_.below(3);
    for (int i = 1; i <= count; ++i) {
      const Kind kind = anyKind();
      const std::string name = "y" + std::to_string(i);
      scope_.variables.push_back({name, kind, true, false});
      locals.push_back(declaration(name, kind, random_.oneIn(2)));
    }
    budget_ = 6;
    std::string statements = bodyText(random_.between(1, 4));
    // The result last, so that it is mostly set.
    statements += "  " + f.name + " := " + expression(f.result, 2) + ";\n";
    for (const std::string& l : loopVariables()) {
      locals.push_back(l);
    }
    line(word("FUNCTION") + " " + f.name + " : " + typeWord(f.result));
    declare(word("VAR_INPUT"), inputLines);
    declare(word("VAR"), locals);
    text_ += statements;
    line(word("END_FUNCTION"));
    line("");
    // Added last, so the body could not call its own function; calls go only to functions with
    // lower numbers and cannot form a circle.
    functions_.push_back(f);
  }

  // Instances of standard blocks and of the file's blocks written so far.
  std::vector<std::string> instances(int count, const std::string& stem) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
      // A block being written is not in blocks_ yet, so it cannot hold an instance of itself,
      // directly or through another block.
      const bool own = !blocks_.empty() && random_.oneIn(3);
      const Block* block = own ? &blocks_.at(static_cast<std::size_t>(
                                     random_.below(static_cast<int>(blocks_.size()))))
                               : &random_.pick(standard_);
      const std::string name = stem + std::to_string(i);
      scope_.instances.push_back({name, block});
      // The type name of a standard block follows the program's case; a block written here keeps
      // the spelling of its own declaration.
      lines.push_back(name + " : " + (lowerKeywords_ && !own ? word(block->name) : block->name) +
                      ";");
    }
    return lines;
  }

  void writeBlock(int number) {
    Block block;
    block.name = "Fb" + std::to_string(number);
    scope_ = Scope{};
    std::vector<std::string> inputLines;
    std::vector<std::string> outputLines;
    std::vector<std::string> locals;
    // The number is drawn once, in the loop's first part. Inputs are not writable inside the
    // block, although callers set them in a call or by an assignment from outside.
    for (int i = 1, n = random_.between(1, 3); i <= n; ++i) {
      const Typed input{"in" + std::to_string(i), anyKind()};
      block.inputs.push_back(input);
      scope_.variables.push_back({input.name, input.kind, false, false});
      inputLines.push_back(declaration(input.name, input.kind, random_.oneIn(3)));
    }
    for (int i = 1, n = random_.between(1, 2); i <= n; ++i) {
      const Typed output{"out" + std::to_string(i), anyKind()};
      block.outputs.push_back(output);
      // Outputs are writable, so even a block without locals has a variable that its statements
      // can set.
      scope_.variables.push_back({output.name, output.kind, true, false});
      outputLines.push_back(declaration(output.name, output.kind, random_.oneIn(3)));
    }
    for (int i = 1, n = random_.below(3); i <= n; ++i) {
      const Kind kind = anyKind();
      const std::string name = "s" + std::to_string(i);
      scope_.variables.push_back({name, kind, true, false});
      locals.push_back(declaration(name, kind, random_.oneIn(2)));
    }
    // At most one inner instance. It must be in the scope before the body is written, so that the
    // body can call it and read its outputs.
    for (const std::string& l : instances(random_.below(2), "inner")) {
      locals.push_back(l);
    }
    budget_ = 8;
    const std::string statements = bodyText(random_.between(2, 5));
    for (const std::string& l : loopVariables()) {
      locals.push_back(l);
    }
    line(word("FUNCTION_BLOCK") + " " + block.name);
    declare(word("VAR_INPUT"), inputLines);
    declare(word("VAR_OUTPUT"), outputLines);
    declare(word("VAR"), locals);
    text_ += statements;
    line(word("END_FUNCTION_BLOCK"));
    line("");
    // Adding the block may move the elements of blocks_, and pointers from instances into it would
    // no longer hold. By now the text is written, and the next unit replaces the scope.
    blocks_.push_back(block);
  }

  // A location of its own: a bit `%IX`/`%QX`/`%MX` (sometimes as byte.bit) or a cell
  // `%IW`/`%QW`/`%MW`.
  std::string location(Kind kind) {
    static const std::vector<std::string> areas = {"I", "Q", "M"};
    const std::string area = random_.pick(areas);
    for (;;) {
      const int cell = random_.between(0, 127);
      // Bits and cells are numbered apart, but a number is used once across the three areas, so
      // two located variables do not share a place. The program has at most 7 of them for 128
      // numbers, so the search for a free one ends.
      std::set<int>& used = kind == Kind::boolean ? bitsUsed_ : cellsUsed_;
      if (!used.insert(cell).second) {
        continue;
      }
      if (kind != Kind::boolean) {
        return "%" + area + "W" + std::to_string(cell);
      }
      if (random_.oneIn(2)) {
        // Bit 13 becomes byte 1, bit 5, as in %QX1.5. The plain form would be %QX13, the same bit,
        // and the shared numbering keeps the two from both appearing.
        return "%" + area + "X" + std::to_string(cell / 8) + "." + std::to_string(cell % 8);
      }
      return "%" + area + "X" + std::to_string(cell);
    }
  }

  void writeProgram() {
    scope_ = Scope{};
    std::vector<std::string> vars;
    std::vector<std::string> constants;
    std::vector<std::string> retained;
    if (random_.oneIn(2)) {
      scope_.variables.push_back({"a", Kind::integer, true, false});
      // The declaration may differ in case from the name that the scope keeps, so references
      // differ from it even without spelled().
      vars.push_back(declaration(random_.oneIn(3) ? "A" : "a", Kind::integer, random_.oneIn(3)));
    }
    if (random_.oneIn(2)) {
      // The runner writes Xosc; the program only reads it.
      scope_.variables.push_back({"Xosc", Kind::boolean, false, false});
      vars.push_back(declaration(random_.oneIn(3) ? "xosc" : "Xosc", Kind::boolean, false));
    }
    for (int i = 1, n = random_.between(3, 7); i <= n; ++i) {
      const Kind kind = anyKind();
      const std::string name = "v" + std::to_string(i);
      scope_.variables.push_back({name, kind, true, false});
      if (random_.oneIn(6)) {
        // INT and BOOL only: a TIME is no location's type.
        const Kind locatedKind = kind == Kind::time ? Kind::integer : kind;
        // The scope must follow the changed kind, or expressions would treat the variable as a
        // TIME while its declaration says INT.
        scope_.variables.back().kind = locatedKind;
        vars.push_back(name + " " + word("AT") + " " + location(locatedKind) + " : " +
                       typeWord(locatedKind) + ";");
      } else {
        vars.push_back(declaration(name, kind, random_.oneIn(2)));
      }
    }
    for (int i = 1, n = random_.below(3); i <= n; ++i) {
      const Kind kind = anyKind();
      const std::string name = "fixed" + std::to_string(i);
      // A constant can be read but not assigned, and its declaration below has an initial value in
      // every case.
      scope_.variables.push_back({name, kind, false, true});
      constants.push_back(declaration(name, kind, true));
    }
    for (int i = 1, n = random_.below(3); i <= n; ++i) {
      const Kind kind = anyKind();
      const std::string name = "r" + std::to_string(i);
      scope_.variables.push_back({name, kind, true, false});
      retained.push_back(declaration(name, kind, random_.oneIn(2)));
    }
    for (const std::string& l : instances(random_.between(1, 4), "fb")) {
      // Instances share the section of the plain variables. There is at least one, so the program
      // has a block to call.
      vars.push_back(l);
    }
    budget_ = 30;
    const std::string statements = bodyText(random_.between(6, 14));
    for (const std::string& l : loopVariables()) {
      vars.push_back(l);
    }
    line(word("PROGRAM") + " main");
    // The names of the three sections do not overlap, as each group has a stem of its own. Empty
    // sections for constants or retained variables disappear in declare().
    declare(word("VAR"), vars);
    declare(word("VAR CONSTANT"), constants);
    declare(word("VAR RETAIN"), retained);
    text_ += statements;
    line(word("END_PROGRAM"));
  }

  // Must stay declared before lowerKeywords_: members are initialized in the order of declaration,
  // and the constructor draws lowerKeywords_ from it.
  Random random_;
  bool lowerKeywords_;
  std::string text_;
  int indent_ = 0;
  // The number of loops around the statement being written. It selects the counter's name and
  // decides whether an EXIT may be written.
  int loops_ = 0;
  // Statements left for the present unit, set anew before each call of bodyText().
  int budget_ = 0;
  Scope scope_;
  std::vector<Block> standard_;
  std::vector<Block> blocks_;
  std::vector<Function> functions_;
  // Numbers already given out by location(), one set for bits and one for cells.
  std::set<int> bitsUsed_;
  std::set<int> cellsUsed_;
};

}  // namespace

// A new Writer for each call, so nothing carries over from one seed to the next.
std::string randomProgram(std::uint64_t seed) { return Writer(seed).program(); }

}  // namespace zq::st
