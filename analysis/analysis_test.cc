#include "analysis/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "execution/interpreter.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/programs.h"

namespace zq {
namespace {

Instruction ins(std::uint16_t op, std::uint16_t name1 = 0, std::uint16_t name2 = 0,
                std::uint16_t name3 = 0, std::int16_t literal = 0) {
  return {op, name1, name2, name3, literal};
}

// Puts `code` at the start of an empty table, a at cell 0 and Xosc at cell 9, and analyses it.
ProgramAnalysis analyze(const std::vector<Instruction>& code) {
  return analyzeProgram(testing::programOf(code, 0, 9), static_cast<int>(code.size()));
}

// The findings as "entry: severity: text" ("a:" or "end:" for the other subjects).
std::vector<std::string> shown(const ProgramAnalysis& analysis) {
  std::vector<std::string> lines;
  for (const Finding& f : analysis.findings) {
    std::string at = f.subject == Finding::Subject::aLine     ? "a"
                     : f.subject == Finding::Subject::codeEnd ? "end"
                                                              : std::to_string(f.entry);
    lines.push_back(at + ": " + severityName(f.severity) + ": " + f.text);
  }
  return lines;
}

using Lines = std::vector<std::string>;

struct BoundCase {
  const char* name;
  std::vector<Instruction> code;
  long long bound;  // -1: none can be proven
};

// Prints a case by its name, in test output and in ctest's list.
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class Bound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(Bound, IsTheLongestPassOrNone) {
  const ProgramAnalysis analysis = analyze(GetParam().code);
  if (GetParam().bound < 0) {
    EXPECT_FALSE(analysis.bound);
  } else {
    ASSERT_TRUE(analysis.bound);
    EXPECT_EQ(*analysis.bound, GetParam().bound);
  }
}

// c is int16s[1], d int16s[2].
INSTANTIATE_TEST_SUITE_P(
    Programs, Bound,
    ::testing::Values(
        BoundCase{"EndOnly", {ins(OP_END)}, 1},
        BoundCase{"StraightRunToEnd", {ins(OP_INCREMENT), ins(OP_SET_BIT, 1), ins(OP_END)}, 3},
        // The longer arm of a conditional counts: 0, 1, 3, 4, 5, 6 against 0, 1, 2, 6.
        BoundCase{"LongerArmOfAConditional",
                  {ins(OP_INCREMENT), ins(OP_IF_BIT_SET, 1, 0, 2), ins(OP_JUMP, 0, 0, 5),
                   ins(OP_INCREMENT), ins(OP_INCREMENT), ins(OP_INCREMENT), ins(OP_END)},
                  6},
        // No end: the pass runs through all 1024 entries and stops after the table.
        BoundCase{"RunsOffTheTable", {ins(OP_INCREMENT)}, programSize},
        // A jump to 1023 goes on after the table: the stop is no executed entry.
        BoundCase{"JumpTo1023EndsThePass", {ins(OP_JUMP, 0, 0, 1023)}, 1},
        // for (c = 0; c < 10; ++c): 1 + 10 rounds of 3 + the last test + the end.
        BoundCase{"CountedLoop",
                  {ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_IF_LESS, 1, 0, 3, 10),
                   ins(OP_INCREMENT, 1), ins(OP_JUMP, 0, 0, 0), ins(OP_END)},
                  33},
        // The test at the end of the round: c = 0; do ++c while (c < 4).
        BoundCase{"CountedLoopTestAtTheEnd",
                  {ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_INCREMENT, 1), ins(OP_IF_LESS, 1, 0, 3, 4),
                   ins(OP_JUMP, 0, 0, 0), ins(OP_END)},
                  1 + 3 * 3 + 2 + 1},
        // Stays while c >= 5, counting up from 32765: it wraps to -32768 after 3 rounds.
        BoundCase{"CounterThatWraps",
                  {ins(OP_SET_INT16, 1, 0, 0, 32765), ins(OP_IF_LESS, 1, 0, 2, 5),
                   ins(OP_JUMP, 0, 0, 4), ins(OP_INCREMENT, 1), ins(OP_JUMP, 0, 0, 0), ins(OP_END)},
                  1 + 3 * 3 + 1 + 1 + 1},
        // Stays while c != 7, counting by d = 2 from 0: it never meets 7 before coming back.
        BoundCase{"CounterThatSkipsItsLimit",
                  {ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_SET_INT16, 2, 0, 0, 2),
                   ins(OP_SET_INT16, 3, 0, 0, 7), ins(OP_IF_EQUAL, 1, 3, 4), ins(OP_JUMP, 0, 0, 6),
                   ins(OP_ADD, 1, 1, 2), ins(OP_JUMP, 0, 0, 2), ins(OP_END)},
                  -1},
        // The same, counting by 1 with an add: stays while c != 7 after 7 rounds of 3.
        BoundCase{"CounterByAnAdd",
                  {ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_SET_INT16, 2, 0, 0, 1),
                   ins(OP_SET_INT16, 3, 0, 0, 7), ins(OP_IF_EQUAL, 1, 3, 4), ins(OP_JUMP, 0, 0, 6),
                   ins(OP_ADD, 1, 1, 2), ins(OP_JUMP, 0, 0, 2), ins(OP_END)},
                  3 + 7 * 3 + 2 + 1},
        // The counter is not set before the loop: it may hold anything.
        BoundCase{"CounterNotSetBeforeTheLoop",
                  {ins(OP_IF_LESS, 1, 0, 2, 10), ins(OP_INCREMENT, 1), ins(OP_JUMP, 0, 0, 0),
                   ins(OP_END)},
                  -1},
        // Set before the loop on one path only.
        BoundCase{"CounterSetOnOnePathOnly",
                  {ins(OP_IF_BIT_SET, 1, 0, 1), ins(OP_SET_INT16, 1, 0, 0, 0),
                   ins(OP_IF_LESS, 1, 0, 4, 10), ins(OP_INCREMENT, 1), ins(OP_JUMP, 0, 0, 1),
                   ins(OP_END)},
                  -1},
        // Something else in the loop writes the counter.
        BoundCase{
            "CounterWrittenOtherwiseInTheLoop",
            {ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_IF_LESS, 1, 0, 4, 10), ins(OP_INCREMENT, 1),
             ins(OP_COPY_INT16, 1, 2), ins(OP_JUMP, 0, 0, 0), ins(OP_END)},
            -1},
        // One way round the loop passes the increment, the other does not.
        BoundCase{
            "IncrementOnOneArmOnly",
            {ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_IF_LESS, 1, 0, 5, 10),
             ins(OP_IF_BIT_SET, 3, 0, 3), ins(OP_INCREMENT, 1), ins(OP_JUMP, 0, 0, 0), ins(OP_END)},
            -1},
        // The loop's test reads a bit: the data decide.
        BoundCase{
            "LoopOnABit", {ins(OP_IF_BIT_SET, 1, 0, 1), ins(OP_JUMP, 0, 0, 0), ins(OP_END)}, -1}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

