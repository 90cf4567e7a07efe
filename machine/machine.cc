/*
 * Keeps the process-wide program and the two memories as plain globals, and moves the program in
 * and out of them as one Program value. What installProgram() copies in, field by field,
 * installedProgram() gives back equal; neither touches `bits` or `int16s`, which clearMemories()
 * zeroes.
 */
#include "machine/machine.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zq {

Instruction program[programSize];
std::uint8_t bits[memorySize];
std::int16_t int16s[memorySize];
int addressOfA = -1;
int addressOfXosc = -1;
std::vector<CellName> cellNames;
Declaration declaredA;
Declaration declaredXosc;
std::vector<HiddenCell> hiddenCells;

void clearMemories() {
  std::memset(int16s, 0, sizeof int16s);
  std::memset(bits, 0, sizeof bits);
}

void installProgram(const Program& loaded) {
  // Both tables hold programSize entries, so no entry of the earlier program survives.
  std::copy(loaded.table.begin(), loaded.table.end(), program);
  addressOfA = loaded.addressOfA;
  addressOfXosc = loaded.addressOfXosc;
  cellNames = loaded.names;
  declaredA = loaded.declaredA;
  declaredXosc = loaded.declaredXosc;
  hiddenCells = loaded.hidden;
}

Program installedProgram() {
  Program installed;
  std::copy(std::begin(program), std::end(program), installed.table.begin());
  installed.addressOfA = addressOfA;
  installed.addressOfXosc = addressOfXosc;
  installed.names = cellNames;
  installed.declaredA = declaredA;
  installed.declaredXosc = declaredXosc;
  installed.hidden = hiddenCells;
  return installed;
}

}  // namespace zq
