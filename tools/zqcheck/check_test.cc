#include "tools/zqcheck/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "analysis/analysis.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "notation/assembler.h"
#include "streams/sink.h"
#include "streams/source.h"
#include "tests/file_cases.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::codeLineWithEnd;
using testing::loadMessage;
using testing::programFile;
using testing::repeated;
using Lines = std::vector<std::string>;

// The default of 0 lifts the error limit, unlike the tool's own default of 20, so a test sees the
// full list unless it asks for a stop.
FileCheck checkText(const std::string& contents, int maxErrors = 0) {
  MemorySource bytes(contents);
  // The overload without a sink gathers the diagnostics in the result; the one that takes a sink
  // would leave that list empty.
  return checkProgramFile(bytes, maxErrors);
}

// The diagnostics as "LINE:COLUMN: severity: text".
Lines shown(const FileCheck& check) {
  Lines lines;
  // The order of the list is the order of discovery, not of lines: findings of the analysis come
  // after those of the walk even when their lines come earlier.
  for (const Diagnostic& d : check.diagnostics) {
    lines.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
                    severityName(d.severity) + ": " + d.text);
  }
  return lines;
}

using testing::endLine;
using testing::FileCase;

// Carries no state of its own; each case of the shared table becomes a separate test, so one
// failing file does not hide the others.
class RefusedFile : public ::testing::TestWithParam<FileCase> {};

// Every refused file of the shared table: zqcheck refuses it with exactly these diagnostics, and
// the first error names the reason of the loader's message.
TEST_P(RefusedFile, ShowsEveryProblemAtItsPlace) {
  const FileCheck check = checkText(GetParam().contents);
  EXPECT_FALSE(check.loaded);
  // Compares the whole list, so an extra, missing or reordered diagnostic fails as well as a wrong
  // place.
  EXPECT_EQ(shown(check), GetParam().diagnostics);
  EXPECT_EQ(refusalMessage(check.firstRefusal), std::string(GetParam().message));
  // Asks the loader itself too, so that the table, the loader and the checker have to agree on the
  // reason.
  EXPECT_EQ(refusalMessage(check.firstRefusal), loadMessage(GetParam().contents));
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile, ::testing::ValuesIn(testing::checkedFileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                           // The case name becomes part of the test's name, so it must be unique
                           // in the table and hold only characters that GoogleTest accepts there.
                           return std::string(info.param.name);
                         });

TEST(CheckFile, NotesWhereTheTextRulesChangeWhatIsRead) {
  installProgram(Program{});
  // The second piece of a long line counts as an 'a,' line; a 0x1A byte hides a later one.
  const FileCheck check = checkText(
      programFile(codeLineWithEnd(OP_SET_INT16, 12, 0, 0, 5) + endLine(),
                  repeated("x", 79) + "a,12" + repeated(" ", 80) + "\nXosc,1\na,4\x1a\na,200\n"));
  EXPECT_TRUE(check.loaded);
  EXPECT_EQ(shown(check),
            (Lines{"5:80: note: a line longer than 79 characters is read in pieces: this piece, "
                   "from column 80, reads as an 'a,' line",
                   "7:4: note: a byte 0x1A ends the file here: what follows it is not read",
                   "7:3: warning: no instruction reached from entry 000 writes int16s[004], the "
                   "cell of a: the status "
                   "line always shows 0",
                   "2:1: note: a pass executes at most 2 instructions"}));
  // The cell of a is 4, as the warning says; the check reads the program as a value and leaves
  // the process-wide program as it was.
  EXPECT_EQ(addressOfA, -1);
}

TEST(CheckFile, PlacesTheFindingsOfTheAnalysis) {
  const FileCheck check =
      checkText(programFile(codeLineWithEnd(OP_INCREMENT) + codeLineWithEnd(OP_JUMP, 0, 0, 3) +
                                codeLineWithEnd(OP_SET_BIT, 1) + codeLineWithEnd(OP_SET_BIT, 1) +
                                codeLineWithEnd(OP_CLEAR_BIT, 1) + endLine(),
                            "# comment\r\nXosc,1\r\na,0\r\n"));
  EXPECT_TRUE(check.loaded);
  // The note about the bound is not counted here: only warnings are, and they are what --werror
  // looks at.
  EXPECT_EQ(check.warnings, 2);
  EXPECT_EQ(shown(check),
            (Lines{"4:1: warning: entries 002 to 003 are never reached from entry 000",
                   "6:5: warning: writes bits[001], the cell of Xosc: the driver's square wave "
                   "is overwritten",
                   "2:1: note: a pass executes at most 4 instructions"}));
  // The bound is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(check.bound);
  EXPECT_EQ(*check.bound, 4);
}