TEST(Analysis, NamesUnreachedRunsAndWhatDoesNothing) {
  EXPECT_EQ(shown(analyze({ins(OP_INCREMENT), ins(OP_JUMP, 0, 0, 3), ins(11), ins(0), ins(OP_END),
                           ins(OP_SET_BIT, 1), ins(0)})),
            (Lines{"2: warning: instruction number 11 does nothing; the listing stops here",
                   "3: warning: op 0 before the first end instruction does nothing",
                   "2: warning: entries 002 to 003 are never reached from entry 000",
                   "5: warning: entries 005 to 006 are never reached from entry 000",
                   "0: note: a pass executes at most 3 instructions"}));
}

TEST(Analysis, EveryPassHangsAtTheLoopsFirstEntry) {
  EXPECT_EQ(shown(analyze({ins(OP_INCREMENT), ins(OP_IF_BIT_SET, 1, 0, 2), ins(OP_JUMP, 0, 0, 1),
                           ins(OP_JUMP, 0, 0, 2), ins(OP_END)})),
            (Lines{"4: warning: entry 004 is never reached from entry 000",
                   "2: warning: every pass hangs: no path from entry 000 reaches an end",
                   "2: note: a run stops at cycle 0: the watchdog ends a pass after 10000000 "
                   "instructions"}));
}

