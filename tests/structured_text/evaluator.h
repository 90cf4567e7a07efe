// A second, direct meaning of a Structured Text program, for the tests: it walks the checked
// syntax tree cycle by cycle as the language means it, with no code generation and no memories,
// so that the compiled program can be checked against it variable by variable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "structured_text/syntax.h"

namespace zq::st {

// One named variable and its value after a cycle: a BOOL 0 or 1, an INT as it is, a TIME as its
// count of 10 ms cycles. Names are those the program file keeps: the declared name, an
// instance's variables as `t1.ET`, `line.count.CV`.
struct NamedValue {
  std::string name;
  Type type = Type::intType;
  int value = 0;

  bool operator==(const NamedValue&) const = default;
};

// Runs the PROGRAM of a checked compilation unit as the runner runs the compiled one: the
// variables start at their initial values, every value is kept from one cycle to the next, and
// `Xosc` (when the program declares it) is 0 in cycle 0 unless it has an initial value, and
// inverted after each cycle, on what the program left in it.
class Evaluator {
 public:
  // Statements and loop rounds that one cycle may execute before it counts as hung.
  static constexpr long stepLimit = 10'000'000;

  // `checked` must have passed the checks without an error; it is kept by reference.
  explicit Evaluator(const CompilationUnit& checked);
  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Runs one cycle: the pass, then the inversion of Xosc. Returns false when the pass went past
  // stepLimit (the evaluator then stays as the pass left it, and its next cycles are of no
  // meaning).
  bool runCycle();

  // Cycles run so far.
  [[nodiscard]] long cycles() const { return cycles_; }

  // Every named variable, in the order of the declarations, an instance's variables after its
  // name's place, as the last cycle left them: Xosc inverted after the pass, as the runner
  // leaves it.
  [[nodiscard]] std::vector<NamedValue> variables() const;

  // The value of one variable by the name variables() gives (any case); none for no such name.
  [[nodiscard]] std::optional<int> value(std::string_view name) const;

  // Sets a variable as the surroundings would between two cycles (an input); false for no such
  // name. The value is cut to the variable's type (a BOOL to 0 or 1, else to 16 bits).
  bool set(std::string_view name, int value);

  // The state of one unit's variables during a cycle.
  struct Frame;

 private:
  const CompilationUnit& checked_;
  int program_ = -1;
  std::unique_ptr<Frame> frame_;
  int xosc_ = -1;
  long cycles_ = 0;
};

// Cuts an integer to 16 bits, two's complement, as the machine's cells hold it.
std::int16_t wrap16(long value);

// INT `/` and MOD as the language has them: truncating toward 0; a divisor of 0 gives 0;
// -32768 / -1 is -32768 and -32768 MOD -1 is 0.
int divideInt(int dividend, int divisor);
int moduloInt(int dividend, int divisor);

// TIME_TO_INT (milliseconds, at most 32767 and at least -32768) and INT_TO_TIME (milliseconds
// truncated to the 10 ms cycle; a negative count gives T#0s).
int timeToInt(int cycles);
int intToTime(int milliseconds);

}  // namespace zq::st