TEST(CheckFile, StopsAfterMaxErrors) {
  const FileCheck check = checkText(programFile(repeated("zz\n", 10)), 3);
  EXPECT_EQ(check.errors, 3);
  EXPECT_EQ(shown(check).back(),
            "4:3: note: stopping after 3 errors (--max-errors): the rest is not checked");
}

// Reaching the limit is not enough for the stop note: it appears once the reader asks whether to
// go on, or reports something more, after the limit is reached. With a limit of 1 the second
// missing line is dropped and noted; with 2 both are shown, nothing is asked afterwards, and no
// note follows.
TEST(CheckFile, MaxErrorsHoldsForFindingsInARowAndNotesOnlyWhatItLeftOut) {
  // Both interface lines are missing: two errors in a row at the end of the file.
  const std::string noInterface = programFile(codeLineWithEnd(OP_END), "");
  EXPECT_EQ(shown(checkText(noInterface, 1)),
            (Lines{"4:1: error: no line 'a,N' names the cell of a",
                   "4:1: note: stopping after 1 error (--max-errors): the rest is not checked"}));
  EXPECT_EQ(shown(checkText(noInterface, 2)),
            (Lines{"4:1: error: no line 'a,N' names the cell of a",
                   "4:1: error: no line 'Xosc,N' names the cell of Xosc"}));
  // Three fields past their tables on one code line.
  const FileCheck fields = checkText(programFile("35008000800000040000\n"), 2);
  // The count stays at the limit: the third field's error is dropped before it is counted, and the
  // stop note stands at the second field, column 9.
  EXPECT_EQ(fields.errors, 2);
  EXPECT_EQ(shown(fields).back(),
            "2:9: note: stopping after 2 errors (--max-errors): the rest is not checked");
}

// Of the reader's notes, ten of one kind are shown (kinds that differ only in their numbers are
// one), and one note at the first of the others counts them.
TEST(CheckFile, ShowsTenNotesOfAKindAndCountsTheRest) {
  // Lines 1 to 5 are the program; line 6 holds NUL bytes in 26 pieces.
  const FileCheck nuls =
      checkText(programFile(endLine()) + std::string(std::size_t{26} * 79, '\0') + "\n");
  // Keeps only the notes about NUL bytes and the one that counts the rest; the findings of the
  // analysis are in the same list.
  Lines notes;
  for (const std::string& line : shown(nuls)) {
    if (line.find("NUL") != std::string::npos || line.find("like it") != std::string::npos) {
      notes.push_back(line);
    }
  }
  // Asserted, not expected, because the next lines index up to element 10.
  ASSERT_EQ(notes.size(), 11U);
  // Piece K starts at column (K - 1) * 79 + 1: the tenth at 712, the last one shown, and the
  // eleventh at 791, where the count of the remaining 26 - 10 = 16 is placed.
  EXPECT_EQ(notes[9], "6:712: note: a NUL byte hides the rest of this line from the reader");
  EXPECT_EQ(notes[10], "6:791: note: ... and 16 more like it");
  EXPECT_TRUE(nuls.loaded);
  // Twelve pieces of one long line that each read as an 'a,' line: ten notes and one for two.
  std::string piece = "a,0";
  // Padding to exactly 79 characters makes each repetition start a new piece; any other length
  // would shift 'a,0' away from the start of a piece.
  piece.resize(79, ' ');
  const Lines pieces =
      shown(checkText(programFile(endLine(), "Xosc,1\n" + repeated(piece, 12) + "\n")));
  // The first piece is an ordinary start of line and draws no note; pieces 2 to 12 draw eleven.
  // Their texts differ in the column number only, and each run of digits counts as one '#', so
  // they are of one kind. Ten are shown, and the twelfth piece, at column 11 * 79 + 1 = 870, is
  // the one counted.
  EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(),
                          [](const std::string& line) {
                            return line.find("reads as an 'a,' line") != std::string::npos;
                          }),
            10);
  EXPECT_NE(std::find(pieces.begin(), pieces.end(), "5:870: note: ... and 1 more like it"),
            pieces.end());
}

