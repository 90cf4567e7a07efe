/*
 * Checks the assembler from the outside: source texts go in, and the program file bytes, the
 * diagnostics and the recorded places that come out are compared with values written by hand.
 * Tables of cases feed parameterized tests, whose `name` member becomes part of the test's name.
 * assembledFile() and programFile() build the two sides of a byte comparison, and told() turns
 * what a sink receives into lines of text. Later tests read the reference documents and the
 * examples from disk and hold them against the assembler and the instruction set. DOCS_DIR must be
 * a string literal from the build, since it is joined to literals here.
 */
#include "notation/assembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "image/listing.h"
#include "image/loader.h"
#include "image/writer.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::CatchFailures;

constexpr const char* interfaceLines = "a = int16s[000]\nXosc = bits[000]\n";

// The program file that zqasm writes for `code` (lines of 20 digits, each with its line feed)
// and the lines of `names`.
std::string programFile(const std::string& code, int a = 0, int xosc = 0,
                        const std::string& names = "") {
  // The parts stand in a fixed order: header, code lines, `$$bits`, the two interface addresses,
  // the lines of names, then the cycle line. Addresses are written in decimal although the
  // notation has them in hexadecimal, so `a = int16s[12]` must come out as `a,18` and `Xosc =
  // bits[07f]` as `Xosc,127`.
  return "$$ZQcode\n" + code + "$$bits\na," + std::to_string(a) + "\nXosc," + std::to_string(xosc) +
         "\n" + names + "$$cycle 10000\n";
}

// ADD_FAILURE() records a failure without leaving the function, so a source that does not assemble
// shows each of its diagnostics with its place, and the caller's comparison of the returned text
// still runs. Without the loop a test would only show two program files that differ, not why.
std::string assembledFile(std::string_view source) {
  const Assembly assembly = assemble(source);
  for (const Diagnostic& diagnostic : assembly.diagnostics) {
    ADD_FAILURE() << diagnostic.line << ":" << diagnostic.column << ": " << diagnostic.text;
  }
  return programFileText(assembly.program);
}

// The members are filled by position in the table below, so a new one belongs at the end with a
// default. `name` becomes part of a GoogleTest name and must be unique in the suite and made of
// letters and digits. `code` leaves out the all-zero entries after the last entry that is not
// zero: four statements `op 0`, `bits[001] := 0`, `op 0`, `op 0 with literal 0` give two code
// lines, because the zero entry before an instruction has to stay to keep its place.
struct BytesCase {
  const char* name;
  const char* source;  // followed by the interface lines unless it has its own
  const char* code;    // the code lines of the file it gives
  int a = 0;
  int xosc = 0;
  const char* names = "";  // its lines of names
};

// A type of its own for this table: TEST_P and INSTANTIATE_TEST_SUITE_P are tied together by the
// fixture's name, and its parameter type decides what GetParam() returns.
class AssembleBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(AssembleBytes, GivesExactlyTheseBytes) {
  const BytesCase& c = GetParam();
  std::string source = c.source;
  // The search is for the exact text with one blank before the equals sign. A use such as `lamp :=
  // Xosc` does not match it, so such a source still gets the interface lines. A case that writes
  // its own `Xosc = ...` gets nothing appended and must therefore bring its line for `a` as well.
  if (source.find("Xosc =") == std::string::npos) {
    source += interfaceLines;
  }
  // The whole file is compared, not only the code lines, so a stray line of names, a wrong address
  // or a missing line feed fails the case too.
  EXPECT_EQ(assembledFile(source), programFile(c.code, c.a, c.xosc, c.names));
}

