/*
 * Turns a checked program into machine entries by walking its statements once and expanding each
 * call of a function or block in place. The variables are counted and placed first; expressions
 * then become instructions that work on operands, which are literals, variables' cells or borrowed
 * temporaries. Constants gather while the statements are made, so the code that sets them is added
 * last and reached by a jump. Only then is the code improved and laid out, and the hidden cell
 * numbers replaced by real cells. A program is handed over only when there is no diagnostic.
 */
#include "structured_text_compiler/generator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "machine/instructions.h"
#include "structured_text/fold.h"

namespace zq::stc {

namespace {

using st::BinaryOperator;
using st::Builtin;
using st::Expression;
using st::ExpressionKind;
using st::Statement;
using st::StatementKind;
using st::Type;
using st::Unit;

// Calls expanded inside calls, at most: the checks refuse a cycle of calls, so only a program
// far too big for the machine comes near it.
constexpr int deepestCall = 64;
// Instructions that the generator makes at the most: far more than any program that fits has,
// so that a program whose calls multiply its code (a block that calls an instance twice, whose
// block does the same, ...) is refused soon, with what it took so far.
constexpr int mostInstructions = 16 * programSize;
// Instances a program may hold: an instance of a block without variables takes no cell, so the
// count of cells cannot bound them.
constexpr long long mostInstances = 10'000;

// Where a variable of a unit lives: a cell, or for an instance its variables.
struct Slot {
  Memory memory = Memory::int16s;
  // The memory and the cell mean something only while `instance` is negative; the slot of an
  // instance keeps cell -1.
  int cell = -1;
  int instance = -1;  // the index in Generator::instances_ of an instance's variables
};

// An instance of a function block: its variables' slots, by their index in the block.
struct Instance {
  int block = -1;
  // The path from the program down, joined by dots: an instance `t` inside an instance `pump` is
  // named pump.t.
  std::string name;
  st::Place place;
  std::vector<Slot> slots;
};

// What the variables of a block's instance take, its instances' included, counted before any is
// placed (saturating far above the machine).
struct BlockSize {
  long long int16s = 0;
  long long bits = 0;
  long long instances = 0;

  // Each sum is cut at 2^40, so two capped counts add up to 2^41 at most and cannot overflow.
  // Blocks that each hold two of the next, 70 levels deep, would otherwise count 2^70 instances.
  void add(const BlockSize& other) {
    constexpr long long most = 1LL << 40;
    int16s = std::min(most, int16s + other.int16s);
    bits = std::min(most, bits + other.bits);
    instances = std::min(most, instances + other.instances);
  }
};

// A unit's body as it is expanded: the slots of its variables and where RETURN goes.
struct Frame {
  const Unit* unit = nullptr;
  std::vector<Slot> slots;
  Label ret = -1;
  int source = userSource;
  // Whose body it is, as the listing's comments say: the instance ("line.count") or the
  // function called; "" for the program.
  std::string whose;
};

// A value an expression gives: a literal, or a cell (a temporary when the caller must give it
// back once used).
struct Operand {
  // For a literal only `value` counts, for a cell only `memory` and `cell`. A temporary must be
  // given back exactly once, after the last instruction that reads it has been made.
  bool literal = false;
  int value = 0;
  Memory memory = Memory::int16s;
  int cell = -1;
  bool temporary = false;
};

Operand literalOperand(int value) {
  Operand operand;
  operand.literal = true;
  operand.value = value;
  return operand;
}

// Cells of variables are passed without the temporary flag, so that giveBack() leaves them alone
// and they cannot end up among the free cells.
Operand cellOperand(Memory memory, int cell, bool temporary = false) {
  Operand operand;
  operand.memory = memory;
  operand.cell = cell;
  operand.temporary = temporary;
  return operand;
}

// A test that one conditional instruction makes, or its opposite (`negated`).
struct Test {
  Opcode op = OP_IF_BIT_SET;
  int first = 0;   // name1
  int second = 0;  // name2
  int literal = 0;
  // Lets one machine test stand for two comparisons: a <= b is the test a > b with `negated` set.
  bool negated = false;
};

// BOOL goes to the bits, the rest to the int16 cells. An instance has to be sorted out before this
// is asked, or it would pass for one int16.
Memory memoryOf(Type type) { return type == Type::boolType ? Memory::bits : Memory::int16s; }

// The operator that holds once the operands change sides, not its opposite: 3 < a becomes a > 3,
// while = and <> stay as they are.
BinaryOperator mirrored(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::less:
      return BinaryOperator::greater;
    case BinaryOperator::greater:
      return BinaryOperator::less;
    case BinaryOperator::lessOrEqual:
      return BinaryOperator::greaterOrEqual;
    case BinaryOperator::greaterOrEqual:
      return BinaryOperator::lessOrEqual;
    default:
      return op;
  }
}

bool isComparison(BinaryOperator op) {
  return op == BinaryOperator::less || op == BinaryOperator::greater ||
         op == BinaryOperator::lessOrEqual || op == BinaryOperator::greaterOrEqual ||
         op == BinaryOperator::equal || op == BinaryOperator::notEqual;
}

// "1 entry", "2 entries": a count and what it counts, for the messages.
std::string counted(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}
std::string entries(long long count) { return counted(count, "entry", "entries"); }
std::string int16Cells(long long count) {
  return counted(count, "cell of int16s", "cells of int16s");
}
std::string bitCells(long long count) { return counted(count, "bit", "bits"); }

// The cells of a memory as the generator hands them out: the named ones from the lowest free
// cell up (some fixed by their location), the hidden ones as numbers of their own until the end.
class Cells {
 public:
  // Takes `cell` for a located variable.
  void fix(int cell) {
    // Every located variable has to be fixed before name() hands out its first cell, or a named
    // variable could get a cell that a later location claims.
    if (cell >= 0 && cell < memorySize) {
      used_[static_cast<std::size_t>(cell)] = true;
    }
  }
  // The lowest free cell for a named variable (a cell past the memory when none is free, which
  // the count of needed cells then reports).
  int name() {
    ++named_;
    // Named cells are not given back, so the search can go on from where it last stopped.
    while (next_ < memorySize && used_[static_cast<std::size_t>(next_)]) {
      ++next_;
    }
    if (next_ >= memorySize) {
      // The number stays inside the memory although the cell is taken. named_ has been raised all
      // the same, so needed() exceeds the memory and checkSize() refuses the program.
      return memorySize - 1;
    }
    used_[static_cast<std::size_t>(next_)] = true;
    return next_;
  }
  void countFixed() { ++named_; }
  // A hidden cell for good (a constant's) or for a while (a temporary, given back).
  int hide() { return firstHiddenNumber + hidden_++; }
  int borrow() {
    // Taking back a returned cell before making a new one keeps the hidden count at what is held
    // at the same time, not at the number of temporaries ever used.
    if (!free_.empty()) {
      const int cell = free_.back();
      free_.pop_back();
      return cell;
    }
    return hide();
  }
  // A cell given back twice would be lent to two holders at once, and each would overwrite the
  // other's value.
  void giveBack(int cell) { free_.push_back(cell); }
  [[nodiscard]] int needed() const { return named_ + hidden_; }
  [[nodiscard]] int hiddenCount() const { return hidden_; }
  // The cells of the hidden numbers: the highest cells that no name took, downward.
  [[nodiscard]] std::vector<int> placeHidden() const {
    // Called once the last hidden cell has been made, since the list has one place for each number
    // handed out so far. Named cells grow from the bottom and these from the top, so the two meet
    // only when the memory is full.
    std::vector<int> cells;
    for (int cell = memorySize - 1; cell >= 0 && static_cast<int>(cells.size()) < hidden_; --cell) {
      if (!used_[static_cast<std::size_t>(cell)]) {
        cells.push_back(cell);
      }
    }
    while (static_cast<int>(cells.size()) < hidden_) {
      cells.push_back(0);  // does not fit: reported, never written
    }
    return cells;
  }

 private:
  std::array<bool, memorySize> used_{};
  int next_ = 0;
  int named_ = 0;
  int hidden_ = 0;
  std::vector<int> free_;
};

// Serves a single program: the code, the cells and the flags pile up during run() and are not
// reset. It holds references into the checked program, which must outlive it.
class Generator {
 public:
  explicit Generator(const st::CheckedProgram& checked)
      : checked_(checked), units_(checked.tree.units) {}

  Generated run();

 private:
  // --- the variables ---
  void placeVariables();
  Slot placeVariable(const st::Variable& variable, const std::string& name, bool retain,
                     const Unit& unit);
  int makeInstance(int block, const std::string& name, const st::Place& place, bool retain);
  int initialValue(const st::Variable& variable, const Unit& unit) const;

  // --- instructions ---
  void add(Opcode op, int name1 = 0, int name2 = 0, int literal = 0) {
    // Names are narrowed to 16 bits, which leaves room for 61,440 hidden numbers from 0x1000 up;
    // the literal is narrowed to a signed 16-bit value.
    code_.add(Instruction{op, static_cast<std::uint16_t>(name1), static_cast<std::uint16_t>(name2),
                          0, static_cast<std::int16_t>(literal)});
  }
  // For a conditional instruction the target is where it goes on when its condition fails; when it
  // holds, the next instruction follows. The uses below are written with that sense in mind.
  void addJump(Opcode op, Label target, int name1 = 0, int name2 = 0, int literal = 0) {
    code_.add(Instruction{op, static_cast<std::uint16_t>(name1), static_cast<std::uint16_t>(name2),
                          0, static_cast<std::int16_t>(literal)},
              target);
  }
  // An instruction of three cells: name1 := name2 OP name3.
  void add3(Opcode op, int name1, int name2, int name3) {
    code_.add(Instruction{op, static_cast<std::uint16_t>(name1), static_cast<std::uint16_t>(name2),
                          static_cast<std::uint16_t>(name3), 0});
  }
  void jump(Label target) { addJump(OP_JUMP, target); }
  void branch(const Test& test, Label target, bool jumpIf);
  void branchCompare(BinaryOperator op, Operand left, Operand right, Label target, bool jumpIf);