constexpr const char* interfaceLines = "a = int16s[000]\nXosc = bits[001]\n";

// One source with the complete list of diagnostics expected of it.
struct SourceCase {
  const char* name;
  const char* source;  // after the interface lines (lines 1 and 2)
  Lines shown;
  // 0 for no limit, so only the cases about stopping need to set it.
  int maxErrors = 0;
};

// Prints a case by its name, in test output and in ctest's list.
void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

// As with the refused files, holds nothing: each source is its own test.
class CheckSource : public ::testing::TestWithParam<SourceCase> {};

// The errors of the assembly, or what the analysis finds, at the lines of the source.
TEST_P(CheckSource, ShowsEachFindingAtItsSourceLine) {
  // The joined text is a temporary that lives until the call returns. That is enough, since the
  // result keeps copies of the diagnostics and not the views of their lines.
  const FileCheck check =
      checkSource(std::string(interfaceLines) + GetParam().source, GetParam().maxErrors);
  EXPECT_EQ(shown(check), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CheckSource,
    ::testing::Values(
        SourceCase{"AssemblyErrors",
                   "  bits[080] := 1\n"
                   "x = 1\nx = 2\n"
                   "  jump nowhere\n",
                   {"3:8: error: cell 080 is past 07f, the last cell of a memory",
                    "5:1: error: name 'x' is defined twice", "4:1: note: 'x' is first defined here",
                    "6:8: error: undefined label 'nowhere'"}},
        SourceCase{"StopsAfterMaxErrorsWithTheNotesOfTheLastOne",
                   "  bits[080] := 1\n"
                   "x = 1\nx = 2\n"
                   "  jump nowhere\n",
                   {"3:8: error: cell 080 is past 07f, the last cell of a memory",
                    "5:1: error: name 'x' is defined twice", "4:1: note: 'x' is first defined here",
                    "4:1: note: stopping after 2 errors (--max-errors): the rest is not checked"},
                   2},
        SourceCase{"NoStopNoteWhenNothingIsLeftOut",
                   "  bits[080] := 1\n",
                   {"3:8: error: cell 080 is past 07f, the last cell of a memory"},
                   1},
        SourceCase{"UnreachedEntriesAndTheBound",
                   "# a comment\n"
                   "start:  jump over\n"
                   "        (a)++\n"
                   "        (a)++\n"
                   "over:   (a)++\n"
                   "        <end of program>\n",
                   {"5:9: warning: entries 001 to 002 are never reached from entry 000",
                    "4:9: note: a pass executes at most 3 instructions"}},
        SourceCase{"EveryPassHangs",
                   "        (a)++\n"
                   "loop:   bits[002] := 1\n"
                   "        jump loop\n"
                   "        <end of program>\n",
                   {"6:9: warning: entry 003 is never reached from entry 000",
                    "4:9: warning: every pass hangs: no path from entry 000 reaches an end",
                    "4:9: note: a run stops at cycle 0: the watchdog ends a pass after 10000000 "
                    "instructions"}},
        SourceCase{"NoEndInstructionAtTheLastEntry",
                   "        (a)++\n"
                   "        (a)++   # and then?\n"
                   "# the end\n",
                   {"4:9: warning: no end instruction: a pass runs on through the zero entries "
                    "after the code to the end of the table",
                    "3:9: note: a pass executes at most 1024 instructions"}},
        SourceCase{"WritesToXoscAndANeverWritten",
                   "lamp = bits[002]\n"
                   "   lamp := Xosc\n"
                   "   Xosc := lamp\n"
                   "   <end of program>\n",
                   {"5:4: warning: writes bits[001], the cell of Xosc: the driver's square wave is "
                    "overwritten",
                    "1:1: warning: no instruction reached from entry 000 writes int16s[000], the "
                    "cell of a: the status line always shows 0",
                    "4:4: note: a pass executes at most 3 instructions"}},
        SourceCase{"ACountedLoop",
                   "i = int16s[002]\n"
                   "        i := 0\n"
                   "loop:   (i)++\n"
                   "        (a)++\n"
                   "        unless (i < 10) jump done\n"
                   "        jump loop\n"
                   "done:   <end of program>\n",
                   {"5:9: note: loop over entries 001-004: a counted loop whose body runs at most "
                    "10 times",
                    "4:9: note: a pass executes at most 41 instructions"}}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// A source and its program file have the same findings, each at the source's line of the entry
// the file's line holds.
TEST(CheckSource, FindsWhatTheCheckOfItsProgramFileFinds) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".zqs") {
      continue;
    }
    std::filesystem::path file = entry.path();
    file.replace_extension(".int");
    SCOPED_TRACE(entry.path().string());
    const std::string source = testing::fileContents(entry.path());
    const FileCheck fromSource = checkSource(source, 0);
    const FileCheck fromFile = checkText(testing::fileContents(file));
    ASSERT_TRUE(fromSource.loaded);
    ASSERT_EQ(fromSource.diagnostics.size(), fromFile.diagnostics.size());
    EXPECT_FALSE(fromSource.diagnostics.empty());
    const Assembly assembly = assemble(source);
    for (std::size_t i = 0; i < fromSource.diagnostics.size(); ++i) {
      const Diagnostic& s = fromSource.diagnostics[i];
      const Diagnostic& f = fromFile.diagnostics[i];
      EXPECT_EQ(s.severity, f.severity);
      EXPECT_EQ(s.text, f.text);
      if (f.line >= 2 && f.line < 2 + static_cast<int>(assembly.layout.entries.size())) {
        // Code line L holds entry L - 2.
        EXPECT_EQ(s.line, assembly.layout.entries[static_cast<std::size_t>(f.line - 2)].line)
            << s.text;
      }
    }
    EXPECT_EQ(fromSource.warnings, fromFile.warnings);
    EXPECT_EQ(fromSource.bound, fromFile.bound);
    ++examples;
  }
  EXPECT_GE(examples, 5);
}

