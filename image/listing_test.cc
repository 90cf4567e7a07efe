/*
 * Pins the listing's exact text: one line per kind of instruction, the numbering and the stopping
 * point of whole tables, and the behaviour at an op that the listing does not know. Programs are
 * built directly in a table and not loaded, so entries can hold whatever a test needs. Most tests
 * compare the complete output, which makes a changed space or digit fail. The unknown ops are
 * tried both through listProgram(), which fails, and through writeListing(), which returns false.
 */
#include "image/listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "machine/instructions.h"
#include "machine/machine.h"
#include "streams/sink.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::CatchFailures;
using testing::Failure;

// Goes through listProgram(), so it suits only programs whose listed instructions are all known;
// an unknown one would raise a failure instead of returning text.
std::string listed(const Program& program) {
  return testing::writtenTo([&program](Sink& out) { listProgram(program, out); });
}

struct LineCase {
  const char* name;
  Instruction instruction;
  const char* text;  // the line after "000: "
};

// A case shows as its name in test names and messages.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class ListingLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListingLine, ShowsTheInstructionInTheMemoriesNotation) {
  Program program;
  program.table[0] = GetParam().instruction;
  // The end marker right after the instruction keeps the expected output to two lines.
  program.table[1] = {OP_END, 0, 0, 0, 0};
  EXPECT_EQ(listed(program), std::string("000: ") + GetParam().text + "\n001: <end of program>\n");
}