TEST(Analysis, InterfaceCellsAndLoops) {
  const std::string xosc =
      "warning: writes bits[009], the cell of Xosc: the driver's square wave is overwritten";
  const std::string noA =
      "a: warning: no instruction reached from entry 000 writes int16s[000], the cell of a: the "
      "status line always "
      "shows 0";
  const std::string data =
      "0: note: the instructions a pass executes depend on the data: the watchdog stops a pass "
      "at 10000000";
  const std::string stuck =
      "1: warning: loop over entries 001-002 changes nothing that its tests read (bits[001]): a "
      "pass that goes round it once goes round it for ever";
  EXPECT_EQ(shown(analyze({ins(OP_SET_BIT, 9), ins(OP_IF_BIT_SET, 1, 0, 2), ins(OP_JUMP, 0, 0, 0),
                           ins(OP_COPY_BIT, 9, 2), ins(OP_END)})),
            (Lines{"0: " + xosc, "3: " + xosc, noA, stuck, data}));
  EXPECT_EQ(
      shown(analyze({ins(OP_SET_INT16, 0, 0, 0, 0), ins(OP_IF_LESS, 0, 0, 3, 3),
                     ins(OP_INCREMENT, 0), ins(OP_JUMP, 0, 0, 0), ins(OP_END)})),
      (Lines{"1: note: loop over entries 001-003: a counted loop whose body runs at most 3 times",
             "0: note: a pass executes at most 12 instructions"}));
}

struct ToolFreeCase {
  const char* name;
  std::vector<Instruction> code;
};

void PrintTo(const ToolFreeCase& c, std::ostream* out) { *out << c.name; }

// The analysis serves every tool that shows its findings: none of them names one.
class FindingsNameNoTool : public ::testing::TestWithParam<ToolFreeCase> {};

TEST_P(FindingsNameNoTool, WhateverTheyAreAbout) {
  const Lines lines = shown(analyze(GetParam().code));
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("zq"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FindingsNameNoTool,
    ::testing::Values(
        // Where the listing stops, unreached entries, no end instruction.
        ToolFreeCase{"AnInstructionThatDoesNothing", {ins(11), ins(OP_INCREMENT)}},
        // The note on how a run stops.
        ToolFreeCase{"EveryPassHangs", {ins(OP_INCREMENT), ins(OP_JUMP, 0, 0, 0)}},
        ToolFreeCase{
            "TheInterfaceAndALoop",
            {ins(OP_SET_BIT, 9), ins(OP_IF_BIT_SET, 1, 0, 2), ins(OP_JUMP, 0, 0, 0), ins(OP_END)}}),
    [](const ::testing::TestParamInfo<ToolFreeCase>& info) { return info.param.name; });

// The first finding of the analysis of `code` about a loop.
std::string loopLine(const std::vector<Instruction>& code) {
  for (const std::string& line : shown(analyze(code))) {
    if (line.find("loop over") != std::string::npos) {
      return line;
    }
  }
  return "no line on a loop";
}

// A loop that writes no cell its tests read goes each round the way it went the round before:
// once round, for ever. One that changes what a test reads depends on the data.
TEST(Analysis, ALoopThatChangesNothingItsTestsReadIsAWarning) {
  const std::string forEver = "a pass that goes round it once goes round it for ever";
  // i = 0; while (i < 10) ++a;  (i is never counted up)
  EXPECT_EQ(loopLine({ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_INCREMENT, 0),
                      ins(OP_IF_LESS, 1, 0, 4, 10), ins(OP_JUMP, 0, 0, 0), ins(OP_END)}),
            "1: warning: loop over entries 001-003 changes nothing that its tests read "
            "(int16s[001]): " +
                forEver);
  // Waiting in a pass for Xosc, which changes only between passes; a test of two cells.
  EXPECT_EQ(loopLine({ins(OP_INCREMENT, 0), ins(OP_IF_BIT_SET, 0, 0, 0), ins(OP_END)}),
            "1: warning: loop over entries 001 changes nothing that its tests read (bits[000]): " +
                forEver);
  EXPECT_EQ(loopLine({ins(OP_INCREMENT, 0), ins(OP_IF_EQUAL, 2, 3, 3), ins(OP_JUMP, 0, 0, 0),
                      ins(OP_END)}),
            "1: warning: loop over entries 001-002 changes nothing that its tests read "
            "(int16s[002] and int16s[003]): " +
                forEver);
  // A bit written in the loop is a bit of its test: it may end. A cell of the other memory with
  // the same number is not.
  EXPECT_EQ(loopLine({ins(OP_INCREMENT, 0), ins(OP_COPY_BIT, 1, 0), ins(OP_IF_BIT_SET, 1, 0, 0),
                      ins(OP_END)}),
            "1: note: loop over entries 001-002: its rounds depend on the data");
  EXPECT_EQ(loopLine({ins(OP_INCREMENT, 0), ins(OP_INCREMENT, 1), ins(OP_IF_BIT_SET, 1, 0, 0),
                      ins(OP_END)}),
            "1: warning: loop over entries 001-002 changes nothing that its tests read "
            "(bits[001]): " +
                forEver);
  // The loop writes a cell that a test reads: it may end.
  EXPECT_EQ(loopLine({ins(OP_INCREMENT, 0), ins(OP_INCREMENT, 2), ins(OP_IF_EQUAL, 2, 3, 3),
                      ins(OP_JUMP, 0, 0, 0), ins(OP_END)}),
            "1: note: loop over entries 001-003: its rounds depend on the data");
}

