// Random Structured Text programs of the whole subset for the differential test: function
// blocks and functions of their own, the standard blocks (timers, counters, edges, latches),
// nested FOR, WHILE and REPEAT loops with EXIT, CASE with lists and ranges, RETURN, every
// operator and standard function, literals of every form, values that wrap around and divisors
// that are 0 at run time. Each program is well typed and every pass of it ends: each loop has a
// bound of its own that no other statement writes.
#pragma once

#include <cstdint>
#include <string>

namespace zq::st {

// The program of `seed`: the same seed gives the same text on every platform.
std::string randomProgram(std::uint64_t seed);

}  // namespace zq::st
