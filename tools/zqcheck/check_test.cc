#include "tools/zqcheck/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "analysis/analysis.h"
#include "execution/interpreter.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::codeLine;
using testing::codeLineWithEnd;
using testing::loadMessage;
using testing::programFile;
using testing::repeated;
using Lines = std::vector<std::string>;

FileCheck checkText(const std::string& contents, int maxErrors = 0) {
  const std::string path = testing::writeFile(contents).string();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  FileCheck check = checkProgramFile(file, maxErrors);
  std::fclose(file);
  return check;
}

// The diagnostics as "LINE:COLUMN: severity: text".
Lines shown(const FileCheck& check) {
  Lines lines;
  for (const Diagnostic& d : check.diagnostics) {
    lines.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
                    severityName(d.severity) + ": " + d.text);
  }
  return lines;
}

struct RefusedCase {
  const char* name;
  std::string contents;
  Lines diagnostics;  // all of them, in their order
};

// Prints a case by its name, in test output and in ctest's list.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedFile : public ::testing::TestWithParam<RefusedCase> {};

// Every failure case of the reader: the file is refused, with exactly these diagnostics, and
// the first error names the reason of the loader's message.
TEST_P(RefusedFile, ShowsEveryProblemAtItsPlace) {
  const FileCheck check = checkText(GetParam().contents);
  EXPECT_FALSE(check.loaded);
  EXPECT_EQ(shown(check), GetParam().diagnostics);
  EXPECT_EQ(refusalMessage(check.firstRefusal), loadMessage(GetParam().contents));
}