// The note counts the runs of a loop's body, the last one included, wherever its test stands.
TEST(Analysis, TheCountedLoopNoteCountsTheRunsOfTheBody) {
  // c = 0; do { ++c; a += c; } while (c < 10): the body runs 10 times, and jumps back 9.
  EXPECT_EQ(loopLine({ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_INCREMENT, 1), ins(OP_ADD, 0, 0, 1),
                      ins(OP_IF_LESS, 1, 0, 4, 10), ins(OP_JUMP, 0, 0, 0), ins(OP_END)}),
            "1: note: loop over entries 001-004: a counted loop whose body runs at most 10 times");
  // while (c < 10) ++c: the test runs 11 times, the body 10.
  EXPECT_EQ(loopLine({ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_IF_LESS, 1, 0, 3, 10),
                      ins(OP_INCREMENT, 1), ins(OP_JUMP, 0, 0, 0), ins(OP_END)}),
            "1: note: loop over entries 001-003: a counted loop whose body runs at most 10 times");
  // do ++c while (c < 1): once.
  EXPECT_EQ(loopLine({ins(OP_SET_INT16, 1, 0, 0, 0), ins(OP_INCREMENT, 1),
                      ins(OP_IF_LESS, 1, 0, 3, 1), ins(OP_JUMP, 0, 0, 0), ins(OP_END)}),
            "1: note: loop over entries 001-003: a counted loop whose body runs at most 1 time");
}

TEST(Analysis, ALoopWithoutAWayOutAndABoundAboveTheWatchdog) {
  EXPECT_EQ(shown(analyze({ins(OP_SET_INT16, 0, 0, 0, 0), ins(OP_IF_BIT_SET, 1, 0, 2),
                           ins(OP_JUMP, 0, 0, 1), ins(OP_END)})),
            (Lines{"2: warning: loop over entries 002 has no way out: a pass that comes to it "
                   "hangs",
                   "0: note: the instructions a pass executes depend on the data: the watchdog "
                   "stops a pass at 10000000"}));
  // From -32768 while below 32767: 65535 rounds of 200 entries.
  std::vector<Instruction> code = {ins(OP_SET_INT16, 0, 0, 0, -32768),
                                   ins(OP_IF_LESS, 0, 0, 200, 32767), ins(OP_INCREMENT, 0)};
  code.insert(code.end(), 197, ins(OP_SET_BIT, 2));
  code.push_back(ins(OP_JUMP, 0, 0, 0));
  code.push_back(ins(OP_END));
  const ProgramAnalysis analysis = analyze(code);
  ASSERT_TRUE(analysis.bound);
  EXPECT_EQ(*analysis.bound, 1 + 65535LL * 200 + 1 + 1);
  EXPECT_GT(*analysis.bound, stepLimit);
  EXPECT_NE(shown(analysis).back().find("more than the watchdog's 10000000"), std::string::npos);
}

struct HangCase {
  const char* name;
  std::vector<Instruction> code;
  Finding::Hang hang;  // of the first finding that says a pass can hang; none: no such finding
  const char* text;    // the start of its text
};

void PrintTo(const HangCase& c, std::ostream* out) { *out << c.name; }

// Each finding that says a pass can hang by the table alone is told apart by its kind, which a
// runtime refuses by; what depends on the data, or is counted below the watchdog, is none.
class HangFindings : public ::testing::TestWithParam<HangCase> {};

TEST_P(HangFindings, AreToldApartByTheirKind) {
  const ProgramAnalysis analysis = analyze(GetParam().code);
  const Finding* found = firstHangFinding(analysis.findings);
  if (GetParam().hang == Finding::Hang::none) {
    EXPECT_EQ(found, nullptr) << found->text;
    return;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->hang, GetParam().hang);
  EXPECT_EQ(found->text.rfind(GetParam().text, 0), 0U) << found->text;
}

