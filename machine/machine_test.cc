/*
 * Checks that a program comes back from the process-wide tables equal to the one installed.
 */
#include "machine/machine.h"

#include <gtest/gtest.h>

#include "machine/instructions.h"

namespace zq {
namespace {

TEST(InstalledProgram, IsTheProgramLastInstalled) {
  Program loaded;
  loaded.table[0] = {OP_INCREMENT, 3, 0, 0, 0};
  // The table's last entry, so that a copy that stops short is noticed.
  loaded.table[programSize - 1] = {OP_END, 1, 2, 3, -4};
  loaded.addressOfA = 3;
  loaded.addressOfXosc = 7;
  loaded.names = {{"count", Memory::int16s, 3}, {"t1.Q", Memory::bits, 4, {1, true, false}}};
  loaded.declaredA = {-5, true, false};
  loaded.declaredXosc = {0, false, true};
  loaded.hidden = {{Memory::bits, 9}, {Memory::int16s, 0}};
  installProgram(loaded);
  EXPECT_TRUE(installedProgram() == loaded);
  // An empty program must also clear the lists filled above.
  installProgram(Program{});
  EXPECT_TRUE(installedProgram() == Program{});
}

}  // namespace
}  // namespace zq