// A code line is five fields of two bytes, low byte first: op, name1, name2, name3, literal.
// `unless (int16s[003] < -300) jump 007+1` gives 3400 0300 0000 0700 d4fe, since -300 is fed4 in
// 16 bits. A jump stores the entry before the one it goes on at: in the case of labels, `done`
// stands at entry 4, so the jump to it holds 3, and `after` stands past the last entry, at 6, so
// its jump holds 5. Names leave no trace in the code lines; they only add `#name` lines for cells,
// none for constants.
INSTANTIATE_TEST_SUITE_P(
    Sources, AssembleBytes,
    ::testing::Values(BytesCase{"EveryInstructionAsTheListingPrintsIt",
                                "bits[07f] := 1\n"
                                "bits[005] := 0\n"
                                "bits[012] := bits[07e]\n"
                                "int16s[003] := 5 (0x0005)\n"
                                "int16s[001] := int16s[002]\n"
                                "(int16s[07f])++\n"
                                "int16s[001] := int16s[002] + int16s[003]\n"
                                "int16s[001] := int16s[002] - int16s[003]\n"
                                "int16s[001] := int16s[002] * int16s[003]\n"
                                "int16s[001] := int16s[002] / int16s[003]\n"
                                "unless (bits[004] set) jump 3ff+1\n"
                                "unless (bits[004] clear) jump 009+1\n"
                                "unless (int16s[003] < -300) jump 007+1\n"
                                "unless (int16s[001] == int16s[002]) jump 010+1\n"
                                "unless (int16s[001] > int16s[002]) jump 100+1\n"
                                "jump 02a+1\n"
                                "<end of program>\n",
                                "01007f00000000000000\n"
                                "02000500000000000000\n"
                                "030012007e0000000000\n"
                                "04000300000000000500\n"
                                "05000100020000000000\n"
                                "06007f00000000000000\n"
                                "07000100020003000000\n"
                                "08000100020003000000\n"
                                "09000100020003000000\n"
                                "0a000100020003000000\n"
                                "320004000000ff030000\n"
                                "33000400000009000000\n"
                                "3400030000000700d4fe\n"
                                "35000100020010000000\n"
                                "36000100020000010000\n"
                                "3c00000000002a000000\n"
                                "ff000000000000000000\n"},
                      BytesCase{"LiteralsWithAndWithoutTheirHexadecimalForm",
                                "int16s[000] := -5 (0xfffffffb)\n"
                                "int16s[000] := -5\n"
                                "int16s[000] := 32767 (0x7FFF)\n"
                                "int16s[000] := -32768 (0xffff8000)\n"
                                "int16s[000] := 7 (0x7)\n",
                                "0400000000000000fbff\n"
                                "0400000000000000fbff\n"
                                "0400000000000000ff7f\n"
                                "04000000000000000080\n"
                                "04000000000000000700\n"},
                      BytesCase{"LabelsBackwardForwardAndPastTheLastEntry",
                                "top: bits[001] := 1\n"
                                "again:\n"
                                "  (int16s[000])++\n"
                                "  unless (int16s[000] < 10) jump done\n"
                                "  jump again\n"
                                "done: last: unless (bits[001] clear) jump after\n"
                                "  <end of program>\n"
                                "after:\n",
                                "01000100000000000000\n"
                                "06000000000000000000\n"
                                "34000000000003000a00\n"
                                "3c000000000000000000\n"
                                "33000100000005000000\n"
                                "ff000000000000000000\n"},
                      BytesCase{"EntryNumbersAsTheListingPrintsThem",
                                "000: bits[001] := bits[000]\n"
                                "001: unless (bits[001] set) jump 002+1\n"
                                "2: (int16s[000])++\n"
                                "l: 003: <end of program>\n",
                                "03000100000000000000\n"
                                "32000100000002000000\n"
                                "06000000000000000000\n"
                                "ff000000000000000000\n"},
                      BytesCase{"RawFormsOfWhatTheNotationCannotShow",
                                "op 0\n"
                                "op 11 with name1 001, name2 ffff, literal -1\n"
                                "jump 02a+1 with name1 9, name2 9, literal 9\n"
                                "bits[001] := 1 with literal 7 # raw fields and a comment\n"
                                "op 65535 with name3 3ff\n",
                                "00000000000000000000\n"
                                "0b000100ffff0000ffff\n"
                                "3c00090009002a000900\n"
                                "01000100000000000700\n"
                                "ffff00000000ff030000\n"},
                      BytesCase{"AllZeroEntriesAtTheEndAreLeftOut",
                                "op 0\nbits[001] := 0\nop 0\nop 0 with literal 0\n",
                                "00000000000000000000\n"
                                "02000100000000000000\n"},
                      BytesCase{"CommentsBlankLinesTabsAndCrLf",
                                "# a comment\r\n\r\n\t \tbits[07F]\t:=  1   # set it\r\n\n   \t\n"
                                "<end of program>#done\r\n",
                                "01007f00000000000000\n"
                                "ff000000000000000000\n"},
                      BytesCase{
                          "InterfaceLinesAnywhereInAnyOrder",
                          "Xosc = bits[07f]\n<end of program>\n  a = int16s[12] # the shown cell\n",
                          "ff000000000000000000\n", 18, 127},
                      BytesCase{"OnlyTheInterfaceGivesNoCodeLines", "", ""},
                      BytesCase{"NamesStandWhereTheNotationHasCellsAndLiterals",
                                "lamp := 1\n"
                                "lamp := 0\n"
                                "lamp := Xosc\n"
                                "count := limit (0x0064)\n"
                                "count := total\n"
                                "loop: (count)++\n"
                                "total := total + count\n"
                                "total := a - count\n"
                                "total := total * count\n"
                                "total := total / count\n"
                                "unless (lamp set) jump loop\n"
                                "unless (lamp clear) jump 000+1\n"
                                "unless (count < limit) jump loop\n"
                                "unless (count == total) jump loop\n"
                                "unless (count > total) jump loop\n"
                                "a := count\n"
                                "# names anywhere, as labels, and a name for a cell that has one\n"
                                "a = int16s[010]\n"
                                "Xosc = bits[07f]\n"
                                "lamp = bits[002]\n"
                                "count = int16s[001]\n"
                                "limit = 100\n"
                                "total = int16s[003]\n"
                                "sum = int16s[010]\n",
                                "01000200000000000000\n"
                                "02000200000000000000\n"
                                "030002007f0000000000\n"
                                "04000100000000006400\n"
                                "05000100030000000000\n"
                                "06000100000000000000\n"
                                "07000300030001000000\n"
                                "08000300100001000000\n"
                                "09000300030001000000\n"
                                "0a000300030001000000\n"
                                "32000200000004000000\n"
                                "33000200000000000000\n"
                                "34000100000004006400\n"
                                "35000100030004000000\n"
                                "36000100030004000000\n"
                                "05001000010000000000\n",
                                16, 127,
                                "#name lamp = bits[002]\n"
                                "#name count = int16s[001]\n"
                                "#name total = int16s[003]\n"
                                "#name sum = int16s[010]\n"},
                      BytesCase{"BlanksAroundOperatorsAndBracketsAreOptional",
                                "int16s[000]:=0\n"
                                "x:=-5(0xfffffffb)\n"
                                "bits[001]:=bits[002]\n"
                                "(int16s[001])++\n"
                                "int16s[001]:=int16s[002]+int16s[003]\n"
                                "unless(int16s[001]<5)jump 00a+1\n"
                                "unless ( bits [ 001 ] set ) jump 00a + 1\n"
                                "<end of program>with literal 1\n"
                                "x = int16s[004]\n",
                                "04000000000000000000\n"
                                "0400040000000000fbff\n"
                                "03000100020000000000\n"
                                "06000100000000000000\n"
                                "07000100020003000000\n"
                                "3400010000000a000500\n"
                                "3200010000000a000000\n"
                                "ff000000000000000100\n",
                                0, 0, "#name x = int16s[004]\n"},
                      BytesCase{"DottedNamesStandWhereNamesDo",
                                "t1.ET = int16s[005]\n"
                                "t1.Q = bits[001]\n"
                                "line.count.CV = int16s[006]\n"
                                "t1.PT = 100\n"
                                "(t1.ET)++\n"
                                "t1.ET := t1.ET + line.count.CV\n"
                                "unless (t1.ET < t1.PT) jump done\n"
                                "t1.Q := Xosc\n"
                                "done: unless (t1.Q set) jump 000+1\n",
                                "06000500000000000000\n"
                                "07000500050006000000\n"
                                "34000500000003006400\n"
                                "03000100000000000000\n"
                                "32000100000000000000\n",
                                0, 0,
                                "#name t1.ET = int16s[005]\n"
                                "#name t1.Q = bits[001]\n"
                                "#name line.count.CV = int16s[006]\n"},
                      BytesCase{"DirectivesGiveTheLinesOfTheDeclarations",
                                "# anywhere, of names defined anywhere, in any order\n"
                                ".hidden bits[07f]\n"
                                "  .retain t1.ET   # kept\n"
                                ".initial t1.ET -32768\n"
                                ".constant t1.Q\n"
                                ".initial t1.Q 1\n"
                                ".initial a 0\n"
                                ".retain a\n"
                                ".hidden int16s[00a]\n"
                                "(t1.ET)++\n"
                                ".initial plain 0\n"
                                "t1.ET = int16s[005]\n"
                                "t1.Q = bits[001]\n"
                                "plain = int16s[006]\n",
                                "06000500000000000000\n", 0, 0,
                                "#name t1.ET = int16s[005]\n"
                                "#name t1.Q = bits[001]\n"
                                "#name plain = int16s[006]\n"
                                "#retain a\n"
                                "#initial t1.ET = -32768\n"
                                "#retain t1.ET\n"
                                "#initial t1.Q = 1\n"
                                "#constant t1.Q\n"
                                "#hidden bits[07f]\n"
                                "#hidden int16s[00a]\n"}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// The jump is the hardest one to place: its label stands at entry 1024, which is not in the table,
// yet the stored field is 1023, or 3ff, and still fits. The test then goes two entries further to
// see the limit itself.
TEST(Assemble, TableOfExactly1024EntriesEndsWithAJumpPastIt) {
  std::string source = "jump end\n";
  // Counting starts at 1 because the jump already took entry 0, so 1023 increments fill the table
  // to exactly 1024 entries.
  for (int i = 1; i < 1024; ++i) {
    source += "(int16s[000])++\n";
  }
  // A label with no statement after it takes no entry. It names the next one, here entry 1024,
  // just past the table.
  source += "end:\n";
  const std::string file = assembledFile(source + interfaceLines);
  EXPECT_EQ(file.substr(0, 30), "$$ZQcode\n3c0000000000ff030000\n");
  // programFile("") is the same file without code lines, so the difference must be 1024 lines of
  // 20 digits and a line feed each. The size proves that no entry was dropped or doubled without
  // writing them all out.
  EXPECT_EQ(file.size(), programFile("").size() + std::size_t{1024} * 21);

  const Assembly tooLong = assemble(source + "(int16s[000])++\n(int16s[000])++\n" + interfaceLines);
  ASSERT_EQ(tooLong.diagnostics.size(), 1u);
  EXPECT_EQ(tooLong.diagnostics[0].line, 1026);
  EXPECT_EQ(tooLong.diagnostics[0].text, "more than 1024 entries: the table ends at entry 3ff");
}

// The place and text are those of the first diagnostic. Lines and columns count from 1. The source
// comes before the appended interface lines, so `line` can be read off `source` alone.
struct ErrorCase {
  const char* name;
  const char* source;  // followed by the interface lines unless it has its own
  int line;
  int column;
  const char* text;
};

// Kept apart from AssembleBytes because its parameter is an ErrorCase. The two tables can then be
// instantiated with lambdas that take their own TestParamInfo type.
class AssembleError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AssembleError, IsReportedAtItsPlace) {
  const ErrorCase& c = GetParam();
  std::string source = c.source;
  // A case about a missing or wrong interface line writes `Xosc =` itself, which keeps the default
  // lines out. Otherwise the appended lines would supply what the case leaves out, or repeat what
  // it has.
  if (source.find("Xosc =") == std::string::npos) {
    source += interfaceLines;
  }
  const Assembly assembly = assemble(source);
  // Fatal on purpose: it ends the test before diagnostics[0] is read from an empty vector.
  ASSERT_FALSE(assembly.succeeded());
  // Only the first diagnostic is compared. A case may cause more of them further on, and the tests
  // that count the diagnostics are the ones that guard against such followers.
  const Diagnostic& first = assembly.diagnostics[0];
  EXPECT_EQ(first.severity, Severity::error);
  EXPECT_EQ(first.line, c.line);
  EXPECT_EQ(first.column, c.column);
  EXPECT_EQ(first.text, c.text);
  // A source with an error must leave the program as a default-constructed one, even when earlier
  // lines were valid. A caller that looks at the program without asking succeeded() never finds a
  // partly filled table.
  EXPECT_TRUE(assembly.program == Program{});
}

// The column points at the part that is wrong, not at the start of the statement. In `int16s[000]
// := -5 (0xfffb)` it is 22, the first digit after `0x`, and the expected form is 0xfffffffb
// because a negative literal is shown in 32 bits, while 10 is shown as 0x000a. Something that is
// missing altogether is placed after the last line: a source of two lines without its line for `a`
// fails at 3:1. Where a text offers a name or word, the case also fixes which candidate is the
// closest one.
INSTANTIATE_TEST_SUITE_P(
    Errors, AssembleError,
    ::testing::Values(
        ErrorCase{"NoStatement", "<end of program>\n  hello\n", 2, 3,
                  "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or "
                  "a definition 'NAME = ...'"},
        ErrorCase{"WhatCouldFollow", "bits[001] := int16s[002]\n", 1, 14,
                  "expected '1', '0', 'bits[' or a name"},
        ErrorCase{"AlternativeWords", "unless (bits[001] sett) jump 003+1\n", 1, 19,
                  "expected 'set)' or 'clear)'"},
        ErrorCase{"ByteOrderMark", "\xEF\xBB\xBF<end of program>\n", 1, 1,
                  "the source begins with a byte order mark (EF BB BF): save it as plain text "
                  "without one"},
        ErrorCase{"NoCell", "(int16s[])++\n", 1, 9, "expected a cell in hexadecimal"},
        ErrorCase{"HexadecimalFormWithoutDigits", "int16s[000] := 5 (0xg)\n", 1, 21,
                  "expected hexadecimal digits"},
        ErrorCase{"RawOpWithoutNumber", "op x\n", 1, 4,
                  "expected an instruction number in decimal"},
        ErrorCase{"LiteralThatIsNoNumber", "unless (int16s[000] < .5) jump 001+1\n", 1, 23,
                  "expected a number from -32768 to 32767 or a name"},
        ErrorCase{"SignWithoutDigits", "int16s[000] := -\n", 1, 16,
                  "expected a number from -32768 to 32767, 'int16s[' or a name"},
        ErrorCase{"TextAfterTheStatement", "<end of program> and more\n", 1, 18,
                  "expected the end of the line"},
        ErrorCase{"CellPast07f", "int16s[001] := int16s[080]\n", 1, 23,
                  "cell 080 is past 07f, the last cell of a memory"},
        ErrorCase{"CellOfFourDigits", "bits[0001] := 1\n", 1, 6,
                  "a cell has one to three hexadecimal digits, not '0001'"},
        ErrorCase{"LiteralAboveTheRange", "int16s[000] := 32768\n", 1, 16,
                  "literal 32768 is outside -32768 to 32767"},
        ErrorCase{"LiteralBelowTheRange", "unless (int16s[000] < -99999999999999) jump 001+1\n", 1,
                  23, "literal -99999999999999 is outside -32768 to 32767"},
        ErrorCase{"HexadecimalFormDisagrees", "int16s[000] := -5 (0xfffb)\n", 1, 22,
                  "0xfffb does not agree with the literal -5: its hexadecimal form is 0xfffffffb"},
        ErrorCase{"HexadecimalFormOfAConstantDisagrees", "limit = 10\nint16s[000] := limit (0xb)\n",
                  2, 25,
                  "0xb does not agree with 'limit', the constant 10: its hexadecimal form is "
                  "0x000a"},
        ErrorCase{"LiteralInHexadecimal", "int16s[000] := 0x10\n", 1, 16,
                  "a literal is decimal: write 16 for 0x10"},
        ErrorCase{"ComparedWithALiteralInHexadecimal", "unless (int16s[000] < -0X1f) jump 001+1\n",
                  1, 23, "a literal is decimal: write -31 for -0X1f"},
        ErrorCase{"ConstantInHexadecimal", "limit = 0xffff\n", 1, 9,
                  "a literal is decimal, from -32768 to 32767, not 0xffff"},
        ErrorCase{"RawLiteralInHexadecimal", "op 11 with literal 0x7\n", 1, 20,
                  "a literal is decimal: write 7 for 0x7"},
        ErrorCase{"ConditionWithoutItsBracket",
                  "count = int16s[001]\nunless count < 5) jump 001+1\n", 2, 8,
                  "expected '(bits[', '(int16s[' or '(' and a name"},
        ErrorCase{"MisspeltWordOfTheNotation", "jmp 001+1\n", 1, 1,
                  "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or "
                  "a definition 'NAME = ...'; did you mean 'jump'?"},
        ErrorCase{"UndefinedLabel", "jump nowhere\n", 1, 6, "undefined label 'nowhere'"},
        ErrorCase{"JumpToEntryZero", "start: (int16s[000])++\njump start\n", 2, 6,
                  "a jump cannot go on at entry 000, where 'start' stands: a jump goes on at "
                  "name3+1 (put an instruction before 'start')"},
        ErrorCase{"JumpPastTheTable", "jump 400+1\n", 1, 6,
                  "jump target 400+1 is past 3ff+1, the last entry's"},
        ErrorCase{"JumpTargetOfFourDigits", "unless (bits[000] set) jump 0001+1\n", 1, 29,
                  "a jump target has one to three hexadecimal digits, not '0001'"},
        ErrorCase{"EntryNumberOfAShiftedLine", "000: bits[001] := 1\n000: bits[002] := 1\n", 2, 1,
                  "entry number 000 does not match: this line is entry 001"},
        ErrorCase{"EntryNumberAlone", "000:   # nothing\n", 1, 8,
                  "expected an instruction after the entry number"},
        ErrorCase{"RawFormOfAnInstruction", "op 6\n", 1, 4,
                  "op 6 is the instruction '(int16s[NNN])++': write it in the listing's "
                  "notation"},
        ErrorCase{"RawOpPast65535", "op 65536\n", 1, 4, "op 65536 is past 65535"},
        ErrorCase{"RawFieldThatTheInstructionUses", "jump 001+1 with name1 1, name3 2\n", 1, 26,
                  "the instruction uses name3: it stands in the notation, not after 'with'"},
        ErrorCase{"RawFieldTwice", "op 11 with literal 1, literal 2\n", 1, 23,
                  "literal is given twice"},
        ErrorCase{"RawFieldPastFfff", "op 11 with name2 10000\n", 1, 18,
                  "name2 10000 is past ffff"},
        ErrorCase{"MissingInterfaceLine", "<end of program>\nXosc = bits[000]\n", 3, 1,
                  "missing the interface line 'a = int16s[NNN]'"},
        ErrorCase{"InterfaceCellPast07f", "Xosc = bits[000]\na = int16s[80]\n", 2, 12,
                  "cell 80 is past 07f, the last cell of a memory"},
        ErrorCase{"UndefinedLabelSuggestsTheClosest",
                  "<end of program>\nloop: (int16s[000])++\njump lop\n", 3, 6,
                  "undefined label 'lop'; did you mean 'loop'?"},
        ErrorCase{"UndefinedNameSuggestsTheClosest", "count = int16s[001]\n(cuont)++\n", 2, 2,
                  "undefined name 'cuont'; did you mean 'count'?"},
        ErrorCase{"UndefinedNameInAnotherCase", "COUNT = int16s[001]\n(count)++\n", 2, 2,
                  "undefined name 'count'; did you mean 'COUNT'?"},
        ErrorCase{"UndefinedLabelInAnotherCase", "<end of program>\nX: (int16s[000])++\njump x\n",
                  3, 6, "undefined label 'x'; did you mean 'X'?"},
        ErrorCase{"BitRunIntoItsTest", "lamp = bits[002]\nunless (lampclear) jump 001+1\n", 2, 9,
                  "undefined name 'lampclear'; did you mean 'lamp clear'?"},
        ErrorCase{"BitRunIntoAWordOutsideACondition", "lamp = bits[002]\nlampset := 1\n", 2, 1,
                  "undefined name 'lampset'"},
        ErrorCase{"BitRunIntoAWordInBracketsOfNoCondition", "lamp = bits[002]\n(lampset)++\n", 2, 2,
                  "undefined name 'lampset'"},
        ErrorCase{"CellWithTheHexadecimalPrefix", "int16s[0x10] := 1\n", 1, 8,
                  "a cell is hexadecimal without '0x': write 010 for 0x10"},
        ErrorCase{"CellWithTheHexadecimalPrefixPast07f", "int16s[0x80] := 1\n", 1, 8,
                  "a cell is 000 to 07f in hexadecimal, without '0x', not 0x80"},
        ErrorCase{"CellWithTheHexadecimalPrefixAndLeadingZeros", "int16s[0x0010] := 1\n", 1, 8,
                  "a cell is hexadecimal without '0x': write 010 for 0x0010"},
        ErrorCase{"DefinedCellWithTheHexadecimalPrefix", "x = bits[0X7f]\n", 1, 10,
                  "a cell is hexadecimal without '0x': write 07f for 0X7f"},
        ErrorCase{"JumpToAnEntryWithoutItsPlusOne", "unless (bits[000] set) jump 01a\n", 1, 29,
                  "a jump target is written NNN+1: write 019+1 to go on at entry 01a"},
        ErrorCase{"JumpToAnEntryPlusTwo", "jump 001+2\n", 1, 6,
                  "expected a label or a jump target 'NNN+1'"},
        ErrorCase{"WordOfTheNotationWithTheWrongBracket", "int16s(001) := 5\n", 1, 1,
                  "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or "
                  "a definition 'NAME = ...'"},
        ErrorCase{"JumpToAnEntryPastTheTableWithoutItsPlusOne", "jump 401\n", 1, 6,
                  "a jump target is written NNN+1, and entry 401 is past 3ff, the last entry"},
        ErrorCase{"CommentOfAnotherLanguageAfterAnOperand", "int16s[001] := int16s[002] // copy\n",
                  1, 28,
                  "no operator '//': the machine has '+', '-', '*' and '/' between cells; a "
                  "comment begins with '#'"},
        ErrorCase{"JumpToEntryZeroWithoutItsPlusOne", "jump 000\n", 1, 6,
                  "a jump goes on at name3+1, so no jump can go on at entry 000"},
        ErrorCase{"EndWithoutItsBrackets", "end\n", 1, 1,
                  "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or "
                  "a definition 'NAME = ...'; did you mean '<end of program>'?"},
        ErrorCase{"IfOfAnotherLanguage", "if (bits[000] set) jump 001+1\n", 1, 1,
                  "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or "
                  "a definition 'NAME = ...'; the notation has no 'if': 'unless (CONDITION) jump "
                  "LABEL' goes on at LABEL unless CONDITION holds"},
        ErrorCase{"GotoOfAnotherLanguage", "goto 001+1\n", 1, 1,
                  "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or "
                  "a definition 'NAME = ...'; did you mean 'jump'?"},
        ErrorCase{"CommentOfAnotherLanguageAfterAStatement", "(int16s[000])++ ; count\n", 1, 17,
                  "expected the end of the line; a comment begins with '#'"},
        ErrorCase{"CommentOfAnotherLanguageOnItsOwn", "// count up\n", 1, 1,
                  "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or "
                  "a definition 'NAME = ...'; a comment begins with '#'"},
        ErrorCase{"EndOfProgramCutShort", "<end>\n", 1, 5, "expected '<end of program>'"},
        ErrorCase{"ConstantAssigned", "limit = 10\nlimit := 5\n", 2, 1,
                  "'limit' names the constant 10: a constant cannot be assigned, only a cell"},
        ErrorCase{"UndefinedNameWithNothingClose", "count = int16s[001]\nx := 5\n", 2, 1,
                  "undefined name 'x'"},
        ErrorCase{"NameOfTheOtherMemory", "lamp = bits[002]\nint16s[001] := lamp\n", 2, 16,
                  "'lamp' names bits[002]: expected a constant or a cell of int16s"},
        ErrorCase{"ConstantWhereACellStands", "limit = 100\n(limit)++\n", 2, 2,
                  "'limit' names the constant 100: expected a cell of int16s"},
        ErrorCase{"JumpToTheNameOfACell", "count = int16s[001]\njump count\n", 2, 6,
                  "undefined label 'count': 'count' names int16s[001], not an entry"},
        ErrorCase{"WordsStillNeedTheirBlank", "jump001+1\n", 1, 5, "expected a blank"},
        ErrorCase{"NameThatIsAWordOfTheNotation", "set = int16s[001]\n", 1, 1,
                  "'set' is a word of the notation: it cannot be a name"},
        ErrorCase{"NameDefinedTwice", "x = int16s[001]\nx = bits[002]\n", 2, 1,
                  "name 'x' is defined twice"},
        ErrorCase{"CellAssignedWithEquals", "x = int16s[001]\n    x = 5\n", 2, 5,
                  "name 'x' is defined twice; a cell is assigned with ':='"},
        ErrorCase{"InterfaceOfTheWrongKindAssigned", "Xosc = bits[000]\n    a = 0\n", 2, 5,
                  "'a' is the interface's cell in int16s: write 'a = int16s[NNN]'; a cell is "
                  "assigned with ':='"},
        ErrorCase{"InterfaceAssignedWithEquals", "a = int16s[000]\nXosc = bits[000]\na = 0\n", 3, 1,
                  "a second interface line for 'a'; a cell is assigned with ':='"},
        ErrorCase{"InterfaceNameOfTheWrongMemory", "a = bits[001]\nXosc = bits[000]\n", 1, 1,
                  "'a' is the interface's cell in int16s: write 'a = int16s[NNN]'"},
        ErrorCase{"NameTooLongForTheProgramFile",
                  "n23456789_123456789_123456789_123456789_123456789_123456789 = bits[001]\n", 1, 1,
                  "name 'n23456789_123456789_123456789_123456789_123456789_123456789' is longer "
                  "than 58 characters, the most that a program file keeps for a cell"},
        ErrorCase{"DefinitionWithAnEntryNumber", "000: x = int16s[001]\n", 1, 1,
                  "a definition 'NAME = ...' takes no entry number"},
        ErrorCase{"DefinitionOfNothing", "x = y\n", 1, 5,
                  "expected 'int16s[', 'bits[' or a number from -32768 to 32767"},
        ErrorCase{"DefinitionWithoutItsBracket", "x = int16s[001\n", 1, 15, "expected ']'"},
        ErrorCase{"PartOfANameThatIsAWordOfTheNotation", "t1.jump = int16s[001]\n", 1, 1,
                  "'jump' is a word of the notation: it cannot be a part of the name 't1.jump'"},
        ErrorCase{"DottedNameTooLongForTheProgramFile",
                  "t1.n56789_123456789_123456789_123456789_123456789_123456789 = bits[001]\n", 1, 1,
                  "name 't1.n56789_123456789_123456789_123456789_123456789_123456789' is longer "
                  "than 58 characters, the most that a program file keeps for a cell"},
        ErrorCase{"UndefinedDottedName", "t1.ET = int16s[001]\n(t1.Et)++\n", 2, 2,
                  "undefined name 't1.Et'; did you mean 't1.ET'?"},
        ErrorCase{"UnknownDirective", "x = int16s[001]\n  .retian x\n", 2, 3,
                  "unknown directive '.retian': the directives are '.initial', '.retain', "
                  "'.constant' and '.hidden'; did you mean '.retain'?"},
        ErrorCase{"DirectiveOfAnUndefinedName", "t1.ET = int16s[001]\n.retain t1.E\n", 2, 9,
                  "undefined name 't1.E'; did you mean 't1.ET'?"},
        ErrorCase{"DirectiveOfAConstant", "k = 5\n.constant k\n", 2, 11,
                  "'k' names the constant 5: '.constant' takes the name of a cell"},
        ErrorCase{"DirectiveWithoutItsName", ".retain\n", 1, 8, "expected a name after '.retain'"},
        ErrorCase{"DirectiveWithoutItsBlank", "x = int16s[001]\n.retain+x\n", 2, 8,
                  "expected a blank"},
        ErrorCase{"DirectiveWithMoreAfterIt", "x = int16s[001]\n.retain x y\n", 2, 11,
                  "expected the end of the line"},
        ErrorCase{"DirectiveAfterALabel", "x = int16s[001]\nhere: .retain x\n", 2, 7,
                  "a directive stands on a line of its own, without a label or an entry number"},
        ErrorCase{"DirectiveAfterAnEntryNumber", "x = int16s[001]\n000: .retain x\n", 2, 6,
                  "a directive stands on a line of its own, without a label or an entry number"},
        ErrorCase{"DirectiveGivenTwice", "x = int16s[001]\n.retain x\n.retain x\n", 3, 1,
                  "'.retain x' is given twice"},
        ErrorCase{"InitialValueGivenTwice", "x = int16s[001]\n.initial x 1\n.initial x 1\n", 3, 1,
                  "'.initial x' is given twice"},
        ErrorCase{"InitialValueOutOfRange", "x = int16s[001]\n.initial x 32768\n", 2, 12,
                  "literal 32768 is outside -32768 to 32767"},
        ErrorCase{"InitialValueOfABitNot0Or1", "x = bits[001]\n.initial x -1\n", 2, 12,
                  "the initial value of a bit is 0 or 1, not -1"},
        ErrorCase{"InitialValueOfXoscNot0Or1", ".initial Xosc 2\n", 1, 15,
                  "the initial value of a bit is 0 or 1, not 2"},
        ErrorCase{"InitialValueMissing", "x = int16s[001]\n.initial x\n", 2, 11,
                  "expected the initial value, a number from -32768 to 32767"},
        ErrorCase{"InitialValueInHexadecimal", "x = int16s[001]\n.initial x 0x10\n", 2, 12,
                  "a literal is decimal: write 16 for 0x10"},
        ErrorCase{"HiddenCellThatANameHolds", "x = int16s[001]\n.hidden int16s[1]\n", 2, 9,
                  "int16s[001] is hidden, but 'x' names it"},
        ErrorCase{"HiddenCellOfAnInterface", ".hidden bits[000]\n", 1, 9,
                  "bits[000] is hidden, but 'Xosc' names it"},
        ErrorCase{"HiddenCellTwice", ".hidden bits[005]\n.hidden bits[005]\n", 2, 9,
                  "bits[005] is hidden twice"},
        ErrorCase{"HiddenName", "x = int16s[001]\n.hidden x\n", 2, 9,
                  "'.hidden' takes a cell, 'int16s[NNN]' or 'bits[NNN]', not a name: a hidden "
                  "cell is one that no name holds"},
        ErrorCase{"HiddenNumber", ".hidden 5\n", 1, 9, "expected 'int16s[' or 'bits['"},
        ErrorCase{"HiddenCellPastTheMemory", ".hidden bits[080]\n", 1, 14,
                  "cell 080 is past 07f, the last cell of a memory"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(Assemble, ReportsEveryErrorInOneRunInTheOrderOfTheirPlaces) {
  // One source collects errors that are found at different moments: the undefined label can only
  // be known once the whole source is read, a repeated label when its second line comes, and the
  // missing interface line at the end. The expected order is still that of the places, so an error
  // found late has to come out before those of the lines below it.
  const Assembly assembly = assemble(
      "loop: jump later\n"        // 1: undefined, found only after the last line
      "bits[100] := 1\n"          // 2
      "loop: <end of program>\n"  // 3: defined twice
      "a = int16s[000]\n"
      "a = int16s[001]\n"  // 5: repeated
      "bogus\n");          // 6; Xosc missing at 7
  // Only place and severity are joined here, so that a failure shows the whole sequence at once.
  // The texts that matter are checked one by one afterwards.
  std::vector<std::string> places;
  for (const Diagnostic& d : assembly.diagnostics) {
    places.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " +
                     severityName(d.severity));
  }
  // A note follows its own error even when it points further up: the error at 3:1 is followed by
  // the note at 1:1, and the error at 5:1 by the note at 4:1. The order by place therefore holds
  // for the errors, and notes have to be skipped when it is checked. The last error is at 7:1,
  // past the six lines, because the line for `Xosc` is nowhere.
  EXPECT_EQ(places, (std::vector<std::string>{"1:12 error", "2:6 error", "3:1 error", "1:1 note",
                                              "5:1 error", "4:1 note", "6:1 error", "7:1 error"}));
  EXPECT_EQ(assembly.diagnostics[2].text, "label 'loop' is defined twice");
  EXPECT_EQ(assembly.diagnostics[3].text, "'loop' is first defined here");
  EXPECT_EQ(assembly.diagnostics[4].text, "a second interface line for 'a'");
}

// The diagnostics that assemble() tells, as "LINE:COLUMN severity: text | the line".
std::vector<std::string> told(std::string_view source, int maxErrors) {
  std::vector<std::string> lines;
  // The sink gets the diagnostic and a view of the line it stands on. Both are turned into an
  // owned string at once, so the result does not depend on how long the view stays valid. An error
  // past the last line comes with an empty line, which leaves nothing after the bar in the
  // expected text.
  const std::optional<Program> program =
      assemble(source, maxErrors, [&lines](const Diagnostic& d, std::string_view line) {
        lines.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " +
                        severityName(d.severity) + ": " + d.text + " | " + std::string(line));
      });
  // Checked on every call, whatever the test is about: a program is returned exactly when nothing
  // was told. A stop at the limit is covered as well, since at least one error was told by then.
  EXPECT_EQ(program.has_value(), lines.empty());
  return lines;
}

// A number of thousands of digits is quoted by its start and its length: its message stays one
// short line.
TEST(Assemble, AVeryLongNumberIsQuotedByItsStartAndLength) {
  // The quoted start is 12 characters, whatever they are. Of 5000 ones it is twelve ones; with
  // `0x` in front it is those two characters and ten ones, and the length given is 5002.
  const std::string digits(5000, '1');
  // Each statement takes a different way to a message that quotes a number: a literal out of
  // range, a literal in hexadecimal, a raw instruction number, a cell with and without `0x`, and a
  // hexadecimal form that disagrees.
  const struct {
    std::string statement;
    std::string text;
  } cases[] = {
      {"int16s[000] := " + digits,
       "literal 111111111111... (5000 characters) is outside -32768 "
       "to 32767"},
      {"int16s[000] := 0x" + digits,
       "a literal is decimal, from -32768 to 32767, not "
       "0x1111111111... (5002 characters)"},
      {"op " + digits, "op 111111111111... (5000 characters) is past 65535"},
      {"bits[" + digits + "] := 1",
       "a cell has one to three hexadecimal digits, not "
       "'111111111111... (5000 characters)'"},
      {"bits[0x" + digits + "] := 1",
       "a cell is 000 to 07f in hexadecimal, without '0x', not 0x1111111111... (5002 characters)"},
      {"int16s[000] := 5 (0x" + digits + ")",
       "0x1111111111... (5002 characters) does not agree with the literal 5: its hexadecimal form "
       "is 0x0005"},
  };
  for (const auto& c : cases) {
    const Assembly assembly = assemble(std::string(interfaceLines) + c.statement + "\n");
    // One diagnostic only: the digits that the message leaves out must not be read again as
    // something else on the line. The size is asserted so that the next line has an element to
    // read.
    ASSERT_EQ(assembly.diagnostics.size(), 1U) << c.text;
    EXPECT_EQ(assembly.diagnostics[0].text, c.text);
  }
}

// Names are case-sensitive: an interface line missing where its name is defined in another case
// points at that definition.
TEST(Assemble, AMissingInterfaceLinePointsAtItsNameInAnotherCase) {
  EXPECT_EQ(told("A = int16s[000]\nXosc = bits[000]\n<end of program>\n", 0),
            (std::vector<std::string>{
                "4:1 error: missing the interface line 'a = int16s[NNN]' | ",
                "1:1 note: 'A' is defined here: names are case-sensitive | A = int16s[000]"}));
}

// An interface line missing where a name close to its name is defined ("Xsoc") points at that
// definition with the name it was meant to be; its uses add no errors.
TEST(Assemble, AMissingInterfaceLinePointsAtACloseName) {
  EXPECT_EQ(told("a = int16s[000]\nXsoc = bits[000]\n    unless (Xosc set) jump 000+1\n"
                 "<end of program>\n",
                 0),
            (std::vector<std::string>{
                "5:1 error: missing the interface line 'Xosc = bits[NNN]' | ",
                "2:1 note: 'Xsoc' is defined here; did you mean 'Xosc'? | Xsoc = bits[000]"}));
  // A name that is no slip of the interface's gets no note.
  EXPECT_EQ(
      told("a = int16s[000]\nXo = bits[000]\n<end of program>\n", 0),
      (std::vector<std::string>{"4:1 error: missing the interface line 'Xosc = bits[NNN]' | "}));
}

// Without its interface line, a use of 'a' or 'Xosc' adds no error of its own: the missing line
// is the one error.
TEST(Assemble, AMissingInterfaceLineIsTheOneErrorOfItsUses) {
  // Two uses of `a`, in an increment and in a comparison, are both silent, and the missing line is
  // told once at 5:1, after the four lines of the source.
  EXPECT_EQ(
      told("Xosc = bits[000]\n    (a)++\n    unless (a < 5) jump 000+1\n<end of program>\n", 0),
      (std::vector<std::string>{"5:1 error: missing the interface line 'a = int16s[NNN]' | "}));
  // The same for the bit: `Xosc` is used as the source of an assignment and in a test. The source
  // has three lines, so the error stands at 4:1.
  EXPECT_EQ(
      told("a = int16s[000]\n    a := Xosc\n    unless (Xosc set) jump 000+1\n", 0),
      (std::vector<std::string>{"4:1 error: missing the interface line 'Xosc = bits[NNN]' | "}));
}

TEST(Assemble, StopsAfterMaxErrorsWithANoteOnlyWhenItLeftSomething) {
  const std::string source = std::string("x1\nbits[100] := 1\n") + interfaceLines + "x5\n";
  const std::vector<std::string> all = {
      "1:1 error: expected an instruction in the listing's notation, 'op N', a label 'NAME:' or "
      "a definition 'NAME = ...' | x1",
      "2:6 error: cell 100 is past 07f, the last cell of a memory | bits[100] := 1",
      "5:1 error: expected an instruction in the listing's notation, 'op N', a label 'NAME:' or "
      "a definition 'NAME = ...' | x5"};
  // A limit of 0 means no limit. The result is the full list that the shorter runs are compared
  // with.
  EXPECT_EQ(told(source, 0), all);
  // The limit equals the number of errors and nothing is left unread, so there must be no note. A
  // check that only asks whether the limit was reached would add one here.
  EXPECT_EQ(told(source, 3), all);
  EXPECT_EQ(told(source, 2),
            (std::vector<std::string>{
                all[0], all[1],
                "2:6 note: stopping after 2 errors (--max-errors): the rest is not checked | "
                "bits[100] := 1"}));
  // Two errors on the last line, the second past the limit: the note says what was left out.
  EXPECT_EQ(told(std::string(interfaceLines) + "bits[100] := bits[200]\n", 1),
            (std::vector<std::string>{
                "3:6 error: cell 100 is past 07f, the last cell of a memory | "
                "bits[100] := bits[200]",
                "3:6 note: stopping after 1 error (--max-errors): the rest is not checked | "
                "bits[100] := bits[200]"}));
}

TEST(Assemble, AJumpToALabelFurtherDownIsCheckedAgainstTheWholeSource) {
  // The limit is 1, so a single false error about `end` would show at once. The label is defined
  // two lines below the jump, and the undefined state in between must neither be told nor count
  // towards the limit.
  EXPECT_EQ(
      told("jump end\n(int16s[000])++\nend:\n<end of program>\n" + std::string(interfaceLines), 1),
      std::vector<std::string>{});
  // The error of a jump to a label that no line defines comes at the jump, before the errors of
  // the lines after it.
  EXPECT_EQ(told("jump nowhere\nbits[100] := 1\n" + std::string(interfaceLines), 0),
            (std::vector<std::string>{
                "1:6 error: undefined label 'nowhere' | jump nowhere",
                "2:6 error: cell 100 is past 07f, the last cell of a memory | bits[100] := 1"}));
}

TEST(Assemble, ANumberedLineThatIsNoStatementStillTakesItsEntry) {
  // One mistake in a listing with entry numbers is one error, not one on every later line.
  const Assembly assembly = assemble(std::string("000: bits[001] := 1\n"
                                                 "001: jmp 003+1\n"
                                                 "002:\n"
                                                 "003: (int16s[000])++\n"
                                                 "004: <end of program>\n") +
                                     interfaceLines);
  // Place and text are joined, so one comparison checks both the count and the content of the
  // errors.
  std::vector<std::string> places;
  for (const Diagnostic& d : assembly.diagnostics) {
    places.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.text);
  }
  // After an entry number the message offers neither a label nor a definition, unlike the text for
  // a line without a number. The second error stands at 3:5, just past the four characters of
  // `002:`, where the instruction should begin.
  EXPECT_EQ(places, (std::vector<std::string>{
                        "2:6 expected an instruction in the listing's notation or 'op N'; did "
                        "you mean 'jump'?",
                        "3:5 expected an instruction after the entry number"}));
}

// What the messages of a missing comparison or operator say the machine has.
constexpr const char* comparisons =
    ": the machine has '<' with a literal, and '==' and '>' between cells";
// Kept apart from the texts that it follows, so that a new operator between cells is entered here
// once. The case that adds a literal spells the list out itself, because its advice goes on after
// it.
constexpr const char* operators = ": the machine has '+', '-', '*' and '/' between cells";

// `has` is appended to `text` when the two are compared. It stays empty where the message does not
// end with one of the shared lists, as for bits, whose advice is about `set` and `clear` or about
// assignments.
struct OperatorCase {
  const char* name;
  const char* statement;  // after the names count, total (cells of int16s) and lamp (of bits)
  int column;
  const char* text;
  const char* has = "";  // what follows the text
};

// The third parameter type and so the third fixture; it puts its own preamble of names before the
// statement, which the other two do not have.
class MissingOperator : public ::testing::TestWithParam<OperatorCase> {};

// A comparison or an operator that the machine lacks names the ones it has, at its place.
TEST_P(MissingOperator, NamesTheOnesTheMachineHas) {
  const OperatorCase& c = GetParam();
  const Assembly assembly =
      assemble(std::string(interfaceLines) +
               "count = int16s[001]\ntotal = int16s[002]\nlamp = bits[001]\n" + c.statement + "\n");
  // Exactly one: after the message about the operator, the rest of the statement must not be
  // reported again as text that does not belong there.
  ASSERT_EQ(assembly.diagnostics.size(), 1u);
  EXPECT_EQ(assembly.diagnostics[0].line, 6);
  EXPECT_EQ(assembly.diagnostics[0].column, c.column);
  EXPECT_EQ(assembly.diagnostics[0].text, std::string(c.text) + c.has);
}

// The column is that of the operator itself. In `unless (count<=5) jump 001+1` the bracket is
// character 8 and the name takes 9 to 13, so it is 14. The same sign can be right or wrong by its
// operands: `<` exists with a literal after the cell, but not between cells or with the literal
// first, so those cases need their own texts. The advice repeats the names of the statement, such
// as `(count)++`, or the cell as it was written, such as `bits[002]`.
INSTANTIATE_TEST_SUITE_P(
    Statements, MissingOperator,
    ::testing::Values(
        OperatorCase{"GreaterOrEqualBetweenCells", "unless (int16s[001] >= int16s[002]) jump 001+1",
                     21, "no comparison '>=' between cells", comparisons},
        OperatorCase{"LessOrEqualWithALiteral", "unless (count<=5) jump 001+1", 14,
                     "no comparison '<=' with a literal", comparisons},
        OperatorCase{"LessBetweenCells", "unless (count < total) jump 001+1", 15,
                     "no comparison '<' between cells", comparisons},
        OperatorCase{"EqualWithALiteral", "unless (count == 5) jump 001+1", 15,
                     "no comparison '==' with a literal", comparisons},
        OperatorCase{"LiteralFirst", "unless (5 < count) jump 001+1", 11,
                     "no comparison '<' with a literal before the cell", comparisons},
        OperatorCase{"ComparedBit", "unless (lamp == 1) jump 001+1", 14,
                     "no comparison '==' of a bit: the machine tests a bit with 'set' or 'clear'"},
        OperatorCase{"IncrementBetweenCells", "count := count ++ total", 16, "no operator '++'",
                     operators},
        OperatorCase{"RemainderBetweenCells", "count := count % total", 16, "no operator '%'",
                     operators},
        OperatorCase{"AddALiteral", "count := count + 1", 16,
                     "no operator '+' with a literal: the machine has '+', '-', '*' and '/' "
                     "between cells; '(count)++' adds 1"},
        OperatorCase{"IncrementWithoutBrackets", "count++", 6,
                     "no operator '++' after a cell: write 'count := ...' or '(count)++'"},
        OperatorCase{"AddToACell", "total += count", 7,
                     "no operator '+=' after a cell: write 'total := ...' or '(total)++'"},
        OperatorCase{"Decrement", "(count)--", 8,
                     "no operator '--' after a cell: the machine counts up with '(count)++'"},
        OperatorCase{"AddBits", "lamp := lamp + Xosc", 14,
                     "no operator '+' on bits: the machine sets a bit to 1, 0 or another bit"},
        OperatorCase{"InvertABit", "lamp := !lamp", 9,
                     "no operator '!' on bits: the machine sets a bit to 1, 0 or another bit; "
                     "for the opposite of 'lamp', 'unless (lamp set) jump ...' and two "
                     "assignments, 'lamp := 0' where it is set and 'lamp := 1' where it is not"},
        OperatorCase{"InvertAnotherBit", "bits[002] := ~ Xosc", 14,
                     "no operator '~' on bits: the machine sets a bit to 1, 0 or another bit; "
                     "for the opposite of 'Xosc', 'unless (Xosc set) jump ...' and two "
                     "assignments, 'bits[002] := 0' where it is set and 'bits[002] := 1' where "
                     "it is not"}),
    [](const ::testing::TestParamInfo<OperatorCase>& info) {
      return std::string(info.param.name);
    });

// The advice that the instruction set's texts make, in the form of the list of zqasm's messages
// (tests/messages/zqasm.txt, which the test reference.zqasm holds against docs/zqasm.md): an
// instruction that changes what the machine has changes these texts, and the list with them.
TEST(AdviceMessages, StandInTheListOfMessages) {
  // The list is read as a set of whole lines, since only membership matters below and not the
  // order. The path starts from the documentation directory and goes up to the tests.
  std::ifstream in(DOCS_DIR "/../tests/messages/zqasm.txt");
  std::set<std::string> listed;
  for (std::string line; std::getline(in, line);) {
    listed.insert(line);
  }
  // A file that cannot be opened gives no lines and no error of its own. Stopping here tells that
  // the list is missing, instead of one failure for each case below.
  ASSERT_FALSE(listed.empty());
  // `op` carries its quotes, so the search below finds the operator as the message quotes it and
  // not the same sign elsewhere in the text, such as the one in `(count)++`.
  const struct {
    const char* statement;
    const char* op;  // the operator of the statement, 'OP' in the list
  } cases[] = {
      {"count := count ^ total", "'^'"},
      {"count := count - 1", "'-'"},
      {"unless (count >= total) jump 001+1", "'>='"},
      {"unless (lamp == 1) jump 001+1", "'=='"},
      {"(count)--", "'--'"},
      {"count++", "'++'"},
      {"lamp := lamp + Xosc", "'+'"},
      {"lamp := !Xosc", "'!'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const Assembly assembly = assemble(
        std::string(interfaceLines) +
        "count = int16s[001]\ntotal = int16s[002]\nlamp = bits[001]\n" + c.statement + "\n");
    ASSERT_EQ(assembly.diagnostics.size(), 1U);
    std::string text = assembly.diagnostics[0].text;
    // Only the first occurrence becomes 'OP', so a list of the machine's own operators further on
    // in the message keeps its signs. The operator has to be in the text exactly as `op` writes
    // it: find() would otherwise return npos, and replace() throws std::out_of_range for that
    // position.
    text.replace(text.find(c.op), std::string_view(c.op).size(), "'OP'");
    // The names, as the list writes them.
    text = std::regex_replace(text, std::regex("\\b(count|lamp)\\b"), "CELL");
    // The names give way to placeholders so that one line of the list covers any name. The message
    // for `(count)--` becomes "no operator 'OP' after a cell: the machine counts up with
    // '(CELL)++'". The word boundaries keep longer words that contain a name as they are.
    text = std::regex_replace(text, std::regex("\\bXosc\\b"), "BIT");
    // The whole normalized text has to be a line of the list. On failure it is printed in the form
    // in which the list would need it.
    EXPECT_TRUE(listed.contains(text)) << text;
  }
}

// A line with an error takes its entry whether it has an entry number or not, so that the lines
// after it are not reported as well; `int16s[000]:=0` is no error at all.
TEST(Assemble, ALineWithAnErrorStillTakesItsEntry) {
  // The five lines fail at different stages: a value out of range, an unknown word, an undefined
  // name and a wrong operator, and the last one does not fail at all. It shows that the same count
  // of entries holds for a valid line.
  for (const char* first : {"     int16s[000] := 99999", "     jmp 001+1", "     (cuont)++",
                            "     int16s[000] >= 0", "     int16s[000]:=0"}) {
    SCOPED_TRACE(first);
    const Assembly assembly =
        assemble(std::string(interfaceLines) + first + "\nl: 001: <end of program>\n");
    // Picks out the last of the five. `int16s[000] >= 0` does not match, since it has a blank
    // before its zero and no colon.
    const bool valid = std::string_view(first).ends_with(":=0");
    EXPECT_EQ(assembly.diagnostics.size(), valid ? 0U : 1U);
    for (const Diagnostic& diagnostic : assembly.diagnostics) {
      EXPECT_EQ(diagnostic.line, 3) << diagnostic.text;
    }
  }
}

// "a := int16s[000]" in the first column among the definitions before the first statement, of a
// name defined nowhere, is a definition written with ':=': one error, and the name is defined;
// so is "count int16s[001]", a definition without its '='. Indented, after a statement, just
// before the code (but for 'a' and 'Xosc') or of a name defined, the first stays an
// instruction, which takes its entry.
TEST(Assemble, ADefinitionWrittenWithAssignIsOneError) {
  struct Case {
    const char* source;
    std::size_t errors;
    int line;
    const char* first;
  };
  // Two numbered entries, appended after the definitions. They detect a line that was taken for an
  // instruction: it would use up entry 000, and both numbers would then be reported as wrong.
  const std::string code = "000: (a)++\n001: <end of program>\n";
  // The table below holds pointers into this string, so it must be declared before the table and
  // stay unchanged as long as the table is used.
  const std::string assigned = "undefined name 'a'; a name is defined with '=', not ':='";
  // `total := int16s[000]` after `(a)++` stays an instruction and takes entry 001, so the end is
  // numbered 003 and the two errors are the two uses of `total`. `a := int16s[000] + int16s[001]`
  // cannot be a definition: it takes entry 000, both numbers of the appended code are wrong, and
  // `a` has no interface line, three errors in all. The literal with the byte order mark is split,
  // because the `a` after `\xBF` would otherwise be read as one more digit of the escape.
  const Case cases[] = {
      {"a := int16s[000]\nXosc = bits[000]\n", 1, 1, assigned.c_str()},
      {"Xosc = bits[000]\na:=int16s[000]  # the count\n", 1, 2, assigned.c_str()},
      {"\xEF\xBB\xBF"
       "a := int16s[000]\nXosc = bits[000]\n",
       2, 1,
       "the source begins with a byte order mark (EF BB BF): save it as plain text without one"},
      {"a int16s[000]\nXosc bits[000]  # the clock\n", 2, 1, "expected '=' after the name 'a'"},
      {"a = int16s[000]\nXosc = bits[000]\n    (a)++\ntotal := int16s[000]\n"
       "    (total)++\n003: <end of program>\n#",
       2, 4, "undefined name 'total'"},
      {"a = int16s[000]\nXosc = bits[000]\n  total := int16s[000]\n"
       "001: <end of program>\n#",
       1, 3, "undefined name 'total'"},
      {"a := int16s[000]\na := int16s[001]\nXosc = bits[000]\n", 4, 1, assigned.c_str()},
      {"count = int16s[001]\ncount2 := int16s[002]\nXosc = bits[000]\na = int16s[000]\n", 1, 2,
       "undefined name 'count2'; a name is defined with '=', not ':='"},
      {"a = int16s[000]\nXosc = bits[000]\ntmp := int16s[005]\n    a := tmp\n"
       "    <end of program>\n#",
       2, 3, "undefined name 'tmp'"},
      {"a = int16s[000]\n    (a)++\ntmp := int16s[001]\nXosc = bits[000]\n    <end of program>\n#",
       1, 3, "undefined name 'tmp'"},
      {"a = int16s[000]\nXosc = bits[000]\ncount = int16s[001]\ncount := int16s[002]\n", 2, 5,
       "entry number 000 does not match: this line is entry 001"},
      {"a = int16s[000]\nXosc = bits[000]\n000: (a)++\ny := int16s[001]\n"
       "002: <end of program>\n#",
       1, 4, "undefined name 'y'"},
      {"a := int16s[000] + int16s[001]\nXosc = bits[000]\n", 3, 3,
       "entry number 000 does not match: this line is entry 001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // A source that ends with `#` brings its own entries and gets no code appended. The sign can
    // stay in the text that is assembled, since it is just an empty comment on the last line.
    const std::string source =
        std::string(c.source).ends_with("#") ? std::string(c.source) : std::string(c.source) + code;
    const Assembly assembly = assemble(source);
    // The count is what tells the two readings apart; the first diagnostic alone would look the
    // same for some sources even if errors followed on the numbered lines.
    ASSERT_EQ(assembly.diagnostics.size(), c.errors);
    EXPECT_EQ(assembly.diagnostics[0].line, c.line);
    EXPECT_EQ(assembly.diagnostics[0].text, c.first);
  }
}

// A label written without its ':' before a statement is one error, and the jumps to it find it;
// a slip in a word of the notation, or a word that begins a statement in other languages, is
// not taken for a label unless a jump names it, and then it is one alone on its line too; a word
// that is a label with its ':' elsewhere is none.
TEST(Assemble, ALabelWithoutItsColonIsOneError) {
  struct Case {
    const char* code;
    int line;
    int column;
    const char* text;
  };
  // A missing colon is reported just after the word, where it would stand: column 5 for `done` and
  // `loop`, 8 for `restart` on a line of its own. The jump to the word may come before or after
  // it. In the case with `done` on one line and `done:` on the next, the label exists already, so
  // the bare word is an ordinary line without an instruction. `unles` is named by no jump and gets
  // the suggestion of a word instead, and `while` gets neither.
  const Case cases[] = {
      {"000: unless (a < 5) jump done\n001: jump 000+1\ndone <end of program>\n", 5, 5,
       "expected ':' after the label 'done'"},
      {"000: (a)++\nloop (a)++\n002: unless (a < 9) jump loop\n<end of program>\n", 4, 5,
       "expected ':' after the label 'loop'"},
      {"000: (a)++\nagain\tunless(Xosc set) jump again\n<end of program>\n", 4, 6,
       "expected ':' after the label 'again'"},
      {"000: (a)++\nlater int16s[001] := 5\n<end of program>\n", 4, 6,
       "expected ':' after the label 'later'"},
      {"000: unless (a < 5) jump off\n001: (a)++\noff a := 0\n<end of program>\n", 5, 4,
       "expected ':' after the label 'off'"},
      {"000: unless (a < 5) jump done\n001: (a)++\n    done\ndone: <end of program>\n", 5, 5,
       "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or a "
       "definition 'NAME = ...'"},
      {"000: (a)++\nunles (a < 5) jump 000+1\n<end of program>\n", 4, 1,
       "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or a "
       "definition 'NAME = ...'; did you mean 'unless'?"},
      {"    a := 0\ntop (a)++\n    unless (a < 9) jump top\n<end of program>\n", 4, 4,
       "expected ':' after the label 'top'"},
      {"    a := 0\nrestart\n    (a)++\n    unless (a < 5) jump restart\n<end of program>\n", 4, 8,
       "expected ':' after the label 'restart'"},
      {"    jump end\n    (a)++\nend    <end of program>\n", 5, 4,
       "expected ':' after the label 'end'"},
      {"000: (a)++\nwhile (a < 5) jump 000+1\n<end of program>\n", 4, 1,
       "expected an instruction in the listing's notation, 'op N', a label 'NAME:' or a "
       "definition 'NAME = ...'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Assembly assembly = assemble(std::string(interfaceLines) + c.code);
    // Gathers every diagnostic for the message of the assertion below, so that a wrong count shows
    // which errors came. The local string hides the function told() inside this loop.
    std::string told;
    for (const Diagnostic& diagnostic : assembly.diagnostics) {
      told += std::to_string(diagnostic.line) + ": " + diagnostic.text + "\n";
    }
    // With one error, the jumps to the label are covered too: if the word had not been taken as
    // the label, each of them would add an undefined label.
    ASSERT_EQ(assembly.diagnostics.size(), 1U) << told;
    EXPECT_EQ(assembly.diagnostics[0].line, c.line);
    EXPECT_EQ(assembly.diagnostics[0].column, c.column);
    EXPECT_EQ(assembly.diagnostics[0].text, c.text);
  }
}

// What is not taken for a label without its ':': a label behind a byte order mark is one with
// its ':'; "jump ab+1" names an entry, not the word ab; "end" alone is the end instruction;
// "op int16s[003]" is no definition without '='. And a word that a jump names is one before a
// comment with no blank.
TEST(Assemble, WhatIsNoLabelWithoutItsColon) {
  // Ends the line before it and closes the program, so that the pieces under test can be written
  // without a line feed. The message in `general` starts with the severity, ready for the form
  // that told() gives.
  const std::string end = "\n<end of program>\n";
  const std::string general =
      "error: expected an instruction in the listing's notation, 'op N', a label 'NAME:' or a "
      "definition 'NAME = ...'";
  EXPECT_EQ(told("\xEF\xBB\xBFloop: (int16s[000])++\n" + std::string(interfaceLines) +
                     "    loop\n    jump loop" + end,
                 0)
                .at(1),
            "4:5 " + general + " |     loop");
  EXPECT_EQ(told(std::string(interfaceLines) + "    jump ab+1\nab" + end, 0),
            (std::vector<std::string>{"4:1 " + general + " | ab"}));
  // Here a jump does name the word, but `end` alone on its line is taken for the end instruction
  // written badly. Both places are told: the label that does not exist, and the line with its
  // suggestion.
  EXPECT_EQ(told(std::string(interfaceLines) + "    unless (a < 5) jump end\n    end\n", 0),
            (std::vector<std::string>{
                "3:25 error: undefined label 'end' |     unless (a < 5) jump end",
                "4:5 " + general + "; did you mean '<end of program>'? |     end"}));
  // A word followed by a cell would elsewhere be a definition without its equals sign. `op` begins
  // the raw form, so what is missing is its number, at column 4.
  EXPECT_EQ(told(std::string(interfaceLines) + "op int16s[003]" + end, 0),
            (std::vector<std::string>{
                "3:4 error: expected an instruction number in decimal | op int16s[003]"}));
  // The comment sign directly after the word must not hide it. The colon is expected at column 8,
  // right after the seven letters and before the sign.
  EXPECT_EQ(
      told(std::string(interfaceLines) + "    (a)++\nrestart#again\n    jump restart" + end, 0),
      (std::vector<std::string>{
          "4:8 error: expected ':' after the label 'restart' | restart#again"}));
}

// Each entry is at the start of its statement, past labels and entry numbers, whatever lines
// stand between; the interface at its names; a missing end is shown at the last entry.
TEST(Assemble, KeepsWhereEachEntryStands) {
  // The lines between the entries are deliberate: a comment, a definition, a label alone, a blank
  // line and both interface lines. Each of them takes a line but no entry, so a place computed
  // from the number of the entry instead of its line would be wrong from the first entry on.
  const Assembly assembly = assemble(
      "# a comment\n"
      "count = int16s[001]\n"
      "bits[001] := 0\n"
      "loop:\n"
      "\n"
      "   (count)++   # counts\n"
      "  Xosc = bits[002]\n"
      "two: 002:  unless (count < 10) jump loop\n"
      "a = int16s[000]\n"
      "\tbits[000] := 1 with name2 001\n"
      "end:\n");
  ASSERT_TRUE(assembly.succeeded());
  // Turns a place into the form used throughout these tests, so that the comparisons below print
  // both sides in a readable way.
  const auto at = [](Place place) {
    return std::to_string(place.line) + ":" + std::to_string(place.column);
  };
  std::vector<std::string> entries;
  for (const Place place : assembly.layout.entries) {
    entries.push_back(at(place));
  }
  // The third statement starts after `two: 002:` and two blanks, 11 characters, so at column 12. A
  // tab counts as one column, which puts the fourth at 10:2.
  EXPECT_EQ(entries, (std::vector<std::string>{"3:1", "6:4", "8:12", "10:2"}));
  EXPECT_EQ(at(assembly.layout.aLine), "9:1");
  EXPECT_EQ(at(assembly.layout.xoscLine), "7:3");
  EXPECT_EQ(at(assembly.layout.codeEnd), "10:2");
  EXPECT_EQ(assembly.layout.fieldWidth, 0);
  // Without entries, what is missing is at the end of the source.
  const Assembly empty = assemble(std::string(interfaceLines) + "# nothing\n");
  ASSERT_TRUE(empty.succeeded());
  EXPECT_TRUE(empty.layout.entries.empty());
  EXPECT_EQ(at(empty.layout.codeEnd), "4:1");
}

// A word longer than any name of a cell is no slip of the keyboard: it is compared with no other,
// however long the words of the source.
TEST(Assemble, ALongWordGetsNoSuggestion) {
  const std::string word(100000, 'x');
  // One letter shorter, so that a different first letter makes a word of the same length as
  // `word`. Both `y...` and `z...` are a single letter away from it, the closest that a wrong name
  // can be. Only the length keeps them from being suggested.
  const std::string other = word.substr(1);
  // The same word serves as the name of a cell and as a label, so one source asks for a suggestion
  // among names and another among labels.
  const Assembly assembly = assemble(std::string(interfaceLines) + word + " = int16s[001]\n" +
                                     word + ": (y" + other + ")++\njump z" + other + "\n");
  std::vector<std::string> texts;
  for (const Diagnostic& diagnostic : assembly.diagnostics) {
    // 16 characters are enough to tell the three messages apart and keep a failure readable, as
    // the full texts may hold the long word.
    texts.push_back(diagnostic.text.substr(0, 16));
    EXPECT_EQ(diagnostic.text.find("did you mean"), std::string::npos);
  }
  // The definition is refused for its length, and the two uses of other words are undefined. The
  // label itself brings no error, since its length matters only for names kept in the program
  // file.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"name 'xxxxxxxxxx", "undefined name '", "undefined label "}));
}

// Only the first 100 undefined names and labels get a suggestion: each looks through every name
// or label, and a source of thousands of them with no limit of errors took minutes.
TEST(Assemble, SuggestsForTheFirstHundredUndefinedNamesAndLabels) {
  // Defines one name and one label that are close to the misspelt ones, so a suggestion exists for
  // each error and its absence can only come from the limit.
  std::string source = std::string(interfaceLines) + "count = int16s[001]\nloop:\n";
  // Each round gives one undefined name and one undefined label, 120 errors in 60 rounds.
  for (int i = 0; i < 60; ++i) {
    source += "    (cuont)++\n    jump lop\n";
  }
  const Assembly assembly = assemble(source);
  ASSERT_EQ(assembly.diagnostics.size(), 120U);
  for (std::size_t i = 0; i < assembly.diagnostics.size(); ++i) {
    const std::string& text = assembly.diagnostics[i].text;
    // A suggestion ends with a question mark and the plain message does not. The limit is shared
    // by both kinds: the errors alternate, so the first 100 are 50 names and 50 labels, and the
    // one with index 100 is the first without a suggestion.
    EXPECT_EQ(text.ends_with("?"), i < 100) << i << ": " << text;
  }
}

// The names of cells go into the symbol section as lines that the reader skips: the file loads
// exactly as the same program without names, and the names come back with it.
TEST(Assemble, NamesOfCellsAreLinesTheReaderSkips) {
  // The long name has 58 characters, the most that is kept, where the error table above uses 59.
  // Two cells are named, one in each memory and both at 07f, so mixing up the memories would show.
  // `limit` is a constant and must not appear.
  const std::string named = assembledFile(
      "a = int16s[000]\nXosc = bits[001]\nlamp = bits[07f]\nlimit = 5\n"
      "n23456789_123456789_123456789_123456789_123456789_12345678 = int16s[07f]\n"
      "unless (n23456789_123456789_123456789_123456789_123456789_12345678 < limit) jump 000+1\n"
      "lamp := Xosc\n");
  // The same program written with cells and a plain literal. It is the standard that the named
  // file is held against, both line by line and after loading.
  const std::string plain = assembledFile(
      "a = int16s[000]\nXosc = bits[001]\nunless (int16s[07f] < 5) jump 000+1\n"
      "bits[07f] := bits[001]\n");
  std::size_t nameLines = 0;
  // Walks through the file by whole lines. `end` is one past the line feed, so `at` reaches the
  // size exactly when the text ends with one, as program files do in these tests.
  for (std::size_t at = 0; at < named.size();) {
    const std::size_t end = named.find('\n', at) + 1;
    const std::string_view line(named.data() + at, end - at);
    // The length includes the line feed. The longest possible line is `#name ` with 6 characters,
    // the name with 58, ` = int16s[07f]` with 14 and the line feed, 79 together. A longer limit
    // for names would break this bound.
    EXPECT_LE(line.size(), 79u) << line;
    // A line counts as added when the plain file does not contain it. Code lines occur in both,
    // which shows that names change none of them.
    const bool added = plain.find(line) == std::string::npos;
    // The interface and cycle lines are named explicitly, so that a change to one of them is
    // reported as such and not only as a line with the wrong beginning.
    if (line.starts_with("a,") || line.starts_with("Xosc,") || line.starts_with("$$cycle")) {
      EXPECT_FALSE(added) << line;
    }
    if (added) {
      EXPECT_TRUE(line.starts_with("#name ")) << line;
      ++nameLines;
    }
    at = end;
  }
  EXPECT_EQ(nameLines, 2u);
  // Both texts go through the loader, so the comparison is about what a reader of the file gets,
  // not about its text. The table and the two addresses must agree and only the names may differ.
  const Program withNames = testing::readText(named);
  const Program without = testing::readText(plain);
  EXPECT_EQ(withNames.table, without.table);
  EXPECT_EQ(withNames.addressOfA, without.addressOfA);
  EXPECT_EQ(withNames.addressOfXosc, without.addressOfXosc);
  EXPECT_TRUE(without.names.empty());
  // The names come back in the order in which the source defined them, without `a`, `Xosc` and the
  // constant.
  EXPECT_EQ(withNames.names,
            (std::vector<CellName>{{"lamp", Memory::bits, 0x7f},
                                   {"n23456789_123456789_123456789_123456789_123456789_12345678",
                                    Memory::int16s, 0x7f}}));
}

TEST(ReadSourceFile, ReadsEveryByteOrFailsWithTheOpenMessage) {
  // The length is given because the text holds a NUL, at which a string built from the pointer
  // alone would end after `a`. The carriage return, line feed and 1a are bytes that a file opened
  // in text mode can change or stop at on Windows, so equal bytes show that the file is read in
  // binary. The blank after `\x1a` ends the escape.
  const std::string bytes("a\0b\r\n\x1a tail", 11);
  std::string message;
  EXPECT_EQ(readSourceFile(testing::writeFile(bytes).string().c_str(), message), bytes);
  // Of a longer source than `most`, one byte more than that: enough to tell it is too long.
  EXPECT_EQ(readSourceFile(testing::writeFile(bytes).string().c_str(), message, 4),
            bytes.substr(0, 5));
  // Both reads above share `message`, so this shows that neither a full read nor one cut short at
  // the limit writes to it.
  EXPECT_EQ(message, "");
  // A file that cannot be opened is returned with its line, for the tool's main to tell: under
  // CatchFailures an end of the process would throw out of the test.
  const CatchFailures catching;
  const std::filesystem::path directory = std::filesystem::temp_directory_path();
  // The directory is the less obvious path: on some platforms fopen() succeeds on one and only
  // reading fails. The caller must still get the message about opening, the same as for a path
  // that does not exist.
  for (const std::string& path : {std::string("/nonexistent/p.zqs"), directory.string()}) {
    EXPECT_EQ(readSourceFile(path.c_str(), message), std::nullopt) << path;
    // `message` is reused from the path before, so the exact comparison also shows that it is
    // replaced and not appended to.
    EXPECT_EQ(message, "couldn't open '" + path + "'\n");
  }
}

// A read that fails is returned with its message for the caller to tell: the process goes on.
TEST(ReadSource, AFailedReadIsReturnedWithItsMessage) {
#ifdef _WIN32
  GTEST_SKIP() << "the C runtime's fread() on a stream opened for writing only sets no error";
#endif
  const std::filesystem::path path = testing::writeFile("int16s[000] := 1\n");
  // Opened for writing only, so that a read from it fails although the file exists. The return
  // value must tell this apart from an empty file, which would give an empty string. The
  // unique_ptr closes the stream on every way out of the test, also when the assertion below
  // returns early, and does nothing for a null pointer.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> writeOnly(
      std::fopen(path.string().c_str(), "wb"), &std::fclose);
  ASSERT_NE(writeOnly, nullptr);
  std::string message;
  // get() leaves the stream with the unique_ptr, so readSource() must not close it. The name in
  // the message is the one passed in here, not the path that was opened.
  EXPECT_EQ(readSource(writeOnly.get(), "p.zqs", message), std::nullopt);
  EXPECT_EQ(message, "couldn't read 'p.zqs'\n");
}

// One instruction as docs/zqasm.md describes it under "### The instructions":
//   `OP` `NOTATION`
//   : EFFECT. Uses FIELDS; writes CELL; goes on at WHERE. Example: `LINE`.
struct ReferenceEntry {
  // All members are text as captured, so a comparison shows exactly what the document says.
  // `writes` and `then` keep their verbs, as in `writes nothing` or `ends the pass`, while `uses`
  // starts after the word `Uses`. The functions below have to produce the same forms.
  std::string op;
  std::string notation;
  std::string effect;
  std::string uses;
  std::string writes;
  std::string then;
  std::string example;
};

std::vector<ReferenceEntry> referenceEntries() {
  // The whole document is kept in a vector because the body of an entry is found by looking ahead
  // from its first line.
  std::ifstream in(DOCS_DIR "/zqasm.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  // The first line of an entry: a decimal number and a notation, each in backquotes, with nothing
  // else on the line.
  const std::regex term("^`([0-9]+)` `(.+)`$");
  // Five groups that follow the order of the members after `notation`. The semicolons and the
  // fixed words separate them, so a text that leaves out one part matches nothing at all instead
  // of shifting the others.
  const std::regex body(
      "^(.+)\\. Uses (.+); (writes .+); (goes on at .+|ends the pass)\\. Example: `(.+)`\\.$");
  std::vector<ReferenceEntry> entries;
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each heading of this level decides anew, so the section ends at the next one. Lines
    // elsewhere that look like an entry are ignored.
    if (lines[i].starts_with("### ")) {
      inSection = lines[i] == "### The instructions";
    }
    std::smatch head;
    if (!inSection || !std::regex_match(lines[i], head, term)) {
      continue;
    }
    // The body may run over several lines: the first begins with a colon and a blank, the others
    // with two blanks. They are joined into one text, since the pattern has to match it as a
    // whole.
    std::string text;
    // Stops at the first line without such a beginning or with nothing after it, so a blank line
    // or the next entry ends the body.
    for (std::size_t j = i + 1; j < lines.size() && lines[j].size() > 2 &&
                                (lines[j].starts_with(": ") || lines[j].starts_with("  "));
         ++j) {
      // append() with a position takes the line from its third character on, which drops the two
      // characters of the prefix. One blank goes between the parts, as if the text had never been
      // wrapped.
      text.append(text.empty() ? "" : " ").append(lines[j], 2);
    }
    std::smatch parts;
    // Starts with number and notation only. If the body does not match, the entry is still added
    // with an empty effect, so the number of entries stays right and the test can name the
    // instruction whose text is malformed.
    ReferenceEntry entry{head[1], head[2], {}, {}, {}, {}, {}};
    if (std::regex_match(text, parts, body)) {
      entry = {head[1], head[2], parts[1], parts[2], parts[3], parts[4], parts[5]};
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// What the reference says an instruction uses, writes and where it goes on, from the set.
std::string usesOf(const InstructionInfo& info) {
  // Builds the list that the reference must show, in the order name1 to name3 and then the
  // literal. An instruction that compares a cell of int16s with a literal and jumps gives `name1
  // (int16s), name3 (jump target), literal`.
  std::string text;
  const auto add = [&text](const std::string& field) {
    text.append(text.empty() ? "" : ", ").append(field);
  };
  for (std::size_t k = 0; k < 3; ++k) {
    const FieldUse use = info.fields.at(k);
    if (use != FieldUse::unused) {
      // Whatever is neither unused nor an address counts as a jump target. A new kind of FieldUse
      // would get that label too and needs its own branch here.
      add("name" + std::to_string(k + 1) + " (" +
          (use == FieldUse::bitAddress     ? "bits"
           : use == FieldUse::int16Address ? "int16s"
                                           : "jump target") +
          ")");
    }
  }
  // The literal is not one of the three fields; whether it is used is read from the text of the
  // notation.
  if (usesLiteral(info.text)) {
    add("literal");
  }
  return text.empty() ? "no field" : text;
}

std::string writesOf(Writes writes) {
  // In the reference the cell written is the one of name1 in either memory. Writes::none leaves
  // the switch instead of returning, so the last line serves it and every path returns a value;
  // with no default, compilers can warn about an enumerator added later.
  switch (writes) {
    case Writes::bit:
      return "writes bits[name1]";
    case Writes::int16:
      return "writes int16s[name1]";
    case Writes::none:
      break;
  }
  return "writes nothing";
}

std::string thenOf(Flow flow) {
  // Built like writesOf(): Flow::end falls out of the switch to the last line. A branch names both
  // ways, the next entry first, and the jump alone only name3+1, where the 1 reflects that the
  // field holds the entry before the target.
  switch (flow) {
    case Flow::next:
      return "goes on at the next entry";
    case Flow::jump:
      return "goes on at name3+1";
    case Flow::branch:
      return "goes on at the next entry or at name3+1";
    case Flow::end:
      break;
  }
  return "ends the pass";
}

// The reference's list of instructions cannot drift from the instruction set: an entry for each
// instruction in its order, with its number, notation, fields, what it writes and where it goes
// on as the set has them, and an example line that assembles to it.
TEST(NotationReference, HasEveryInstructionAsTheInstructionSetHasIt) {
  const std::vector<ReferenceEntry> entries = referenceEntries();
  // Fatal, because the loop below uses the same index for the entries and for the instruction set.
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(instructionCount));
  // The end instruction is there to take entry 0, so that `loop` and the example after it stand at
  // entry 1. A jump cannot go on at entry 0, and an example that jumps to `loop` would otherwise
  // not assemble. With the label at 1, such a jump holds 0 in name3.
  const std::string names =
      "a = int16s[000]\nXosc = bits[000]\nlamp = bits[002]\ncount = int16s[001]\n"
      "total = int16s[003]\nlimit = 100\n<end of program>\nloop:\n";
  for (int i = 0; i < instructionCount; ++i) {
    const InstructionInfo& info = instructionSet[i];
    const ReferenceEntry& entry = entries[static_cast<std::size_t>(i)];
    SCOPED_TRACE(info.name);
    EXPECT_EQ(entry.op, std::to_string(info.op));
    EXPECT_EQ(entry.notation, instructionShape(info));
    // An empty effect is how referenceEntries() marks a body that did not fit its pattern.
    // Stopping here gives that reason instead of five comparisons with empty texts.
    ASSERT_FALSE(entry.effect.empty()) << "not in the form of the others";
    EXPECT_EQ(entry.uses, usesOf(info));
    EXPECT_EQ(entry.writes, writesOf(info.writes));
    EXPECT_EQ(entry.then, thenOf(info.flow));
    const Assembly example = assemble(names + entry.example + "\n");
    // The message reads diagnostics[0], which exists whenever this fails, as success is defined by
    // having no diagnostics.
    ASSERT_TRUE(example.succeeded()) << entry.example << ": " << example.diagnostics[0].text;
    // Entry 0 is the end instruction of the preamble, so the example is entry 1.
    EXPECT_EQ(example.program.table[1].op, info.op) << entry.example;
    // The entry after the example must be all zero, which shows that the example is exactly one
    // instruction.
    EXPECT_EQ(example.program.table[2], Instruction{}) << entry.example;
  }
}

// The instruction numbers that zqrun's reference lists under "### Instructions", from lines
// "- N: ..." and "- N, M: ...".
std::set<int> numbersInZqrunsReference() {
  std::ifstream in(DOCS_DIR "/zqrun.md");
  // Matches the whole line: a dash, numbers separated by a comma and a blank, then a colon. Other
  // list items, such as ones that begin with a word, are passed over.
  const std::regex item("^- ([0-9]+(, [0-9]+)*): .*");
  const std::regex number("[0-9]+");
  std::set<int> numbers;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("### ")) {
      inSection = line == "### Instructions";
    }
    std::smatch found;
    if (inSection && std::regex_match(line, found, item)) {
      // A named copy, because the iterator below keeps referring to the characters of the string
      // it was given, and a temporary would be gone after the first expression. `7, 8` gives the
      // numbers 7 and 8.
      const std::string list = found[1];
      for (auto n = std::sregex_iterator(list.begin(), list.end(), number);
           n != std::sregex_iterator(); ++n) {
        numbers.insert(std::stoi(n->str()));
      }
    }
  }
  return numbers;
}

// zqrun's reference lists each instruction of the set, and no other number: an instruction added
// to the table without its line there fails here, as one without its entry in this notation's
// reference fails above.
TEST(ZqrunReference, ListsEveryInstructionOfTheSet) {
  std::set<int> numbers;
  for (const InstructionInfo& info : instructionSet) {
    numbers.insert(info.op);
  }
  // Comparing the two sets covers both directions at once: an instruction without its line, and a
  // line for a number that the set does not have.
  EXPECT_EQ(numbersInZqrunsReference(), numbers);
}

// A program file given as a source is one error at its first line, which says what it is, not
// one about each of its lines.
TEST(Examples, AProgramFileIsOneErrorAsASource) {
  // Counts the program files that were tried, for the check at the end.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".int") {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    const std::string file = testing::fileContents(entry.path());
    // The same file is tried with a byte order mark in front. It must be recognized through the
    // mark and still give one error, not a second one about the mark.
    for (const std::string& bytes : {file, "\xEF\xBB\xBF" + file}) {
      const Assembly assembly = assemble(bytes);
      ASSERT_EQ(assembly.diagnostics.size(), 1U);
      EXPECT_EQ(assembly.diagnostics[0].line, 1);
      EXPECT_EQ(assembly.diagnostics[0].column, 1);
      EXPECT_EQ(assembly.diagnostics[0].text,
                "the file begins with '$$ZQcode': it is a program file, not a source; zqrun runs "
                "it, zqcheck checks it and 'zqlist --source' turns it into a source");
    }
    ++files;
  }
  // Without a lower bound the test would pass on a directory that holds no program file.
  EXPECT_GE(files, 5);
}

// A file in UTF-16 or with CR alone at the ends of its lines is one error, which says how to save
// it, not one error for each of its lines.
TEST(Assemble, AFileOfAnotherEncodingOrLineEndIsOneError) {
  // Four lines with nothing wrong in them, so each error below comes from the encoding or the line
  // ends alone.
  const std::string source = std::string(interfaceLines) + "(a)++\n<end of program>\n";
  // Begins with the mark of UTF-16 with the low byte first. The source is ASCII, so following each
  // character with a zero byte is all that the conversion needs.
  std::string utf16 = "\xFF\xFE";
  for (const char c : source) {
    utf16 += c;
    utf16 += '\0';
  }
  std::string oldMac = source;
  std::replace(oldMac.begin(), oldMac.end(), '\n', '\r');
  const struct {
    std::string bytes;
    int column;
    std::string text;
  } cases[] = {
      {utf16, 1,
       "the file is in UTF-16 (it begins with FF FE): save it as plain text in UTF-8 or ASCII"},
      {oldMac, 16, "the lines end with CR alone: save the file with LF or CR LF line ends"},
      // An editor may end the last line with a line feed all the same.
      {oldMac.substr(0, oldMac.size() - 1) + "\n", 16,
       "the lines end with CR alone: save the file with LF or CR LF line ends"},
  };
  for (const auto& c : cases) {
    const Assembly assembly = assemble(c.bytes);
    ASSERT_EQ(assembly.diagnostics.size(), 1U) << c.text;
    EXPECT_EQ(assembly.diagnostics[0].line, 1);
    EXPECT_EQ(assembly.diagnostics[0].column, c.column);
    EXPECT_EQ(assembly.diagnostics[0].text, c.text);
  }
  // A CR alone inside a file of LF line ends is an error at its place, as before.
  EXPECT_EQ(assemble(source + "(a)++\r# stray\n").diagnostics.size(), 1U);
  EXPECT_EQ(assemble(source + "(a)++\r# stray\n").diagnostics[0].line, 5);
}

// A NUL byte is one error at its place that names it, not a complaint about what the line lacks.
TEST(Assemble, ANulByteIsOneErrorThatNamesIt) {
  const std::string source = std::string(interfaceLines) + "(a)++\n<end of program>\n";
  const Assembly assembly = assemble(source + std::string("(a)+\0+\n", 7) + source);
  ASSERT_EQ(assembly.diagnostics.size(), 1U);
  EXPECT_EQ(assembly.diagnostics[0].line, 5);
  EXPECT_EQ(assembly.diagnostics[0].column, 5);
  EXPECT_EQ(assembly.diagnostics[0].text,
            "a NUL byte, which no text holds: save the file as plain text in UTF-8 or ASCII");
}

// Each example's source gives its program file byte for byte.
TEST(Examples, EverySourceAssemblesToItsProgramFile) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    // The program files lead, and each must have its source beside it. A source without a program
    // file is not looked at here.
    if (entry.path().extension() != ".int") {
      continue;
    }
    std::filesystem::path source = entry.path();
    source.replace_extension(sourceExtension);
    SCOPED_TRACE(source.string());
    // Ends the test at the first example without a source, before the file is read.
    ASSERT_TRUE(std::filesystem::exists(source));
    // assembledFile() adds the diagnostics as failures, so a source that no longer assembles tells
    // why besides differing.
    EXPECT_EQ(assembledFile(testing::fileContents(source)), testing::fileContents(entry.path()));
    ++examples;
  }
  // Guards against a directory in which the loop found nothing to compare.
  EXPECT_GE(examples, 5);
}

