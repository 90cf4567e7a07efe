#include "tests/structured_text/evaluator.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>

namespace zq::st {

std::int16_t wrap16(long value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xffff));
}

int divideInt(int dividend, int divisor) {
  if (divisor == 0) {
    return 0;
  }
  // C++ division truncates toward 0; only -32768 / -1 leaves 16 bits, and wraps back.
  return wrap16(static_cast<long>(dividend) / divisor);
}

int moduloInt(int dividend, int divisor) {
  if (divisor == 0) {
    return 0;
  }
  return wrap16(static_cast<long>(dividend) % divisor);
}

int timeToInt(int cycles) {
  return static_cast<int>(std::clamp(static_cast<long>(cycles) * 10, -32768L, 32767L));
}

int intToTime(int milliseconds) { return milliseconds < 0 ? 0 : milliseconds / 10; }

// The values of one unit's variables: a value for each variable that holds one, an instance
// for each variable whose type is a function block.
struct Evaluator::Frame {
  const Unit* unit = nullptr;
  std::vector<int> values;
  std::vector<std::unique_ptr<Frame>> instances;
};

namespace {

using Frame = Evaluator::Frame;

// A value as a variable of `type` holds it.
int cut(Type type, long value) {
  if (type == Type::boolType) {
    return value != 0 ? 1 : 0;
  }
  return wrap16(value);
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A cycle that went past the step limit: thrown out of the walk, caught by runCycle().
struct Hung {};

// How a list of statements ended: at its end, or by EXIT or RETURN, which the enclosing loop or
// unit takes.
enum class Flow { normal, exit, returned };

// One cycle's walk of the tree.
class Walk {
 public:
  explicit Walk(const CompilationUnit& checked) : checked_(checked) {}

  // Gives every variable of the frame its initial value, in the order of the declarations (an
  // initial value may name a constant declared before it), and each instance its own.
  std::unique_ptr<Frame> makeFrame(int unitIndex) {
    auto frame = std::make_unique<Frame>();
    frame->unit = &checked_.units.at(static_cast<std::size_t>(unitIndex));
    const std::vector<Variable>& variables = frame->unit->variables;
    frame->values.assign(variables.size(), 0);
    frame->instances.resize(variables.size());
    for (std::size_t i = 0; i < variables.size(); ++i) {
      const Variable& variable = variables[i];
      if (variable.type == Type::block) {
        frame->instances[i] = makeFrame(variable.block);
      } else if (!variable.initial.empty()) {
        frame->values[i] = cut(variable.type, evaluate(*frame, variable.initial.front()));
      }
    }
    return frame;
  }

  Flow run(Frame& frame, const std::vector<Statement>& statements) {
    for (const Statement& statement : statements) {
      const Flow flow = run(frame, statement);
      if (flow != Flow::normal) {
        return flow;
      }
    }
    return Flow::normal;
  }

 private:
  void step() {
    if (++steps_ > Evaluator::stepLimit) {
      throw Hung{};
    }
  }

  static const Variable& variableOf(const Frame& frame, int index) {
    return frame.unit->variables.at(static_cast<std::size_t>(index));
  }
  static Frame& instanceOf(Frame& frame, int index) {
    return *frame.instances.at(static_cast<std::size_t>(index));
  }

  // The frame and index of the variable that a name or member expression names.
  static std::pair<Frame*, int> place(Frame& frame, const Expression& expression) {
    if (expression.kind == ExpressionKind::member) {
      return {&instanceOf(frame, expression.variable), expression.memberVariable};
    }
    return {&frame, expression.variable};
  }

  static void store(Frame& frame, int index, long value) {
    frame.values.at(static_cast<std::size_t>(index)) = cut(variableOf(frame, index).type, value);
  }

  void assign(Frame& frame, const Expression& target, long value) {
    const auto [owner, index] = place(frame, target);
    store(*owner, index, value);
  }

  Flow run(Frame& frame, const Statement& statement) {
    step();
    switch (statement.kind) {
      case StatementKind::assignment:
        assign(frame, statement.target.front(), evaluate(frame, statement.value.front()));
        return Flow::normal;
      case StatementKind::ifStatement:
        for (const Branch& branch : statement.branches) {
          if (evaluate(frame, branch.condition.front()) != 0) {
            return run(frame, branch.body);
          }
        }
        return statement.hasElse ? run(frame, statement.elseBody) : Flow::normal;
      case StatementKind::caseStatement: {
        const int selector = evaluate(frame, statement.value.front());
        for (const CaseBranch& branch : statement.cases) {
          for (const CaseLabel& label : branch.labels) {
            if (label.lowValue <= selector && selector <= label.highValue) {
              return run(frame, branch.body);
            }
          }
        }
        return statement.hasElse ? run(frame, statement.elseBody) : Flow::normal;
      }
      case StatementKind::forLoop:
        return runFor(frame, statement);
      case StatementKind::whileLoop:
        return loop(
            frame, statement.body, [&] { return evaluate(frame, statement.value.front()) != 0; },
            [] { return true; });
      case StatementKind::repeatLoop:
        return loop(
            frame, statement.body, [] { return true; },
            [&] { return evaluate(frame, statement.value.front()) == 0; });
      case StatementKind::exitStatement:
        return Flow::exit;
      case StatementKind::returnStatement:
        return Flow::returned;
      case StatementKind::blockCall: {
        Frame& instance = instanceOf(frame, statement.target.front().variable);
        call(frame, instance, statement.arguments);
        return Flow::normal;
      }
      case StatementKind::empty:
        return Flow::normal;
    }
    return Flow::normal;
  }

  // Rounds of `body` while `before()` says to begin one and `after()` says to go on after it;
  // EXIT ends the loop, RETURN the unit.
  template <typename Before, typename After>
  Flow loop(Frame& frame, const std::vector<Statement>& body, Before before, After after) {
    for (;;) {
      step();
      if (!before()) {
        return Flow::normal;
      }
      const Flow flow = run(frame, body);
      if (flow != Flow::normal) {
        return flow == Flow::exit ? Flow::normal : flow;
      }
      if (!after()) {
        return Flow::normal;
      }
    }
  }

  // The bound is taken once, before the first round; the counter goes from the initial value
  // by the step while it has not passed the bound, and a step that would take it past the
  // range of INT ends the loop instead, the counter left at its last value.
  Flow runFor(Frame& frame, const Statement& statement) {
    const Expression& counter = statement.target.front();
    assign(frame, counter, evaluate(frame, statement.value.front()));
    const int bound = evaluate(frame, statement.to.front());
    const int stepValue = statement.step;
    return loop(
        frame, statement.body,
        [&] {
          const int value = evaluate(frame, counter);
          return stepValue > 0 ? value <= bound : value >= bound;
        },
        [&] {
          const long next = static_cast<long>(evaluate(frame, counter)) + stepValue;
          if (next > 32767 || next < -32768) {
            return false;
          }
          assign(frame, counter, next);
          return true;
        });
  }

  // A call of a unit in `callee`: each input given is taken in the caller's frame and set in
  // the order written (a later argument sees an earlier one's input set); then the body runs;
  // then the outputs named with `=>` go to the caller.
  void call(Frame& caller, Frame& callee, const std::vector<Argument>& arguments) {
    int position = 0;
    for (const Argument& argument : arguments) {
      if (!argument.output) {
        store(callee, parameterOf(callee, argument, position),
              evaluate(caller, argument.value.front()));
      }
      ++position;
    }
    static_cast<void>(run(callee, callee.unit->body));
    position = 0;
    for (const Argument& argument : arguments) {
      if (argument.output) {
        const int index = parameterOf(callee, argument, position);
        assign(caller, argument.value.front(), callee.values.at(static_cast<std::size_t>(index)));
      }
      ++position;
    }
  }

  // The parameter an argument gives: the one the checks found, or for a positional argument
  // without one, the input of its position (a FUNCTION's result comes first, then its inputs).
  static int parameterOf(const Frame& callee, const Argument& argument, int position) {
    if (argument.parameter >= 0) {
      return argument.parameter;
    }
    int inputs = 0;
    const std::vector<Variable>& variables = callee.unit->variables;
    for (std::size_t i = 0; i < variables.size(); ++i) {
      if (variables[i].section == Section::input && inputs++ == position) {
        return static_cast<int>(i);
      }
    }
    return 0;
  }

  int evaluateCall(Frame& frame, const Expression& expression) {
    if (expression.builtin == Builtin::none) {
      // A FUNCTION: a fresh frame for each call, its result its first variable.
      const std::unique_ptr<Frame> callee = makeFrame(expression.unit);
      call(frame, *callee, expression.arguments);
      return callee->values.front();
    }
    std::vector<int> values;
    values.reserve(expression.arguments.size());
    for (const Argument& argument : expression.arguments) {
      values.push_back(evaluate(frame, argument.value.front()));
    }
    return builtin(expression.builtin, values);
  }

  static int builtin(Builtin function, const std::vector<int>& in) {
    switch (function) {
      case Builtin::abs:
        return wrap16(in.at(0) < 0 ? -static_cast<long>(in.at(0)) : in.at(0));
      case Builtin::min:
        return *std::min_element(in.begin(), in.end());
      case Builtin::max:
        return *std::max_element(in.begin(), in.end());
      case Builtin::limit:  // LIMIT(MN, IN, MX)
        return std::min(std::max(in.at(1), in.at(0)), in.at(2));
      case Builtin::sel:  // SEL(G, IN0, IN1)
        return in.at(0) != 0 ? in.at(2) : in.at(1);
      case Builtin::mux: {  // MUX(K, IN0, ...): K past the inputs takes the nearest one
        const int last = static_cast<int>(in.size()) - 1;
        return in.at(static_cast<std::size_t>(std::clamp(in.at(0) + 1, 1, last)));
      }
      case Builtin::move:
        return in.at(0);
      case Builtin::boolToInt:
      case Builtin::intToBool:
        return in.at(0) != 0 ? 1 : 0;
      case Builtin::timeToInt:
        return timeToInt(in.at(0));
      case Builtin::intToTime:
        return intToTime(in.at(0));
      case Builtin::none:
        break;
    }
    return 0;
  }

  int evaluate(Frame& frame, const Expression& expression) {
    switch (expression.kind) {
      case ExpressionKind::literal:
        return expression.value;
      case ExpressionKind::name:
      case ExpressionKind::member: {
        const auto [owner, index] = place(frame, expression);
        return owner->values.at(static_cast<std::size_t>(index));
      }
      case ExpressionKind::unary: {
        const int operand = evaluate(frame, expression.operands.front());
        if (expression.unary == UnaryOperator::negate) {
          return wrap16(-static_cast<long>(operand));
        }
        return expression.type == Type::boolType ? (operand == 0 ? 1 : 0) : wrap16(~operand);
      }
      case ExpressionKind::binary:
        return binary(expression.binary, evaluate(frame, expression.operands[0]),
                      evaluate(frame, expression.operands[1]));
      case ExpressionKind::call:
        return evaluateCall(frame, expression);
    }
    return 0;
  }

  // Both operands are cut to their types already: BOOL's AND, XOR and OR on 0 and 1 are those
  // of the bits, so one operation serves both types.
  static int binary(BinaryOperator operation, long x, long y) {
    switch (operation) {
      case BinaryOperator::multiply:
        return wrap16(x * y);
      case BinaryOperator::divide:
        return divideInt(static_cast<int>(x), static_cast<int>(y));
      case BinaryOperator::modulo:
        return moduloInt(static_cast<int>(x), static_cast<int>(y));
      case BinaryOperator::add:
        return wrap16(x + y);
      case BinaryOperator::subtract:
        return wrap16(x - y);
      case BinaryOperator::less:
        return x < y ? 1 : 0;
      case BinaryOperator::greater:
        return x > y ? 1 : 0;
      case BinaryOperator::lessOrEqual:
        return x <= y ? 1 : 0;
      case BinaryOperator::greaterOrEqual:
        return x >= y ? 1 : 0;
      case BinaryOperator::equal:
        return x == y ? 1 : 0;
      case BinaryOperator::notEqual:
        return x != y ? 1 : 0;
      case BinaryOperator::logicalAnd:
        return wrap16(x & y);
      case BinaryOperator::logicalXor:
        return wrap16(x ^ y);
      case BinaryOperator::logicalOr:
        return wrap16(x | y);
    }
    return 0;
  }

  const CompilationUnit& checked_;
  long steps_ = 0;
};

// A variable that holds a value, by the name the program file gives it.
struct Slot {
  std::string name;
  Type type;
  int* value;
};

void collect(Frame& frame, const std::string& prefix, std::vector<Slot>& slots) {
  const std::vector<Variable>& variables = frame.unit->variables;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const std::string name = prefix + variables[i].name;
    if (variables[i].type == Type::block) {
      collect(*frame.instances[i], name + ".", slots);
    } else {
      slots.push_back({name, variables[i].type, &frame.values[i]});
    }
  }
}

}  // namespace

