/*
 * Checks the evaluator's integer and time arithmetic at its edges with a table of cases:
 * truncating division, a zero divisor, the wrap to 16 bits and the change between TIME and INT.
 * Small adapters give the four operations one signature, so a single parameterized test can call
 * them through a pointer and compare the result. A second test covers the cut to 16 bits by
 * itself.
 */
#include "tests/structured_text/evaluator.h"

#include <gtest/gtest.h>

#include <string>

namespace zq::st {
namespace {

// One operation of the language on INT or TIME values and its result.
struct Arithmetic {
  std::string name;
  int (*operation)(int, int);
  int x;
  int y;
  int expected;
};

int divide(int x, int y) { return divideInt(x, y); }
int modulo(int x, int y) { return moduloInt(x, y); }
// A TIME counts units of 10 ms: 100 becomes 1000, while 3277 would be 32770 and so stops at 32767.
// Going back, 1999 ms gives 199 units.
int timeToMilliseconds(int x, int /*unused*/) { return timeToInt(x); }
int millisecondsToTime(int x, int /*unused*/) { return intToTime(x); }

class EvaluatorArithmetic : public ::testing::TestWithParam<Arithmetic> {};

TEST_P(EvaluatorArithmetic, GivesTheLanguagesResult) {
  const Arithmetic& c = GetParam();
  EXPECT_EQ(c.operation(c.x, c.y), c.expected);
}

// The name of a case becomes the end of its test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluatorArithmetic,
    ::testing::Values(Arithmetic{"DivisionTruncatesTowardZero", divide, -7, 2, -3},
                      Arithmetic{"DivisionOfPositiveByNegative", divide, 7, -2, -3},
                      Arithmetic{"DivisionByZeroIsZero", divide, 1234, 0, 0},
                      Arithmetic{"MostNegativeByMinusOneWraps", divide, -32768, -1, -32768},
                      Arithmetic{"ModuloTakesTheDividendsSign", modulo, -7, 2, -1},
                      Arithmetic{"ModuloOfNegativeDivisor", modulo, 7, -2, 1},
                      Arithmetic{"ModuloByZeroIsZero", modulo, -5, 0, 0},
                      Arithmetic{"MostNegativeModuloMinusOne", modulo, -32768, -1, 0},
                      Arithmetic{"TimeToIntCountsMilliseconds", timeToMilliseconds, 100, 0, 1000},
                      Arithmetic{"TimeToIntStopsAt32767", timeToMilliseconds, 3277, 0, 32767},
                      Arithmetic{"TimeToIntOfTheLongestTime", timeToMilliseconds, 32767, 0, 32767},
                      Arithmetic{"IntToTimeTruncatesToTheCycle", millisecondsToTime, 1999, 0, 199},
                      Arithmetic{"IntToTimeOfNegativeIsZero", millisecondsToTime, -10, 0, 0},
                      Arithmetic{"IntToTimeOfTheLargestInt", millisecondsToTime, 32767, 0, 3276}),
    [](const ::testing::TestParamInfo<Arithmetic>& info) { return info.param.name; });

TEST(EvaluatorWrap, CutsToSixteenBitsTwosComplement) {
  // 32768 is one past the largest INT. In the last check 200 * 200 = 40000 becomes 40000 - 65536 =
  // -25536.
  EXPECT_EQ(wrap16(32768), -32768);
  EXPECT_EQ(wrap16(-32769), 32767);
  EXPECT_EQ(wrap16(65536 + 5), 5);
  EXPECT_EQ(wrap16(200L * 200L), -25536);
}

}  // namespace
}  // namespace zq::st
