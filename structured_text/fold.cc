/*
 * Computes operator and standard-function results on 16-bit cells and folds constant expression
 * trees with them. foldedValue walks the tree bottom-up: it takes values from literals and
 * constant variables, then hands them to unaryValue, binaryValue or builtinValue, which work on
 * plain numbers and know nothing of the tree. An empty result from any operand or argument travels
 * up and makes the whole expression non-constant. Arithmetic is done in long long and cut back to
 * 16 bits by wrapped at the end.
 */
#include "structured_text/fold.h"

#include <algorithm>
#include <cstdint>

namespace zq::st {

// Keeps the low 16 bits and reads them as a signed number: 65535 becomes -1 and 65536 becomes 0.
// Negative values work too, since the mask acts on their two's complement bits.
int wrapped(long long value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xffff));
}

// Every operator other than negate is taken as the logical NOT, so a new UnaryOperator needs its
// own branch here. NOT gives 0 for any nonzero operand, not only for 1.
int unaryValue(UnaryOperator unary, int operand) {
  return unary == UnaryOperator::negate ? wrapped(-static_cast<long long>(operand))
                                        : (operand != 0 ? 0 : 1);
}

int binaryValue(BinaryOperator binary, int left, int right) {
  // The operands are widened before any arithmetic, so a product or sum of two ints cannot
  // overflow before wrapped cuts it.
  const long long x = left;
  const long long y = right;
  switch (binary) {
    case BinaryOperator::multiply:
      return wrapped(x * y);
    case BinaryOperator::divide:
      return y == 0 ? 0 : wrapped(x / y);  // C++ truncates toward 0; -32768 / -1 wraps
    case BinaryOperator::modulo:
      // The zero test must come first, because % by zero is undefined in C++.
      return y == 0 ? 0 : wrapped(x % y);
    case BinaryOperator::add:
      return wrapped(x + y);
    case BinaryOperator::subtract:
      return wrapped(x - y);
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
      return x != 0 && y != 0 ? 1 : 0;
    case BinaryOperator::logicalXor:
      return (x != 0) != (y != 0) ? 1 : 0;
    case BinaryOperator::logicalOr:
      return x != 0 || y != 0 ? 1 : 0;
  }
  return 0;
}

int builtinValue(Builtin builtin, const std::vector<int>& arguments) {
  // A missing argument reads as 0, so the cases below can index by position without checking the
  // size themselves.
  const auto argument = [&arguments](std::size_t i) {
    return i < arguments.size() ? arguments[i] : 0;
  };
  switch (builtin) {
    case Builtin::none:
      return 0;
    case Builtin::abs:
      return wrapped(argument(0) < 0 ? -static_cast<long long>(argument(0)) : argument(0));
    case Builtin::min:
    case Builtin::max:
      // Of all the arguments: MIN and MAX take two or more.
      if (arguments.empty()) {
        // Without this return, min_element and max_element would give the end iterator, which must
        // not be dereferenced.
        return 0;
      }
      return builtin == Builtin::min ? *std::min_element(arguments.begin(), arguments.end())
                                     : *std::max_element(arguments.begin(), arguments.end());
    case Builtin::limit:
      // The upper bound is applied last, so it wins when the bounds are crossed: LIMIT(10, 5, 0)
      // is min(max(5, 10), 0), which is 0.
      return std::min(std::max(argument(1), argument(0)), argument(2));
    case Builtin::sel:
      return argument(0) != 0 ? argument(2) : argument(1);
    case Builtin::mux: {
      if (arguments.size() < 2) {
        return 0;
      }
      // Index of the last input, counted from 0 after K. For {5, 4, 9} it is 1, K is clamped from
      // 5 to 1, and argument(2) gives 9. The size check above keeps this from going negative,
      // since clamp needs its lower bound not to exceed the upper.
      const long long last = static_cast<long long>(arguments.size()) - 2;
      const long long k = std::clamp<long long>(argument(0), 0, last);
      return argument(static_cast<std::size_t>(k) + 1);
    }
    case Builtin::move:
    case Builtin::boolToInt:
      return argument(0);
    case Builtin::intToBool:
      return argument(0) != 0 ? 1 : 0;
    case Builtin::timeToInt:
      // Saturates instead of wrapping, unlike the arithmetic above; the product is formed in long
      // long and clamped before the cast.
      return static_cast<int>(std::clamp<long long>(10LL * argument(0), -32768, 32767));
    case Builtin::intToTime:
      return argument(0) < 0 ? 0 : argument(0) / 10;
  }
  return 0;
}

std::optional<int> foldedValue(const Expression& expression, const Unit& unit) {
  switch (expression.kind) {
    case ExpressionKind::literal:
      return expression.value;
    case ExpressionKind::name: {
      // The index is tested for both ends before it is used, so a name that refers to no variable
      // of the unit is simply not constant.
      if (expression.variable < 0 ||
          static_cast<std::size_t>(expression.variable) >= unit.variables.size()) {
        return std::nullopt;
      }
      const Variable& variable = unit.variables[static_cast<std::size_t>(expression.variable)];
      if (!variable.constant || variable.type == Type::block) {
        return std::nullopt;
      }
      if (variable.initial.empty()) {
        return 0;
      }
      // A CONSTANT's initial value is itself constant (the checks see to it), and refers only to
      // CONSTANTs declared before it, so this ends.
      return foldedValue(variable.initial.front(), unit);
    }
    case ExpressionKind::member:
      return std::nullopt;
    case ExpressionKind::unary: {
      if (expression.operands.size() != 1) {
        return std::nullopt;
      }
      const std::optional<int> operand = foldedValue(expression.operands[0], unit);
      if (!operand) {
        return std::nullopt;
      }
      return unaryValue(expression.unary, *operand);
    }
    case ExpressionKind::binary: {
      if (expression.operands.size() != 2) {
        return std::nullopt;
      }
      // There is no short circuit: 0 AND x stays unfolded when x is not constant, although its
      // value would be 0 for every x.
      const std::optional<int> left = foldedValue(expression.operands[0], unit);
      const std::optional<int> right = foldedValue(expression.operands[1], unit);
      if (!left || !right) {
        return std::nullopt;
      }
      return binaryValue(expression.binary, *left, *right);
    }
    case ExpressionKind::call: {
      // builtinValue would answer 0 for none, which would pass as a constant, so such a call is
      // turned away here.
      if (expression.builtin == Builtin::none) {
        return std::nullopt;
      }
      std::vector<int> values;
      for (const Argument& argument : expression.arguments) {
        // Each argument must hold exactly one expression; otherwise the whole call is not
        // constant. The values are collected in the order of the arguments, as builtinValue picks
        // them by position.
        if (argument.value.size() != 1) {
          return std::nullopt;
        }
        const std::optional<int> value = foldedValue(argument.value.front(), unit);
        if (!value) {
          return std::nullopt;
        }
        values.push_back(*value);
      }
      return builtinValue(expression.builtin, values);
    }
  }
  return std::nullopt;
}

}  // namespace zq::st