// From -32768 while below 32767: 65535 rounds of 200 entries, past the watchdog.
std::vector<Instruction> pastTheWatchdog() {
  std::vector<Instruction> code = {ins(OP_SET_INT16, 0, 0, 0, -32768),
                                   ins(OP_IF_LESS, 0, 0, 200, 32767), ins(OP_INCREMENT, 0)};
  code.insert(code.end(), 197, ins(OP_SET_BIT, 2));
  code.push_back(ins(OP_JUMP, 0, 0, 0));
  code.push_back(ins(OP_END));
  return code;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HangFindings,
    ::testing::Values(
        HangCase{"EveryPass",
                 {ins(OP_INCREMENT), ins(OP_JUMP, 0, 0, 0)},
                 Finding::Hang::everyPass,
                 "every pass hangs"},
        HangCase{
            "NoWayOut",
            {ins(OP_INCREMENT), ins(OP_IF_BIT_SET, 1, 0, 2), ins(OP_JUMP, 0, 0, 1), ins(OP_END)},
            Finding::Hang::noWayOut,
            "loop over entries 002 has no way out"},
        HangCase{"ALoopThatChangesNothingItsTestsRead",
                 {ins(OP_INCREMENT, 0), ins(OP_IF_BIT_SET, 9, 0, 0), ins(OP_END)},
                 Finding::Hang::stuckLoop,
                 "loop over entries 001 changes nothing"},
        HangCase{"ABoundPastTheWatchdog", pastTheWatchdog(), Finding::Hang::pastWatchdog,
                 "a pass executes at most 13107003 instructions, more than the watchdog's"},
        HangCase{"ALoopOfTheData",
                 {ins(OP_INCREMENT, 0), ins(OP_COPY_BIT, 1, 0), ins(OP_IF_BIT_SET, 1, 0, 0),
                  ins(OP_END)},
                 Finding::Hang::none,
                 ""},
        HangCase{"ACountedLoop",
                 {ins(OP_SET_INT16, 0, 0, 0, 0), ins(OP_IF_LESS, 0, 0, 3, 3), ins(OP_INCREMENT, 0),
                  ins(OP_JUMP, 0, 0, 0), ins(OP_END)},
                 Finding::Hang::none,
                 ""}),
    [](const ::testing::TestParamInfo<HangCase>& info) { return info.param.name; });

TEST(Analysis, ALoopOfManyTestsAndStepsTakesLittleTime) {
  // 509 rounds of "n[1] := n[1] + n[3]; unless (n[1] < 30000) leave": each test and each step
  // asks for the value n[1] and n[3] hold when the loop is entered.
  std::vector<Instruction> code = {ins(OP_SET_INT16, 3, 0, 0, 1), ins(OP_SET_INT16, 1, 0, 0, 0)};
  for (int i = 0; i < 509; ++i) {
    code.push_back(ins(OP_ADD, 1, 1, 3));
    code.push_back(ins(OP_IF_LESS, 1, 0, 1020, 30000));
  }
  code.push_back(ins(OP_JUMP, 0, 0, 1));
  code.push_back(ins(OP_END));
  const auto start = std::chrono::steady_clock::now();
  const ProgramAnalysis analysis = analyze(code);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(analysis.bound);
  // 58 full rounds of 1019 entries, the longest way out of a round (1018), the end.
  EXPECT_EQ(*analysis.bound, 2 + 58LL * 1019 + 1018 + 1);
  EXPECT_LT(took, std::chrono::seconds(3));
}

// Each finding at the place of what it is about: its entry (a field further right by the field
// width), the line of a's cell, or the end of the code, which also stands for an entry past
// those the file placed.
TEST(PlacedFindings, StandWhereTheirSubjectsStand) {
  const ProgramAnalysis analysis =
      analyze({ins(OP_SET_BIT, 9), ins(OP_JUMP, 0, 0, 2), ins(OP_INCREMENT, 1)});
  const auto placed = [&analysis](const FileLayout& layout) {
    Lines lines;
    for (const Diagnostic& d : placedFindings(analysis, layout)) {
      lines.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
                      severityName(d.severity) + ": " + d.text.substr(0, 28));
    }
    return lines;
  };
  FileLayout codeLines;
  codeLines.entries = {{2, 1}, {3, 1}, {4, 1}};
  codeLines.codeEnd = {5, 1};
  codeLines.aLine = {6, 1};
  codeLines.fieldWidth = 4;
  EXPECT_EQ(placed(codeLines), (Lines{"5:1: warning: no end instruction: a pass r",
                                      "4:1: warning: entry 002 is never reached f",
                                      "2:5: warning: writes bits[009], the cell o",
                                      "6:1: warning: no instruction reached from ",
                                      "2:1: note: a pass executes at most 1023"}));
  FileLayout statements;
  statements.entries = {{7, 9}, {8, 3}};
  statements.codeEnd = {8, 3};
  statements.aLine = {1, 1};
  EXPECT_EQ(placed(statements), (Lines{"8:3: warning: no end instruction: a pass r",
                                       "8:3: warning: entry 002 is never reached f",
                                       "7:9: warning: writes bits[009], the cell o",
                                       "1:1: warning: no instruction reached from ",
                                       "7:9: note: a pass executes at most 1023"}));
}