// Interface lines that pass the checks, and the code line of an end instruction.
const std::string& ok() {
  static const std::string text = "a,0\nXosc,1\n";
  return text;
}
const std::string& end() {
  static const std::string text = codeLineWithEnd(OP_END);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    ::testing::Values(
        RefusedCase{"EmptyFile",
                    "",
                    {"1:1: error: the file is empty: it must begin with the line "
                     "'$$ZQcode'"}},
        RefusedCase{"HeaderWithoutLineEnd",
                    "$$ZQcode",
                    {"1:9: error: the header line '$$ZQcode' has no line end",
                     "1:9: error: no line '$$bits' ends the code"}},
        RefusedCase{"HeaderInOtherCase",
                    "$$zqcode\n$$bits\n" + ok(),
                    {"1:3: error: the first line must be exactly '$$ZQcode', not '$$zqcode'"}},
        RefusedCase{"HeaderAfterByteOrderMark",
                    "\xEF\xBB\xBF" + programFile(""),
                    {"1:1: error: the file begins with a byte order mark (EF BB BF): its first "
                     "line must be exactly '$$ZQcode'"}},
        RefusedCase{"HeaderWithTrailingSpace",
                    "$$ZQcode \n$$bits\n" + ok(),
                    {"1:9: error: the first line must be exactly '$$ZQcode', not '$$ZQcode '"}},
        RefusedCase{"CrBeforeCrLfIsKept",
                    "$$ZQcode\r\r\n$$bits\n" + ok(),
                    {"1:9: error: the first line must be exactly '$$ZQcode', not '$$ZQcode\\r'"}},
        // A first line that looks like no header is read as the first code line.
        RefusedCase{"NoHeader",
                    end() + "$$bits\n" + ok(),
                    {"1:1: error: the first line must be exactly '$$ZQcode', not "
                     "'ff000000000000000000'"}},
        RefusedCase{"CrLfLinesCountOnce",
                    "$$ZQcode\r\n" + codeLine(OP_END) + "\r\n0g000000000000000000\r\n$$bits\r\n",
                    {"3:2: error: 'g' is not a hexadecimal digit",
                     "5:1: error: no line 'a,N' names the cell of a",
                     "5:1: error: no line 'Xosc,N' names the cell of Xosc"}},
        RefusedCase{
            "NoBitsLine", "$$ZQcode\n" + end(), {"3:1: error: no line '$$bits' ends the code"}},
        RefusedCase{"BitsLineWithoutLineEnd",
                    "$$ZQcode\n" + end() + "$$bits",
                    {"3:1: error: '$$bits' does not end the code: that line must be exactly "
                     "'$$bits'",
                     "3:7: error: no line 'a,N' names the cell of a",
                     "3:7: error: no line 'Xosc,N' names the cell of Xosc"}},
        RefusedCase{
            "NineteenDigits",
            programFile(codeLine(OP_END).substr(1) + "\n"),
            {"2:20: error: code line has 19 characters, not the 20 hexadecimal digits of an "
             "instruction"}},
        RefusedCase{"TwentyOneDigits",
                    programFile(codeLine(OP_END) + "0\n"),
                    {"2:21: error: code line has 21 characters, not the 20 hexadecimal digits of "
                     "an instruction"}},
        RefusedCase{"EmptyCodeLine",
                    programFile("\n"),
                    {"2:1: error: empty line among the code lines: a code line is 20 hexadecimal "
                     "digits"}},
        RefusedCase{"LetterPastF",
                    programFile("0g000000000000000000\n"),
                    {"2:2: error: 'g' is not a hexadecimal digit"}},
        RefusedCase{"SpaceAmongDigits",
                    programFile("0400 500000000000000\n"),
                    {"2:5: error: ' ' is not a hexadecimal digit"}},
        RefusedCase{"HighByteAmongDigits",
                    programFile("04\xE9"
                                "00000000000000000\n"),
                    {"2:3: error: byte 0xe9 is not a hexadecimal digit"}},
        RefusedCase{"NulInCodeLine",
                    programFile(std::string("0400050000000000000") + '\0' + "\n"),
                    {"2:20: note: a NUL byte hides the rest of this line from the reader",
                     "2:20: error: code line has 19 characters before a NUL byte, not 20 "
                     "hexadecimal digits and a line end"}},
        RefusedCase{"CtrlZInCodeSection",
                    "$$ZQcode\n" + end() + "\x1a$$bits\n" + ok(),
                    {"3:1: note: a byte 0x1A ends the file here: what follows it is not read",
                     "3:1: error: no line '$$bits' ends the code"}},
        // The pieces after the first of a long code line add no errors of their own.
        RefusedCase{"LongCodeLine",
                    programFile(repeated("0", 100) + "\n"),
                    {"2:21: error: code line is longer than 78 characters, not the 20 "
                     "hexadecimal digits of an instruction"}},
        RefusedCase{"OneLineTooMany",
                    programFile(repeated(codeLineWithEnd(OP_INCREMENT), programSize + 1)),
                    {"1026:1: error: a 1025th code line: the table holds at most 1024 "
                     "instructions"}},
        RefusedCase{"BitCellPastEnd",
                    programFile(codeLineWithEnd(OP_SET_BIT, 128)),
                    {"2:5: error: name1 is 128, past the last cell of bits (127)"}},
        RefusedCase{"CopyBitSourcePastEnd",
                    programFile(codeLineWithEnd(OP_COPY_BIT, 1, 128)),
                    {"2:9: error: name2 is 128, past the last cell of bits (127)"}},
        RefusedCase{"SetInt16CellPastEnd",
                    programFile(codeLineWithEnd(OP_SET_INT16, 0xffff)),
                    {"2:5: error: name1 is 65535, past the last cell of int16s (127)"}},
        RefusedCase{"AddThirdCellPastEnd",
                    programFile(codeLineWithEnd(OP_ADD, 1, 2, 128)),
                    {"2:13: error: name3 is 128, past the last cell of int16s (127)"}},
        RefusedCase{"IfEqualSecondCellPastEnd",
                    programFile(codeLineWithEnd(OP_IF_EQUAL, 1, 200, 3)),
                    {"2:9: error: name2 is 200, past the last cell of int16s (127)"}},
        RefusedCase{"JumpTargetPastEnd",
                    programFile(codeLineWithEnd(OP_JUMP, 0, 0, 1024)),
                    {"2:13: error: name3 is 1024, a jump target past the last entry of the table "
                     "(1023)"}},
        RefusedCase{
            "EveryBadFieldAndLaterLines",
            programFile(codeLineWithEnd(OP_ADD, 128, 1, 300) + codeLineWithEnd(OP_END) + "xyz\n",
                        "a,200\nXosc,1\n"),
            {"2:5: error: name1 is 128, past the last cell of int16s (127)",
             "2:13: error: name3 is 300, past the last cell of int16s (127)",
             "4:4: error: code line has 3 characters, not the 20 hexadecimal digits of "
             "an instruction",
             "6:3: error: the cell of a is 200, past the last cell of int16s (127)"}},
        RefusedCase{"CycleTooShort",
                    programFile("", ok() + "$$cycle 500\n"),
                    {"5:8: error: the program was compiled for a cycle of 500 microseconds; "
                     "zqrun runs only programs compiled for 10000 (10 ms)"}},
        RefusedCase{"CyclesReadFromLetter",
                    programFile("", ok() + "$$cycles 10000\n"),
                    {"5:8: error: the program was compiled for a cycle of 0 microseconds; zqrun "
                     "runs only programs compiled for 10000 (10 ms)"}},
        RefusedCase{"CycleBeforeMissingInterface",
                    programFile("", "$$cycle 5\n"),
                    {"3:8: error: the program was compiled for a cycle of 5 microseconds; zqrun "
                     "runs only programs compiled for 10000 (10 ms)",
                     "4:1: error: no line 'a,N' names the cell of a",
                     "4:1: error: no line 'Xosc,N' names the cell of Xosc"}},
        RefusedCase{
            "NoA", programFile("", "Xosc,1\n"), {"4:1: error: no line 'a,N' names the cell of a"}},
        RefusedCase{"NoXosc",
                    programFile("", "a,0\n"),
                    {"4:1: error: no line 'Xosc,N' names the cell of Xosc"}},
        RefusedCase{"LastANegative",
                    programFile("", "a,3\nXosc,1\na,-1\n"),
                    {"5:3: error: the cell of a is -1 (the last 'a,' line counts): it must be 0 "
                     "to 127"}},
        RefusedCase{"CapitalAIsSkipped",
                    programFile("", "A,3\nXosc,1\n"),
                    {"5:1: error: no line 'a,N' names the cell of a"}},
        RefusedCase{"APastEnd",
                    programFile("", "a,128\nXosc,1\n"),
                    {"3:3: error: the cell of a is 128, past the last cell of int16s (127)"}},
        RefusedCase{"XoscPastEnd",
                    programFile("", "a,0\nXosc,99999999999\n"),
                    {"4:6: error: the cell of Xosc is 2147483647, past the last cell of bits "
                     "(127)"}},
        // The interface message comes first, as the loader checks it first.
        RefusedCase{"InterfaceCheckedFirst",
                    programFile("", "Xosc,200\na,-1\n"),
                    {"4:3: error: the cell of a is -1 (the last 'a,' line counts): it must be 0 "
                     "to 127",
                     "3:6: error: the cell of Xosc is 200, past the last cell of bits (127)"}},
        RefusedCase{"NulEndsSymbolLine",
                    programFile("", std::string("a,0\nXosc") + '\0' + ",1\n"),
                    {"4:5: note: a NUL byte hides the rest of this line from the reader",
                     "5:1: error: no line 'Xosc,N' names the cell of Xosc"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(CheckFile, NotesWhereTheTextRulesChangeWhatIsRead) {
  // The second piece of a long line counts as an 'a,' line; a 0x1A byte hides a later one.
  const FileCheck check = checkText(
      programFile(codeLineWithEnd(OP_SET_INT16, 12, 0, 0, 5) + end(),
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
  EXPECT_EQ(addressOfA, 4);
}

TEST(CheckFile, PlacesTheFindingsOfTheAnalysis) {
  const FileCheck check =
      checkText(programFile(codeLineWithEnd(OP_INCREMENT) + codeLineWithEnd(OP_JUMP, 0, 0, 3) +
                                codeLineWithEnd(OP_SET_BIT, 1) + codeLineWithEnd(OP_SET_BIT, 1) +
                                codeLineWithEnd(OP_CLEAR_BIT, 1) + end(),
                            "# comment\r\nXosc,1\r\na,0\r\n"));
  EXPECT_TRUE(check.loaded);
  EXPECT_EQ(check.warnings, 2);
  EXPECT_EQ(shown(check),
            (Lines{"4:1: warning: entries 002 to 003 are never reached from entry 000",
                   "6:5: warning: writes bits[001], the cell of Xosc: the driver's square wave "
                   "is overwritten",
                   "2:1: note: a pass executes at most 4 instructions"}));
  ASSERT_TRUE(check.bound);
  EXPECT_EQ(*check.bound, 4);
}

TEST(CheckFile, StopsAfterMaxErrors) {
  const FileCheck check = checkText(programFile(repeated("zz\n", 10)), 3);
  EXPECT_EQ(check.errors, 3);
  EXPECT_EQ(shown(check).back(),
            "4:3: note: stopping after 3 errors (--max-errors): the rest is not checked");
}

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
  EXPECT_EQ(fields.errors, 2);
  EXPECT_EQ(shown(fields).back(),
            "2:9: note: stopping after 2 errors (--max-errors): the rest is not checked");
}

// Of the reader's notes, ten of one kind are shown (kinds that differ only in their numbers are
// one), and one note at the first of the others counts them.
TEST(CheckFile, ShowsTenNotesOfAKindAndCountsTheRest) {
  // Lines 1 to 5 are the program; line 6 holds NUL bytes in 26 pieces.
  const FileCheck nuls =
      checkText(programFile(end()) + std::string(std::size_t{26} * 79, '\0') + "\n");
  Lines notes;
  for (const std::string& line : shown(nuls)) {
    if (line.find("NUL") != std::string::npos || line.find("like it") != std::string::npos) {
      notes.push_back(line);
    }
  }
  ASSERT_EQ(notes.size(), 11U);
  EXPECT_EQ(notes[9], "6:712: note: a NUL byte hides the rest of this line from the reader");
  EXPECT_EQ(notes[10], "6:791: note: ... and 16 more like it");
  EXPECT_TRUE(nuls.loaded);
  // Twelve pieces of one long line that each read as an 'a,' line: ten notes and one for two.
  std::string piece = "a,0";
  piece.resize(79, ' ');
  const Lines pieces =
      shown(checkText(programFile(end(), "Xosc,1\n" + repeated(piece, 12) + "\n")));
  EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(),
                          [](const std::string& line) {
                            return line.find("reads as an 'a,' line") != std::string::npos;
                          }),
            10);
  EXPECT_NE(std::find(pieces.begin(), pieces.end(), "5:870: note: ... and 1 more like it"),
            pieces.end());
}

std::string run(const CheckOptions& options) {
  std::FILE* out = std::tmpfile();
  const int status = runCheck(options, out);
  std::rewind(out);
  std::string text = std::to_string(status) + "\n";
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
    text += static_cast<char>(c);
  }
  std::fclose(out);
  return text;
}

TEST(RunCheck, StatusAndEveryFileInTurn) {
  const std::string good =
      testing::writeFile(programFile(codeLineWithEnd(OP_INCREMENT) + end())).string();
  const std::string warned = testing::writeFile(programFile(end())).string();
  const std::string bad = testing::writeFile("$$ZQcode\n0g\n").string();
  CheckOptions options;
  options.paths = {good};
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
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 2)) {
      path.insert(at, 1, '\\');
    }
    return path;
  };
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