// A program that a reference shows as an example's (a program file, or a source that assembles,
// in a block after a paragraph that names `examples/NAME.zqs` or `examples/NAME.int`) is that
// file's text, or a run of its lines.
TEST(Examples, TheReferencesShowThemAsTheyAre) {
  // Captures the file name with its extension, without the directory, and only with the backquotes
  // around the path.
  const std::regex named("`examples/([a-z_]+\\.(zqs|int))`");
  int shown = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DOCS_DIR)) {
    if (entry.path().extension() != ".md") {
      continue;
    }
    std::ifstream in(entry.path());
    // The state of a small line reader, new for each document: the text since the last block, the
    // lines of the current block, and whether the reader is inside one.
    std::string paragraph;
    std::string block;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
      // The same marker opens and closes a block. At an opening one `block` is empty and `inBlock`
      // is false, so the comparison can only happen at the closing one.
      if (line.starts_with("```")) {
        std::smatch example;
        // A block counts as a program if it starts like a program file or assembles as a whole. A
        // fragment of a source without its interface lines does not assemble, so it is not held
        // against a file.
        const bool program = block.starts_with("$$ZQcode\n") || assemble(block).succeeded();
        // The search takes the first example named in the gathered text, so a text that names two
        // files before one block has it compared with the first.
        if (inBlock && program && std::regex_search(paragraph, example, named)) {
          SCOPED_TRACE(entry.path().filename().string() + ": " + example[1].str());
          const std::string file =
              testing::fileContents(std::string(EXAMPLES_DIR) + "/" + example[1].str());
          // The block has to begin at the start of the file or right after a line feed, and each
          // of its lines ends with one. A match therefore covers whole lines and cannot begin in
          // the middle of one.
          EXPECT_TRUE(file.starts_with(block) || file.find("\n" + block) != std::string::npos)
              << block;
          ++shown;
        }
        if (inBlock) {
          // Cleared at the end of any block, so that a name mentioned before one block is not used
          // for the next.
          paragraph.clear();
        }
        inBlock = !inBlock;
        block.clear();
      } else if (inBlock) {
        block += line + "\n";
      } else if (!line.empty()) {
        // Text is gathered until the next block ends. A blank line adds a line feed but does not
        // start anew, so the name may stand more than one paragraph above the block.
        paragraph += line + "\n";
      } else if (!paragraph.empty()) {
        paragraph += "\n";
      }
    }
  }
  // Fails when the documents or the form of their blocks change so that hardly anything is
  // recognized as an example any more.
  EXPECT_GE(shown, 3);
}