TEST(EntryRuns, JoinsNeighbours) {
  EXPECT_EQ(entryRuns({3, 4, 5, 9, 0x1f, 0x20}), "003-005, 009, 01f-020");
  EXPECT_EQ(entryRuns({7}), "007");
}

// Random small programs, run from random memories: no pass executes more entries than a
// stated bound.
TEST(BoundIsSound, AgainstTheInterpreter) {
  std::mt19937 random(1218);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same programs each run
  static const std::uint16_t ops[] = {OP_SET_INT16,
                                      OP_INCREMENT,
                                      OP_ADD,
                                      OP_SUBTRACT,
                                      OP_COPY_INT16,
                                      OP_IF_LESS,
                                      OP_IF_EQUAL,
                                      OP_IF_GREATER,
                                      OP_JUMP,
                                      OP_IF_BIT_SET,
                                      OP_SET_BIT,
                                      OP_END,
                                      0,
                                      11};
  int bounded = 0;
  int boundedLoops = 0;
  for (int round = 0; round < 400; ++round) {
    const int n = 2 + static_cast<int>(random() % 10);
    Program program;
    auto& table = program.table;
    for (int i = 0; i < n; ++i) {
      table[i] = {ops[random() % std::size(ops)], static_cast<std::uint16_t>(random() % 3),
                  static_cast<std::uint16_t>(random() % 3),
                  static_cast<std::uint16_t>(random() % (n + 1)),
                  static_cast<std::int16_t>(static_cast<int>(random() % 16) - 3)};
    }
    if (round % 2 == 0) {
      // A counted loop at a random place: set, test, body, step, jump back.
      const int at = static_cast<int>(random() % 3);
      const auto c = static_cast<std::uint16_t>(random() % 3);
      table[at] = {OP_SET_INT16, c, 0, 0, static_cast<std::int16_t>(random() % 8)};
      table[at + 1] = {OP_IF_LESS, c, 0, static_cast<std::uint16_t>(at + 4),
                       static_cast<std::int16_t>(random() % 12)};
      table[at + 3] = {OP_INCREMENT, c, 0, 0, 0};
      table[at + 4] = {OP_JUMP, 0, 0, static_cast<std::uint16_t>(at), 0};
      table[at + 5] = {OP_END, 0, 0, 0, 0};
    }
    program.addressOfA = 0;
    program.addressOfXosc = 0;
    const ProgramAnalysis analysis = analyzeProgram(program, std::max(n, 8));
    if (!analysis.bound || *analysis.bound > stepLimit) {
      continue;
    }
    ++bounded;
    boundedLoops += analysis.loops.empty() ? 0 : 1;
    Interpreter interpreter(program);
    Memories memories;
    long most = 0;
    for (int start = 0; start < 6; ++start) {
      for (std::int16_t& cell : memories.int16s) {
        cell = static_cast<std::int16_t>(static_cast<int>(random() % 24) - 6);
      }
      for (std::uint8_t& bit : memories.bits) {
        bit = static_cast<std::uint8_t>(random() % 2);
      }
      ASSERT_TRUE(interpreter.runPass(memories)) << "round " << round;
      most = std::max(most, interpreter.executedByLastPass());
      ASSERT_LE(interpreter.executedByLastPass(), *analysis.bound) << "round " << round;
    }
    if (analysis.loops.empty()) {
      EXPECT_GT(most, 0);
    }
  }
  EXPECT_GT(bounded, 100);
  EXPECT_GT(boundedLoops, 20);
}

}  // namespace
}  // namespace zq