#ifndef _WIN32
TEST(RunCheck, ReadsAPipeAsItReadsAFile) {
  // A pipe, such as a process substitution or /dev/stdin, can be read only once.
  const std::string text = programFile(codeLineWithEnd(OP_INCREMENT) + end());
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
  std::ofstream(path, std::ios::binary) << programFile(end());
  CheckOptions options;
  options.format = DiagnosticFormat::json;
  options.paths = {path};
  const std::string text = run(options);
  std::filesystem::remove(path);
  EXPECT_EQ(text.find('\xE9'), std::string::npos);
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
  codeLines = static_cast<int>(random() % 6);
  std::string code;
  for (int i = 0; i < codeLines; ++i) {
    code += codeLineWithEnd(
        ops[random() % std::size(ops)], static_cast<std::uint16_t>(random() % 128),
        static_cast<std::uint16_t>(random() % 4), static_cast<std::uint16_t>(random() % 8),
        static_cast<std::int16_t>(random() % 100));
  }
  std::string symbols =
      "a," + std::to_string(random() % 128) + "\nXosc," + std::to_string(random() % 4) + "\n";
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
  const std::string alphabet = std::string("0123456789abcdefgAF$,-aXZ \r\n\t") + '\0' + '\x1a';
  int refused = 0;
  for (int round = 0; round < 600; ++round) {
    int codeLines = 0;
    const bool crlf = round % 3 == 0;
    std::string file = randomFile(random, codeLines, crlf);
    ASSERT_EQ(loadMessage(file), "");
    const std::size_t lineLength = crlf ? 22 : 21;
    const std::size_t codeStart = crlf ? 10 : 9;
    const std::size_t at = random() % (file.size() + 1);
    const char byte = alphabet[random() % alphabet.size()];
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
      for (const Diagnostic& d : check.diagnostics) {
        if (d.severity == Severity::error) {
          EXPECT_EQ(d.line, lineOfChange);
          break;
        }
      }
    }
  }
  EXPECT_GT(refused, 100);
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
    std::memset(program, 0, sizeof program);
    for (int i = 0; i < n; ++i) {
      program[i] = {ops[random() % std::size(ops)], static_cast<std::uint16_t>(random() % 3),
                    static_cast<std::uint16_t>(random() % 3),
                    static_cast<std::uint16_t>(random() % (n + 1)),
                    static_cast<std::int16_t>(static_cast<int>(random() % 16) - 3)};
    }
    if (round % 2 == 0) {
      // A counted loop at a random place: set, test, body, step, jump back.
      const int at = static_cast<int>(random() % 3);
      const auto c = static_cast<std::uint16_t>(random() % 3);
      program[at] = {OP_SET_INT16, c, 0, 0, static_cast<std::int16_t>(random() % 8)};
      program[at + 1] = {OP_IF_LESS, c, 0, static_cast<std::uint16_t>(at + 4),
                         static_cast<std::int16_t>(random() % 12)};
      program[at + 3] = {OP_INCREMENT, c, 0, 0, 0};
      program[at + 4] = {OP_JUMP, 0, 0, static_cast<std::uint16_t>(at), 0};
      program[at + 5] = {OP_END, 0, 0, 0, 0};
    }
    addressOfA = 0;
    addressOfXosc = 0;
    const ProgramAnalysis analysis = analyzeProgram(std::max(n, 8));
    if (!analysis.bound || *analysis.bound > stepLimit) {
      continue;
    }
    ++bounded;
    boundedLoops += analysis.loops.empty() ? 0 : 1;
    decodeProgram();
    long most = 0;
    for (int start = 0; start < 6; ++start) {
      for (std::int16_t& cell : int16s) {
        cell = static_cast<std::int16_t>(static_cast<int>(random() % 24) - 6);
      }
      for (std::uint8_t& bit : bits) {
        bit = static_cast<std::uint8_t>(random() % 2);
      }
      ASSERT_TRUE(runCycle()) << "round " << round;
      most = std::max(most, executedByLastPass());
      ASSERT_LE(executedByLastPass(), *analysis.bound) << "round " << round;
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