// A source given as a program file is one error at its first line, which says what it is.
TEST(CheckFile, ASourceIsOneErrorThatSaysWhatItIs) {
  for (const char* name : {"triangle.zqs", "count_xosc.zqs"}) {
    const std::string source = testing::fileContents(std::string(EXAMPLES_DIR) + "/" + name);
    for (const std::string& bytes : {source, "\n\n" + source}) {
      const FileCheck check = checkText(bytes);
      EXPECT_FALSE(check.loaded);
      EXPECT_EQ(check.errors, 1);
      EXPECT_EQ(check.firstRefusal, Refusal::badFormat);
      EXPECT_EQ(shown(check),
                (Lines{"1:1: error: the file looks like a source, not a program file: zqasm "
                       "assembles it, and zqcheck checks a source whose name ends in '.zqs', "
                       "or any file under --source"}));
    }
  }
}

// Bytes without end: `head`, then `unit` over and over, as a device or a pipe that never closes
// gives them.
class EndlessSource final : public ByteSource {
 public:
  EndlessSource(std::string head, std::string unit)
      : head_(std::move(head)), unit_(std::move(unit)) {}
  int next() override {
    if (at_ < head_.size()) {
      return static_cast<unsigned char>(head_[at_++]);
    }
    const char c = unit_[(at_++ - head_.size()) % unit_.size()];
    return static_cast<unsigned char>(c);
  }
  // How many bytes were asked for.
  [[nodiscard]] std::size_t given() const { return at_; }

 private:
  std::string head_;
  std::string unit_;
  std::size_t at_ = 0;
};

struct EndlessCase {
  const char* name;
  std::string head;
  std::string unit;
  int maxErrors;
  Lines before;  // what the check shows before its error about the length
};

class EndlessInput : public ::testing::TestWithParam<EndlessCase> {};