  // --- cells ---
  Cells& cellsOf(Memory memory) { return memory == Memory::bits ? bits_ : int16s_; }
  // To be paired with giveBack(); a temporary that is forgotten stays taken to the end of the
  // program and costs a cell for good.
  Operand borrow(Memory memory) { return cellOperand(memory, cellsOf(memory).borrow(), true); }
  // Does nothing for literals and variables, so callers may pass whatever operand they were given
  // without asking what it is.
  void giveBack(const Operand& operand) {
    if (operand.temporary) {
      cellsOf(operand.memory).giveBack(operand.cell);
    }
  }
  int constantCell(int value);
  // A literal gets a cell that holds its value, perhaps a new one that stays taken for the whole
  // program. Where an instruction can carry the literal itself, the callers avoid this.
  int cellOf(const Operand& operand) {
    return operand.literal ? constantCell(operand.value) : operand.cell;
  }
  // The cell of a result: `into` when the caller gave one and it is none of `avoid`, else a
  // temporary.
  Operand resultCell(int into, std::initializer_list<const Operand*> avoid = {});

  // --- expressions ---
  std::optional<int> folded(const Expression& expression, const Frame& frame) const {
    return st::foldedValue(expression, *frame.unit);
  }
  Slot slotOf(const Expression& expression, const Frame& frame) const;
  Operand integer(const Expression& expression, Frame& frame, int into = -1);
  Operand arithmetic(const Expression& expression, Frame& frame, int into);
  Operand builtinInteger(const Expression& expression, Frame& frame, int into);
  void integerInto(const Expression& expression, Frame& frame, int cell);
  void condition(const Expression& expression, Frame& frame, Label target, bool jumpIf);
  void xorCondition(const Expression& left, const Expression& right, Frame& frame, Label target,
                    bool jumpIf);
  void booleanInto(const Expression& expression, Frame& frame, int bit);
  int conditionCost(const Expression& expression, const Frame& frame, bool jumpIf) const;
  void ifBranches(const Statement& statement, std::size_t from, Frame& frame, Label end);
  Operand bitOf(const Expression& expression, Frame& frame);
  void valueInto(const Expression& expression, Frame& frame, const Slot& slot);
  bool mentions(const Expression& expression, const Frame& frame, Memory memory, int cell) const;
  Operand callFunction(const Expression& call, Frame& frame);

  // --- statements ---
  void statements(const std::vector<Statement>& list, Frame& frame);
  void statement(const Statement& statement, Frame& frame);
  void ifStatement(const Statement& statement, Frame& frame);
  void caseStatement(const Statement& statement, Frame& frame);
  void caseLabel(const Operand& selector, const st::CaseLabel& label, Label target, bool jumpIf);
  void forLoop(const Statement& statement, Frame& frame);
  void blockCall(const Statement& statement, Frame& frame);
  bool assigns(const std::vector<Statement>& list, const Frame& frame, int cell) const;
  void mark(const Frame& frame, const st::Place& place) {
    code_.mark(SourceMark{frame.source, place.line, place.column, frame.whose, statement_});
  }

  // --- the sizes ---
  BlockSize sizeOf(int block);
  bool refuseVariables(Generated& generated);
  void instanceNotes(Generated& generated);

  // --- the end ---
  void firstPass(Label main);
  void checkSize(Generated& generated, const Layout& layout);

