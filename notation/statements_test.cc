#include "notation/statements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/listing.h"
#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq::notation {
namespace {

// The pattern of instruction `op`.
const Pattern& patternOf(std::uint16_t op) {
  return *std::find_if(patterns().begin(), patterns().end(),
                       [op](const Pattern& p) { return p.info != nullptr && p.info->op == op; });
}

// One pattern for each instruction of the set, in its order, then the raw form.
TEST(Patterns, AreTheInstructionSetsTextsThenTheRawForm) {
  ASSERT_EQ(patterns().size(), static_cast<std::size_t>(instructionCount) + 1);
  for (int i = 0; i < instructionCount; ++i) {
    EXPECT_EQ(patterns()[static_cast<std::size_t>(i)].info, &instructionSet[i]);
    EXPECT_EQ(patterns()[static_cast<std::size_t>(i)].text, instructionSet[i].text);
  }
  EXPECT_EQ(patterns().back().kind, Statement::raw);
}

// Every instruction's listing line is a statement that its own pattern takes whole, with each
// field where the instruction has it: an instruction added to the set is read with no more code.
TEST(Patterns, EachTakesItsInstructionsListingLine) {
  const Instruction in{0, 0x012, 0x034, 0x056, -7};
  for (std::size_t i = 0; i < static_cast<std::size_t>(instructionCount); ++i) {
    const Pattern& pattern = patterns()[i];
    const std::string line = instructionText(*pattern.info, in);
    SCOPED_TRACE(line);
    Reading reading;
    Mismatch mismatch;
    ASSERT_TRUE(matchPattern(pattern, line, 0, {}, reading, mismatch)) << mismatch.shown();
    EXPECT_TRUE(statementEnds(line, reading, mismatch));
    const std::string expected[] = {"012", "034", "056"};
    for (std::size_t f = 0; f < 3; ++f) {
      EXPECT_EQ(reading.names.at(f).given(), pattern.fields.at(f) != FieldUse::unused) << f;
      if (reading.names.at(f).given()) {
        EXPECT_EQ(reading.names.at(f).text, expected[f]);
      }
    }
    EXPECT_EQ(reading.literal.given(), usesLiteral(pattern.text));
  }
}

// A name stands where its kind fits; where it does not, the mismatch names it and the place.
TEST(MatchPattern, TakesANameOfItsKindAndReportsAMisfit) {
  const Definitions names = {{"count", {NameKind::int16Cell, 1, {}}},
                             {"lamp", {NameKind::bitCell, 2, {}}}};
  const Pattern& increment = patternOf(OP_INCREMENT);
  Reading reading;
  Mismatch mismatch;
  EXPECT_TRUE(matchPattern(increment, "( count )++", 0, names, reading, mismatch));
  EXPECT_EQ(reading.names[0].value, 1);
  EXPECT_FALSE(matchPattern(increment, "(lamp)++", 0, names, reading, mismatch));
  EXPECT_EQ(mismatch.at, 1U);
  EXPECT_EQ(mismatch.word, "lamp");
  EXPECT_EQ(mismatch.want, Want::int16Cell);
}

// Where a pattern stops, it expects the rest of its word: ">=" is no ">".
TEST(MatchPattern, AnOperatorOfTheLineEndsWhereThePatternsDoes) {
  const Pattern& greater = patternOf(OP_IF_GREATER);
  Reading reading;
  Mismatch mismatch;
  EXPECT_FALSE(matchPattern(greater, "unless (int16s[001] >= int16s[002]) jump 003+1", 0, {},
                            reading, mismatch));
  EXPECT_EQ(mismatch.at, 20U);
  EXPECT_EQ(mismatch.shown(), "'>'");
}

}  // namespace
}  // namespace zq::notation