// An input without end is read up to the bound and no further, whatever the error limit: what
// was found before it is shown, then one error about the whole file, and the file does not load.
TEST_P(EndlessInput, StopsAtTheBound) {
  EndlessSource bytes(GetParam().head, GetParam().unit);
  const FileCheck check = checkProgramFile(bytes, GetParam().maxErrors);
  EXPECT_FALSE(check.loaded);
  EXPECT_LE(bytes.given(), maxProgramFileSize + 1);
  Lines expected = GetParam().before;
  expected.push_back(
      "0:0: error: the file goes on past 33576978 bytes, more than any program "
      "file holds (1024 code lines and a symbol section of 33554432 bytes): the "
      "rest is not read");
  EXPECT_EQ(shown(check), expected);
  EXPECT_EQ(check.errors, static_cast<int>(std::count_if(
                              expected.begin(), expected.end(), [](const std::string& line) {
                                return line.find(": error: ") != std::string::npos;
                              })));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessInput,
    ::testing::Values(
        // Symbol lines without end after a program that would load.
        EndlessCase{"SymbolLinesAfterAProgram", programFile(endLine()), "x\n", 20, {}},
        EndlessCase{"CodeLinesWithoutEnd",
                    "$$ZQcode\n",
                    codeLineWithEnd(OP_END),
                    0,
                    {"1026:1: error: a 1025th code line: the table holds at most 1024 "
                     "instructions"}}),
    [](const ::testing::TestParamInfo<EndlessCase>& info) { return info.param.name; });

// Returns the exit status, a newline, then the output, so that one comparison covers both; the
// first two characters are the status alone.
std::string run(const CheckOptions& options) {
  int status = 0;
  // The status is set inside the call, so the result is put together in a separate statement after
  // it.
  const std::string text = testing::writtenTo([&](Sink& out) { status = runCheck(options, out); });
  return std::to_string(status) + "\n" + text;
}

TEST(RunCheck, StatusAndEveryFileInTurn) {
  const std::string good =
      testing::writeFile(programFile(codeLineWithEnd(OP_INCREMENT) + endLine())).string();
  // Loads, but never writes the cell of a. That gives a warning, which changes the exit status
  // only under --werror.
  const std::string warned = testing::writeFile(programFile(endLine())).string();
  // Has two faults: a code line that is too short, and no '$$bits' after it.
  const std::string bad = testing::writeFile("$$ZQcode\n0g\n").string();
  CheckOptions options;
  options.paths = {good};
  // The text format adds the line itself and a caret under the column.
  EXPECT_EQ(run(options), "0\n" + good + ":2:1: note: a pass executes at most 2 instructions\n" +
                              "    2 | 06000000000000000000\n      | ^\n");
  options.paths = {warned};
  EXPECT_EQ(run(options).substr(0, 2), "0\n");
  options.werror = true;
  EXPECT_EQ(run(options).substr(0, 2), "1\n");
  options.werror = false;
  options.format = DiagnosticFormat::json;
  // A JSON string doubles the backslashes of a Windows path.
  const auto json = [](std::string path) {
    // The search resumes two characters on, past the backslash found and the one just inserted;
    // resuming any earlier would find the same pair again and never end.
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 2)) {
      path.insert(at, 1, '\\');
    }
    return path;
  };
  // The failures come first and the good file last: a later success must not reset the status, and
  // a file that can't be opened must not stop the others from being checked.
  options.paths = {"/nonexistent/x.int", bad, good};
  const std::string badFile = "{\"file\":\"" + json(bad) + "\",";
  const std::string goodFile = "{\"file\":\"" + json(good) + "\",";
  EXPECT_EQ(run(options),
            "1\n"
            "{\"file\":\"/nonexistent/x.int\",\"line\":0,\"column\":0,\"severity\":\"error\","
            "\"text\":\"couldn't open the file: No such file or directory\"}\n" +
                badFile +
                "\"line\":2,\"column\":3,\"severity\":\"error\",\"text\":\"code line has 2 "
                "characters, not the 20 hexadecimal digits of an instruction\"}\n" +
                badFile +
                "\"line\":3,\"column\":1,\"severity\":\"error\",\"text\":\"no line '$$bits' "
                "ends the code\"}\n" +
                goodFile +
                "\"line\":2,\"column\":1,\"severity\":\"note\",\"text\":\"a pass executes at "
                "most 2 instructions\"}\n");
}

// An output that is lost stops the check after the file whose diagnostic could not be written:
// the sink's failure is then the tool's.
TEST(RunCheck, StopsAfterTheFileWhoseOutputFailed) {
  CheckOptions options;
  options.paths = {"/nonexistent/a.int", "/nonexistent/b.int", "/nonexistent/c.int"};
  for (const int failing : {1, 2}) {
    testing::FailingSink out(failing);
    EXPECT_EQ(runCheck(options, out), 1);
    EXPECT_EQ(out.writes(), failing);
  }
}