  const st::CheckedProgram& checked_;
  const std::vector<Unit>& units_;
  Code code_;
  Cells bits_;
  Cells int16s_;
  std::vector<Instance> instances_;
  std::vector<Slot> programSlots_;
  std::vector<CellName> names_;
  int cellOfA_ = -1;
  int cellOfXosc_ = -1;
  Declaration declaredA_;
  Declaration declaredXosc_;
  // The initial values that are not 0: memory, cell, value.
  struct Initial {
    Memory memory;
    int cell;
    int value;
  };
  std::vector<Initial> initials_;
  // Holds the cells of CONSTANT variables as well as the hidden ones, so a literal can share the
  // cell of a declared constant of the same value.
  std::map<int, int> constants_;                      // value -> cell
  // Only the cells made by constantCell(): those of declared constants get their values along with
  // the other initial values.
  std::vector<std::pair<int, int>> hiddenConstants_;  // hidden cell, value
  // Where EXIT goes for each loop being expanded, the innermost last. A call puts an empty list in
  // its place while its body is expanded.
  std::vector<Label> exits_;
  // The hidden numbers of the bits of the first pass: the initial values', the constants' (-1
  // for none).
  std::array<int, 2> firstPassBits_{-1, -1};
  // Set by run() alone, so the code of a called body is charged to the statement of the program
  // that led to the call.
  int statement_ = -1;
  int depth_ = 0;
  // Expansion goes on after this is set, and checkSize() turns it into an error at the end.
  bool tooDeep_ = false;
  bool truncated_ = false;  // the code went past mostInstructions, and no more was made
  std::vector<std::optional<BlockSize>> sizes_;  // by unit
  std::vector<Diagnostic> diagnostics_;
};

// ---------------------------------------------------------------------------------------------
// The variables

int Generator::initialValue(const st::Variable& variable, const Unit& unit) const {
  if (variable.initial.empty()) {
    return 0;
  }
  return st::foldedValue(variable.initial[0], unit).value_or(0);
}

// Gives one variable its cell and records what the rest of the compiler needs of it: its initial
// value, its constant cell and its name. It must not be called for an instance, which has no cell
// of its own.
Slot Generator::placeVariable(const st::Variable& variable, const std::string& name, bool retain,
                              const Unit& unit) {
  Slot slot;
  slot.memory = memoryOf(variable.type);
  if (variable.located) {
    // For a located variable the location decides the memory, not the type. Its cell was already
    // marked as taken by placeVariables(), so here it is only counted.
    slot.memory = variable.location.word ? Memory::int16s : Memory::bits;
    slot.cell = variable.location.cell;
    cellsOf(slot.memory).countFixed();
  } else {
    slot.cell = cellsOf(slot.memory).name();
  }
  Declaration declared;
  declared.initial = static_cast<std::int16_t>(initialValue(variable, unit));
  declared.retain = retain || variable.retain;
  declared.constant = variable.constant;
  // A value of 0 gets no instruction, so a program whose initial values are all 0 has no such part
  // in its first pass.
  if (declared.initial != 0) {
    initials_.push_back({slot.memory, slot.cell, declared.initial});
  }
  // With a CONSTANT of 5 declared, x + 5 reads that variable's cell and needs no hidden one. When
  // two constants have the same value, the first one placed stays in the map.
  if (variable.constant && slot.memory == Memory::int16s) {
    constants_.emplace(declared.initial, slot.cell);
  }
  names_.push_back(CellName{name, slot.memory, slot.cell, declared});
  return slot;
}

// Places a block's variables, going down into the instances it holds. RETAIN is passed down:
// whatever lies inside a retained instance is retained too.
int Generator::makeInstance(int block, const std::string& name, const st::Place& place,
                            bool retain) {
  const Unit& unit = units_[static_cast<std::size_t>(block)];
  const int index = static_cast<int>(instances_.size());
  // Entered before the inner instances are made, so that its index is fixed while they add theirs
  // behind it.
  instances_.push_back(Instance{block, name, place, {}});
  // Gathered apart from the entry, since making an inner instance may grow instances_ and move its
  // elements. For the same reason the entry is looked up again by index after the loop.
  std::vector<Slot> slots;
  for (const st::Variable& variable : unit.variables) {
    const std::string full = name + "." + variable.name;
    if (variable.type == Type::block) {
      Slot slot;
      slot.instance = makeInstance(variable.block, full, variable.place, retain || variable.retain);
      slots.push_back(slot);
    } else {
      slots.push_back(placeVariable(variable, full, retain, unit));
    }
  }
  Instance& instance = instances_[static_cast<std::size_t>(index)];
  instance.slots = std::move(slots);
  return index;
}

void Generator::placeVariables() {
  const Unit& program = units_[static_cast<std::size_t>(checked_.program)];
  // A round of its own before any cell is handed out, since a located variable may be declared
  // after one that takes the lowest free cell.
  for (const st::Variable& variable : program.variables) {
    if (variable.located) {
      cellsOf(variable.location.word ? Memory::int16s : Memory::bits).fix(variable.location.cell);
    }
  }
  // When the program does not declare this variable, a cell is set aside for it before the
  // program's own variables get theirs; the same goes for the one below.
  if (checked_.variableOfA < 0) {
    cellOfA_ = int16s_.name();
  }
  if (checked_.variableOfXosc < 0) {
    cellOfXosc_ = bits_.name();
  }
  programSlots_.resize(program.variables.size());
  for (std::size_t i = 0; i < program.variables.size(); ++i) {
    const st::Variable& variable = program.variables[i];
    if (variable.type == Type::block) {
      programSlots_[i].instance =
          makeInstance(variable.block, variable.name, variable.place, variable.retain);
      continue;
    }
    programSlots_[i] = placeVariable(variable, variable.name, false, program);
    const bool isA = static_cast<int>(i) == checked_.variableOfA;
    const bool isXosc = static_cast<int>(i) == checked_.variableOfXosc;
    if (isA || isXosc) {
      // The interface has lines of its own, not a name.
      (isA ? cellOfA_ : cellOfXosc_) = programSlots_[i].cell;
      (isA ? declaredA_ : declaredXosc_) = names_.back().declared;
      // placeVariable() has just appended the name. Its declaration is kept apart and the entry
      // taken off again, which works only directly after that call.
      names_.pop_back();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Cells and tests

int Generator::constantCell(int value) {
  const auto found = constants_.find(value);
  if (found != constants_.end()) {
    return found->second;
  }
  // Hidden for good and not borrowed: the value is set in the first pass and read in later ones,
  // so no temporary may ever land in this cell.
  const int cell = int16s_.hide();
  constants_.emplace(value, cell);
  hiddenConstants_.emplace_back(cell, value);
  return cell;
}

// `avoid` names the operands that are still read after the result's first write. In x := a / x the
// result is cleared before the division, so x cannot be the result cell; a temporary is used and
// integerInto() copies it to x.
Operand Generator::resultCell(int into, std::initializer_list<const Operand*> avoid) {
  bool clash = into < 0;
  for (const Operand* operand : avoid) {
    // A literal has no cell that could be overwritten, so it cannot clash.
    clash = clash || (!operand->literal && operand->cell == into);
  }
  if (!clash) {
    return cellOperand(Memory::int16s, into);
  }
  return borrow(Memory::int16s);
}

// Makes the code that goes to `target` when the test's outcome equals `jumpIf` and runs on to the
// next instruction otherwise.
void Generator::branch(const Test& test, Label target, bool jumpIf) {
  // `unless (C) jump T` goes on at T when C fails.
  const bool jumpWhenHolds = jumpIf != test.negated;
  // Bits have a test for either sense, so one instruction is enough: to jump when the bit is set,
  // the test for clear is used, which fails just then.
  if (test.op == OP_IF_BIT_SET || test.op == OP_IF_BIT_CLEAR) {
    Opcode op = test.op;
    if (jumpWhenHolds) {
      op = op == OP_IF_BIT_SET ? OP_IF_BIT_CLEAR : OP_IF_BIT_SET;
    }
    addJump(op, target, test.first);
    return;
  }
  // The machine's own sense: to jump when a <= b, the test a > b goes to the target as it fails.
  if (!jumpWhenHolds) {
    addJump(test.op, target, test.first, test.second, test.literal);
    return;
  }
  // No single instruction jumps when such a test holds. The test skips over a plain jump instead,
  // which makes two instructions.
  const Label skip = code_.newLabel();
  addJump(test.op, skip, test.first, test.second, test.literal);
  jump(target);
  code_.place(skip);
}

// Compares two integer operands and jumps to `target` when the outcome equals `jumpIf`. The
// operands stay the caller's to give back.
void Generator::branchCompare(BinaryOperator op, Operand left, Operand right, Label target,
                              bool jumpIf) {
  // With both values known, the outcome is settled here: either a plain jump or no code at all.
  if (left.literal && right.literal) {
    if ((st::binaryValue(op, left.value, right.value) != 0) == jumpIf) {
      jump(target);
    }
    return;
  }
  // From here on the left side is a cell and only the right one may be a literal, which halves the
  // cases below.
  if (left.literal) {
    std::swap(left, right);
    op = mirrored(op);
  }
  const int cell = left.cell;
  if (op == BinaryOperator::equal || op == BinaryOperator::notEqual) {
    // The test for equality compares two cells, so a literal on the right takes a constant cell
    // here, unlike in the order comparisons further down.
    branch(Test{OP_IF_EQUAL, cell, cellOf(right), 0, op == BinaryOperator::notEqual}, target,
           jumpIf);
    return;
  }
  // Between cells: a < b is b > a, a <= b is not a > b, a >= b is not b > a.
  const auto cellTest = [&](int other) {
    switch (op) {
      case BinaryOperator::less:
        return Test{OP_IF_GREATER, other, cell, 0, false};
      case BinaryOperator::greater:
        return Test{OP_IF_GREATER, cell, other, 0, false};
      case BinaryOperator::lessOrEqual:
        return Test{OP_IF_GREATER, cell, other, 0, true};
      default:
        return Test{OP_IF_GREATER, other, cell, 0, true};
    }
  };
  if (!right.literal) {
    branch(cellTest(right.cell), target, jumpIf);
    return;
  }
  // With a literal k, each comparison is one instruction either way round: the literal's form
  // (a < k; a >= k is not a < k; a <= k is a < k + 1; a > k is not a < k + 1) where its sense
  // fits, else the form with a cell that holds k or k - 1 (a >= k is a > k - 1, a < k is not
  // a > k - 1, a > k is a > k, a <= k is not a > k).
  const int k = right.value;
  // True for the two operators whose border lies just below k. These use k in the literal's form
  // and k - 1 in the form with a cell; the other two use k + 1 and k.
  const bool strict = op == BinaryOperator::less || op == BinaryOperator::greaterOrEqual;
  // At these ends k - 1 or k + 1 would leave the 16-bit range and wrap round to the wrong end, but
  // there the outcome does not depend on the cell.
  if ((strict && k == -32768) || (!strict && k == 32767)) {
    // a < -32768 never holds, a <= 32767 always.
    const bool holds = op == BinaryOperator::greaterOrEqual || op == BinaryOperator::lessOrEqual;
    if (holds == jumpIf) {
      jump(target);
    }
    return;
  }
  const bool literalNegated = op == BinaryOperator::greater || op == BinaryOperator::greaterOrEqual;
  // To jump when a >= 5, the test is a < 5, which goes to the target as it fails: one instruction
  // and no constant cell.
  if (jumpIf == literalNegated) {
    branch(Test{OP_IF_LESS, cell, 0, strict ? k : k + 1, literalNegated}, target, jumpIf);
    return;
  }
  // To jump when a < 5, the test is a > 4, which goes to the target as it fails. That is one
  // instruction as well, at the price of a cell for the 4.
  branch(Test{OP_IF_GREATER, cell, constantCell(strict ? k - 1 : k), 0, !literalNegated}, target,
         jumpIf);
}

// ---------------------------------------------------------------------------------------------
// Expressions

Slot Generator::slotOf(const Expression& expression, const Frame& frame) const {
  const Slot& slot = frame.slots[static_cast<std::size_t>(expression.variable)];
  if (expression.kind != ExpressionKind::member) {
    return slot;
  }
  const Instance& instance = instances_[static_cast<std::size_t>(slot.instance)];
  return instance.slots[static_cast<std::size_t>(expression.memberVariable)];
}

// Tells whether working out `expression` reads the given cell. The callers ask before they write a
// result early.
bool Generator::mentions(const Expression& expression, const Frame& frame, Memory memory,
                         int cell) const {
  if (expression.kind == ExpressionKind::name || expression.kind == ExpressionKind::member) {
    const Slot slot = slotOf(expression, frame);
    return slot.instance < 0 && slot.memory == memory && slot.cell == cell;
  }
  for (const Expression& operand : expression.operands) {
    if (mentions(operand, frame, memory, cell)) {
      return true;
    }
  }
  // Only the arguments are searched, not the body of a called function: its frame holds nothing
  // but its own variables, so it sees the caller's cells only through the arguments.
  for (const st::Argument& argument : expression.arguments) {
    if (!argument.value.empty() && mentions(argument.value[0], frame, memory, cell)) {
      return true;
    }
  }
  return false;
}

// Offers `cell` as the place for the result, then looks where the value really ended up. A literal
// is stored, a value in another cell is copied, and one already in place needs nothing more.
void Generator::integerInto(const Expression& expression, Frame& frame, int cell) {
  const Operand value = integer(expression, frame, cell);
  if (value.literal) {
    add(OP_SET_INT16, cell, 0, value.value);
  } else if (value.cell != cell) {
    add(OP_COPY_INT16, cell, value.cell);
  }
  giveBack(value);
}

// Gives the value as a literal, a variable's own cell, a temporary or `into`. `into` is an offer
// and not an order, so the caller has to check which cell came back, and it must give the operand
// back when done.
Operand Generator::integer(const Expression& expression, Frame& frame, int into) {
  // Tried before all else, so that an expression whose value is known makes no instruction and
  // takes no cell.
  if (const std::optional<int> value = folded(expression, frame)) {
    return literalOperand(*value);
  }
  switch (expression.kind) {
    case ExpressionKind::literal:
      return literalOperand(expression.value);
    case ExpressionKind::name:
    case ExpressionKind::member: {
      const Slot slot = slotOf(expression, frame);
      // The variable's own cell and not a copy, so it may be written to only when it is also
      // `into`.
      return cellOperand(slot.memory, slot.cell);
    }
    case ExpressionKind::unary: {
      // -x is 0 - x (which wraps as the language's does: -(-32768) is -32768).
      const Operand operand = integer(expression.operands[0], frame);
      // Given back before the result's cell is chosen, so that a temporary can serve as both. The
      // subtraction reads its cells before it writes.
      giveBack(operand);
      const Operand result = resultCell(into);
      add3(OP_SUBTRACT, result.cell, constantCell(0), cellOf(operand));
      return result;
    }
    case ExpressionKind::binary:
      return arithmetic(expression, frame, into);
    case ExpressionKind::call:
      if (expression.builtin == Builtin::none) {
        return callFunction(expression, frame);
      }
      return builtinInteger(expression, frame, into);
  }
  return literalOperand(0);
}

// Works out both operands without offering them `into`: for x := (a + 1) * x, a sum put straight
// into x would destroy the value that the product still needs.
Operand Generator::arithmetic(const Expression& expression, Frame& frame, int into) {
  Operand left = integer(expression.operands[0], frame);
  Operand right = integer(expression.operands[1], frame);
  BinaryOperator op = expression.binary;
  // Two operands that became literals only here (an operand that folds, such as x MOD -1, beside
  // a literal) give a literal: no instruction reads or writes a cell for them.
  if (left.literal && right.literal) {
    return literalOperand(st::binaryValue(op, left.value, right.value));
  }
  const auto emit3 = [&](Opcode opcode, const Operand& a, const Operand& b) {
    // The cells are noted, the operands given back and the result's cell borrowed, in that order,
    // so a temporary may come straight back as the result. For (a + b) * c the sum's cell t
    // becomes t := t * c.
    const int first = cellOf(a);
    const int second = cellOf(b);
    giveBack(a);
    giveBack(b);
    const Operand result = resultCell(into);
    add3(opcode, result.cell, first, second);
    return result;
  };
  const auto negate = [&](const Operand& a) {
    const Operand zero = literalOperand(0);
    return emit3(OP_SUBTRACT, zero, a);
  };
  if (op == BinaryOperator::subtract && right.literal) {
    // a - k is a + (-k), in 16 bits: the sum where -k is 0 or 1 (an increment) or has a cell
    // already and k has none.
    const int negated = st::wrapped(-static_cast<long long>(right.value));
    // a - (-1) turns into a + 1, and a - 5 into a + (-5) when only -5 has a cell. For k = -32768
    // the negation wraps to k itself, so no test here holds and the subtraction stays.
    if (negated == 0 || negated == 1 ||
        (constants_.contains(negated) && !constants_.contains(right.value))) {
      op = BinaryOperator::add;
      right.value = negated;
    }
  }
  // Puts a lone literal on the right, so that the special cases below need to look at one side
  // only.
  if ((op == BinaryOperator::add || op == BinaryOperator::multiply) && left.literal) {
    std::swap(left, right);
  }
  switch (op) {
    case BinaryOperator::add:
      if (right.literal && right.value == 0) {
        return left;
      }
      // An increment changes its cell in place, so the left operand must be one that may be
      // overwritten. x := x + 1 is an increment, but y := x + 1 is a sum into y with a constant
      // cell for the 1.
      if (right.literal && right.value == 1 && (left.temporary || left.cell == into)) {
        add(OP_INCREMENT, left.cell);
        return left;
      }
      return emit3(OP_ADD, left, right);
    case BinaryOperator::subtract:
      return emit3(OP_SUBTRACT, left, right);
    case BinaryOperator::multiply:
      if (right.literal && right.value == 0) {
        // The instructions that worked out the left operand stay in the code; only their result is
        // dropped.
        giveBack(left);
        return literalOperand(0);
      }
      if (right.literal && right.value == 1) {
        return left;
      }
      if (right.literal && right.value == -1) {
        return negate(left);
      }
      return emit3(OP_MULTIPLY, left, right);
    case BinaryOperator::divide: {
      if (right.literal) {
        // A division by a literal 0 gives 0, the same value that the code below gives for a
        // divisor found to be 0 at run time.
        if (right.value == 0) {
          giveBack(left);
          return literalOperand(0);
        }
        if (right.value == 1) {
          return left;
        }
        if (right.value == -1) {
          return negate(left);
        }
        return emit3(OP_DIVIDE, left, right);
      }
      // The machine leaves the quotient's cell as it was for a divisor of 0: clear it first.
      const Operand result = resultCell(into, {&left, &right});
      // The clearing comes before the operands are read, which is why the result's cell was chosen
      // to be neither of them. With a divisor of 0 this 0 is what stays.
      add(OP_SET_INT16, result.cell, 0, 0);
      add3(OP_DIVIDE, result.cell, cellOf(left), right.cell);
      giveBack(left);
      giveBack(right);
      return result;
    }
    case BinaryOperator::modulo: {
      // a MOD b is a - (a / b) * b, with the sign of a; a MOD 0 is 0.
      if (right.literal && (right.value == 0 || right.value == 1 || right.value == -1)) {
        // No remainder is left for a divisor of 1 or -1, and a divisor of 0 gives 0, so these need
        // no instruction.
        giveBack(left);
        return literalOperand(0);
      }
      // The quotient's cell is neither operand; the last instruction reads both before it
      // writes, so the result may go to either.
      const Operand quotient = resultCell(into, {&left, &right});
      // In x := x MOD y the quotient goes to a temporary, since x is still needed, while the final
      // subtraction may write to x directly.
      const Operand result = into >= 0 ? cellOperand(Memory::int16s, into) : quotient;
      const int a = cellOf(left);
      const int b = cellOf(right);
      const Label end = code_.newLabel();
      if (!right.literal) {
        const Label nonzero = code_.newLabel();
        // Runs on when the divisor is 0, setting the result to 0 and leaving by `end`; any other
        // divisor jumps to the division.
        addJump(OP_IF_EQUAL, nonzero, b, constantCell(0));
        add(OP_SET_INT16, result.cell, 0, 0);
        jump(end);
        code_.place(nonzero);
      }
      // With a = -7 and b = 3: the quotient is -2, the product -6, and -7 - (-6) gives -1.
      add3(OP_DIVIDE, quotient.cell, a, b);
      add3(OP_MULTIPLY, quotient.cell, quotient.cell, b);
      add3(OP_SUBTRACT, result.cell, a, quotient.cell);
      code_.place(end);
      // When both are the same cell, it holds the result and now belongs to the caller; only a
      // quotient of its own is given back here.
      if (quotient.cell != result.cell) {
        giveBack(quotient);
      }
      giveBack(left);
      giveBack(right);
      return result;
    }
    default:
      break;
  }
  giveBack(left);
  giveBack(right);
  return literalOperand(0);
}

Operand Generator::builtinInteger(const Expression& expression, Frame& frame, int into) {
  const std::vector<st::Argument>& arguments = expression.arguments;
  const auto argument = [&arguments](std::size_t i) -> const Expression& {
    return arguments[i].value[0];
  };
  switch (expression.builtin) {
    case Builtin::move:
      return integer(argument(0), frame, into);
    case Builtin::abs: {
      const Operand value = integer(argument(0), frame);
      if (value.literal) {
        // A value that the folder did not see as constant, made one (MUX(1, x, 5)).
        return literalOperand(st::builtinValue(Builtin::abs, {value.value}));
      }
      const Label end = code_.newLabel();
      // This cell may be overwritten, so no copy is needed: the test jumps past the subtraction
      // unless the value is below 0. -5 becomes 0 - (-5) = 5, and 5 stays.
      if (value.temporary || value.cell == into) {
        addJump(OP_IF_LESS, end, value.cell, 0, 0);
        add3(OP_SUBTRACT, value.cell, constantCell(0), value.cell);
        code_.place(end);
        return value;
      }
      const Operand result = resultCell(into, {&value});
      // The copy stands for a value of 0 or more; for a negative one the subtraction replaces it.
      // The original cell is only read.
      add(OP_COPY_INT16, result.cell, value.cell);
      addJump(OP_IF_LESS, end, value.cell, 0, 0);
      add3(OP_SUBTRACT, result.cell, constantCell(0), value.cell);
      code_.place(end);
      return result;
    }
    case Builtin::min:
    case Builtin::max:
    case Builtin::limit: {
      std::vector<Operand> values;
      // All inputs are worked out before the result is first written, so one that reads the
      // variable being assigned still finds its old value.
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        values.push_back(integer(argument(i), frame));
      }
      // LIMIT(MN, IN, MX) is MIN(MAX(IN, MN), MX): IN first, then MN as a MAX, MX as a MIN.
      std::vector<std::pair<const Operand*, bool>> steps;  // operand, whether it is a MIN's
      const Operand* first = &values[0];
      if (expression.builtin == Builtin::limit) {
        // The middle argument is the starting value here; for MIN and MAX it is the first one, and
        // the rest follow as steps.
        first = &values[1];
        steps = {{&values[0], false}, {&values[2], true}};
      } else {
        for (std::size_t i = 1; i < values.size(); ++i) {
          steps.emplace_back(&values[i], expression.builtin == Builtin::min);
        }
      }
      Operand result = cellOperand(Memory::int16s, into);
      bool clash = into < 0;
      // Only the operands of the steps matter, as they are read after the result has its starting
      // value. The starting operand itself may live in `into`, and then needs no copy.
      for (const auto& step : steps) {
        clash = clash || (!step.first->literal && step.first->cell == into);
      }
      if (clash) {
        result = borrow(Memory::int16s);
      }
      if (first->literal) {
        add(OP_SET_INT16, result.cell, 0, first->value);
      } else if (first->cell != result.cell) {
        add(OP_COPY_INT16, result.cell, first->cell);
      }
      // Each step replaces the result only when its test holds. LIMIT(0, 12, 10) starts with 12; 0
      // > 12 fails and 12 stays; 12 > 10 holds and 10 is copied.
      for (const auto& [operand, isMin] : steps) {
        const int other = cellOf(*operand);
        const Label skip = code_.newLabel();
        if (isMin) {
          addJump(OP_IF_GREATER, skip, result.cell, other);
        } else {
          addJump(OP_IF_GREATER, skip, other, result.cell);
        }
        add(OP_COPY_INT16, result.cell, other);
        code_.place(skip);
      }
      for (const Operand& value : values) {
        giveBack(value);
      }
      return result;
    }
    case Builtin::sel: {
      // `into` needs no check for a clash: the selecting condition is tested before anything is
      // written, and each input then goes through an integerInto() of its own.
      const Operand result = into >= 0 ? cellOperand(Memory::int16s, into) : borrow(Memory::int16s);
      const Label zero = code_.newLabel();
      const Label end = code_.newLabel();
      // Goes to `zero` when the first argument is FALSE. Only the chosen input is worked out, and
      // both paths leave their value in the same cell, so the code after `end` need not know which
      // one ran.
      condition(argument(0), frame, zero, false);
      integerInto(argument(2), frame, result.cell);
      jump(end);
      code_.place(zero);
      integerInto(argument(1), frame, result.cell);
      code_.place(end);
      return result;
    }
    case Builtin::mux: {
      const std::size_t inputs = arguments.size() - 1;
      if (const std::optional<int> k = folded(argument(0), frame)) {
        // A selector out of range takes the nearest input. With three inputs, 7 becomes 2 and -4
        // becomes 0; the 1 added below skips the selector, which is argument 0.
        const int chosen = std::clamp(*k, 0, static_cast<int>(inputs) - 1);
        return integer(argument(static_cast<std::size_t>(chosen) + 1), frame, into);
      }
      const Operand selector = integer(argument(0), frame);
      if (selector.literal) {
        const int chosen = std::clamp(selector.value, 0, static_cast<int>(inputs) - 1);
        return integer(argument(static_cast<std::size_t>(chosen) + 1), frame, into);
      }
      const Operand result = resultCell(into, {&selector});
      const Label end = code_.newLabel();
      for (std::size_t i = 0; i + 1 < inputs; ++i) {
        const Label next = code_.newLabel();
        // With three inputs the tests are K < 1 for the first and K < 2 for the second, and the
        // last input takes the rest. So a negative K gets the first and a large K the last, just
        // as the clamping above does.
        addJump(OP_IF_LESS, next, selector.cell, 0, static_cast<int>(i) + 1);
        integerInto(argument(i + 1), frame, result.cell);
        jump(end);
        code_.place(next);
      }
      integerInto(argument(inputs), frame, result.cell);
      code_.place(end);
      giveBack(selector);
      return result;
    }
    case Builtin::boolToInt: {
      const Operand result = into >= 0 ? cellOperand(Memory::int16s, into) : borrow(Memory::int16s);
      const Label end = code_.newLabel();
      if (!mentions(argument(0), frame, Memory::int16s, result.cell)) {
        // The 0 can be stored first because the condition does not read this cell; when it is
        // FALSE it jumps to the end and the 0 stays.
        add(OP_SET_INT16, result.cell, 0, 0);
        condition(argument(0), frame, end, false);
        add(OP_SET_INT16, result.cell, 0, 1);
        code_.place(end);
        return result;
      }
      // The condition reads the cell it sets (x := BOOL_TO_INT(INT_TO_BOOL(x))): it is tested
      // first.
      const Label no = code_.newLabel();
      condition(argument(0), frame, no, false);
      add(OP_SET_INT16, result.cell, 0, 1);
      jump(end);
      code_.place(no);
      add(OP_SET_INT16, result.cell, 0, 0);
      code_.place(end);
      return result;
    }
    case Builtin::timeToInt: {
      // 10 ms a cycle, within -32768 to 32767.
      const Operand value = integer(argument(0), frame);
      if (value.literal) {
        return literalOperand(st::builtinValue(Builtin::timeToInt, {value.value}));
      }
      // The value's cell may come back as the result's. That works because on each path the last
      // read of the value comes before the result is written or in the same instruction.
      giveBack(value);
      const Operand result = resultCell(into);
      const Label big = code_.newLabel();
      const Label within = code_.newLabel();
      const Label end = code_.newLabel();
      // 3276 cycles are 32760 ms and still fit, while 3277 would be 32770, so values from 3277 up
      // jump to `big`.
      addJump(OP_IF_LESS, big, value.cell, 0, 3277);
      // -3276 cycles give -32760 and still fit; anything lower runs on and is set to the lowest
      // INT.
      addJump(OP_IF_LESS, within, value.cell, 0, -3276);
      add(OP_SET_INT16, result.cell, 0, -32768);
      jump(end);
      code_.place(within);
      add3(OP_MULTIPLY, result.cell, value.cell, constantCell(10));
      jump(end);
      code_.place(big);
      add(OP_SET_INT16, result.cell, 0, 32767);
      code_.place(end);
      return result;
    }
    case Builtin::intToTime: {
      // n ms in whole cycles; below 10 ms (a negative n among them) T#0s.
      const Operand value = integer(argument(0), frame);
      if (value.literal) {
        return literalOperand(st::builtinValue(Builtin::intToTime, {value.value}));
      }
      giveBack(value);
      const Operand result = resultCell(into);
      const Label whole = code_.newLabel();
      const Label end = code_.newLabel();
      // Values below 10 run on to the 0, the others jump to the division, which drops the rest: 25
      // ms are 2 cycles.
      addJump(OP_IF_LESS, whole, value.cell, 0, 10);
      add(OP_SET_INT16, result.cell, 0, 0);
      jump(end);
      code_.place(whole);
      add3(OP_DIVIDE, result.cell, value.cell, constantCell(10));
      code_.place(end);
      return result;
    }
    default:
      break;
  }
  return literalOperand(0);
}

// The memory of the slot, not the type of the expression, decides which kind of code is made.
void Generator::valueInto(const Expression& expression, Frame& frame, const Slot& slot) {
  if (slot.memory == Memory::bits) {
    booleanInto(expression, frame, slot.cell);
  } else {
    integerInto(expression, frame, slot.cell);
  }
}

// Gives a bit that holds the expression's value: the variable's own for a plain name, otherwise a
// temporary that the caller has to give back.
Operand Generator::bitOf(const Expression& expression, Frame& frame) {
  if (expression.kind == ExpressionKind::name || expression.kind == ExpressionKind::member) {
    const Slot slot = slotOf(expression, frame);
    return cellOperand(Memory::bits, slot.cell);
  }
  const Operand bit = borrow(Memory::bits);
  booleanInto(expression, frame, bit.cell);
  return bit;
}

// Stores a BOOL expression in `bit`. Known values and plain variables take one instruction or
// none; the rest is a condition with a set and a clear around it.
void Generator::booleanInto(const Expression& expression, Frame& frame, int bit) {
  if (const std::optional<int> value = folded(expression, frame)) {
    add(*value != 0 ? OP_SET_BIT : OP_CLEAR_BIT, bit);
    return;
  }
  if (expression.kind == ExpressionKind::name || expression.kind == ExpressionKind::member) {
    const Slot slot = slotOf(expression, frame);
    if (slot.cell != bit) {
      add(OP_COPY_BIT, bit, slot.cell);
    }
    return;
  }
  // Set the bit one way, then test the condition that keeps it so: whichever way round its test
  // takes fewer instructions.
  const bool setFirst =
      conditionCost(expression, frame, true) < conditionCost(expression, frame, false);
  // For b := x <= y, jumping when it holds costs 1 and jumping when it fails 2, so b is set first,
  // the test x > y jumps to the end as it fails, and a clear follows: three instructions.
  const Opcode first = setFirst ? OP_SET_BIT : OP_CLEAR_BIT;
  const Opcode second = setFirst ? OP_CLEAR_BIT : OP_SET_BIT;
  const Label end = code_.newLabel();
  if (!mentions(expression, frame, Memory::bits, bit)) {
    add(first, bit);
    condition(expression, frame, end, setFirst);
    add(second, bit);
    code_.place(end);
    return;
  }
  // The expression reads the bit it is stored in, as in b := c AND b. Writing it first would
  // change the outcome, so the condition comes first and each path writes its own value.
  const Label other = code_.newLabel();
  condition(expression, frame, other, setFirst);
  add(second, bit);
  jump(end);
  code_.place(other);
  add(first, bit);
  code_.place(end);
}

// Estimates how many instructions condition() makes for this sense of the jump. It only helps to
// choose between two correct forms, so a poor estimate costs entries and not correctness; still,
// changes to condition() or branchCompare() should be followed here.
int Generator::conditionCost(const Expression& expression, const Frame& frame, bool jumpIf) const {
  if (const std::optional<int> value = folded(expression, frame)) {
    return (*value != 0) == jumpIf ? 1 : 0;
  }
  switch (expression.kind) {
    case ExpressionKind::unary:
      return conditionCost(expression.operands[0], frame, !jumpIf);
    case ExpressionKind::binary: {
      const Expression& left = expression.operands[0];
      const Expression& right = expression.operands[1];
      const BinaryOperator op = expression.binary;
      if (op == BinaryOperator::logicalAnd || op == BinaryOperator::logicalOr) {
        const bool shortCut = op == BinaryOperator::logicalOr;
        // Follows the two forms in condition(): the left operand jumps on the value that settles
        // the whole, whatever `jumpIf` is, and the right one on `jumpIf`.
        return conditionCost(left, frame, jumpIf == shortCut ? jumpIf : shortCut) +
               conditionCost(right, frame, jumpIf);
      }
      if (!isComparison(op) || left.type == Type::boolType) {
        return 3;  // XOR, and = or <> of BOOLs: the same either way
      }
      // A comparison with a literal is one instruction either way; between cells, the machine
      // jumps when =, < and > fail, so the opposite takes a jump more.
      const bool literal = folded(left, frame).has_value() || folded(right, frame).has_value();
      const bool equality = op == BinaryOperator::equal || op == BinaryOperator::notEqual;
      if (literal && !equality) {
        return 1;
      }
      const bool holdsOnFail = op == BinaryOperator::lessOrEqual ||
                               op == BinaryOperator::greaterOrEqual ||
                               op == BinaryOperator::notEqual;
      // For a = b, jumping when it fails costs 1 and jumping when it holds 2; for a <> b it is the
      // other way round.
      return jumpIf == holdsOnFail ? 1 : 2;
    }
    default:
      // Counted the same for both senses, so that names and calls do not tip the choice.
      return 1;
  }
}

// Jumps to `target` when exactly one side is TRUE, or with `jumpIf` false when both sides are
// equal.
void Generator::xorCondition(const Expression& left, const Expression& right, Frame& frame,
                             Label target, bool jumpIf) {
  // XOR with TRUE turns the other side round and with FALSE leaves it, so a known side costs no
  // instruction.
  if (const std::optional<int> value = folded(right, frame)) {
    condition(left, frame, target, *value != 0 ? !jumpIf : jumpIf);
    return;
  }
  if (const std::optional<int> value = folded(left, frame)) {
    condition(right, frame, target, *value != 0 ? !jumpIf : jumpIf);
    return;
  }
  // The right side is worked out once into a bit, ahead of the left one, since both paths below
  // test it.
  const Operand bit = bitOf(right, frame);
  const Label set = code_.newLabel();
  const Label end = code_.newLabel();
  condition(left, frame, set, true);
  // The left side is FALSE here, so the outcome is the bit itself. On the other path it is the
  // bit's opposite, which is why the sense is turned round there.
  branch(Test{OP_IF_BIT_SET, bit.cell}, target, jumpIf);
  jump(end);
  code_.place(set);
  branch(Test{OP_IF_BIT_SET, bit.cell}, target, !jumpIf);
  code_.place(end);
  giveBack(bit);
}

// Makes code that goes to `target` when the expression's value equals `jumpIf` and otherwise runs
// on to whatever is made next. Callers rely on both ways out, so each case below has to leave the
// failing path at its very end.
void Generator::condition(const Expression& expression, Frame& frame, Label target, bool jumpIf) {
  if (const std::optional<int> value = folded(expression, frame)) {
    if ((*value != 0) == jumpIf) {
      jump(target);
    }
    return;
  }
  switch (expression.kind) {
    case ExpressionKind::literal:
      if ((expression.value != 0) == jumpIf) {
        jump(target);
      }
      return;
    case ExpressionKind::name:
    case ExpressionKind::member:
      branch(Test{OP_IF_BIT_SET, slotOf(expression, frame).cell}, target, jumpIf);
      return;
    case ExpressionKind::unary:
      // NOT takes no instruction: only the sense of the jump changes.
      condition(expression.operands[0], frame, target, !jumpIf);
      return;
    case ExpressionKind::binary: {
      const Expression& left = expression.operands[0];
      const Expression& right = expression.operands[1];
      const BinaryOperator op = expression.binary;
      if (op == BinaryOperator::logicalAnd || op == BinaryOperator::logicalOr) {
        // AND jumps on FALSE at its first operand, OR on TRUE.
        const bool shortCut = op == BinaryOperator::logicalOr;
        if (jumpIf == shortCut) {
          // Either operand alone settles the jump: to leave an AND when it is FALSE, each operand
          // jumps to the target as soon as it is FALSE.
          condition(left, frame, target, jumpIf);
          condition(right, frame, target, jumpIf);
        } else {
          const Label skip = code_.newLabel();
          // To jump when an AND is TRUE, a FALSE left operand goes past the right one to `skip`;
          // only a TRUE one lets the right operand decide. Here too, the right operand is not
          // worked out once the left has settled the matter.
          condition(left, frame, skip, shortCut);
          condition(right, frame, target, jumpIf);
          code_.place(skip);
        }
        return;
      }
      if (op == BinaryOperator::logicalXor) {
        xorCondition(left, right, frame, target, jumpIf);
        return;
      }
      if (isComparison(op) && left.type == Type::boolType) {
        // Of two BOOLs (which the checks only let = and <> compare): = is NOT XOR, <> is XOR.
        xorCondition(left, right, frame, target, op == BinaryOperator::equal ? !jumpIf : jumpIf);
        return;
      }
      const Operand a = integer(left, frame);
      const Operand b = integer(right, frame);
      branchCompare(op, a, b, target, jumpIf);
      giveBack(a);
      giveBack(b);
      return;
    }
    case ExpressionKind::call: {
      const std::vector<st::Argument>& arguments = expression.arguments;
      switch (expression.builtin) {
        case Builtin::intToBool: {
          const Operand value = integer(arguments[0].value[0], frame);
          // Any value but 0 counts as TRUE.
          branchCompare(BinaryOperator::notEqual, value, literalOperand(0), target, jumpIf);
          giveBack(value);
          return;
        }
        case Builtin::move:
          condition(arguments[0].value[0], frame, target, jumpIf);
          return;
        case Builtin::sel: {
          const Label zero = code_.newLabel();
          const Label end = code_.newLabel();
          condition(arguments[0].value[0], frame, zero, false);
          condition(arguments[2].value[0], frame, target, jumpIf);
          // The chosen input did not jump to the target, so the code of the other one has to be
          // passed over.
          jump(end);
          code_.place(zero);
          condition(arguments[1].value[0], frame, target, jumpIf);
          code_.place(end);
          return;
        }
        case Builtin::mux: {
          const std::size_t inputs = arguments.size() - 1;
          if (const std::optional<int> k = folded(arguments[0].value[0], frame)) {
            const int chosen = std::clamp(*k, 0, static_cast<int>(inputs) - 1);
            condition(arguments[static_cast<std::size_t>(chosen) + 1].value[0], frame, target,
                      jumpIf);
            return;
          }
          const Operand selector = integer(arguments[0].value[0], frame);
          if (selector.literal) {
            const int chosen = std::clamp(selector.value, 0, static_cast<int>(inputs) - 1);
            condition(arguments[static_cast<std::size_t>(chosen) + 1].value[0], frame, target,
                      jumpIf);
            return;
          }
          const Label end = code_.newLabel();
          for (std::size_t i = 0; i + 1 < inputs; ++i) {
            const Label next = code_.newLabel();
            // The same ladder of tests as for the integer MUX. Each input jumps to the target by
            // itself, and one that does not must leave by `end`, or it would run into the next
            // test.
            addJump(OP_IF_LESS, next, selector.cell, 0, static_cast<int>(i) + 1);
            condition(arguments[i + 1].value[0], frame, target, jumpIf);
            jump(end);
            code_.place(next);
          }
          condition(arguments[inputs].value[0], frame, target, jumpIf);
          code_.place(end);
          giveBack(selector);
          return;
        }
        case Builtin::none: {
          const Operand result = callFunction(expression, frame);
          branch(Test{OP_IF_BIT_SET, result.cell}, target, jumpIf);
          giveBack(result);
          return;
        }
        default:
          return;
      }
    }
  }
}

// Copies the function's body into the code for this call, with borrowed cells as its variables.
// The caller gets the cell of variable 0, which holds the result, as a temporary and has to give
// it back.
Operand Generator::callFunction(const Expression& call, Frame& frame) {
  const Unit& function = units_[static_cast<std::size_t>(call.unit)];
  // Past the limit no more code is made, but the caller still needs an operand to go on with. It
  // gets a cell that nothing sets, which does no harm as truncated_ makes checkSize() refuse the
  // program.
  if (code_.instructions() > mostInstructions) {
    truncated_ = true;
    return borrow(memoryOf(function.resultType));
  }
  if (depth_ >= deepestCall) {
    tooDeep_ = true;
    return borrow(memoryOf(function.resultType));
  }
  ++depth_;
  Frame inner;
  inner.unit = &function;
  inner.ret = code_.newLabel();
  inner.source = function.standard ? standardSource : userSource;
  inner.whose = function.name;
  std::vector<Operand> locals;
  for (const st::Variable& variable : function.variables) {
    // Taken before the arguments are worked out, so a call inside an argument, as in f(f(1)),
    // borrows other cells and cannot disturb the ones already filled.
    const Operand local = borrow(memoryOf(variable.type));
    locals.push_back(local);
    inner.slots.push_back(Slot{local.memory, local.cell, -1});
  }
  std::vector<bool> given(function.variables.size(), false);
  for (const st::Argument& argument : call.arguments) {
    if (argument.output || argument.parameter < 0) {
      continue;
    }
    // The argument belongs to the caller, so it is worked out in the caller's frame, while its
    // value goes to a cell of the new one.
    valueInto(argument.value[0], frame, inner.slots[static_cast<std::size_t>(argument.parameter)]);
    given[static_cast<std::size_t>(argument.parameter)] = true;
  }
  // Borrowed cells still hold whatever their last user left, so each variable that no argument set
  // gets its initial value, on every call.
  for (std::size_t i = 0; i < function.variables.size(); ++i) {
    if (given[i]) {
      continue;
    }
    const int value = initialValue(function.variables[i], function);
    if (locals[i].memory == Memory::bits) {
      add(value != 0 ? OP_SET_BIT : OP_CLEAR_BIT, locals[i].cell);
    } else {
      add(OP_SET_INT16, locals[i].cell, 0, value);
    }
  }
  std::vector<Label> outerExits;
  // The body starts without any loop around it: an EXIT in it must not reach a loop of the caller.
  // The caller's list is put back afterwards.
  outerExits.swap(exits_);
  statements(function.body, inner);
  exits_.swap(outerExits);
  code_.place(inner.ret);
  for (const st::Argument& argument : call.arguments) {
    if (argument.output && argument.parameter >= 0) {
      // Copied at the label where RETURN ends up, so an early return hands over its outputs too,
      // and before the locals are given back for others to use.
      const Slot from = inner.slots[static_cast<std::size_t>(argument.parameter)];
      const Slot to = slotOf(argument.value[0], frame);
      add(from.memory == Memory::bits ? OP_COPY_BIT : OP_COPY_INT16, to.cell, from.cell);
    }
  }
  // Starts at 1 because cell 0 holds the result and stays borrowed until the caller is done with
  // it.
  for (std::size_t i = 1; i < locals.size(); ++i) {
    giveBack(locals[i]);
  }
  --depth_;
  return locals.empty() ? literalOperand(0) : locals[0];
}

// ---------------------------------------------------------------------------------------------
// Statements

void Generator::statements(const std::vector<Statement>& list, Frame& frame) {
  for (const Statement& each : list) {
    statement(each, frame);
  }
}

void Generator::statement(const Statement& statement, Frame& frame) {
  // Comes before the statement's first instruction, so that every entry made for it can be traced
  // to its place. After an inner statement the marks do not go back to the outer one.
  mark(frame, statement.place);
  switch (statement.kind) {
    case StatementKind::assignment:
      valueInto(statement.value[0], frame, slotOf(statement.target[0], frame));
      return;
    case StatementKind::ifStatement:
      ifStatement(statement, frame);
      return;
    case StatementKind::caseStatement:
      caseStatement(statement, frame);
      return;
    case StatementKind::forLoop:
      forLoop(statement, frame);
      return;
    case StatementKind::whileLoop: {
      const Label top = code_.newLabel();
      const Label exit = code_.newLabel();
      code_.place(top);
      // Tested at the top of each round, so the body may run not even once. The loop's exit is
      // registered only for the body.
      condition(statement.value[0], frame, exit, false);
      exits_.push_back(exit);
      statements(statement.body, frame);
      exits_.pop_back();
      jump(top);
      code_.place(exit);
      return;
    }
    case StatementKind::repeatLoop: {
      const Label top = code_.newLabel();
      const Label exit = code_.newLabel();
      code_.place(top);
      exits_.push_back(exit);
      statements(statement.body, frame);
      exits_.pop_back();
      // Goes back to the top while the condition is FALSE. An EXIT in the body lands behind this
      // test.
      condition(statement.value[0], frame, top, false);
      code_.place(exit);
      return;
    }
    case StatementKind::exitStatement:
      if (!exits_.empty()) {
        jump(exits_.back());
      }
      return;
    case StatementKind::returnStatement:
      // In the program's own body this leads to the end of the pass, in a called one to the point
      // just behind the copied body.
      jump(frame.ret);
      return;
    case StatementKind::blockCall:
      blockCall(statement, frame);
      return;
    case StatementKind::empty:
      return;
  }
}

// One label serves all branches: whichever runs, it goes on behind the whole IF.
void Generator::ifStatement(const Statement& statement, Frame& frame) {
  const Label end = code_.newLabel();
  ifBranches(statement, 0, frame, end);
  code_.place(end);
}

// The branches of an IF from `from` on, then its ELSE. A branch whose condition takes fewer
// instructions to jump when it holds than when it fails puts what follows it first (without an
// ELSE, a jump past its statements) and its own statements after.
void Generator::ifBranches(const Statement& statement, std::size_t from, Frame& frame, Label end) {
  if (from == statement.branches.size()) {
    if (statement.hasElse) {
      statements(statement.elseBody, frame);
    }
    return;
  }
  const st::Branch& branch = statement.branches[from];
  const std::optional<int> value = folded(branch.condition[0], frame);
  // A condition known to be TRUE makes this the last branch: later ones and the ELSE get no code.
  // One known to be FALSE is passed over, as if it were not written.
  if (value) {
    if (*value != 0) {
      statements(branch.body, frame);  // it takes the rest
    } else {
      ifBranches(statement, from + 1, frame, end);
    }
    return;
  }
  if (conditionCost(branch.condition[0], frame, true) <
      conditionCost(branch.condition[0], frame, false)) {
    const Label then = code_.newLabel();
    // For IF a <= b the test a > b goes to `then` as it fails, which is one instruction; jumping
    // past the body on a > b would have taken two.
    condition(branch.condition[0], frame, then, true);
    ifBranches(statement, from + 1, frame, end);
    jump(end);
    code_.place(then);
    statements(branch.body, frame);
    jump(end);
    return;
  }
  const Label next = code_.newLabel();
  condition(branch.condition[0], frame, next, false);
  statements(branch.body, frame);
  // For the last branch without an ELSE this jump leads to the next instruction, and improve()
  // leaves it out.
  jump(end);
  code_.place(next);
  ifBranches(statement, from + 1, frame, end);
}

// Tests one label of a CASE: jumps to `target` when the selector's match with it equals `jumpIf`,
// and runs on otherwise.
void Generator::caseLabel(const Operand& selector, const st::CaseLabel& label, Label target,
                          bool jumpIf) {
  if (label.lowValue == label.highValue) {
    branchCompare(BinaryOperator::equal, selector, literalOperand(label.lowValue), target, jumpIf);
    return;
  }
  if (label.lowValue > label.highValue) {
    if (!jumpIf) {
      // An empty range such as 5..3 never matches, so the jump taken on a mismatch has to be made
      // outright; a jump on a match is simply left out.
      jump(target);  // matches nothing
    }
    return;
  }
  const Operand low = literalOperand(label.lowValue);
  const Operand high = literalOperand(label.highValue);
  if (!jumpIf) {
    // To leave on a mismatch, either border alone is enough, so both tests go to the target.
    branchCompare(BinaryOperator::greaterOrEqual, selector, low, target, false);
    branchCompare(BinaryOperator::lessOrEqual, selector, high, target, false);
    return;
  }
  const Label skip = code_.newLabel();
  // To jump on a match with 3..5: 2 fails the first test and goes to `skip`, 7 passes it but fails
  // the second and runs on, and 4 passes both and jumps.
  branchCompare(BinaryOperator::greaterOrEqual, selector, low, skip, false);
  branchCompare(BinaryOperator::lessOrEqual, selector, high, target, true);
  code_.place(skip);
}

void Generator::caseStatement(const Statement& statement, Frame& frame) {
  const Operand selector = integer(statement.value[0], frame);
  // With a known selector the branch is picked here, the first that matches, and the others make
  // no code.
  if (selector.literal) {
    for (const st::CaseBranch& branch : statement.cases) {
      for (const st::CaseLabel& label : branch.labels) {
        if (selector.value >= label.lowValue && selector.value <= label.highValue) {
          statements(branch.body, frame);
          return;
        }
      }
    }
    if (statement.hasElse) {
      statements(statement.elseBody, frame);
    }
    return;
  }
  const Label end = code_.newLabel();
  for (const st::CaseBranch& branch : statement.cases) {
    const Label next = code_.newLabel();
    const Label body = code_.newLabel();
    for (std::size_t i = 0; i < branch.labels.size(); ++i) {
      // All labels but the last jump to the body when they match; the last jumps to the next
      // branch when it does not, so a match runs straight into the body. With labels 1 and 4 and
      // selector 4, the first test runs on and so does the second.
      const bool last = i + 1 == branch.labels.size();
      caseLabel(selector, branch.labels[i], last ? next : body, !last);
    }
    code_.place(body);
    statements(branch.body, frame);
    // No later test follows once a body has run, so a body may change the variable that served as
    // the selector.
    jump(end);
    code_.place(next);
  }
  if (statement.hasElse) {
    statements(statement.elseBody, frame);
  }
  code_.place(end);
  // Held until here, since the tests of later branches read it and the bodies between them must
  // not be lent its cell.
  giveBack(selector);
}

// Looks for a write to the given int16 cell in a list of statements. forLoop() asks it whether the
// bound can be read from its own variable on each round.
bool Generator::assigns(const std::vector<Statement>& list, const Frame& frame, int cell) const {
  for (const Statement& each : list) {
    // A FOR loop writes its counter, so its target counts just like that of an assignment.
    if ((each.kind == StatementKind::assignment || each.kind == StatementKind::forLoop) &&
        !each.target.empty()) {
      const Slot slot = slotOf(each.target[0], frame);
      if (slot.memory == Memory::int16s && slot.cell == cell) {
        return true;
      }
    }
    if (each.kind == StatementKind::blockCall) {
      for (const st::Argument& argument : each.arguments) {
        if (argument.output) {
          const Slot slot = slotOf(argument.value[0], frame);
          if (slot.memory == Memory::int16s && slot.cell == cell) {
            return true;
          }
        }
      }
    }
    // Statements hold others in several places, and each kind is searched to its full depth; an
    // empty list simply finds nothing.
    bool inside = assigns(each.body, frame, cell) || assigns(each.elseBody, frame, cell);
    for (const st::Branch& branch : each.branches) {
      inside = inside || assigns(branch.body, frame, cell);
    }
    for (const st::CaseBranch& branch : each.cases) {
      inside = inside || assigns(branch.body, frame, cell);
    }
    if (inside) {
      return true;
    }
  }
  return false;
}

// Sets the counter, tests it once before the body, and tests it again at the bottom after each
// step, so that a round takes only one jump back.
void Generator::forLoop(const Statement& statement, Frame& frame) {
  const Slot counter = slotOf(statement.target[0], frame);
  const Operand counterOperand = cellOperand(Memory::int16s, counter.cell);
  integerInto(statement.value[0], frame, counter.cell);
  Operand bound = integer(statement.to[0], frame);
  // A variable as bound is used in place when it can be. It is copied when the body assigns it or
  // when it is the counter itself, as in FOR i := 1 TO i.
  if (!bound.literal && !bound.temporary &&
      (bound.cell == counter.cell || assigns(statement.body, frame, bound.cell))) {
    // The bound is read once, before the loop.
    const Operand copy = borrow(Memory::int16s);
    add(OP_COPY_INT16, copy.cell, bound.cell);
    bound = copy;
  }
  const int step = statement.step;
  const bool up = step > 0;
  const Label body = code_.newLabel();
  const Label exit = code_.newLabel();
  // Leaves at once when the start already lies beyond the bound: FOR i := 5 TO 3 does not run its
  // body.
  branchCompare(up ? BinaryOperator::greater : BinaryOperator::less, counterOperand, bound, exit,
                true);
  code_.place(body);
  exits_.push_back(exit);
  statements(statement.body, frame);
  exits_.pop_back();
  // A step that would carry the counter past the range of INT ends the loop first.
  if (up && (!bound.literal || bound.value > 32767 - step)) {
    // With step 10 the counter must be below 32758 to go on, as 32757 + 10 is just 32767. A
    // literal bound up to 32757 needs no such test, since the loop ends by itself before the sum
    // can wrap.
    branchCompare(BinaryOperator::less, counterOperand, literalOperand(32768 - step), exit, false);
  }
  if (!up && (!bound.literal || bound.value < -32768 - step)) {
    // The same at the lower end: with step -10 the counter must be at least -32758, as one step
    // from there gives -32768.
    branchCompare(BinaryOperator::greaterOrEqual, counterOperand, literalOperand(-32768 - step),
                  exit, false);
  }
  // The usual step needs no constant cell.
  if (step == 1) {
    add(OP_INCREMENT, counter.cell);
  } else {
    add3(OP_ADD, counter.cell, counter.cell, constantCell(step));
  }
  // Goes back to the body, past the first test. A loop from 1 to 3 that ends here leaves the
  // counter at 4.
  branchCompare(up ? BinaryOperator::lessOrEqual : BinaryOperator::greaterOrEqual, counterOperand,
                bound, body, true);
  code_.place(exit);
  giveBack(bound);
}

// Copies the block's body into the code for this call, working on the instance's own cells.
// Nothing is borrowed or reset, so the variables keep their values from call to call, and an input
// that is not given keeps its last one.
void Generator::blockCall(const Statement& statement, Frame& frame) {
  const Slot slot = slotOf(statement.target[0], frame);
  // The reference stays good during the expansion, since instances are made only in
  // placeVariables().
  const Instance& instance = instances_[static_cast<std::size_t>(slot.instance)];
  for (const st::Argument& argument : statement.arguments) {
    if (!argument.output && argument.parameter >= 0) {
      valueInto(argument.value[0], frame,
                instance.slots[static_cast<std::size_t>(argument.parameter)]);
    }
  }
  // The same two limits as for a function. The inputs are already stored by then, but no operand
  // is needed, so the call simply ends here.
  if (code_.instructions() > mostInstructions) {
    truncated_ = true;
    return;
  }
  if (depth_ >= deepestCall) {
    tooDeep_ = true;
    return;
  }
  ++depth_;
  Frame inner;
  inner.unit = &units_[static_cast<std::size_t>(instance.block)];
  inner.slots = instance.slots;
  inner.ret = code_.newLabel();
  inner.source = inner.unit->standard ? standardSource : userSource;
  inner.whose = instance.name;
  std::vector<Label> outerExits;
  // As in callFunction(), an EXIT in the block's body sees only the loops of that body.
  outerExits.swap(exits_);
  statements(inner.unit->body, inner);
  exits_.swap(outerExits);
  code_.place(inner.ret);
  --depth_;
  for (const st::Argument& argument : statement.arguments) {
    if (argument.output && argument.parameter >= 0) {
      const Slot from = instance.slots[static_cast<std::size_t>(argument.parameter)];
      const Slot to = slotOf(argument.value[0], frame);
      // An output that goes back to the cell it comes from needs no copy.
      if (from.cell != to.cell || from.memory != to.memory) {
        add(from.memory == Memory::bits ? OP_COPY_BIT : OP_COPY_INT16, to.cell, from.cell);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The first pass and the whole

void Generator::firstPass(Label main) {
  const bool constants = !hiddenConstants_.empty();
  const bool initials = !initials_.empty();
  if (!constants && !initials) {
    return;
  }
  // The bit of the initial values is the first hidden bit, then the constants' (see the header).
  const int initialsSet = initials ? bits_.hide() : -1;
  const int constantsSet = constants ? bits_.hide() : -1;
  // Hidden numbers for now; run() looks up the cells they become.
  firstPassBits_ = {initialsSet, constantsSet};
  const Label start = code_.newLabel();
  // Put in front of the finished code: while the bit is clear it goes to `start`, which lies
  // behind the OP_END, and once the bit is set it runs on into the program. So later passes spend
  // one instruction on all this.
  code_.prepend(
      Instruction{OP_IF_BIT_SET, static_cast<std::uint16_t>(constants ? constantsSet : initialsSet),
                  0, 0, 0},
      start);
  code_.place(start);
  const Label values = code_.newLabel();
  if (constants) {
    code_.mark(SourceMark{-1, 0, 0, "the first pass: the cells of the constants", -1});
    for (const auto& [cell, value] : hiddenConstants_) {
      add(OP_SET_INT16, cell, 0, value);
    }
    // Set once the constants are in place, so that the next pass does not come here again.
    add(OP_SET_BIT, constantsSet);
    if (initials) {
      // Goes on to the initial values while their own bit is clear. When it is already set, the
      // variables are left as they are and only the constants have been set anew.
      addJump(OP_IF_BIT_SET, values, initialsSet);
    }
    // `main` stands behind the test at the front, so the pass goes on with the program's first
    // statement without testing the bit again.
    jump(main);
  }
  if (initials) {
    code_.place(values);
    code_.mark(SourceMark{-1, 0, 0, "the first pass: the initial values", -1});
    for (const Initial& initial : initials_) {
      if (initial.memory == Memory::bits) {
        add(initial.value != 0 ? OP_SET_BIT : OP_CLEAR_BIT, initial.cell);
      } else {
        add(OP_SET_INT16, initial.cell, 0, initial.value);
      }
    }
    add(OP_SET_BIT, initialsSet);
    jump(main);
  }
}

// Adds up what one block needs, with all the instances inside it. Each unit is worked out once and
// remembered, so the time does not grow with the number of instances.
BlockSize Generator::sizeOf(int block) {
  std::optional<BlockSize>& known = sizes_[static_cast<std::size_t>(block)];
  if (known) {
    return *known;
  }
  known = BlockSize{};  // a cycle of instances (which the checks refuse) counts once
  BlockSize size;
  for (const st::Variable& variable : units_[static_cast<std::size_t>(block)].variables) {
    if (variable.type == Type::block) {
      size.add(sizeOf(variable.block));
      // The inner instance counts as one besides its cells, or blocks without variables would
      // count as nothing. For a block with an INT and a BOOL, two instances take 2 int16s, 2 bits
      // and 2 instances.
      size.add(BlockSize{0, 0, 1});
    } else {
      size.add(memoryOf(variable.type) == Memory::bits ? BlockSize{0, 1, 0} : BlockSize{1, 0, 0});
    }
  }
  sizes_[static_cast<std::size_t>(block)] = size;
  return size;
}

// Refuses a program whose variables alone do not fit the machine, before any is placed: an
// instance of a block holds the instances of its own, and their number may grow past any
// memory.
bool Generator::refuseVariables(Generated& generated) {
  // sizeOf() relies on one entry for each unit, so this comes before its first use;
  // instanceNotes() reads the same table later.
  sizes_.assign(units_.size(), std::nullopt);
  const int programIndex = checked_.program;
  const Unit& program = units_[static_cast<std::size_t>(programIndex)];
  BlockSize size = sizeOf(programIndex);
  // The two variables of the interface take cells even when the program does not declare them.
  size.add(BlockSize{checked_.variableOfA < 0 ? 1 : 0, checked_.variableOfXosc < 0 ? 1 : 0, 0});
  if (size.instances > mostInstances) {
    generated.diagnostics.push_back({Severity::error, program.place.line, program.place.column,
                                     "the program holds more than " +
                                         std::to_string(mostInstances) +
                                         " instances of function blocks"});
    return true;
  }
  // Looks at the variables alone. The compiler's hidden cells are not known yet, and checkSize()
  // counts again with them.
  if (size.int16s <= memorySize && size.bits <= memorySize) {
    return false;
  }
  generated.diagnostics.push_back({Severity::error, program.place.line, program.place.column,
                                   "the program does not fit the machine: its variables need " +
                                       int16Cells(size.int16s) + " (the machine has " +
                                       std::to_string(memorySize) + ") and " + bitCells(size.bits) +
                                       " (the machine has " + std::to_string(memorySize) + ")"});
  instanceNotes(generated);
  return true;
}

Generated Generator::run() {
  Generated generated;
  // Comes before any placing, so that a huge number of instances is refused from the counts and
  // not built first.
  if (refuseVariables(generated)) {
    return generated;
  }
  placeVariables();
  const Unit& program = units_[static_cast<std::size_t>(checked_.program)];
  Frame frame;
  frame.unit = &program;
  frame.slots = programSlots_;
  frame.ret = code_.newLabel();
  frame.source = userSource;
  const Label main = code_.newLabel();
  // The first label of the code, before any statement, so that the first-pass code can come back
  // to the program's beginning.
  code_.place(main);
  for (std::size_t i = 0; i < program.body.size(); ++i) {
    // From here on, each mark names this statement of the body as the one to charge.
    statement_ = static_cast<int>(i);
    statement(program.body[i], frame);
  }
  statement_ = -1;
  // Placed before the end of the pass, so a RETURN in the program still reaches the OP_END.
  code_.place(frame.ret);
  code_.mark(SourceMark{-1, 0, 0, "the end of the pass", -1});
  add(OP_END);
  firstPass(main);
  // The order matters from here: the layout needs the improved code, and the hidden numbers can be
  // placed only when firstPass() has taken its bits.
  code_.improve();
  Layout layout = layOut(code_);
  const std::vector<int> int16Cells = int16s_.placeHidden();
  const std::vector<int> bitCells = bits_.placeHidden();
  placeHiddenCells(layout.entries, Memory::int16s, int16Cells);
  placeHiddenCells(layout.entries, Memory::bits, bitCells);
  // Judges the laid-out entries and not the instructions first made, so what improve() left out
  // does not count against the program.
  checkSize(generated, layout);
  generated.diagnostics.insert(generated.diagnostics.begin(), diagnostics_.begin(),
                               diagnostics_.end());
  // Any diagnostic ends it here, notes included; those are only given along with an error.
  if (!generated.diagnostics.empty()) {
    return generated;
  }
  Program result;
  // Fits the table, because checkSize() has refused any layout with more than programSize entries.
  std::copy(layout.entries.begin(), layout.entries.end(), result.table.begin());
  result.addressOfA = cellOfA_;
  result.addressOfXosc = cellOfXosc_;
  result.names = names_;
  result.declaredA = declaredA_;
  result.declaredXosc = declaredXosc_;
  // The bits of the first pass go first, the initial values' before the constants'.
  for (const int bit : firstPassBits_) {
    if (bit >= 0) {
      result.hidden.push_back(
          HiddenCell{Memory::bits, bitCells[static_cast<std::size_t>(bit - firstHiddenNumber)]});
    }
  }
  for (std::size_t i = 0; i < bitCells.size(); ++i) {
    const int number = firstHiddenNumber + static_cast<int>(i);
    // The two bits of the first pass are already in the list, and each hidden cell is to appear
    // there once.
    if (number != firstPassBits_[0] && number != firstPassBits_[1]) {
      result.hidden.push_back(HiddenCell{Memory::bits, bitCells[i]});
    }
  }
  for (const int cell : int16Cells) {
    result.hidden.push_back(HiddenCell{Memory::int16s, cell});
  }
  generated.program = std::move(result);
  generated.layout = std::move(layout);
  return generated;
}

// Gives the errors for a program that is nested too deep or too big, with notes on where the room
// went. Both errors can appear together.
void Generator::checkSize(Generated& generated, const Layout& layout) {
  const Unit& program = units_[static_cast<std::size_t>(checked_.program)];
  const int entryCount = static_cast<int>(layout.entries.size());
  // Named and hidden cells together. The variables were already found to fit, so it is the hidden
  // ones that can tip the sum here.
  const int int16s = int16s_.needed();
  const int bits = bits_.needed();
  if (tooDeep_) {
    generated.diagnostics.push_back(
        {Severity::error, program.place.line, program.place.column,
         "calls are nested more than " + std::to_string(deepestCall) + " deep"});
  }
  // A truncated program is refused even if what was made of it fits, since part of its code is
  // missing.
  if (!truncated_ && entryCount <= programSize && int16s <= memorySize && bits <= memorySize) {
    return;
  }
  const auto there = [](int count) { return " (the machine has " + std::to_string(count) + ")"; };
  generated.diagnostics.push_back({Severity::error, program.place.line, program.place.column,
                                   "the program does not fit the machine: it needs " +
                                       std::string(truncated_ ? "more than " : "") +
                                       entries(entryCount) + there(programSize) + ", " +
                                       int16Cells(int16s) + there(memorySize) + " and " +
                                       bitCells(bits) + there(memorySize)});
  if (truncated_ || entryCount > programSize) {
    std::map<int, int> cost;  // statement -> entries
    // Entries of the compiler's own code have statement -1 and are charged to nobody. A call's
    // entries count for the statement of the program that led to it.
    for (const int statement : layout.statementOf) {
      if (statement >= 0) {
        ++cost[statement];
      }
    }
    std::vector<std::pair<int, int>> costly(cost.begin(), cost.end());
    // The map gives the statements in the order of the program, and the stable sort keeps that
    // order among those that cost the same.
    std::stable_sort(costly.begin(), costly.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    for (std::size_t i = 0; i < costly.size() && i < 3; ++i) {
      const st::Place& place = program.body[static_cast<std::size_t>(costly[i].first)].place;
      generated.diagnostics.push_back({Severity::note, place.line, place.column,
                                       "this statement takes " + entries(costly[i].second)});
    }
  }
  if (int16s > memorySize || bits > memorySize) {
    instanceNotes(generated);
    generated.diagnostics.push_back(
        {Severity::note, program.place.line, program.place.column,
         "the compiler's own cells (temporaries, constants, the first pass) take " +
             int16Cells(int16s_.hiddenCount()) + " and " + bitCells(bits_.hiddenCount())});
  }
}

// Notes at the program's instances that take the most cells, three at the most.
void Generator::instanceNotes(Generated& generated) {
  // Only instances declared in the program itself are listed; what they hold inside is part of
  // their size. The sizes come from the table that refuseVariables() set up.
  const Unit& program = units_[static_cast<std::size_t>(checked_.program)];
  std::vector<const st::Variable*> costly;
  for (const st::Variable& variable : program.variables) {
    if (variable.type == Type::block) {
      costly.push_back(&variable);
    }
  }
  const auto cells = [this](const st::Variable* variable) {
    const BlockSize size = sizeOf(variable->block);
    // Both memories are added up to rank the instances, though the message names them apart.
    return size.int16s + size.bits;
  };
  std::stable_sort(costly.begin(), costly.end(), [&](const st::Variable* x, const st::Variable* y) {
    return cells(x) > cells(y);
  });
  for (std::size_t i = 0; i < costly.size() && i < 3; ++i) {
    const BlockSize size = sizeOf(costly[i]->block);
    generated.diagnostics.push_back({Severity::note, costly[i]->place.line, costly[i]->place.column,
                                     "the instance '" + costly[i]->name + "' of " +
                                         units_[static_cast<std::size_t>(costly[i]->block)].name +
                                         " takes " + int16Cells(size.int16s) + " and " +
                                         bitCells(size.bits)});
  }
}

}  // namespace

// Each call gets a Generator of its own, as its labels, cells and code belong to one program.
Generated generateProgram(const st::CheckedProgram& checked) { return Generator(checked).run(); }

}  // namespace zq::stc
