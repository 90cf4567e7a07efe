/*
 * Checks binaryValue and builtinValue against tables of inputs and expected results, mostly at the
 * edges: wrapping, zero divisors, clamped selectors and saturated times. Each table row is a
 * parameter of a GoogleTest suite and runs as a test of its own, named after the row. A new case
 * needs only a new row.
 */
#include "structured_text/fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::st {
namespace {

struct BinaryCase {
  // Used as the test's name suffix, so it must be unique within the table and hold only characters
  // GoogleTest accepts in names, which rules out spaces and dashes.
  const char* name;
  BinaryOperator binary;
  int left;
  int right;
  // The expected result, already in its 16-bit form.
  int value;
};

class Binary : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(Binary, ComputesAsTheMachineDoes) {
  const BinaryCase& c = GetParam();
  EXPECT_EQ(binaryValue(c.binary, c.left, c.right), c.value);
}

// In the multiplication row 256 * 256 is 65536, whose low 16 bits are all 0. The lambda at the end
// turns each row's name into the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(
    Operators, Binary,
    ::testing::Values(
        BinaryCase{"AdditionWraps", BinaryOperator::add, 32767, 1, -32768},
        BinaryCase{"SubtractionWraps", BinaryOperator::subtract, -32768, 1, 32767},
        BinaryCase{"MultiplicationWraps", BinaryOperator::multiply, 256, 256, 0},
        BinaryCase{"DivisionTruncatesTowardZero", BinaryOperator::divide, -7, 2, -3},
        BinaryCase{"DivisionByZeroIsZero", BinaryOperator::divide, 5, 0, 0},
        BinaryCase{"LeastByMinusOneIsItself", BinaryOperator::divide, -32768, -1, -32768},
        BinaryCase{"ModuloHasTheSignOfTheDividend", BinaryOperator::modulo, -7, 2, -1},
        BinaryCase{"ModuloByZeroIsZero", BinaryOperator::modulo, 7, 0, 0},
        BinaryCase{"LessIsOneOrZero", BinaryOperator::less, -1, 0, 1},
        BinaryCase{"XorOfTwoTrue", BinaryOperator::logicalXor, 1, 1, 0}),
    [](const ::testing::TestParamInfo<BinaryCase>& info) { return std::string(info.param.name); });

struct BuiltinCase {
  const char* name;
  Builtin builtin;
  // In the order builtinValue expects: LIMIT takes the lower bound, the input, then the upper
  // bound; SEL and MUX take the selector first.
  std::vector<int> arguments;
  int value;
};

class BuiltinValue : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(BuiltinValue, IsTheStandardFunctionsOnCells) {
  const BuiltinCase& c = GetParam();
  EXPECT_EQ(builtinValue(c.builtin, c.arguments), c.value);
}

// The TIME rows count 10 ms cycles: 100 cycles are 1000 ms, while 3277 cycles would be 32770 ms
// and stop at 32767. In the other direction 1234 ms is 123 whole cycles, the remaining 4 ms being
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Functions, BuiltinValue,
    ::testing::Values(BuiltinCase{"AbsOfTheLeastWraps", Builtin::abs, {-32768}, -32768},
                      BuiltinCase{"AbsOfANegative", Builtin::abs, {-5}, 5},
                      BuiltinCase{"MinOfThree", Builtin::min, {3267, 30468, 0}, 0},
                      BuiltinCase{"MaxOfThree", Builtin::max, {-4, 2, 9}, 9},
                      BuiltinCase{"LimitBelow", Builtin::limit, {0, -3, 10}, 0},
                      BuiltinCase{"LimitAbove", Builtin::limit, {0, 30, 10}, 10},
                      BuiltinCase{"SelTrueTakesTheSecond", Builtin::sel, {1, 4, 9}, 9},
                      BuiltinCase{"MuxPicksByK", Builtin::mux, {1, 4, 9, 7}, 9},
                      BuiltinCase{"MuxPastTheLastTakesTheLast", Builtin::mux, {5, 4, 9}, 9},
                      BuiltinCase{"MuxBelowZeroTakesTheFirst", Builtin::mux, {-1, 4, 9}, 4},
                      BuiltinCase{"TimeToIntInMilliseconds", Builtin::timeToInt, {100}, 1000},
                      BuiltinCase{"TimeToIntPast32767", Builtin::timeToInt, {3277}, 32767},
                      BuiltinCase{"IntToTimeTruncates", Builtin::intToTime, {1234}, 123},
                      BuiltinCase{"IntToTimeOfANegative", Builtin::intToTime, {-50}, 0},
                      BuiltinCase{"IntToBool", Builtin::intToBool, {-2}, 1}),
    [](const ::testing::TestParamInfo<BuiltinCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zq::st