// A name that ends in ".zqs" is a source, whatever it holds; any other name a program file.
TEST(RunCheck, ReadsANameEndingInZqsAsASource) {
  const std::filesystem::path folder = testing::makeFolder();
  const auto write = [&folder](const char* name, const std::string& bytes) {
    std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string warned =
      write("warned.zqs", std::string(interfaceLines) + "  (int16s[002])++\n  <end of program>\n");
  const std::string wrong = write("wrong.zqs", "  jump lop\n");
  const std::string asProgram =
      write("source.int", std::string(interfaceLines) + "  <end of program>\n");
  CheckOptions options;
  options.paths = {warned};
  const std::string warning =
      ":1:1: warning: no instruction reached from entry 000 writes int16s[000], the cell of a: the "
      "status line always shows 0\n"
      "    1 | a = int16s[000]\n      | ^\n";
  const std::string note =
      ":3:3: note: a pass executes at most 2 instructions\n"
      "    3 |   (int16s[002])++\n      |   ^\n";
  EXPECT_EQ(run(options), "0\n" + warned + warning + warned + note);
  options.werror = true;
  EXPECT_EQ(run(options).substr(0, 2), "1\n");
  options.werror = false;
  options.paths = {wrong, asProgram};
  options.format = DiagnosticFormat::json;
  const std::string shownRun = run(options);
  EXPECT_EQ(shownRun.substr(0, 2), "1\n");
  EXPECT_NE(shownRun.find("\"line\":1,\"column\":8,\"severity\":\"error\",\"text\":\"undefined "
                          "label 'lop'\"}\n"),
            std::string::npos);
  EXPECT_NE(shownRun.find("\"line\":1,\"column\":1,\"severity\":\"error\",\"text\":\"the file "
                          "looks like a source, not a program file"),
            std::string::npos);
  // With --source, any name is a source.
  options.source = true;
  options.paths = {asProgram};
  options.format = DiagnosticFormat::text;
  EXPECT_EQ(run(options).substr(0, 2), "0\n");
  options.source = false;
  // A source longer than any source needs is not read.
  options.paths = {write("long.zqs", std::string(maxSourceSize + 1, '#'))};
  options.format = DiagnosticFormat::text;
  EXPECT_EQ(run(options), "1\n" + options.paths[0] +
                              ": error: the source is longer than 1048576 bytes, far more than a "
                              "program of 1024 entries needs: it is not read\n");
}

// A source whose read fails is not checked in part: the failure is its one error.
TEST(RunCheck, AFailedReadOfASourceIsAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "the C runtime's fread() on a stream opened for writing only sets no error";
#endif
  ASSERT_NE(std::freopen(testing::writeFile("").string().c_str(), "wb", stdin), nullptr);
  CheckOptions options;
  options.source = true;
  options.paths = {"-"};
  EXPECT_EQ(run(options), "1\n<stdin>: error: couldn't read the file\n");
}

#ifndef _WIN32
TEST(RunCheck, ReadsAPipeAsItReadsAFile) {
  // A pipe, such as a process substitution or /dev/stdin, can be read only once.
  const std::string text = programFile(codeLineWithEnd(OP_INCREMENT) + endLine());
  const std::filesystem::path fifo = testing::writeFile("");
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo, &text] {
    std::FILE* file = std::fopen(fifo.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  });
  CheckOptions options;
  options.paths = {fifo.string()};
  const std::string shown = run(options);
  writer.join();
  std::filesystem::remove(fifo);
  EXPECT_EQ(shown, "0\n" + fifo.string() + ":2:1: note: a pass executes at most 2 instructions\n" +
                       "    2 | 06000000000000000000\n      | ^\n");
}

TEST(RunCheck, JsonOfAFileNameInAnotherEncodingIsValidUtf8) {
  // "caf\xE9.int", its name written in Latin-1: the line must be valid JSON all the same.
  const std::filesystem::path folder = testing::writeFile("").parent_path();
  const std::string path = (folder / "zq_caf\xE9.int").string();
  std::ofstream(path, std::ios::binary) << programFile(endLine());
  CheckOptions options;
  options.format = DiagnosticFormat::json;
  options.paths = {path};
  const std::string text = run(options);
  std::filesystem::remove(path);
  // A lone 0xE9 byte is not valid UTF-8, so it must not reach the output as it is.
  EXPECT_EQ(text.find('\xE9'), std::string::npos);
  // EF BF BD is U+FFFD, the replacement character, in UTF-8; the characters around it show that
  // the rest of the name is kept.
  EXPECT_NE(text.find("zq_caf\xEF\xBF\xBD.int\","), std::string::npos) << text;
}
#endif

