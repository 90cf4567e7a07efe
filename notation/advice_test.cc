#include "notation/advice.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "machine/instructions.h"

namespace zq::notation {
namespace {

TEST(FirstWordHint, GivesTheNotationsFormOfOtherLanguagesWords) {
  EXPECT_EQ(firstWordHint("END"), "; did you mean '<end of program>'?");
  EXPECT_EQ(firstWordHint("goto"), "; did you mean 'jump'?");
  EXPECT_EQ(firstWordHint("unles"), "; did you mean 'unless'?");
  EXPECT_TRUE(isWordOfAnotherLanguage("While"));
  EXPECT_FALSE(isWordOfAnotherLanguage("done"));
}

// The hints of a missing operator name what the instruction set has: every operator between
// cells and every comparison of the set stands in them, whatever the set holds.
TEST(MissingOperatorHint, NamesEveryOperatorAndComparisonOfTheSet) {
  const Definitions names = {{"count", {NameKind::int16Cell, 1, {}}},
                             {"total", {NameKind::int16Cell, 2, {}}}};
  const auto message = [&names](std::string_view line) {
    const auto found = missingOperator(line, 0, names);
    return found ? found->second : std::string();
  };
  // Operators that no instruction will have.
  const std::string operators = message("count := count && total");
  const std::string comparisons = message("unless (count <> total) jump 001+1");
  const std::regex operation(R"(^int16s\[\{name1\}\] := int16s\[\{name2\}\] (\S+) int16s.*)");
  const std::regex comparison(R"(^unless \(int16s\[\{name1\}\] (\S+) .*)");
  int named = 0;
  for (const InstructionInfo& info : instructionSet) {
    const std::string text(info.text);
    std::smatch found;
    const bool compares = std::regex_match(text, found, comparison);
    if (compares || std::regex_match(text, found, operation)) {
      const std::string quoted = std::string("'").append(found[1].str()).append("'");
      EXPECT_NE((compares ? comparisons : operators).find(quoted), std::string::npos) << text;
      ++named;
    }
  }
  EXPECT_GE(named, 7);
  EXPECT_EQ(message("count := count + total"), "");
  EXPECT_EQ(message("unless (count == total) jump 001+1"), "");
}

}  // namespace
}  // namespace zq::notation
