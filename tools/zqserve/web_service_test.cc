/*
 * Pins down the exact behaviour of four pieces of the web service: the token check, the decoding
 * of path parts, the JSON of the state, and the ranges kept between two looks. The first three are
 * called as plain functions on values built in the test, so no server is started. The last drives
 * a StateBoard through publish and takeRanges in turn, where the order matters because each look
 * starts the ranges afresh.
 */
#include "tools/zqserve/web_service.h"

#include <gtest/gtest.h>

#include <string>

namespace zq {
namespace {

TEST(TokenMatches, TakesOnlyTheBearerOfTheToken) {
  const std::string token = "0123456789abcdef";
  EXPECT_TRUE(tokenMatches("Bearer 0123456789abcdef", token));
  EXPECT_FALSE(tokenMatches("Bearer 0123456789abcdeF", token));
  EXPECT_FALSE(tokenMatches("Bearer 0123456789abcde", token));
  EXPECT_FALSE(tokenMatches("Bearer 0123456789abcdefg", token));
  // The scheme is compared with its case, so "bearer" is refused even with the right token.
  EXPECT_FALSE(tokenMatches("bearer 0123456789abcdef", token));
  EXPECT_FALSE(tokenMatches("0123456789abcdef", token));
  EXPECT_FALSE(tokenMatches("", token));
  // An empty token matches nothing, although the header here is exactly "Bearer " followed by that
  // token.
  EXPECT_FALSE(tokenMatches("Bearer ", ""));
}

TEST(PercentDecoded, DecodesEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(percentDecoded("bits%5B003%5d"), "bits[003]");
  EXPECT_EQ(percentDecoded("lamp"), "lamp");
  // An escape needs two hexadecimal digits after the percent sign; one or none makes the whole
  // part malformed.
  EXPECT_EQ(percentDecoded("a%2"), std::nullopt);
  EXPECT_EQ(percentDecoded("a%"), std::nullopt);
  EXPECT_EQ(percentDecoded("%zz"), std::nullopt);
}

TEST(StateJson, HoldsTheStateNamesForcesAndBothMemories) {
  Published state;
  state.cycle = 42;
  state.programPath = "plant \"1\".int";
  Program program;
  program.addressOfA = 0;
  program.addressOfXosc = 1;
  program.names = {{"lamp", Memory::bits, 3}};
  state.program = std::make_shared<const Program>(program);
  state.forces = std::make_shared<const std::vector<Force>>(
      std::vector<Force>{{{Memory::bits, 3}, 1, "lamp"}});
  state.change = std::make_shared<const LastChange>(LastChange{"rollback", 7, "hung"});
  state.memories.bits[3] = 1;
  state.memories.int16s[0] = -12;
  // Both bounds start as the present memories, so only the cell lowered on the next line differs:
  // int16s[000] is now -12 and was as low as -20, which gives the single entry [-20, -12].
  CellRanges ranges{state.memories, state.memories};
  ranges.least.int16s[0] = -20;
  const std::string json = stateJson(state, &ranges);
  EXPECT_TRUE(
      json.starts_with("{\"program\": \"plant \\\"1\\\".int\", \"running\": true, "
                       "\"cycle\": 42, \"change\": {\"kind\": \"rollback\", \"cycle\": "
                       "7, \"message\": \"hung\"}, \"statistics\": {\"cycles\": 0"))
      << json;
  EXPECT_NE(json.find("\"forces\": [{\"cell\": \"bits[003]\", \"name\": \"lamp\", \"value\": 1}]"),
            std::string::npos);
  EXPECT_NE(json.find("\"names\": [{\"name\": \"lamp\", \"cell\": \"bits[003]\"}, {\"name\": "
                      "\"a\", \"cell\": \"int16s[000]\"}, {\"name\": \"Xosc\", \"cell\": "
                      "\"bits[001]\"}]"),
            std::string::npos);
  EXPECT_NE(json.find("\"bits\": [0,0,0,1,0,"), std::string::npos);
  EXPECT_NE(json.find("\"int16s\": [-12,0,"), std::string::npos);
  EXPECT_TRUE(json.ends_with(", \"ranges\": {\"int16s[000]\": [-20, -12]}}\n")) << json;
  EXPECT_EQ(stateJson(state).find("ranges"), std::string::npos);
}

TEST(StateBoard, KeepsTheRangeOfEachCellBetweenTwoLooks) {
  StateBoard board;
  Published state;
  for (const int value : {5, -3, 9, 4}) {
    state.memories.int16s[2] = static_cast<std::int16_t>(value);
    board.publish(state);
  }
  CellRanges ranges;
  EXPECT_EQ(board.takeRanges(ranges).memories.int16s[2], 4);
  EXPECT_EQ(ranges.least.int16s[2], -3);
  EXPECT_EQ(ranges.greatest.int16s[2], 9);
  // The look above took -3 and 9 with it, so one more publish of 4 leaves 4 as both bounds.
  board.publish(state);
  board.takeRanges(ranges);
  EXPECT_EQ(ranges.least.int16s[2], 4);
  EXPECT_EQ(ranges.greatest.int16s[2], 4);
}

}  // namespace
}  // namespace zq
