#include "execution/interpreter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "machine/flow.h"
#include "machine/instructions.h"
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

// What one decoded entry does: K_NOP for numbers that do nothing, one kind per instruction.
enum Kind : std::uint8_t {
  K_NOP,
#define ZQ_KIND(number, name, text, writes, flow) K_##name,
  ZQ_INSTRUCTION_SET(ZQ_KIND)
#undef ZQ_KIND
};

// One entry in the form the pass runs: cells as checked indices, and for a jump the entry that
// runs next (name3 + 1), so that the pass needs neither bounds checks nor an increment after a
// jump. With threaded dispatch the entry holds the address of its handler instead of its kind.
//
// The watchdog counts executed entries exactly without a count per entry. With `budget` the
// limit less the sum of (i + 1 - t) over the jumps taken so far, from entry i to entry t, a
// pass at entry p has executed budget - (p + 1) entries fewer than the limit. So a taken jump
// spends its `delta` (i + 1 - t) and the pass has hung once the budget falls below t; OP_END at
// entry p, and the stop after the table, keep in `c` the entries the pass has then executed.
struct Step {
#if ZQ_THREADED_DISPATCH
  const void* handler;
#else
  Kind kind;
#endif
  std::uint8_t a;   // name1: a cell
  std::uint8_t b;   // name2: a cell
  std::uint16_t c;  // name3: a cell; for a jump, the next entry; for an end, see above
  std::int16_t literal;
  std::int16_t delta;  // for a jump: the budget it spends
};
// The budget stays between -programSize (a jump spends at most that much, and only from a
// budget of 0 or more) and stepLimit + programSize (a forward jump gives back no more than the
// entries it skips), so the 32-bit `long` of Windows and of 32-bit systems holds it.
static_assert(stepLimit + programSize <= std::numeric_limits<std::int32_t>::max());

// Runs one pass over `steps` and the two memories, leaving in `executed` what it executed.
// Called with `handlersOut`, it only hands out the addresses of the handlers (which exist only
// inside this function) so that decoding can store them.
bool pass(const Step* steps, std::uint8_t* bits, std::int16_t* int16s, long& executed,
          const void* const** handlersOut);

// The handlers' addresses, for decoding.
const void* const* handlerTable() {
  const void* const* handlers = nullptr;
  long unused = 0;
  pass(nullptr, nullptr, nullptr, unused, &handlers);
  return handlers;
}

void decodeStep(Step& step, int i, const Instruction& in,
                [[maybe_unused]] const void* const* handlers) {
  const InstructionInfo* info = findInstruction(in.op);
  const Kind kind =
      info == nullptr ? K_NOP : static_cast<Kind>(K_NOP + 1 + (info - instructionSet));
  // The loader has checked every field an instruction uses; the masks and the bound only keep
  // a table that did not come through it inside the memories as well.
  step.a = static_cast<std::uint8_t>(in.name1 % memorySize);
  step.b = static_cast<std::uint8_t>(in.name2 % memorySize);
  step.c = static_cast<std::uint16_t>(in.name3 % memorySize);
  step.literal = in.literal;
  step.delta = 0;
  if (jumps(in)) {
    step.c = static_cast<std::uint16_t>(jumpTarget(in));
    step.delta = static_cast<std::int16_t>(i + 1 - step.c);
  } else if (kind == K_OP_END) {
    step.c = static_cast<std::uint16_t>(i + 1);
  }
#if ZQ_THREADED_DISPATCH
  step.handler = handlers[kind];
#else
  step.kind = kind;
#endif
}

}  // namespace

// The decoded program, and after it a stop: an OP_END that ends a pass leaving the table.
struct Interpreter::Steps {
  std::array<Step, programSize + 1> step;
};

Interpreter::Interpreter() : Interpreter(Program{}) {}

Interpreter::Interpreter(const Program& program) : steps_(std::make_unique<Steps>()) {
  decode(program.table.data());
}

Interpreter::~Interpreter() = default;
Interpreter::Interpreter(Interpreter&&) noexcept = default;
Interpreter& Interpreter::operator=(Interpreter&&) noexcept = default;

void Interpreter::decode(const Instruction* table) noexcept {
  const void* const* handlers = handlerTable();
  for (int i = 0; i < programSize; ++i) {
    decodeStep(steps_->step[i], i, table[i], handlers);
  }
  const Instruction end = {OP_END, 0, 0, 0, 0};
  decodeStep(steps_->step[programSize], programSize - 1, end, handlers);
}

bool Interpreter::runPass(std::uint8_t* bitCells, std::int16_t* int16Cells) {
  return pass(steps_->step.data(), bitCells, int16Cells, lastExecuted_, nullptr);
}

namespace {

// The interpreter of the process-wide program. Until the first decodeProgram() of a run, its
// passes run the all-zero table that the process starts with, so that no pass can ever meet an
// entry without a handler.
Interpreter& processWide() {
  static Interpreter interpreter;
  return interpreter;
}

}  // namespace

void decodeProgram() noexcept { processWide().decode(program); }

bool runCycle() { return processWide().runPass(bits, int16s); }

long executedByLastPass() { return processWide().executedByLastPass(); }

namespace {

bool pass(const Step* const first, std::uint8_t* const b, std::int16_t* const n, long& executed,
          [[maybe_unused]] const void* const** handlersOut) {
  const Step* s = first;
  long budget = stepLimit;
  constexpr long hung = stepLimit + 1;

  // clang-format off
#if ZQ_THREADED_DISPATCH
  static const void* const handlers[] = {
      &&L_NOP,
#define ZQ_LABEL(number, name, text, writes, flow) &&L_##name,
      ZQ_INSTRUCTION_SET(ZQ_LABEL)
#undef ZQ_LABEL
  };
#endif
  if (handlersOut != nullptr) {
#if ZQ_THREADED_DISPATCH
    *handlersOut = handlers;
#endif
    return true;
  }
#if ZQ_THREADED_DISPATCH
#define HANDLER(kind) L_##kind:  // NOLINT(bugprone-macro-parentheses): a label
#define DISPATCH() goto* s->handler  // NOLINT(bugprone-macro-parentheses): a statement
#define NEXT() \
  ++s;         \
  DISPATCH()
  DISPATCH();
#else
#define HANDLER(kind) case K_##kind:  // NOLINT(bugprone-macro-parentheses): a label
#define DISPATCH() continue
#define NEXT() \
  ++s;         \
  continue
  for (;;) {
    switch (s->kind) {
#endif

#define JUMP()                  \
  budget -= s->delta;           \
  if (budget < s->c) {          \
    executed = hung;            \
    return false;               \
  }                             \
  s = first + s->c;             \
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
  HANDLER(OP_END)
    executed = std::min(stepLimit - budget + s->c, hung);
    return s->c <= budget;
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

}  // namespace

}  // namespace zq