// `start` is passed as a C string, so a case cannot hold a NUL byte. `source` is the expected
// answer.
struct LookCase {
  const char* name;
  const char* start;
  bool source;
};

class LooksLikeSource : public ::testing::TestWithParam<LookCase> {};

TEST_P(LooksLikeSource, ByItsFirstLineThatIsNotBlank) {
  // The argument is the beginning of a file, which may break off in the middle of a line; the case
  // that ends in `Xosc` shows that this does not matter once the first line has decided.
  EXPECT_EQ(looksLikeSource(GetParam().start), GetParam().source);
}

// The refusals mark the border: a line of a program file such as `a,0`, a lone word, an unknown
// directive and a text with only blank lines are no source, while a known directive alone on its
// line is enough. Blank lines and a byte order mark before the deciding line are skipped. The
// binary start is written as two literals because the `E` after `\x7f` would otherwise be read as
// part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Starts, LooksLikeSource,
    ::testing::Values(
        LookCase{"Comment", "# blinker\n", true},
        LookCase{"Definition", "a = int16s[000]\nXosc", true},
        LookCase{"DefinitionWithoutBlanks", "lamp=bits[002]", true},
        LookCase{"Label", "loop:\n", true}, LookCase{"AssignmentToAName", "lamp := Xosc\n", true},
        LookCase{"Statement", "    unless (bits[001] set) jump 003+1\n", true},
        LookCase{"CellFirst", "int16s[000] := 0\n", true},
        LookCase{"Increment", "(count)++\n", true}, LookCase{"End", "<end of program>\n", true},
        LookCase{"Raw", "op 11\n", true}, LookCase{"EntryNumber", "000: bits[001] := 1\n", true},
        LookCase{"DottedDefinition", "t1.ET = int16s[005]\n", true},
        LookCase{"Directive", ".retain total\n", true}, LookCase{"DirectiveAlone", ".hidden", true},
        LookCase{"UnknownDirective", ".text\n", false},
        LookCase{"AfterBlankLines", "\n  \t\r\n# blinker", true},
        LookCase{"AfterAByteOrderMark", "\xEF\xBB\xBF# blinker\n", true},
        LookCase{"ProgramFile", "$$ZQcode\n04000100000000000000\n", false},
        LookCase{"WrongHeader", "$$ZQcod\n", false},
        LookCase{"CodeLineFirst", "04000100000000000000\n$$bits\n", false},
        LookCase{"InterfaceLine", "a,0\n", false}, LookCase{"OneWord", "hello\n", false},
        LookCase{"OnlyBlankLines", "\n\n   \n", false}, LookCase{"Empty", "", false},
        LookCase{"Binary",
                 "\x7f"
                 "ELF\x02\x01",
                 false}),
    [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zq
