#include "notation/scan.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <string_view>

namespace zq::notation {
namespace {

// The words that begin a statement are read off the instruction set's texts, in its order, and
// the raw form's comes last: a word of an added instruction is found without a list to extend.
TEST(FirstWords, AreTheLeadingWordsOfTheListingTextsThenTheRawForm) {
  EXPECT_EQ(firstWords,
            (std::array<std::string_view, 5>{"bits", "int16s", "unless", "jump", "op"}));
}

TEST(NumberValue, ReadsDecimalAndHexadecimalAndCapsAVeryLongRun) {
  EXPECT_EQ(numberValue("0007f", 16), 0x7f);
  EXPECT_EQ(numberValue("32768", 10), 32768);
  EXPECT_EQ(numberValue("000", 10), 0);
  // Leading zeros do not count towards the length; 13 significant digits are too many.
  EXPECT_EQ(numberValue("0000000000000001", 10), 1);
  EXPECT_EQ(numberValue("1000000000000", 10), std::numeric_limits<std::int64_t>::max());
}

TEST(ShownNumber, QuotesALongNumberByItsStartAndLength) {
  EXPECT_EQ(shownNumber(std::string(24, '9')), std::string(24, '9'));
  EXPECT_EQ(shownNumber(std::string(25, '9')), "999999999999... (25 characters)");
}

// An operator is a run of operator characters; a '-' at its end before a digit is a sign.
TEST(OperatorAt, TakesTheRunWithoutTheSignOfANumber) {
  EXPECT_EQ(operatorAt("x  >= 5", 1), (std::pair<std::size_t, std::string_view>{3, ">="}));
  EXPECT_EQ(operatorAt("x :=-5", 1), (std::pair<std::size_t, std::string_view>{2, ":="}));
  EXPECT_EQ(operatorAt("x - 5", 1), (std::pair<std::size_t, std::string_view>{2, "-"}));
  EXPECT_EQ(operatorAt("x 5", 1), (std::pair<std::size_t, std::string_view>{2, ""}));
}

// A name's parts are joined by '.', each beginning with a letter or '_'.
TEST(NameEnd, TakesTheDottedPartsOfAName) {
  EXPECT_EQ(nameEnd("t1.ET := 5", 0), 5U);
  EXPECT_EQ(nameEnd("(line.count.CV)++", 1), 14U);
  EXPECT_EQ(nameEnd("count)", 0), 5U);
  EXPECT_EQ(nameEnd("t1.2", 0), 2U);
  EXPECT_EQ(nameEnd("t1..x", 0), 2U);
  EXPECT_EQ(nameEnd("t1.", 0), 2U);
  EXPECT_EQ(nameEnd(".x", 0), 0U);
  EXPECT_EQ(nameEnd("x._y", 0), 4U);
}

TEST(NumberEnds, FindDecimalAndHexadecimalLiterals) {
  EXPECT_EQ(decimalEnd("-12x", 0), 3U);
  EXPECT_EQ(decimalEnd("-x", 0), 0U);
  EXPECT_EQ(hexLiteralEnd("-0x1fg", 0), 5U);
  EXPECT_EQ(hexLiteralEnd("0x", 0), 0U);
}

}  // namespace
}  // namespace zq::notation