// Some cases fill operands that their instruction does not use, such as the 1, 2 and 3 of SetBit
// or the nines of Jump, to show that these never reach the text. The negative literals expect
// eight hexadecimal digits, because the value is widened with its sign before it is printed.
INSTANTIATE_TEST_SUITE_P(
    EveryInstruction, ListingLine,
    ::testing::Values(
        LineCase{"SetBit", {OP_SET_BIT, 0x07f, 1, 2, 3}, "bits[07f] := 1"},
        LineCase{"ClearBit", {OP_CLEAR_BIT, 5, 0, 0, 0}, "bits[005] := 0"},
        LineCase{"CopyBit", {OP_COPY_BIT, 0x12, 0x7e, 0, 0}, "bits[012] := bits[07e]"},
        LineCase{"SetInt16", {OP_SET_INT16, 3, 0, 0, 5}, "int16s[003] := 5 (0x0005)"},
        LineCase{"SetInt16MinusOne", {OP_SET_INT16, 3, 0, 0, -1}, "int16s[003] := -1 (0xffffffff)"},
        LineCase{"SetInt16Lowest",
                 {OP_SET_INT16, 0x40, 0, 0, -32768},
                 "int16s[040] := -32768 (0xffff8000)"},
        LineCase{
            "SetInt16Highest", {OP_SET_INT16, 0x40, 0, 0, 32767}, "int16s[040] := 32767 (0x7fff)"},
        LineCase{"CopyInt16", {OP_COPY_INT16, 1, 2, 0, 0}, "int16s[001] := int16s[002]"},
        LineCase{"Increment", {OP_INCREMENT, 0x7f, 0, 0, 0}, "(int16s[07f])++"},
        LineCase{"Add", {OP_ADD, 1, 2, 3, 0}, "int16s[001] := int16s[002] + int16s[003]"},
        LineCase{"Subtract", {OP_SUBTRACT, 1, 2, 3, 0}, "int16s[001] := int16s[002] - int16s[003]"},
        LineCase{"Multiply", {OP_MULTIPLY, 1, 2, 3, 0}, "int16s[001] := int16s[002] * int16s[003]"},
        LineCase{"Divide", {OP_DIVIDE, 1, 2, 3, 0}, "int16s[001] := int16s[002] / int16s[003]"},
        LineCase{"IfBitSetToLastEntry",
                 {OP_IF_BIT_SET, 4, 0, 0x3ff, 0},
                 "unless (bits[004] set) jump 3ff+1"},
        LineCase{
            "IfBitClear", {OP_IF_BIT_CLEAR, 4, 0, 9, 0}, "unless (bits[004] clear) jump 009+1"},
        LineCase{"IfLess", {OP_IF_LESS, 3, 0, 7, 10}, "unless (int16s[003] < 10) jump 007+1"},
        LineCase{"IfLessNegative",
                 {OP_IF_LESS, 3, 0, 7, -300},
                 "unless (int16s[003] < -300) jump 007+1"},
        LineCase{"IfEqual",
                 {OP_IF_EQUAL, 1, 2, 0x10, 0},
                 "unless (int16s[001] == int16s[002]) jump 010+1"},
        LineCase{"IfGreater",
                 {OP_IF_GREATER, 1, 2, 0x100, 0},
                 "unless (int16s[001] > int16s[002]) jump 100+1"},
        LineCase{"Jump", {OP_JUMP, 9, 9, 0x2a, 9}, "jump 02a+1"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(ListProgram, EndAtEntryZeroIsOneLine) {
  Program program;
  // The operands of the end marker are deliberately not zero: none of them may show up.
  program.table[0] = {OP_END, 1, 2, 3, 4};
  EXPECT_EQ(listed(program), "000: <end of program>\n");
}

TEST(ListProgram, NumbersEntriesInHexAndStopsAtFirstEnd) {
  Program program;
  // Eleven entries, 0 to 10, put the end marker at 11, so the numbering has to pass from 009 to
  // 00a and 00b. Decimal numbers would fail here.
  for (int i = 0; i < 11; ++i) {
    program.table[i] = {OP_INCREMENT, 1, 0, 0, 0};
  }
  program.table[11] = {OP_END, 0, 0, 0, 0};
  // A valid instruction behind the end marker, which must not be listed.
  program.table[12] = {OP_SET_BIT, 1, 0, 0, 0};
  const std::string out = listed(program);
  EXPECT_NE(out.find("\n00a: (int16s[001])++\n00b: <end of program>\n"), std::string::npos);
  EXPECT_EQ(out.find("00c"), std::string::npos);
}

TEST(ListProgram, FullTableWithoutEndStopsAfterLastEntry) {
  Program program;
  program.table.fill({OP_CLEAR_BIT, 1, 0, 0, 0});
  const std::string out = listed(program);
  // The last line is 20 characters long with its line end, so finding it at size - 20 means that
  // nothing follows it.
  EXPECT_EQ(out.rfind("3ff: bits[001] := 0\n"), out.size() - 20);
  // All lines are equally long, so the total proves that each entry was listed once: 20 * 1024 =
  // 20480 characters.
  EXPECT_EQ(out.size(), 20u * programSize);
}

// Keeps what is written, and what of it had been flushed when the process would have ended.
class FlushRecorder final : public Sink {
 public:
  void write(std::string_view bytes) override { text += bytes; }
  // Takes a snapshot of everything written so far; text written after the last flush makes `text`
  // longer than `flushed`.
  void flush() override { flushed = text; }
  std::string text;
  std::string flushed;
};

TEST(ListProgram, UnknownInstructionFailsAfterItsEntryNumberIsFlushed) {
  const struct { std::uint16_t op; } cases[] = {{0}, {11}, {256}};
  for (const auto& c : cases) {
    Program program;
    program.table[0] = {OP_SET_BIT, 1, 0, 0, 0};
    program.table[1] = {c.op, 0, 0, 0, 0};
    program.table[2] = {OP_END, 0, 0, 0, 0};
    CatchFailures catching;
    FlushRecorder out;
    // Stays empty when listProgram() returns normally, so the comparison of the message also fails
    // if no failure was raised.
    std::string message;
    try {
      listProgram(program, out);
    } catch (const Failure& failure) {
      message = failure.what();
    }
    EXPECT_EQ(out.flushed, "000: bits[001] := 1\n001: ") << c.op;
    // Nothing may be written after the flush, since it would be lost when the process ends.
    EXPECT_EQ(out.text, out.flushed) << c.op;
    EXPECT_EQ(message, "Bad program format.\n");
  }
}

// An op that the listing does not know, with the name its test case runs under.
struct UnknownCase {
  const char* name;
  std::uint16_t op;
};

void PrintTo(const UnknownCase& c, std::ostream* out) { *out << c.name; }

// The form that returns: at an instruction it does not know it stops after the entry's number,
// says so, and leaves the rest to the caller, the process going on.
class WriteListing : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(WriteListing, StopsAtAnUnknownInstructionAndSaysSo) {
  Program program;
  program.table[0] = {OP_SET_BIT, 1, 0, 0, 0};
  program.table[1] = {GetParam().op, 0, 0, 0, 0};
  // Never reached: the listing has to stop at entry 1 and must not skip ahead to a later entry
  // that it knows.
  program.table[2] = {OP_END, 0, 0, 0, 0};
  // writeListing() must report by its return value. Should it raise a failure after all, this
  // makes the failure surface in the test.
  const CatchFailures catching;
  StringSink out;
  EXPECT_FALSE(writeListing(program, out));
  EXPECT_EQ(out.text(), "000: bits[001] := 1\n001: ");
}

INSTANTIATE_TEST_SUITE_P(Instructions, WriteListing,
                         ::testing::Values(UnknownCase{"Op0", 0}, UnknownCase{"Op11", 11},
                                           UnknownCase{"Op256", 256}),
                         [](const ::testing::TestParamInfo<UnknownCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WriteListingOfAKnownTable, IsTheListingAndSaysSo) {
  Program program;
  program.table[0] = {OP_INCREMENT, 2, 0, 0, 0};
  program.table[1] = {OP_END, 0, 0, 0, 0};
  StringSink out;
  EXPECT_TRUE(writeListing(program, out));
  // For a table of known instructions both forms must write the same text; the literal below pins
  // what that text is.
  EXPECT_EQ(out.text(), listed(program));
  EXPECT_EQ(out.text(), "000: (int16s[002])++\n001: <end of program>\n");
}

// The form without arguments lists the process-wide program on standard output.
TEST(ListProgram, OfTheProcessWideProgramGoesToStandardOutput) {
  Program program;
  program.table[0] = {OP_INCREMENT, 2, 0, 0, 0};
  program.table[1] = {OP_END, 0, 0, 0, 0};
  // Replaces the process-wide program, which the form without arguments reads, and leaves it
  // installed when the test is over.
  installProgram(program);
  ::testing::internal::CaptureStdout();
  listProgram();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "000: (int16s[002])++\n001: <end of program>\n");
}

}  // namespace
}  // namespace zq
