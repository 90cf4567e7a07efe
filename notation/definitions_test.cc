#include "notation/definitions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace zq::notation {
namespace {

// "NAME:" is a label, "NAME :=" and "NAME:=" are assignments.
TEST(LineForms, ALabelIsANameAndAColonThatNoEqualsFollows) {
  EXPECT_TRUE(isLabelWithColon("loop: (n)++", 0, 4));
  EXPECT_FALSE(isLabelWithColon("loop:= 1", 0, 4));
  EXPECT_FALSE(isLabelWithColon("003: (n)++", 0, 3));
}

TEST(LineForms, ADefinitionWithoutEqualsIsANameBeforeACellAlone) {
  EXPECT_TRUE(isDefinitionWithoutEquals("count int16s[001]  # the count", 0, 5));
  EXPECT_FALSE(isDefinitionWithoutEquals("count int16s[001] := 1", 0, 5));
  // A word of the notation names nothing.
  EXPECT_FALSE(isDefinitionWithoutEquals("jump int16s[001]", 0, 4));
}

// "NAME := CELL" from the first column (past a byte order mark on line 1) is the form of a
// definition written with ':='; "x := 5" and an indented one are not.
TEST(LineForms, AnAssignedCellFromTheFirstColumnIsADefinitionsForm) {
  EXPECT_EQ(assignedValue(2, "tmp := int16s[005]"),
            (std::optional<std::pair<std::string_view, std::size_t>>{{"tmp", 7}}));
  EXPECT_EQ(assignedValue(1, "\xEF\xBB\xBFtmp := bits[001]")->first, "tmp");
  EXPECT_EQ(assignedValue(2, "x := 5"), std::nullopt);
  EXPECT_EQ(assignedValue(2, "    x := int16s[001]"), std::nullopt);
}

TEST(Definitions, AKindFitsItsPlaceAndABrokenOneFitsEvery) {
  EXPECT_TRUE(fits(NameKind::bitCell, Want::bitCell));
  EXPECT_FALSE(fits(NameKind::bitCell, Want::int16Cell));
  EXPECT_FALSE(fits(NameKind::constant, Want::int16Cell));
  for (const Want want : {Want::bitCell, Want::int16Cell, Want::constant}) {
    EXPECT_TRUE(fits(NameKind::broken, want));
  }
  EXPECT_EQ(meaning({NameKind::int16Cell, 0x2a, {}}), "int16s[02a]");
  EXPECT_EQ(meaning({NameKind::constant, -5, {}}), "the constant -5");
  EXPECT_EQ(assignHint({NameKind::constant, 5, {}}), "; a cell is assigned with ':='");
  EXPECT_EQ(assignHint({NameKind::bitCell, 5, {}}), "");
}

}  // namespace
}  // namespace zq::notation
