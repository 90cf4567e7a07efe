/*
 * Checks programFileText() in two ways. Three tests compare its text byte for byte with files
 * written out by hand, which pins down the format itself; a mistake shared by writer and reader
 * would pass a round trip. The last test builds random programs, writes each, reads the text back
 * and requires an equal program.
 */
#include "image/writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/names.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/support.h"

namespace zq {
namespace {

TEST(ProgramFileText, WritesEachFieldLowByteFirstUpToTheLastEntryThatIsNotZero) {
  Program program;
  // The fields 0x1234 and -2 show the byte order: 0x1234 is written 3412, and -2, which is 0xfffe
  // in 16 bits, is written feff.
  program.table[0] = {OP_SET_INT16, 0x7f, 0x1234, 0, -2};
  program.table[2] = {OP_JUMP, 0, 0, 0x3ff, 0};  // the zero entry before it stays
  program.addressOfA = 127;
  program.addressOfXosc = 0;
  EXPECT_EQ(programFileText(program),
            "$$ZQcode\n"
            "04007f0034120000feff\n"
            "00000000000000000000\n"
            "3c0000000000ff030000\n"
            "$$bits\na,127\nXosc,0\n$$cycle 10000\n");
}

TEST(ProgramFileText, OfTheEmptyTableHasNoCodeLine) {
  Program program;
  program.addressOfA = 3;
  program.addressOfXosc = 4;
  EXPECT_EQ(programFileText(program), "$$ZQcode\n$$bits\na,3\nXosc,4\n$$cycle 10000\n");
}

// After the #name lines, what the declarations say (of a, of Xosc, of each name in its order),
// then the hidden cells, then the cycle time.
TEST(ProgramFileText, WritesTheDeclarationsAndHiddenCellsAfterTheNames) {
  Program program;
  program.addressOfA = 0;
  program.addressOfXosc = 1;
  program.names = {{"t1.ET", Memory::int16s, 5, {-1, true, false}},
                   {"plain", Memory::int16s, 6},
                   {"t1.Q", Memory::bits, 2, {1, false, true}}};
  program.declaredA = {7, true, false};
  // An initial value of 0 gets no #initial line, so Xosc shows up below with #constant alone;
  // `plain`, with nothing declared, has just its #name line.
  program.declaredXosc = {0, false, true};
  program.hidden = {{Memory::bits, 9}, {Memory::int16s, 10}};
  EXPECT_EQ(programFileText(program),
            "$$ZQcode\n$$bits\na,0\nXosc,1\n"
            "#name t1.ET = int16s[005]\n#name plain = int16s[006]\n#name t1.Q = bits[002]\n"
            "#initial a = 7\n#retain a\n#constant Xosc\n"
            "#initial t1.ET = -1\n#retain t1.ET\n#initial t1.Q = 1\n#constant t1.Q\n"
            "#hidden bits[009]\n#hidden int16s[00a]\n"
            "$$cycle 10000\n");
}

// What the writer writes, the reader reads back into the same program.
TEST(ProgramFileText, ReadsBackIntoTheSameProgram) {
  std::mt19937 random(19);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same programs each run
  for (int round = 0; round < 50; ++round) {
    Program program;
    // Round 0 fills the whole table; the other rounds fill 0 to 39 entries and leave the rest
    // zero.
    const int entries = round == 0 ? programSize : static_cast<int>(random() % 40);
    for (int i = 0; i < entries; ++i) {
      // Only instructions that keep their fields inside their tables load.
      const auto cell = static_cast<std::uint16_t>(random() % memorySize);
      const auto entry = static_cast<std::uint16_t>(random() % programSize);
      // The cast wraps the upper half of the range to negative literals: 0xffff becomes -1.
      const auto literal = static_cast<std::int16_t>(random() % 0x10000);
      program.table[i] = random() % 2 == 0 ? Instruction{OP_IF_LESS, cell, 0, entry, literal}
                                           : Instruction{OP_ADD, cell, cell, cell, literal};
    }
    program.addressOfA = static_cast<int>(random() % memorySize);
    program.addressOfXosc = static_cast<int>(random() % memorySize);
    // Names with their declarations on cells of their own, and hidden cells that no name holds.
    std::vector<bool> taken(cellSlots, false);
    // Marking the slots of `a` and `Xosc` first keeps the loop below from naming or hiding an
    // interface cell.
    taken[cellSlot(Memory::int16s, program.addressOfA)] = true;
    taken[cellSlot(Memory::bits, program.addressOfXosc)] = true;
    const auto declared = [&random](Memory memory) {
      const auto value = static_cast<std::int16_t>(random() % 0x10000);
      // A bit's initial value is cut to its lowest bit, so it is 0 or 1.
      return Declaration{memory == Memory::bits ? static_cast<std::int16_t>(value & 1) : value,
                         random() % 2 == 0, random() % 3 == 0};
    };
    for (int i = 0, cells = static_cast<int>(random() % 12); i < cells; ++i) {
      const Memory memory = random() % 2 == 0 ? Memory::bits : Memory::int16s;
      const int cell = static_cast<int>(random() % memorySize);
      const std::size_t slot = cellSlot(memory, cell);
      // A slot drawn twice is skipped, not drawn again, so a round may end with fewer cells than
      // `cells`.
      if (taken[slot]) {
        continue;
      }
      taken[slot] = true;
      if (random() % 3 == 0) {
        program.hidden.push_back({memory, cell});
      } else {
        std::string name = "i";
        // Halving `i` lets neighbours share the part before the dot, while the full `i` at the end
        // keeps each name unique: 4 and 5 give i2.v4 and i2.v5.
        name += std::to_string(i / 2);
        name += ".v";
        name += std::to_string(i);
        program.names.push_back({name, memory, cell, declared(memory)});
      }
    }
    program.declaredA = declared(Memory::int16s);
    program.declaredXosc = declared(Memory::bits);
    // The first round that differs ends the test, and the fixed seed brings the same program back
    // under the same round number.
    ASSERT_TRUE(testing::readText(programFileText(program)) == program) << "round " << round;
  }
}

}  // namespace
}  // namespace zq
