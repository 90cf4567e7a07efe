/*
 * Checks suggestion() and the comparison without case that it tries first. Two parameterized
 * suites compare the whole returned string, "" meaning no suggestion: in one each case brings its
 * own candidates, in the other the cases share a fixed list. The edits allowed are a third of the
 * word's length, raised to 1 for a short word, then held below the length.
 */
#include "diagnostics/suggestion.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zq {
namespace {

// A word, the candidates it is compared with, and the suggestion it gets.
struct SuggestionCase {
  // Becomes the last part of the test's name, so it must be unique in its suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::string word;
  std::vector<std::string> candidates;
  std::string suggested;
};

void PrintTo(const SuggestionCase& c, std::ostream* out) { *out << c.name; }

class Suggestion : public ::testing::TestWithParam<SuggestionCase> {};

TEST_P(Suggestion, NamesTheClosestCandidateWithinAnEditInThreeCharacters) {
  // The views point into the parameter's strings, which outlive the test body.
  const std::vector<std::string_view> candidates(GetParam().candidates.begin(),
                                                 GetParam().candidates.end());
  EXPECT_EQ(suggestion(GetParam().word, candidates), GetParam().suggested);
}

// "ticks" may have 5 / 3 = 1 edit: "tick_s2" is 2 characters longer and is skipped, "tricks" is
// one insertion away. "x" may have min(1, 0) = 0 edits, so "y" is out. The 65 letters are refused
// for their length alone, though the candidate is one edit away.
INSTANTIATE_TEST_SUITE_P(
    Words, Suggestion,
    ::testing::Values(
        SuggestionCase{
            "TwoNeighboursSwapped", "cuont", {"lamp", "count"}, "; did you mean 'count'?"},
        SuggestionCase{"TheCaseAloneFirst", "COUNT", {"coun", "count"}, "; did you mean 'count'?"},
        SuggestionCase{
            "TheClosestOfTwo", "ticks", {"tick_s2", "tricks"}, "; did you mean 'tricks'?"},
        SuggestionCase{"TooManyEdits", "cnt", {"count"}, ""},
        SuggestionCase{"NeverEveryCharacter", "x", {"y"}, ""},
        SuggestionCase{"ACandidateItself", "lamp", {"lamp", "lamb"}, ""},
        SuggestionCase{
            "LongerThanAnyName", std::string(65, 'n'), {std::string(64, 'n') + "m"}, ""}),
    [](const ::testing::TestParamInfo<SuggestionCase>& info) { return info.param.name; });

struct CandidateCase {
  const char* name;
  const char* word;
  const char* expected;
};

class CloseCandidate : public ::testing::TestWithParam<CandidateCase> {};

// A slip of the keyboard gets the candidate it was meant to be; a word far from every candidate,
// or right already, gets nothing.
TEST_P(CloseCandidate, NamesTheCloseCandidateOnly) {
  const std::vector<std::string_view> candidates = {"count", "total", "Xosc", "lamp"};
  EXPECT_EQ(suggestion(GetParam().word, candidates), GetParam().expected);
}

// "lmpx" may have 4 / 3 = 1 edit, but "lamp" takes two: 'a' added, 'x' removed.
INSTANTIATE_TEST_SUITE_P(
    Words, CloseCandidate,
    ::testing::Values(CandidateCase{"OtherCase", "COUNT", "; did you mean 'count'?"},
                      CandidateCase{"Swapped", "Xsoc", "; did you mean 'Xosc'?"},
                      CandidateCase{"OneLetterMissing", "tota", "; did you mean 'total'?"},
                      CandidateCase{"TwoEditsInAShortWord", "lmpx", ""},
                      CandidateCase{"Right", "count", ""},
                      CandidateCase{"EveryLetterChanged", "x", ""},
                      CandidateCase{"TooLong",
                                    "counttttttttttttttttttttttttttttttttttttttttttttt"
                                    "tttttttttttttttt",
                                    ""}),
    [](const ::testing::TestParamInfo<CandidateCase>& info) {
      return std::string(info.param.name);
    });

TEST(SameButForCase, ComparesLettersWithoutTheirCase) {
  EXPECT_TRUE(sameButForCase("Xosc", "xOSC"));
  EXPECT_FALSE(sameButForCase("Xosc", "Xos"));
  // Only A to Z are folded; other characters must match exactly.
  EXPECT_FALSE(sameButForCase("a_1", "a-1"));
}

}  // namespace
}  // namespace zq
