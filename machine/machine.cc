#include "machine/machine.h"

namespace zq {

Instruction program[programSize];
std::uint8_t bits[memorySize];
std::int16_t int16s[memorySize];
int addressOfA = -1;
int addressOfXosc = -1;

}  // namespace zq
