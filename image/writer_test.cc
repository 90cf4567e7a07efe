/*
 * Compares the written text with literal files, then checks by random programs that the reader
 * gives back what was written.
 */
#include "image/writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/support.h"

namespace zq {
namespace {

TEST(ProgramFileText, WritesEachFieldLowByteFirstUpToTheLastEntryThatIsNotZero) {
  Program program;
  // Low byte first turns 0x1234 into 3412, and -2, which is 0xfffe in 16 bits, into feff.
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

// What the writer writes, the reader reads back into the same program.
TEST(ProgramFileText, ReadsBackIntoTheSameProgram) {
  std::mt19937 random(19);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same programs each run
  for (int round = 0; round < 50; ++round) {
    Program program;
    // Round 0 fills the table to its last entry; the others use 0 to 39 entries and leave the rest
    // zero.
    const int entries = round == 0 ? programSize : static_cast<int>(random() % 40);
    for (int i = 0; i < entries; ++i) {
      // Only instructions that keep their fields inside their tables load.
      const auto cell = static_cast<std::uint16_t>(random() % memorySize);
      const auto entry = static_cast<std::uint16_t>(random() % programSize);
      // Covers all 16-bit patterns, negative literals included.
      const auto literal = static_cast<std::int16_t>(random() % 0x10000);
      // name3 is an entry for OP_IF_LESS but a cell for OP_ADD, so each takes it from its own
      // range. Neither number is 0, so no generated entry counts as empty.
      program.table[i] = random() % 2 == 0 ? Instruction{OP_IF_LESS, cell, 0, entry, literal}
                                           : Instruction{OP_ADD, cell, cell, cell, literal};
    }
    program.addressOfA = static_cast<int>(random() % memorySize);
    program.addressOfXosc = static_cast<int>(random() % memorySize);
    // The seed is fixed, so the round number is enough to find a failing program again.
    ASSERT_TRUE(testing::readText(programFileText(program)) == program) << "round " << round;
  }
}

}  // namespace
}  // namespace zq
