#include "execution/interpreter.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "execution/instructions.h"
#include "machine/machine.h"

// Threaded dispatch (a jump through a table of label addresses after every step) where the
// compiler has labels as values; a switch in a loop elsewhere.
#if !defined(ZQ_PORTABLE_DISPATCH) && defined(__GNUC__)
#define ZQ_THREADED_DISPATCH 1
#else
#define ZQ_THREADED_DISPATCH 0
#endif

namespace zq {

namespace {

// What one decoded entry does: K_NOP for numbers that do nothing, one kind per instruction, and
// K_PAST_END for the entry after the table.
enum Kind : std::uint8_t {
  K_NOP,
#define ZQ_KIND(number, name, text) K_##name,
  ZQ_INSTRUCTION_SET(ZQ_KIND)
#undef ZQ_KIND
      K_PAST_END,
};

// One entry in the form the pass runs: cells as checked indices, and for a jump the entry that
// runs next (name3 + 1), so that the pass needs neither bounds checks nor an increment after a
// jump.
struct Step {
  Kind kind;
  std::uint8_t a;  // name1: a cell
  std::uint8_t b;  // name2: a cell
  std::uint8_t unused;
  std::uint16_t c;  // name3: a cell, or the next entry after a jump
  std::int16_t literal;
};
static_assert(sizeof(Step) == 8);

constexpr std::array<Step, programSize + 1> emptySteps() {
  std::array<Step, programSize + 1> steps{};
  steps[programSize].kind = K_PAST_END;
  return steps;
}

// The decoded program, with the stop after the table; all zero instructions decode to K_NOP.
std::array<Step, programSize + 1> steps = emptySteps();

}  // namespace

void decodeProgram() {
  for (int i = 0; i < programSize; ++i) {
    const Instruction& in = program[i];
    const InstructionInfo* info = findInstruction(in.op);
    Step& step = steps[i];
    step.kind = info == nullptr ? K_NOP : static_cast<Kind>(K_NOP + 1 + (info - instructionSet));
    // The loader has checked every field an instruction uses; the masks and the bound only keep
    // a table that did not come through it inside the memories as well.
    step.a = static_cast<std::uint8_t>(in.name1 % memorySize);
    step.b = static_cast<std::uint8_t>(in.name2 % memorySize);
    step.unused = 0;
    const bool jumps = info != nullptr && info->fields[2] == FieldUse::jumpTarget;
    step.c = jumps ? static_cast<std::uint16_t>(std::min(in.name3 + 1, programSize))
                   : static_cast<std::uint16_t>(in.name3 % memorySize);
    step.literal = in.literal;
  }
}

bool runCycle() {
  const Step* const first = steps.data();
  const Step* s = first;
  // Start of the straight run in progress: entries are counted per run when a jump is taken or
  // the pass ends, so the count costs nothing on the entries in between.
  const Step* run = first;
  long budget = stepLimit;
  std::uint8_t* const b = bits;
  std::int16_t* const n = int16s;

  // clang-format off
#if ZQ_THREADED_DISPATCH
  static const void* const handlers[] = {
      &&L_NOP,
#define ZQ_LABEL(number, name, text) &&L_##name,
      ZQ_INSTRUCTION_SET(ZQ_LABEL)
#undef ZQ_LABEL
          &&L_PAST_END,
  };
#define HANDLER(kind) L_##kind:
#define DISPATCH() goto* handlers[s->kind]
#define NEXT() \
  ++s;         \
  DISPATCH()
  DISPATCH();
#else
#define HANDLER(kind) case K_##kind:
#define DISPATCH() continue
#define NEXT() \
  ++s;         \
  continue
  for (;;) {
    switch (s->kind) {
#endif

#define JUMP()                  \
  budget -= s - run + 1;        \
  if (budget < 0) return false; \
  s = run = first + s->c;       \
  DISPATCH()

  HANDLER(NOP)           NEXT();
  HANDLER(OP_SET_BIT)    b[s->a] = 1; NEXT();
  HANDLER(OP_CLEAR_BIT)  b[s->a] = 0; NEXT();
  HANDLER(OP_COPY_BIT)   b[s->a] = b[s->b]; NEXT();
  HANDLER(OP_SET_INT16)  n[s->a] = s->literal; NEXT();
  HANDLER(OP_COPY_INT16) n[s->a] = n[s->b]; NEXT();
  HANDLER(OP_INCREMENT)  n[s->a] = static_cast<std::int16_t>(n[s->a] + 1); NEXT();
  HANDLER(OP_ADD)        n[s->a] = static_cast<std::int16_t>(n[s->b] + n[s->c]); NEXT();
  HANDLER(OP_SUBTRACT)   n[s->a] = static_cast<std::int16_t>(n[s->b] - n[s->c]); NEXT();
  HANDLER(OP_MULTIPLY)   n[s->a] = static_cast<std::int16_t>(n[s->b] * n[s->c]); NEXT();
  HANDLER(OP_DIVIDE)     if (n[s->c] != 0) n[s->a] = static_cast<std::int16_t>(n[s->b] / n[s->c]); NEXT();
  HANDLER(OP_IF_BIT_SET)   if (b[s->a] != 0) { NEXT(); } JUMP();
  HANDLER(OP_IF_BIT_CLEAR) if (b[s->a] == 0) { NEXT(); } JUMP();
  HANDLER(OP_IF_LESS)      if (n[s->a] < s->literal) { NEXT(); } JUMP();
  HANDLER(OP_IF_EQUAL)     if (n[s->a] == n[s->b]) { NEXT(); } JUMP();
  HANDLER(OP_IF_GREATER)   if (n[s->a] > n[s->b]) { NEXT(); } JUMP();
  HANDLER(OP_JUMP)         JUMP();
  HANDLER(OP_END)          return budget - (s - run + 1) >= 0;
  HANDLER(PAST_END)        return budget - (s - run) >= 0;
#if !ZQ_THREADED_DISPATCH
    }
  }
#endif
// clang-format on
#undef HANDLER
#undef DISPATCH
#undef NEXT
#undef JUMP
}

}  // namespace zq