Evaluator::Evaluator(const CompilationUnit& checked) : checked_(checked) {
  for (std::size_t i = 0; i < checked.units.size(); ++i) {
    if (checked.units[i].kind == UnitKind::program) {
      program_ = static_cast<int>(i);
    }
  }
  Walk walk(checked_);
  frame_ = walk.makeFrame(program_);
  const std::vector<Variable>& variables = frame_->unit->variables;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (variables[i].type == Type::boolType && sameName(variables[i].name, "Xosc")) {
      xosc_ = static_cast<int>(i);
    }
  }
}

Evaluator::~Evaluator() = default;

bool Evaluator::runCycle() {
  ++cycles_;
  Walk walk(checked_);
  try {
    static_cast<void>(walk.run(*frame_, frame_->unit->body));
  } catch (const Hung&) {
    return false;
  }
  // As the runner does after the pass: on what the pass left in Xosc.
  if (xosc_ >= 0) {
    int& xosc = frame_->values[static_cast<std::size_t>(xosc_)];
    xosc = xosc == 0 ? 1 : 0;
  }
  return true;
}

std::vector<NamedValue> Evaluator::variables() const {
  std::vector<Slot> slots;
  collect(*frame_, "", slots);
  std::vector<NamedValue> named;
  named.reserve(slots.size());
  for (const Slot& slot : slots) {
    named.push_back({slot.name, slot.type, *slot.value});
  }
  return named;
}

std::optional<int> Evaluator::value(std::string_view name) const {
  std::vector<Slot> slots;
  collect(*frame_, "", slots);
  for (const Slot& slot : slots) {
    if (sameName(slot.name, name)) {
      return *slot.value;
    }
  }
  return std::nullopt;
}

bool Evaluator::set(std::string_view name, int value) {
  std::vector<Slot> slots;
  collect(*frame_, "", slots);
  for (const Slot& slot : slots) {
    if (sameName(slot.name, name)) {
      *slot.value = cut(slot.type, value);
      return true;
    }
  }
  return false;
}

}  // namespace zq::st
