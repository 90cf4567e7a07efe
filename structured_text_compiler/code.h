// The code of a compiled program before it has entries: instructions whose jumps name labels,
// whose hidden cells are numbers of their own, with the places of the Structured Text statements
// they come from; made better (jumps threaded to jumps, jumps to the next entry and what no pass
// reaches left out), then laid out as the entries of a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace zq::stc {

// A place of the code that jumps go on at.
using Label = int;

// Where the instructions that follow come from: a statement of a source, by the line it begins
// at. `source` is 0 for the program's file, another number for a source the compiler holds
// (a standard function block), as the caller counts them.
struct SourceMark {
  int source = 0;
  int line = 0;
  int column = 0;
  // For the compiler's own code (source -1): what it does, as the listing says it; for a
  // statement of a function block's or a function's body: the instance or the function.
  std::string note;
  // The statement of the program's body that holds this one (counted from 0), which its cost is
  // charged to, or -1 for the compiler's own code.
  int statement = -1;

  bool operator==(const SourceMark&) const = default;
};

// Hidden cells are numbered from here up until they are placed: no cell of the machine has such a
// number, so that a hidden cell cannot be taken for a placed one.
inline constexpr int firstHiddenNumber = 0x1000;

// The instructions of a program in the making. Each jump or conditional names a label for its
// target; labels are placed between instructions.
class Code {
 public:
  [[nodiscard]] Label newLabel();
  // Places `label` before the next instruction.
  void place(Label label);
  // The instructions that follow come from `mark`.
  void mark(const SourceMark& mark);
  // Appends an instruction that does not jump.
  void add(const Instruction& in);
  // Appends a jump or conditional `in` to `target` (name3 is set at the layout).
  void add(const Instruction& in, Label target);
  // Puts a jump or conditional `in` to `target` before everything else.
  void prepend(const Instruction& in, Label target);

  // The instructions so far, labels and marks aside.
  [[nodiscard]] int size() const;
  // The instructions added so far, as a count kept along (improve() leaves it as it is).
  [[nodiscard]] int instructions() const { return instructions_; }

  // One item: an instruction, the place of a label or a mark.
  struct Item {
    enum class Kind : std::uint8_t { instruction, label, mark };
    Kind kind = Kind::instruction;
    Instruction in{};
    Label label = -1;  // the target of a jump, or the label placed
    SourceMark mark;   // for a mark; for an instruction, the statement it comes from
  };
  [[nodiscard]] const std::vector<Item>& items() const { return items_; }

  // Makes the code better without changing what a pass does: a jump to a jump goes on at the
  // last one's target, a jump to an end is an end, a jump or a conditional to the next
  // instruction is left out, a test of a bit that skips a jump is turned round, and code that no
  // pass reaches from the first instruction is left out (marks stay).
  void improve();

 private:
  std::vector<Item> items_;
  int labels_ = 0;
  int statement_ = -1;
  int instructions_ = 0;
};

// The code laid out as entries of a table.
struct Layout {
  std::vector<Instruction> entries;
  // The marks that stand before each entry; marksBefore[entries.size()] those after the last.
  std::vector<std::vector<SourceMark>> marksBefore;
  // The statement of the program's body (SourceMark::statement) each entry comes from, or -1.
  std::vector<int> statementOf;
};

// The code laid out, each label at the entry of the instruction after it, each jump's name3 the
// entry before its target's; a jump to entry 0, which the machine cannot make, is given an entry
// before it that goes on to it. Hidden cells keep their numbers (placeCells() replaces them).
Layout layOut(const Code& code);

// Replaces every hidden cell number (firstHiddenNumber + n) of memory `memory` in `entries` by
// cells[n].
void placeHiddenCells(std::vector<Instruction>& entries, Memory memory,
                      const std::vector<int>& cells);

}  // namespace zq::stc
