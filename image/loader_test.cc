/*
 * Checks how a program file becomes a program: code lines turn into the table of instructions,
 * symbol lines into interface cells, names and declarations, and a refused file into its one-line
 * message. Each test builds the contents as a string with the support helpers and loads them
 * either as a Program value or into the process-wide program, addressOfA and addressOfXosc. That
 * process-wide state outlives a test, so a test that checks it loads a file of its own first, and
 * two tests also clear the table so that old entries cannot pass for loaded ones.
 */
#include "image/loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/file_cases.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::CatchFailures;
using testing::codeLineWithEnd;
using testing::Failure;
using testing::loadMessage;
using testing::loadText;
using testing::programFile;
using testing::repeated;

using testing::endLine;
using testing::FileCase;
using testing::interfaceMessage;

class LoadFile : public ::testing::TestWithParam<FileCase> {};

// Every file of the shared table loads, or gives exactly its one-line message.
TEST_P(LoadFile, GivesItsMessage) {
  // An empty message stands for a file that loaded, so one comparison covers accepted and refused
  // files alike.
  EXPECT_EQ(loadMessage(GetParam().contents), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFile, ::testing::ValuesIn(testing::fileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                           // GoogleTest makes this the end of the test's name, so the names in the
                           // table must differ from each other and hold only letters and digits.
                           return std::string(info.param.name);
                         });

TEST(LoadProgram, DecodesFieldsLowByteFirst) {
  loadText(programFile("01000500000000000000\n0400020000000000ffff\n0102030405060708090a\n"));
  EXPECT_EQ(program[0].op, OP_SET_BIT);
  EXPECT_EQ(program[0].name1, 5);
  EXPECT_EQ(program[1].op, OP_SET_INT16);
  EXPECT_EQ(program[1].name1, 2);
  EXPECT_EQ(program[1].literal, -1);
  EXPECT_EQ(program[2].op, 0x0201);
  EXPECT_EQ(program[2].name1, 0x0403);
  EXPECT_EQ(program[2].name2, 0x0605);
  EXPECT_EQ(program[2].name3, 0x0807);
  EXPECT_EQ(program[2].literal, 0x0a09);
}

// The names of cells are lines that zqrun skips: a file loads into the same table and interface
// cells with them as without, and the names come with the program, the first line of a name
// counting. A line that is no name line in every point is skipped like any other.
TEST(LoadProgram, NamesOfCellsComeWithTheProgramAndChangeNothingElse) {
  const std::string code = codeLineWithEnd(OP_INCREMENT, 1) + codeLineWithEnd(OP_END);
  const Program plain = testing::readText(programFile(code));
  // Three of these lines give no name: `a` has its own interface line, the second `count` comes
  // after a first one, and 0x200 is 512, past the last cell 07f. `late` counts although it follows
  // the interface lines.
  const Program named =
      testing::readText(programFile(code,
                                    "#name count = int16s[001]\na,0\n#name a = int16s[002]\n"
                                    "#name lamp = bits[07f]\n#name count = int16s[003]\n"
                                    "#name bad = int16s[200]\nXosc,1\n#name late = bits[000]\n"));
  EXPECT_EQ(named.table, plain.table);
  EXPECT_EQ(named.addressOfA, plain.addressOfA);
  EXPECT_EQ(named.addressOfXosc, plain.addressOfXosc);
  EXPECT_TRUE(plain.names.empty());
  EXPECT_EQ(named.names, (std::vector<CellName>{{"count", Memory::int16s, 1},
                                                {"lamp", Memory::bits, 127},
                                                {"late", Memory::bits, 0}}));
  // The process-wide program keeps them too.
  EXPECT_EQ(loadText(programFile(code, "#name n = int16s[001]\na,0\nXosc,1\n")).names,
            (std::vector<CellName>{{"n", Memory::int16s, 1}}));
  EXPECT_EQ(installedProgram().names, (std::vector<CellName>{{"n", Memory::int16s, 1}}));
}

// The lines of what the declarations say come with the program and change nothing else; a line
// that does not fit its form, or is about a name that no #name line before it gave, is skipped.
struct DeclaredCase {
  const char* name;
  const char* symbols;  // after "a,0\nXosc,1\n#name n = int16s[003]\n#name q = bits[004]\n"
  Declaration n;        // what is said of n
  Declaration q;        // of q
  Declaration a;        // of a
  std::vector<HiddenCell> hidden;
};

class DeclaredLines : public ::testing::TestWithParam<DeclaredCase> {};

TEST_P(DeclaredLines, ComeWithTheProgramOrAreSkipped) {
  const std::string code = codeLineWithEnd(OP_INCREMENT, 3) + codeLineWithEnd(OP_END);
  const std::string names = "a,0\nXosc,1\n#name n = int16s[003]\n#name q = bits[004]\n";
  // The plain program has the same two names but no declarations, so a difference from it can come
  // only from the symbols of the case.
  const Program plain = testing::readText(programFile(code, names));
  const Program read = testing::readText(programFile(code, names + GetParam().symbols));
  EXPECT_EQ(read.table, plain.table);
  EXPECT_EQ(read.addressOfA, plain.addressOfA);
  EXPECT_EQ(read.addressOfXosc, plain.addressOfXosc);
  // The fixed lines put n at index 0 and q at index 1. This stops the test before the indexing
  // below if either name is lost.
  ASSERT_GE(read.names.size(), 2u);
  EXPECT_EQ(read.names[0].declared, GetParam().n);
  EXPECT_EQ(read.names[1].declared, GetParam().q);
  // Names from the third on come from #name lines in the case itself, such as `late`, and no case
  // says anything of them that may count.
  for (std::size_t i = 2; i < read.names.size(); ++i) {
    EXPECT_EQ(read.names[i].declared, Declaration{}) << read.names[i].name;
  }
  EXPECT_EQ(read.declaredA, GetParam().a);
  EXPECT_EQ(read.declaredXosc, Declaration{});
  EXPECT_EQ(read.hidden, GetParam().hidden);
  // zqrun's road loads the same program.
  EXPECT_TRUE(loadText(programFile(code, names + GetParam().symbols)) == read);
}

// A Declaration lists the initial value, retain and constant, so {-7, true, false} is "initial -7,
// retained, not constant". A declaration must follow the #name line of its name, but a hidden cell
// is checked against the names of the whole file, so a later #name line still drops it. In
// HiddenCellThatANameHolds, int16s[003] is n, bits[004] is q, int16s[000] is `a` and bits[001] is
// Xosc; bits[003] stays, because the same number in the other memory is another cell.
INSTANTIATE_TEST_SUITE_P(
    Lines, DeclaredLines,
    ::testing::Values(
        DeclaredCase{"Nothing", "", {}, {}, {}, {}},
        DeclaredCase{"EveryKind",
                     "#initial n = -7\n#retain n\n#initial q = 1\n#constant q\n#initial a = 9\n"
                     "#retain a\n#hidden int16s[005]\n#hidden bits[000]\n",
                     {-7, true, false},
                     {1, false, true},
                     {9, true, false},
                     {{Memory::int16s, 5}, {Memory::bits, 0}}},
        DeclaredCase{"FirstInitialCounts", "#initial n = 5\n#initial n = 6\n", {5}, {}, {}, {}},
        DeclaredCase{"BitOtherThan0Or1", "#initial q = 2\n#initial q = -1\n", {}, {}, {}, {}},
        DeclaredCase{"UnknownName", "#initial m = 5\n#retain m\n#constant m\n", {}, {}, {}, {}},
        DeclaredCase{"BeforeItsName",
                     "#retain late\n#initial late = 1\n#name late = int16s[010]\n",
                     {},
                     {},
                     {},
                     {}},
        DeclaredCase{"Malformed",
                     "#initial n = 0x5\n#initial n=5\n#retain  n\n#constant n \n#Retain n\n"
                     "#hidden int16s[5]\n#hidden int16s[080]\n",
                     {},
                     {},
                     {},
                     {}},
        DeclaredCase{"HiddenCellThatANameHolds",
                     "#hidden int16s[003]\n#hidden bits[004]\n#hidden int16s[000]\n"
                     "#hidden bits[001]\n#hidden bits[003]\n",
                     {},
                     {},
                     {},
                     {{Memory::bits, 3}}},
        DeclaredCase{"HiddenCellGivenTwice",
                     "#hidden int16s[007]\n#hidden int16s[007]\n",
                     {},
                     {},
                     {},
                     {{Memory::int16s, 7}}},
        DeclaredCase{"HiddenCellNamedLater",
                     "#hidden int16s[010]\n#name late = int16s[010]\n",
                     {},
                     {},
                     {},
                     {}}),
    [](const ::testing::TestParamInfo<DeclaredCase>& info) {
      return std::string(info.param.name);
    });

// A line of a declaration that a long line continues into is no line of its own.
TEST(LoadProgram, DeclarationInTheRestOfALongLineIsSkipped) {
  const std::string code = codeLineWithEnd(OP_END);
  // The 79 characters of x fill one piece of the reader exactly, so the next piece begins with
  // "#retain n" or "#hidden bits[005]". A reader that took each piece for a line would accept
  // both.
  const Program read = testing::readText(
      programFile(code, "a,0\nXosc,1\n#name n = int16s[003]\n" + std::string(79, 'x') +
                            "#retain n\n" + std::string(79, 'x') + "#hidden bits[005]\n"));
  EXPECT_EQ(read.names.at(0).declared, Declaration{});
  EXPECT_TRUE(read.hidden.empty());
}

TEST(LoadProgram, SymbolsEndAtCtrlZ) {
  // The Ctrl-Z stands at the end of the "a,4" line, which still counts. The line after it would
  // give `a` another cell, 200, past the last one, so reading on could not leave 4 and an empty
  // message.
  ASSERT_EQ(loadMessage(programFile("", "Xosc,0\na,4\x1a\na,200\n")), "");
  EXPECT_EQ(addressOfA, 4);
  EXPECT_EQ(addressOfXosc, 0);
}

TEST(LoadProgram, FullTableFillsEveryEntry) {
  // Each line differs from the others in every field, so that any entry taken from the wrong
  // line, or left out, shows.
  std::string code;
  for (int i = 0; i < programSize; ++i) {
    // name1 wraps at memorySize because it must be a cell in range for this instruction, while
    // name2 and name3 may hold any number here. The literal runs downward from 0, so the sign is
    // checked too.
    code += codeLineWithEnd(
        OP_SET_INT16, static_cast<std::uint16_t>(i % memorySize), static_cast<std::uint16_t>(i),
        static_cast<std::uint16_t>(programSize - i), static_cast<std::int16_t>(-i));
  }
  // Clears what earlier tests loaded, so that an entry the loader leaves out is not taken for a
  // loaded one.
  std::memset(program, 0, sizeof program);
  ASSERT_EQ(loadMessage(programFile(code)), "");
  for (int i = 0; i < programSize; ++i) {
    ASSERT_EQ(program[i].op, OP_SET_INT16) << "entry " << i;
    ASSERT_EQ(program[i].name1, i % memorySize) << "entry " << i;
    ASSERT_EQ(program[i].name2, i) << "entry " << i;
    ASSERT_EQ(program[i].name3, programSize - i) << "entry " << i;
    ASSERT_EQ(program[i].literal, -i) << "entry " << i;
  }
}

TEST(LoadProgram, CrLfFileLoadsLikeLfFile) {
  // The literal -300 is fed4 in hexadecimal, two different bytes, so a shift or swap caused by the
  // extra CR would show in the table.
  const std::string code = codeLineWithEnd(OP_SET_INT16, 3, 0, 0, -300) +
                           codeLineWithEnd(OP_IF_LESS, 3, 0, 7, 10) + endLine();
  const std::string lf = programFile(code, "a,3\nXosc,9\n");
  loadText(lf);
  // The next load overwrites the process-wide table, so the result of the LF file has to be copied
  // first.
  std::vector<Instruction> fromLf(program, program + programSize);
  std::string crlf;
  for (const char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // Without this the second load could do nothing and still match the copy.
  std::memset(program, 0, sizeof program);
  loadText(crlf);
  EXPECT_EQ(std::memcmp(fromLf.data(), program, sizeof program), 0);
  EXPECT_EQ(addressOfA, 3);
  EXPECT_EQ(addressOfXosc, 9);
}

TEST(LoadProgram, LaterInterfaceLineWins) {
  // The later lines also show that the number may have a plus sign or a leading blank: `a` goes
  // from 3 to 5 and Xosc from 4 to 6.
  loadText(programFile("", "a,3\nXosc,4\na,+5\nXosc, 6\n"));
  EXPECT_EQ(addressOfA, 5);
  EXPECT_EQ(addressOfXosc, 6);
}

TEST(LoadProgram, LongSymbolLineIsReadInPieces) {
  // The second 79-character piece of this line begins with "a,".
  loadText(programFile("", repeated("x", 79) + "a,12" + repeated(" ", 80) + "\nXosc,1\n"));
  EXPECT_EQ(addressOfA, 12);
}

TEST(LoadProgram, EntriesPastTheCodeAreZero) {
  // The longer program fills entries 0 to 4, so the shorter one after it has to clear entries 1 to
  // 4 and not just write its own.
  loadText(programFile(repeated(codeLineWithEnd(OP_INCREMENT, 1), 5)));
  loadText(programFile(codeLineWithEnd(OP_SET_BIT, 2)));
  EXPECT_EQ(program[0].op, OP_SET_BIT);
  for (int i = 1; i < programSize; ++i) {
    ASSERT_EQ(program[i].op, 0) << "entry " << i;
  }
}

TEST(LoadProgram, FailureChangesNothing) {
  loadText(programFile(codeLineWithEnd(OP_INCREMENT, 1), "a,1\nXosc,2\n"));
  // The first file fails in its second code line, after a good one, and the next fails in its
  // symbols, after all the code was good. A loader that stored each line as it read it would leave
  // OP_SET_BIT in entry 0 or 3 in addressOfA.
  EXPECT_NE(
      loadMessage(programFile(codeLineWithEnd(OP_SET_BIT, 7) + codeLineWithEnd(OP_SET_BIT, 500),
                              "a,3\nXosc,4\n")),
      "");
  EXPECT_NE(loadMessage(programFile(codeLineWithEnd(OP_SET_BIT, 7), "a,3\nXosc,400\n")), "");
  EXPECT_EQ(program[0].op, OP_INCREMENT);
  EXPECT_EQ(program[1].op, 0);
  EXPECT_EQ(addressOfA, 1);
  EXPECT_EQ(addressOfXosc, 2);
}

TEST(LoadProgram, MissingFileOrDirectoryCannotBeOpened) {
  // While this object lives a failure arrives as a Failure exception. Without it the first path
  // would end the test process.
  CatchFailures catching;
  // On POSIX systems a directory can be opened for reading and fails only when it is read, so it
  // needs a case beside the missing file, with the same message.
  const std::string directory = std::filesystem::temp_directory_path().string();
  for (const std::string& path : {std::string("/nonexistent/dir/prog.int"), directory}) {
    try {
      loadProgram(path.c_str());
      FAIL() << "loaded " << path;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.what(), "couldn't open '" + path + "'\n");
    }
  }
}

// readProgram() gives the program as a value with zqrun's checks and messages, and never touches
// the process-wide program, whether the file loads or not.
TEST(ReadProgram, GivesTheProgramOrTheMessageAndLeavesTheProcessWideProgram) {
  // Installs a known program whose instruction and interface cells differ from those of both files
  // below, so that the checks at the end notice any change.
  loadText(programFile(codeLineWithEnd(OP_INCREMENT, 1), "a,1\nXosc,2\n"));
  const auto good = testing::writeFile(
      programFile(codeLineWithEnd(OP_SET_BIT, 7) + codeLineWithEnd(OP_END), "a,3\nXosc,4\n"));
  // The code is fine, but the symbols have no Xosc line, which is what interfaceMessage reports.
  const auto refused = testing::writeFile(programFile(codeLineWithEnd(OP_SET_BIT, 7), "a,3\n"));
  const ProgramRead read = readProgram(good.string().c_str());
  const std::optional<Program>& loaded = read.program;
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(read.message, "");
  EXPECT_EQ(loaded->table[0], (Instruction{OP_SET_BIT, 7, 0, 0, 0}));
  EXPECT_EQ(loaded->table[1].op, OP_END);
  // An entry past the code equals a default Instruction, as the table of a value is filled up just
  // like the process-wide one.
  EXPECT_EQ(loaded->table[2], Instruction{});
  EXPECT_EQ(loaded->addressOfA, 3);
  EXPECT_EQ(loaded->addressOfXosc, 4);

  const ProgramRead refusal = readProgram(refused.string().c_str());
  EXPECT_FALSE(refusal.program.has_value());
  EXPECT_EQ(refusal.message, interfaceMessage);
  const ProgramRead missing = readProgram("/nonexistent/dir/prog.int");
  EXPECT_FALSE(missing.program.has_value());
  EXPECT_EQ(missing.message, "couldn't open '/nonexistent/dir/prog.int'\n");

  // One read has succeeded and two have failed by now, and the program installed at the start must
  // still be there.
  EXPECT_EQ(program[0].op, OP_INCREMENT);
  EXPECT_EQ(program[1].op, 0);
  EXPECT_EQ(addressOfA, 1);
  EXPECT_EQ(addressOfXosc, 2);
}

// Exit status -1 as the parent sees it: its low 8 bits on POSIX systems, all of it on Windows.
#if defined(_WIN32)
constexpr int failureStatus = -1;
#else
constexpr int failureStatus = 255;
#endif

// Without a handler, a failure writes its one line and ends the process with status -1. (A
// Windows stream in text mode writes the line feed as CR LF.)
TEST(LoadProgramDeathTest, EndsTheProcessWithItsMessage) {
  const std::string path = testing::writeFile("$$ZQcode\nnot a code line\n").string();
  // The call runs in a child process, so its exit does not end the tests. The pattern is matched
  // against what the child writes to standard error, and its anchors allow nothing but the one
  // line.
  EXPECT_EXIT(loadProgram(path.c_str()), ::testing::ExitedWithCode(failureStatus),
              "^Bad program format\\.\r?\n$");
  EXPECT_EXIT(loadProgram("/nonexistent.int"), ::testing::ExitedWithCode(failureStatus),
              "^couldn't open '/nonexistent.int'\r?\n$");
}

TEST(HexDigitValue, ReadsEveryDigitInEitherCase) {
  const std::string digits = "0123456789abcdef";
  // The index is the expected value, so 'a' at index 10 must give 10. For the decimal digits
  // toupper() changes nothing and the second check repeats the first.
  for (int value = 0; value < 16; ++value) {
    EXPECT_EQ(hexDigitValue(digits[value]), value);
    EXPECT_EQ(hexDigitValue(static_cast<char>(std::toupper(digits[value]))), value);
  }
}

TEST(HexDigitValue, RejectsEveryOtherByte) {
  CatchFailures catching;
  const std::string digits = "0123456789abcdefABCDEF";
  // Of the 256 bytes 22 are digits and 234 must be refused. Among them are the zero byte and those
  // from 128 up, which are negative where char is signed.
  for (int byte = 0; byte < 256; ++byte) {
    if (digits.find(static_cast<char>(byte)) != std::string::npos) {
      continue;
    }
    EXPECT_THROW(hexDigitValue(static_cast<char>(byte)), Failure) << "byte " << byte;
  }
}

TEST(ReadNumber, ReadsLikeAtoiButClamps) {
  // Leading white space and one sign are accepted, and reading stops at the first character that
  // is no digit; "- 1" gives 0 because a digit must follow the sign at once. The value 4294977296
  // is 2^32 + 10000, which would come out as 10000 if it wrapped instead of clamping. The smallest
  // value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"42", 42},
      {" \t\n\v\f\r-7x", -7},
      {"+5", 5},
      {"", 0},
      {"x1", 0},
      {"- 1", 0},
      {"0012", 12},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"4294977296", 2147483647},
      {"-99999999999999999999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readNumber(c.text), c.value) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace zq
