#include "notation/assembler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/writer.h"
#include "machine/machine.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::CatchFailures;
using testing::Failure;

constexpr const char* interfaceLines = "a = int16s[000]\nXosc = bits[000]\n";

// The program file that zqasm writes for `code` (lines of 20 digits, each with its line feed).
std::string programFile(const std::string& code, int a = 0, int xosc = 0) {
  return "$$ZQcode\n" + code + "$$bits\na," + std::to_string(a) + "\nXosc," + std::to_string(xosc) +
         "\n$$cycle 10000\n";
}

std::string assembledFile(std::string_view source) {
  const Assembly assembly = assemble(source);
  for (const Diagnostic& diagnostic : assembly.diagnostics) {
    ADD_FAILURE() << diagnostic.line << ":" << diagnostic.column << ": " << diagnostic.text;
  }
  return programFileText(assembly.program);
}

struct BytesCase {
  const char* name;
  const char* source;  // followed by the interface lines unless it has its own
  const char* code;    // the code lines of the file it gives
  int a = 0;
  int xosc = 0;
};

class AssembleBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(AssembleBytes, GivesExactlyTheseBytes) {
  const BytesCase& c = GetParam();
  std::string source = c.source;
  if (source.find("Xosc =") == std::string::npos) {
    source += interfaceLines;
  }
  EXPECT_EQ(assembledFile(source), programFile(c.code, c.a, c.xosc));
}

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
                      BytesCase{"OnlyTheInterfaceGivesNoCodeLines", "", ""}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

TEST(Assemble, TableOfExactly1024EntriesEndsWithAJumpPastIt) {
  std::string source = "jump end\n";
  for (int i = 1; i < 1024; ++i) {
    source += "(int16s[000])++\n";
  }
  source += "end:\n";
  const std::string file = assembledFile(source + interfaceLines);
  EXPECT_EQ(file.substr(0, 30), "$$ZQcode\n3c0000000000ff030000\n");
  EXPECT_EQ(file.size(), programFile("").size() + std::size_t{1024} * 21);

  const Assembly tooLong = assemble(source + "(int16s[000])++\n(int16s[000])++\n" + interfaceLines);
  ASSERT_EQ(tooLong.diagnostics.size(), 1u);
  EXPECT_EQ(tooLong.diagnostics[0].line, 1026);
  EXPECT_EQ(tooLong.diagnostics[0].text, "more than 1024 entries: the table ends at entry 3ff");
}

struct ErrorCase {
  const char* name;
  const char* source;  // followed by the interface lines unless it has its own
  int line;
  int column;
  const char* text;
};

class AssembleError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AssembleError, IsReportedAtItsPlace) {
  const ErrorCase& c = GetParam();
  std::string source = c.source;
  if (source.find("Xosc =") == std::string::npos) {
    source += interfaceLines;
  }
  const Assembly assembly = assemble(source);
  ASSERT_FALSE(assembly.succeeded());
  const Diagnostic& first = assembly.diagnostics[0];
  EXPECT_EQ(first.severity, Severity::error);
  EXPECT_EQ(first.line, c.line);
  EXPECT_EQ(first.column, c.column);
  EXPECT_EQ(first.text, c.text);
  EXPECT_TRUE(assembly.program == Program{});
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AssembleError,
    ::testing::Values(
        ErrorCase{"NoStatement", "<end of program>\n  hello\n", 2, 3,
                  "expected an instruction in the listing's notation, 'op N', a label 'NAME:', "
                  "'a = int16s[NNN]' or 'Xosc = bits[NNN]'"},
        ErrorCase{"WhatCouldFollow", "bits[001] := int16s[002]\n", 1, 14,
                  "expected '1', '0' or 'bits['"},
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
        ErrorCase{"LiteralThatIsNoNumber", "unless (int16s[000] < x) jump 001+1\n", 1, 23,
                  "expected a number from -32768 to 32767"},
        ErrorCase{"SignWithoutDigits", "int16s[000] := -\n", 1, 16,
                  "expected a number from -32768 to 32767 or 'int16s['"},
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
        ErrorCase{"UndefinedLabel", "jump nowhere\n", 1, 6, "undefined label 'nowhere'"},
        ErrorCase{"JumpToEntryZero", "start: (int16s[000])++\njump start\n", 2, 6,
                  "a jump cannot go on at entry 000, where 'start' stands: a jump goes on at "
                  "name3+1"},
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
                  "cell 80 is past 07f, the last cell of a memory"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(Assemble, ReportsEveryErrorInOneRunInTheOrderOfTheirPlaces) {
  const Assembly assembly = assemble(
      "loop: jump later\n"        // 1: undefined, found only after the last line
      "bits[100] := 1\n"          // 2
      "loop: <end of program>\n"  // 3: defined twice
      "a = int16s[000]\n"
      "a = int16s[001]\n"  // 5: repeated
      "bogus\n");          // 6; Xosc missing at 7
  std::vector<std::string> places;
  for (const Diagnostic& d : assembly.diagnostics) {
    places.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " +
                     severityName(d.severity));
  }
  EXPECT_EQ(places, (std::vector<std::string>{"1:12 error", "2:6 error", "3:1 error", "1:1 note",
                                              "5:1 error", "4:1 note", "6:1 error", "7:1 error"}));
  EXPECT_EQ(assembly.diagnostics[2].text, "label 'loop' is defined twice");
  EXPECT_EQ(assembly.diagnostics[3].text, "'loop' is first defined here");
  EXPECT_EQ(assembly.diagnostics[4].text, "a second interface line for 'a'");
}

TEST(Assemble, ANumberedLineThatIsNoStatementStillTakesItsEntry) {
  // One mistake in a listing with entry numbers is one error, not one on every later line.
  const Assembly assembly = assemble(std::string("000: bits[001] := 1\n"
                                                 "001: jmp 003+1\n"
                                                 "002:\n"
                                                 "003: (int16s[000])++\n"
                                                 "004: <end of program>\n") +
                                     interfaceLines);
  std::vector<std::string> places;
  for (const Diagnostic& d : assembly.diagnostics) {
    places.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.text);
  }
  EXPECT_EQ(places, (std::vector<std::string>{
                        "2:6 expected an instruction in the listing's notation or 'op N'",
                        "3:5 expected an instruction after the entry number"}));
}

TEST(ReadSourceFile, ReadsEveryByteOrFailsWithTheOpenMessage) {
  const std::string bytes("a\0b\r\n\x1a tail", 11);
  EXPECT_EQ(readSourceFile(testing::writeFile(bytes).string().c_str()), bytes);
  CatchFailures catching;
  const std::filesystem::path directory = std::filesystem::temp_directory_path();
  for (const std::string& path : {std::string("/nonexistent/p.zqs"), directory.string()}) {
    try {
      readSourceFile(path.c_str());
      ADD_FAILURE() << path;
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), "couldn't open '" + path + "'\n");
    }
  }
}

// Each example's source gives its program file byte for byte.
TEST(Examples, EverySourceAssemblesToItsProgramFile) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".int") {
      continue;
    }
    std::filesystem::path source = entry.path();
    source.replace_extension(sourceExtension);
    SCOPED_TRACE(source.string());
    ASSERT_TRUE(std::filesystem::exists(source));
    EXPECT_EQ(assembledFile(readSourceFile(source.string().c_str())),
              readSourceFile(entry.path().string().c_str()));
    ++examples;
  }
  EXPECT_GE(examples, 5);
}

}  // namespace
}  // namespace zq