TEST(RunCheck, CommandLine) {
  const auto read = [](std::vector<std::string> args, CheckOptions& options) {
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    ::testing::internal::CaptureStderr();
    const std::optional<int> status =
        readCheckCommandLine(static_cast<int>(argv.size()), argv.data(), options);
    ::testing::internal::GetCapturedStderr();
    return status;
  };
  CheckOptions options;
  EXPECT_EQ(read({"zqcheck", "--werror", "--format", "json", "--max-errors=0", "a", "b"}, options),
            std::nullopt);
  EXPECT_TRUE(options.werror);
  EXPECT_EQ(options.format, DiagnosticFormat::json);
  EXPECT_EQ(options.maxErrors, 0);
  EXPECT_EQ(options.paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(options.source);
  CheckOptions source;
  EXPECT_EQ(read({"zqcheck", "--source", "-"}, source), std::nullopt);
  EXPECT_TRUE(source.source);
  EXPECT_EQ(source.paths, (std::vector<std::string>{"-"}));
  CheckOptions other;
  EXPECT_EQ(read({"zqcheck"}, other), 2);
  EXPECT_EQ(read({"zqcheck", "--format", "xml", "a"}, other), 2);
  EXPECT_EQ(read({"zqcheck", "--max-errors", "-1", "a"}, other), 2);
}

// A random loadable file: a few code lines of known and unknown instructions, then symbols.
std::string randomFile(std::mt19937& random, int& codeLines, bool crlf) {
  static const std::uint16_t ops[] = {OP_SET_BIT, OP_COPY_BIT, OP_SET_INT16, OP_INCREMENT,
                                      OP_ADD,     OP_IF_LESS,  OP_JUMP,      OP_END,
                                      0,          11};
  // Passed back so that the caller can work out where the code ends; 0 is possible, and then
  // '$$bits' follows the heading at once.
  codeLines = static_cast<int>(random() % 6);
  std::string code;
  for (int i = 0; i < codeLines; ++i) {
    // The remainders keep the fields inside their tables, for instance cells 0 to 127, since the
    // file has to load before it is changed.
    code += codeLineWithEnd(
        ops[random() % std::size(ops)], static_cast<std::uint16_t>(random() % 128),
        static_cast<std::uint16_t>(random() % 4), static_cast<std::uint16_t>(random() % 8),
        static_cast<std::int16_t>(random() % 100));
  }
  std::string symbols =
      "a," + std::to_string(random() % 128) + "\nXosc," + std::to_string(random() % 4) + "\n";
  // About one file in three gets a further symbol line, so that changes also fall on text after
  // the interface lines.
  if (random() % 3 == 0) {
    symbols += "$$cycle 10000\n";
  }
  std::string file = programFile(code, symbols);
  if (crlf) {
    std::string withCr;
    for (const char c : file) {
      withCr += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    file = withCr;
  }
  return file;
}

// zqcheck finds an error exactly when the loader refuses the file, and its first error is the
// reason of the loader's message; a change inside a code line that breaks the file is shown on
// that line.
TEST(CheckAgreesWithTheLoader, OnMutatedFiles) {
  std::mt19937 random(20261218);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same files each run
  // The NUL is appended as a character: inside the literal it would end the string there. With
  // 0x1A, the line ends and the digits, it gives changes that the text rules treat specially.
  const std::string alphabet = std::string("0123456789abcdefgAF$,-aXZ \r\n\t") + '\0' + '\x1a';
  int refused = 0;
  for (int round = 0; round < 600; ++round) {
    int codeLines = 0;
    const bool crlf = round % 3 == 0;
    std::string file = randomFile(random, codeLines, crlf);
    // The file must load before the change, so that a refusal below can come only from the change.
    ASSERT_EQ(loadMessage(file), "");
    // 20 digits and the line end: 21 bytes with LF, 22 with CR LF. Likewise the code starts after
    // the 8 characters of '$$ZQcode' and its line end, at 9 or 10.
    const std::size_t lineLength = crlf ? 22 : 21;
    const std::size_t codeStart = crlf ? 10 : 9;
    // May be one past the last byte, which suits an insertion at the end; replacing and erasing
    // check for it.
    const std::size_t at = random() % (file.size() + 1);
    const char byte = alphabet[random() % alphabet.size()];
    // 0 replaces a byte, 1 erases one, 2 inserts one; 3 leaves the file as it is, so files that
    // load stay among the cases.
    const int kind = static_cast<int>(random() % 4);
    if (kind == 0 && at < file.size()) {
      file[at] = byte;
    } else if (kind == 1 && at < file.size()) {
      file.erase(at, 1);
    } else if (kind == 2) {
      file.insert(at, 1, byte);
    }
    SCOPED_TRACE(::testing::PrintToString(file));
    const std::string message = loadMessage(file);
    const FileCheck check = checkText(file);
    // Asserted, because the comparison of reasons below makes sense only when both sides agree
    // that the file is refused.
    ASSERT_EQ(check.loaded, message.empty());
    ASSERT_EQ(check.errors == 0, message.empty());
    if (message.empty()) {
      continue;
    }
    ++refused;
    EXPECT_EQ(refusalMessage(check.firstRefusal), message);
    const std::size_t codeEnd = codeStart + static_cast<std::size_t>(codeLines) * lineLength;
    if (kind != 3 && at >= codeStart && at < codeEnd) {
      const int lineOfChange = 2 + static_cast<int>((at - codeStart) / lineLength);
      // Looks at the first error only and passes over notes: an inserted or erased line end shifts
      // what follows, so later errors may stand on other lines.
      for (const Diagnostic& d : check.diagnostics) {
        if (d.severity == Severity::error) {
          EXPECT_EQ(d.line, lineOfChange);
          break;
        }
      }
    }
  }
  // Makes sure that enough of the 600 changes break their file for the comparison of reasons and
  // places to mean something.
  EXPECT_GT(refused, 100);
}

// A program in Structured Text: the compiler's diagnostics, or the analysis of what it compiled
// to, each at the line of the statement its entry comes from.
struct StructuredTextCase {
  const char* name;
  const char* source;
  Lines shown;
  bool loaded = true;
};

void PrintTo(const StructuredTextCase& c, std::ostream* out) { *out << c.name; }

class CheckStructuredText : public ::testing::TestWithParam<StructuredTextCase> {};

TEST_P(CheckStructuredText, ShowsEachFindingAtItsStatement) {
  std::vector<Diagnostic> diagnostics;
  const FileCheck check =
      checkStructuredText(GetParam().source, "p.st", 0,
                          [&](const Diagnostic& d, std::string_view) { diagnostics.push_back(d); });
  FileCheck collected = check;
  collected.diagnostics = diagnostics;
  EXPECT_EQ(shown(collected), GetParam().shown);
  EXPECT_EQ(check.loaded, GetParam().loaded);
}

INSTANTIATE_TEST_SUITE_P(
    StructuredText, CheckStructuredText,
    ::testing::Values(
        StructuredTextCase{"TheCompilersErrors",
                           "PROGRAM p\nVAR n : INT; END_VAR\nn := m + 1;\nEND_PROGRAM\n",
                           {"3:6: error: unknown name 'm'"},
                           false},
        // x := x + 0 compiles to nothing: the loop changes nothing its test reads. The compiler
        // placed `a`, which the program does not use: no warning about it.
        StructuredTextCase{
            "ALoopThatChangesNothingAtItsStatement",
            "PROGRAM p\nVAR x : INT; END_VAR\nx := x + 1;\nWHILE x > 5 DO\n  x := x + 0;\n"
            "END_WHILE;\nEND_PROGRAM\n",
            {"4:1: warning: loop over entries 002-003 changes nothing that its tests read "
             "(int16s[001] and int16s[07f]): a pass that goes round it once goes round it for ever",
             "1:9: note: the instructions a pass executes depend on the data: the watchdog stops "
             "a pass at 10000000"}},
        StructuredTextCase{"ADeclaredInterfaceNeverWritten",
                           "PROGRAM p\nVAR a : INT; x : INT; END_VAR\nx := x + a;\nEND_PROGRAM\n",
                           {"2:5: warning: no instruction reached from entry 000 writes "
                            "int16s[000], the cell of a: the status line always shows 0",
                            "3:1: note: a pass executes at most 2 instructions"}}),
    [](const ::testing::TestParamInfo<StructuredTextCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace zq
