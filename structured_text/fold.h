// The values of Structured Text's operators and standard functions on the machine's 16-bit cells,
// and the folding of constant expressions of a checked tree with them: what the checks need to
// know of a CASE label, a FOR step or a divisor, and what a back end may compute before the run.
#pragma once

#include <optional>
#include <vector>

#include "structured_text/syntax.h"

namespace zq::st {

// `value` wrapped to 16 bits, as an INT cell holds it (32768 is -32768).
int wrapped(long long value);

// The value of `unary` on `operand`: -x wraps (-(-32768) is -32768), NOT b is 1 - b.
int unaryValue(UnaryOperator unary, int operand);

// The value of `binary` on `left` and `right`, values of BOOL, INT or TIME (a TIME times or
// divided by an INT is a TIME). Arithmetic wraps to 16 bits, the TIME's as the INT's; / truncates
// toward 0, x / 0 and x MOD 0 are 0, -32768 / -1 is -32768, and MOD has the sign of the dividend. A
// comparison or AND, XOR, OR gives 0 or 1.
int binaryValue(BinaryOperator binary, int left, int right);

// The value of the standard function `builtin` of `arguments` (their values, in order):
// ABS wraps (ABS(-32768) is -32768); MIN, MAX; LIMIT(MN, IN, MX) is MIN(MAX(IN, MN), MX);
// SEL(G, IN0, IN1) is IN1 when G; MUX(K, IN0, ...) is IN(K), with K below 0 taken as 0 and
// past the last as the last; MOVE(x) is x; BOOL_TO_INT(b) is b; INT_TO_BOOL(n) is n <> 0;
// TIME_TO_INT(t) is t in milliseconds (10 t), at most 32767 and at least -32768;
// INT_TO_TIME(n) is n ms in cycles (n / 10), T#0s for a negative n.
int builtinValue(Builtin builtin, const std::vector<int>& arguments);

// The value of `expression`, a checked expression of `unit`, when it is constant: made of
// literals, CONSTANT variables of `unit` (their initial values, 0 without one) and the
// operators and standard functions of constants; std::nullopt otherwise.
std::optional<int> foldedValue(const Expression& expression, const Unit& unit);

}  // namespace zq::st
