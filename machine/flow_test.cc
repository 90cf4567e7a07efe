/*
 * Tests the control flow at three levels: the successors of a single instruction, the flow column
 * against the listing texts, and the walk over a whole table. The expected values are written out
 * by hand or read off the texts, so they do not depend on the functions under test.
 */
#include "machine/flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq {
namespace {

struct SuccessorCase {
  const char* name;
  Instruction in;
  int entry;
  std::vector<int> next;
};

// The fixture shares its name with the struct that successorsOf() returns and hides it inside the
// tests.
class Successors : public ::testing::TestWithParam<SuccessorCase> {};

TEST_P(Successors, FollowTheFlowColumn) {
  const SuccessorCase& c = GetParam();
  // The `zq::` picks the struct; the plain name would mean the fixture.
  const zq::Successors next = successorsOf(c.in, c.entry);
  EXPECT_EQ(std::vector<int>(next.begin(), next.end()), c.next);
}

// A target is name3 + 1, so 19 gives 20. With name3 1023 the sum is 1024, pastTable itself, while
// 5000 gives 5001 and is capped to it. The increment, the unknown number 77 and the end carry a
// name3 as well, to show that it is ignored there.
INSTANTIATE_TEST_SUITE_P(
    Flows, Successors,
    ::testing::Values(
        SuccessorCase{"increment_goes_to_the_next", {OP_INCREMENT, 1, 0, 7, 0}, 4, {5}},
        SuccessorCase{"unknown_op_does_nothing_and_goes_on", {77, 0, 0, 9, 0}, 4, {5}},
        SuccessorCase{"all_zero_entry_goes_on", {}, 0, {1}},
        SuccessorCase{"last_entry_leaves_the_table", {OP_SET_BIT, 1, 0, 0, 0}, 1023, {pastTable}},
        SuccessorCase{"jump_goes_to_name3_plus_1", {OP_JUMP, 0, 0, 2, 0}, 9, {3}},
        SuccessorCase{
            "jump_to_1023s_target_leaves_the_table", {OP_JUMP, 0, 0, 1023, 0}, 0, {pastTable}},
        SuccessorCase{"jump_target_is_capped", {OP_JUMP, 0, 0, 5000, 0}, 0, {pastTable}},
        SuccessorCase{"branch_has_both", {OP_IF_LESS, 1, 0, 19, 3}, 4, {5, 20}},
        SuccessorCase{"branch_to_its_next_has_one", {OP_IF_EQUAL, 1, 2, 4, 0}, 4, {5}},
        SuccessorCase{"end_has_none", {OP_END, 0, 0, 3, 0}, 4, {}}),
    [](const ::testing::TestParamInfo<SuccessorCase>& info) { return info.param.name; });

// Each instruction's flow column matches the way its listing text reads.
TEST(FlowColumn, MatchesTheListingTexts) {
  for (const InstructionInfo& info : instructionSet) {
    const std::string text(info.text);
    const Flow expected = text == "<end of program>"     ? Flow::end
                          : text.starts_with("jump ")    ? Flow::jump
                          : text.starts_with("unless (") ? Flow::branch
                                                         : Flow::next;
    EXPECT_EQ(info.flow, expected) << info.name;
  }
}

TEST(ReachableFrom000, FollowsJumpsAndBranchesAndMarksTheirTargets) {
  Program p;
  p.table[0] = {OP_IF_BIT_SET, 1, 0, 3, 0};  // 001 or 004
  p.table[1] = {OP_JUMP, 0, 0, 5, 0};        // 006
  p.table[2] = {OP_INCREMENT, 1, 0, 0, 0};   // never reached
  p.table[4] = {OP_END, 0, 0, 0, 0};
  p.table[6] = {OP_JUMP, 0, 0, 1023, 0};  // leaves the table
  const Reachability reach = reachableFrom000(p.table.data());
  std::vector<int> reached;
  std::vector<int> jumpedTo;
  // Runs up to and including pastTable, for which both arrays have a slot.
  for (int i = 0; i <= pastTable; ++i) {
    if (reach.reached[static_cast<std::size_t>(i)]) {
      reached.push_back(i);
    }
    if (reach.jumpedTo[static_cast<std::size_t>(i)]) {
      jumpedTo.push_back(i);
    }
  }
  // Entry 004 ends the pass, so 005 is not reached. Entry 001 is reached only by going on from the
  // branch at 000, which is why it is missing from the jump targets below.
  EXPECT_EQ(reached, (std::vector<int>{0, 1, 4, 6, pastTable}));
  EXPECT_EQ(jumpedTo, (std::vector<int>{4, 6, pastTable}));
}

TEST(ReachableFrom000, AnAllZeroTableRunsToItsEnd) {
  // Number 0 has no row in the instruction set, so each entry goes on to the next until the walk
  // leaves the table.
  const Program p;
  const Reachability reach = reachableFrom000(p.table.data());
  for (int i = 0; i <= pastTable; ++i) {
    // ASSERT stops at the first wrong entry, so that one mistake does not report the whole rest of
    // the table.
    ASSERT_TRUE(reach.reached[static_cast<std::size_t>(i)]) << i;
    ASSERT_FALSE(reach.jumpedTo[static_cast<std::size_t>(i)]) << i;
  }
}

}  // namespace
}  // namespace zq
