#include "structured_text_compiler/code.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/instructions.h"

namespace zq::stc {
namespace {

Instruction op(Opcode code, int name1 = 0, int name2 = 0, int literal = 0) {
  return Instruction{code, static_cast<std::uint16_t>(name1), static_cast<std::uint16_t>(name2), 0,
                     static_cast<std::int16_t>(literal)};
}
Instruction at(Opcode code, int name1, int name3, int literal = 0) {
  return Instruction{code, static_cast<std::uint16_t>(name1), 0, static_cast<std::uint16_t>(name3),
                     static_cast<std::int16_t>(literal)};
}

TEST(Code, ThreadsAJumpToAJumpToItsLastTarget) {
  Code code;
  const Label first = code.newLabel();
  const Label second = code.newLabel();
  code.add(op(OP_IF_LESS, 1, 0, 5), first);  // 0
  code.add(op(OP_SET_INT16, 2, 0, 1));       // 1
  code.place(first);
  code.add(op(OP_JUMP), second);        // 2
  code.add(op(OP_SET_INT16, 3, 0, 2));  // 3: reached by nothing
  code.place(second);
  code.add(op(OP_INCREMENT, 4));  // 3
  code.add(op(OP_END));
  code.improve();
  const Layout layout = layOut(code);
  // The conditional goes on at the increment; the jump that it went to is reached only from the
  // end of the entry before, where it goes on to the next entry: left out.
  EXPECT_EQ(layout.entries,
            (std::vector<Instruction>{at(OP_IF_LESS, 1, 1, 5), op(OP_SET_INT16, 2, 0, 1),
                                      op(OP_INCREMENT, 4), op(OP_END)}));
}

TEST(Code, MakesAJumpToTheEndAnEnd) {
  Code code;
  const Label end = code.newLabel();
  const Label other = code.newLabel();
  code.add(op(OP_IF_BIT_SET, 1), other);
  code.add(op(OP_CLEAR_BIT, 2));
  code.add(op(OP_JUMP), end);
  code.place(other);
  code.add(op(OP_SET_BIT, 2));
  code.place(end);
  code.add(op(OP_END));
  code.improve();
  EXPECT_EQ(layOut(code).entries,
            (std::vector<Instruction>{at(OP_IF_BIT_SET, 1, 2), op(OP_CLEAR_BIT, 2), op(OP_END),
                                      op(OP_SET_BIT, 2), op(OP_END)}));
}

TEST(Code, TurnsATestOfABitThatSkipsAJumpRound) {
  Code code;
  const Label skip = code.newLabel();
  const Label away = code.newLabel();
  code.add(op(OP_IF_BIT_SET, 7), skip);
  code.add(op(OP_JUMP), away);
  code.place(skip);
  code.add(op(OP_SET_BIT, 1));
  code.place(away);
  code.add(op(OP_INCREMENT, 3));
  code.add(op(OP_END));
  code.improve();
  EXPECT_EQ(layOut(code).entries,
            (std::vector<Instruction>{at(OP_IF_BIT_CLEAR, 7, 1), op(OP_SET_BIT, 1),
                                      op(OP_INCREMENT, 3), op(OP_END)}));
}

TEST(Code, TurnsATestRoundOnceNoJumpGoesToTheJumpItSkips) {
  // The conditional further on goes to the jump after the test; threaded, it goes past it, and
  // then the test can be turned round.
  Code code;
  const Label skip = code.newLabel();
  const Label away = code.newLabel();
  const Label jumped = code.newLabel();
  code.add(op(OP_INCREMENT, 1));
  code.add(op(OP_IF_BIT_SET, 7), skip);
  code.place(jumped);
  code.add(op(OP_JUMP), away);
  code.place(skip);
  code.add(op(OP_IF_LESS, 1, 0, 3), jumped);
  code.add(op(OP_SET_BIT, 5));
  code.place(away);
  code.add(op(OP_INCREMENT, 2));
  code.add(op(OP_END));
  code.improve();
  EXPECT_EQ(layOut(code).entries,
            (std::vector<Instruction>{op(OP_INCREMENT, 1), at(OP_IF_BIT_CLEAR, 7, 3),
                                      at(OP_IF_LESS, 1, 3, 3), op(OP_SET_BIT, 5),
                                      op(OP_INCREMENT, 2), op(OP_END)}));
}

TEST(Code, LeavesOutWhatNoPassReaches) {
  Code code;
  code.add(op(OP_SET_BIT, 1));
  code.add(op(OP_END));
  code.mark(SourceMark{0, 9, 1, {}, 3});
  code.add(op(OP_SET_BIT, 2));  // after the end, and no jump goes there
  code.add(op(OP_END));
  code.improve();
  const Layout layout = layOut(code);
  EXPECT_EQ(layout.entries, (std::vector<Instruction>{op(OP_SET_BIT, 1), op(OP_END)}));
  // The mark of the statement stays, after the last entry.
  ASSERT_EQ(layout.marksBefore.size(), 3U);
  EXPECT_EQ(layout.marksBefore[2], (std::vector<SourceMark>{SourceMark{0, 9, 1, {}, 3}}));
}

TEST(Code, GivesAJumpToTheFirstEntryAnEntryBeforeIt) {
  // No jump can go on at entry 0: a jump back to the first instruction goes to an entry that
  // goes on to it.
  Code code;
  const Label top = code.newLabel();
  code.place(top);
  code.mark(SourceMark{0, 2, 3, {}, 0});
  code.add(op(OP_INCREMENT, 1));
  code.add(op(OP_IF_LESS, 1, 0, 10), top);
  code.add(op(OP_END));
  code.improve();
  const Layout layout = layOut(code);
  EXPECT_EQ(layout.entries, (std::vector<Instruction>{at(OP_JUMP, 0, 0), op(OP_INCREMENT, 1),
                                                      at(OP_IF_LESS, 1, 0, 10), op(OP_END)}));
  EXPECT_EQ(layout.statementOf, (std::vector<int>{-1, 0, 0, 0}));
}

TEST(Code, PlacesHiddenCells) {
  std::vector<Instruction> entries = {
      Instruction{OP_ADD, firstHiddenNumber + 1, 5, firstHiddenNumber, 0},
      at(OP_IF_BIT_SET, firstHiddenNumber, 0x3fe)};
  placeHiddenCells(entries, Memory::int16s, {127, 126});
  placeHiddenCells(entries, Memory::bits, {120});
  EXPECT_EQ(entries[0], (Instruction{OP_ADD, 126, 5, 127, 0}));
  EXPECT_EQ(entries[1], at(OP_IF_BIT_SET, 120, 0x3fe));
}

}  // namespace
}  // namespace zq::stc
