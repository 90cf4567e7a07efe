/*
 * Builds a table of small program files, each paired with the message it should draw and the
 * positioned diagnostics expected for it. The texts are assembled from helpers that yield one code
 * line, a run of lines or a whole file, so a case spells out only the part it varies. Accepted
 * files carry an empty message and no diagnostics. Two short shared texts, the end instruction and
 * the interface variables, feed many cases, and a filtered copy of the table keeps just the cases
 * that spell out diagnostics.
 */
#include "tests/file_cases.h"

#include "machine/instructions.h"
#include "machine/machine.h"
#include "tests/support.h"

namespace zq::testing {

// Expected for faults of structure, for malformed code lines and for cells or jump targets past
// the end of their table. An interface variable belongs here too when its cell is too high:
// 'a,128' draws this message, while 'a,-1' draws the interface one. The line end is part of the
// text.
const char* const badFormatMessage = "Bad program format.\n";
// Expected when a '$$cycle' line gives a number other than 10000; a file with no such line is
// accepted. It wins over the interface message: the case with '$$cycle 5' and neither variable
// expects this text, although its diagnostics go on to list both missing variables.
const char* const cycleMessage = "cycle time was not 10 ms when compiled; please fix that.\n";
// Expected when a or Xosc has no line of its own, and also when the last 'a,' line gives a
// negative cell. It wins over a cell past the end: with a at -1 and Xosc at 200 this is the
// message, not the bad format one.
const char* const interfaceMessage =
    "special interface variables 'a' or 'Xosc' not used in prog.\n";

// One code line holding the end instruction, its line end included, so that a case can put
// '$$bits' straight after it. Without the line end the digits read 'ff000000000000000000', which
// the case lacking a header expects to see quoted.
const std::string& endLine() {
  // Built on the first call and kept until the program exits, so the reference stays valid and a
  // caller running during static initialisation still finds it ready.
  static const std::string text = codeLineWithEnd(OP_END);
  return text;
}
const std::string& interfaceLines() {
  static const std::string text = "a,0\nXosc,1\n";
  return text;
}

const std::vector<FileCase>& fileCases() {
  // Some texts need care in C++. A hexadecimal escape swallows every hexadecimal digit after it,
  // so the literals with 0x7f and 0xE9 are split before 'code' and the zeros. A NUL is added as a
  // character to a std::string, since a plain literal would be cut there. Some numbers are chosen
  // to catch a wrong reading: 4294977296 is 2^32 + 10000, which would pass as 10000 if cut to 32
  // bits, so the cycle message shows that it is clamped. An empty diagnostics list beside a
  // message leaves the diagnostics unstated; it does not mean that the file is accepted.
  static const std::vector<FileCase> cases = {
      // Layout and line ends.
      {"NoCodeLines", programFile(""), "", {}},
      {"CrLfLineEnds",
       "$$ZQcode\r\n" + codeLine(OP_END) + "\r\n$$bits\r\na,0\r\nXosc,1\r\n",
       "",
       {}},
      {"EmptyFile",
       "",
       badFormatMessage,
       {"1:1: error: the file is empty: it must begin with the line "
        "'$$ZQcode'"}},
      {"HeaderWithoutLineEnd",
       "$$ZQcode",
       badFormatMessage,
       {"1:9: error: the header line '$$ZQcode' has no line end",
        "1:9: error: no line '$$bits' ends the code"}},
      {"HeaderInOtherCase",
       "$$zqcode\n$$bits\n" + interfaceLines(),
       badFormatMessage,
       {"1:3: error: the first line must be exactly '$$ZQcode', not '$$zqcode'"}},
      {"HeaderAfterByteOrderMark",
       "\xEF\xBB\xBF" + programFile(""),
       badFormatMessage,
       {"1:1: error: the file begins with a byte order mark (EF BB BF): its first "
        "line must be exactly '$$ZQcode'"}},
      {"HeaderWithTrailingSpace",
       "$$ZQcode \n$$bits\n" + interfaceLines(),
       badFormatMessage,
       {"1:9: error: the first line must be exactly '$$ZQcode', not '$$ZQcode '"}},
      {"CrBeforeCrLfIsKept",
       "$$ZQcode\r\r\n$$bits\n" + interfaceLines(),
       badFormatMessage,
       {"1:9: error: the first line must be exactly '$$ZQcode', not '$$ZQcode\\r'"}},
      // A first line that looks like no header is read as the first code line.
      {"NoHeader",
       endLine() + "$$bits\n" + interfaceLines(),
       badFormatMessage,
       {"1:1: error: the first line must be exactly '$$ZQcode', not "
        "'ff000000000000000000'"}},
      // A first line that begins with '$$' (but '$$bits'), or names zqcode in any case, is a
      // header gone wrong, not a code line: the code starts at the line after it.
      {"FirstLineOfDollarsIsNoCodeLine",
       "$$header\n$$bits\n" + interfaceLines(),
       badFormatMessage,
       {"1:3: error: the first line must be exactly '$$ZQcode', not '$$header'"}},
      {"FirstLineNamingZqcodeInAnyCaseIsNoCodeLine",
       "ZQCode 2\n$$bits\n" + interfaceLines(),
       badFormatMessage,
       {"1:1: error: the first line must be exactly '$$ZQcode', not 'ZQCode 2'"}},
      {"BadFirstLineIsReadAsACodeLine",
       "0g000000000000000000\n$$bits\n" + interfaceLines(),
       badFormatMessage,
       {"1:1: error: the first line must be exactly '$$ZQcode', not '0g000000000000000000'",
        "1:2: error: 'g' is not a hexadecimal digit"}},
      // '$$bits' as the first line is read as the line that ends the code.
      {"FirstLineBitsEndsTheCode",
       "$$bits\n" + interfaceLines(),
       badFormatMessage,
       {"1:3: error: the first line must be exactly '$$ZQcode', not '$$bits'"}},
      // A byte 0x7f (DEL) is quoted by its value, as the other control bytes are.
      {"QuotedLineShowsDelByItsValue",
       "$$ZQ\x7f"
       "code\n$$bits\n" +
           interfaceLines(),
       badFormatMessage,
       {"1:5: error: the first line must be exactly '$$ZQcode', not '$$ZQ\\x7fcode'"}},
      {"CrLfLinesCountOnce",
       "$$ZQcode\r\n" + codeLine(OP_END) + "\r\n0g000000000000000000\r\n$$bits\r\n",
       badFormatMessage,
       {"3:2: error: 'g' is not a hexadecimal digit",
        "5:1: error: no line 'a,N' names the cell of a",
        "5:1: error: no line 'Xosc,N' names the cell of Xosc"}},
      {"NoBitsLine",
       "$$ZQcode\n" + endLine(),
       badFormatMessage,
       {"3:1: error: no line '$$bits' ends the code"}},
      {"BitsLineWithoutLineEnd",
       "$$ZQcode\n" + endLine() + "$$bits",
       badFormatMessage,
       {"3:1: error: '$$bits' does not end the code: that line must be exactly "
        "'$$bits'",
        "3:7: error: no line 'a,N' names the cell of a",
        "3:7: error: no line 'Xosc,N' names the cell of Xosc"}},
      // Code lines.
      {"NineteenDigits",
       programFile(codeLine(OP_END).substr(1) + "\n"),
       badFormatMessage,
       {"2:20: error: code line has 19 characters, not the 20 hexadecimal digits of an "
        "instruction"}},
      {"TwentyOneDigits",
       programFile(codeLine(OP_END) + "0\n"),
       badFormatMessage,
       {"2:21: error: code line has 21 characters, not the 20 hexadecimal digits of "
        "an instruction"}},
      {"EmptyCodeLine",
       programFile("\n"),
       badFormatMessage,
       {"2:1: error: empty line among the code lines: a code line is 20 hexadecimal "
        "digits"}},
      {"UpperCaseDigits", programFile("0400050000000000FFFF\n"), "", {}},
      {"LetterPastF",
       programFile("0g000000000000000000\n"),
       badFormatMessage,
       {"2:2: error: 'g' is not a hexadecimal digit"}},
      {"SpaceAmongDigits",
       programFile("0400 500000000000000\n"),
       badFormatMessage,
       {"2:5: error: ' ' is not a hexadecimal digit"}},
      {"HighByteAmongDigits",
       programFile("04\xE9"
                   "00000000000000000\n"),
       badFormatMessage,
       {"2:3: error: byte 0xe9 is not a hexadecimal digit"}},
      {"NulInCodeLine",
       programFile(std::string("0400050000000000000") + '\0' + "\n"),
       badFormatMessage,
       {"2:20: note: a NUL byte hides the rest of this line from the reader",
        "2:20: error: code line has 19 characters before a NUL byte, not 20 "
        "hexadecimal digits and a line end"}},
      {"CtrlZInCodeSection",
       "$$ZQcode\n" + endLine() + "\x1a$$bits\n" + interfaceLines(),
       badFormatMessage,
       {"3:1: note: a byte 0x1A ends the file here: what follows it is not read",
        "3:1: error: no line '$$bits' ends the code"}},
      // The pieces after the first of a long code line add no errors of their own.
      {"LongCodeLine",
       programFile(repeated("0", 100) + "\n"),
       badFormatMessage,
       {"2:21: error: code line is longer than 78 characters, not the 20 "
        "hexadecimal digits of an instruction"}},
      {"FullTable", programFile(repeated(codeLineWithEnd(OP_INCREMENT), programSize)), "", {}},
      {"OneLineTooMany",
       programFile(repeated(codeLineWithEnd(OP_INCREMENT), programSize + 1)),
       badFormatMessage,
       {"1026:1: error: a 1025th code line: the table holds at most 1024 "
        "instructions"}},
      // Fields that an instruction uses must stay inside its table; the others are free.
      {"LastBitCell", programFile(codeLineWithEnd(OP_SET_BIT, 127)), "", {}},
      {"BitCellPastEnd",
       programFile(codeLineWithEnd(OP_SET_BIT, 128)),
       badFormatMessage,
       {"2:5: error: name1 is 128, past the last cell of bits (127)"}},
      {"CopyBitSourcePastEnd",
       programFile(codeLineWithEnd(OP_COPY_BIT, 1, 128)),
       badFormatMessage,
       {"2:9: error: name2 is 128, past the last cell of bits (127)"}},
      {"SetInt16CellPastEnd",
       programFile(codeLineWithEnd(OP_SET_INT16, 0xffff)),
       badFormatMessage,
       {"2:5: error: name1 is 65535, past the last cell of int16s (127)"}},
      {"AddThirdCellPastEnd",
       programFile(codeLineWithEnd(OP_ADD, 1, 2, 128)),
       badFormatMessage,
       {"2:13: error: name3 is 128, past the last cell of int16s (127)"}},
      {"IfEqualSecondCellPastEnd",
       programFile(codeLineWithEnd(OP_IF_EQUAL, 1, 200, 3)),
       badFormatMessage,
       {"2:9: error: name2 is 200, past the last cell of int16s (127)"}},
      {"LastJumpTarget", programFile(codeLineWithEnd(OP_IF_LESS, 0, 0, 1023)), "", {}},
      {"JumpTargetPastEnd",
       programFile(codeLineWithEnd(OP_JUMP, 0, 0, 1024)),
       badFormatMessage,
       {"2:13: error: name3 is 1024, a jump target past the last entry of the table "
        "(1023)"}},
      {"EveryBadFieldAndLaterLines",
       programFile(codeLineWithEnd(OP_ADD, 128, 1, 300) + codeLineWithEnd(OP_END) + "xyz\n",
                   "a,200\nXosc,1\n"),
       badFormatMessage,
       {"2:5: error: name1 is 128, past the last cell of int16s (127)",
        "2:13: error: name3 is 300, past the last cell of int16s (127)",
        "4:4: error: code line has 3 characters, not the 20 hexadecimal digits of "
        "an instruction",
        "6:3: error: the cell of a is 200, past the last cell of int16s (127)"}},
      {"ConditionTargetPastEnd",
       programFile(codeLineWithEnd(OP_IF_BIT_SET, 0, 0, 0xffff)),
       badFormatMessage,
       {}},
      {"UnusedFieldsAreFree",
       programFile(codeLineWithEnd(OP_SET_BIT, 1, 0xffff, 0xffff, -1)),
       "",
       {}},
      {"UnknownInstructionIsFree",
       programFile(codeLineWithEnd(11, 0xffff, 0xffff, 0xffff)),
       "",
       {}},
      {"EndIsFree", programFile(codeLineWithEnd(OP_END, 0xffff, 0xffff, 0xffff)), "", {}},
      // Cycle time.
      {"CycleWithSpace", programFile("", interfaceLines() + "$$cycle 10000\n"), "", {}},
      {"CycleWithoutSpace", programFile("", interfaceLines() + "$$cycle10000\n"), "", {}},
      {"CycleWithUnit", programFile("", interfaceLines() + "$$cycle 10000 us\n"), "", {}},
      {"CycleTooShort",
       programFile("", interfaceLines() + "$$cycle 500\n"),
       cycleMessage,
       {"5:8: error: the program was compiled for a cycle of 500 microseconds; "
        "the machine runs only programs compiled for 10000 (10 ms)"}},
      {"CyclesReadFromLetter",
       programFile("", interfaceLines() + "$$cycles 10000\n"),
       cycleMessage,
       {"5:8: error: the program was compiled for a cycle of 0 microseconds; the machine "
        "runs only programs compiled for 10000 (10 ms)"}},
      {"CycleBeyond32BitsIsClamped",
       programFile("", interfaceLines() + "$$cycle4294977296\n"),
       cycleMessage,
       {}},
      {"CycleBeforeMissingInterface",
       programFile("", "$$cycle 5\n"),
       cycleMessage,
       {"3:8: error: the program was compiled for a cycle of 5 microseconds; the machine "
        "runs only programs compiled for 10000 (10 ms)",
        "4:1: error: no line 'a,N' names the cell of a",
        "4:1: error: no line 'Xosc,N' names the cell of Xosc"}},
      // Interface variables.
      {"NoA",
       programFile("", "Xosc,1\n"),
       interfaceMessage,
       {"4:1: error: no line 'a,N' names the cell of a"}},
      {"NoXosc",
       programFile("", "a,0\n"),
       interfaceMessage,
       {"4:1: error: no line 'Xosc,N' names the cell of Xosc"}},
      {"LastANegative",
       programFile("", "a,3\nXosc,1\na,-1\n"),
       interfaceMessage,
       {"5:3: error: the cell of a is -1 (the last 'a,' line counts): it must be 0 "
        "to 127"}},
      {"BareA", programFile("", "a,\nXosc,1\n"), "", {}},
      {"ALetterAfterComma", programFile("", "a,x\nXosc,1\n"), "", {}},
      {"CapitalAIsSkipped",
       programFile("", "A,3\nXosc,1\n"),
       interfaceMessage,
       {"5:1: error: no line 'a,N' names the cell of a"}},
      {"IndentedAIsSkipped", programFile("", " a,3\nXosc,1\n"), interfaceMessage, {}},
      {"AbcIsSkipped", programFile("", "abc,3\nXosc,1\n"), interfaceMessage, {}},
      {"LastCellOfA", programFile("", "a,127\nXosc,127\n"), "", {}},
      {"APastEnd",
       programFile("", "a,128\nXosc,1\n"),
       badFormatMessage,
       {"3:3: error: the cell of a is 128, past the last cell of int16s (127)"}},
      {"XoscPastEnd",
       programFile("", "a,0\nXosc,99999999999\n"),
       badFormatMessage,
       {"4:6: error: the cell of Xosc is 2147483647, past the last cell of bits "
        "(127)"}},
      {"InterfaceCheckedFirst", programFile("", "a,-1\nXosc,200\n"), interfaceMessage, {}},
      // The interface message comes first, as the loader checks it first.
      {"InterfaceCheckedFirstWhicheverLineComesFirst",
       programFile("", "Xosc,200\na,-1\n"),
       interfaceMessage,
       {"4:3: error: the cell of a is -1 (the last 'a,' line counts): it must be 0 "
        "to 127",
        "3:6: error: the cell of Xosc is 200, past the last cell of bits (127)"}},
      {"SymbolsEndAtCtrlZ", programFile("", interfaceLines() + "\x1a$$cycle 5\n"), "", {}},
      {"LastLineBeforeCtrlZ", programFile("", "Xosc,1\na,4\x1a"), "", {}},
      // Past the 0x1A lies an `a` of 200, which a reader that went on would take.
      {"CtrlZEndsTheSymbols", programFile("", "Xosc,0\na,4\x1a\na,200\n"), "", {}},
      {"NulEndsSymbolLine",
       programFile("", std::string("a,0\nXosc") + '\0' + ",1\n"),
       interfaceMessage,
       {"4:5: note: a NUL byte hides the rest of this line from the reader",
        "5:1: error: no line 'Xosc,N' names the cell of Xosc"}},
  };
  // A reference to the one shared table; a caller that wants to change or reorder cases has to
  // copy it first.
  return cases;
}

// The cases that name their diagnostics, in table order. This is narrower than the refused files:
// the case of a condition target of 0xffff expects the bad format message but lists no
// diagnostics, so it is left out along with the accepted ones. Each call builds a new vector that
// belongs to the caller.
std::vector<FileCase> checkedFileCases() {
  std::vector<FileCase> checked;
  for (const FileCase& c : fileCases()) {
    // Tests the diagnostics and not the message, because a message alone gives nothing to compare
    // positions and wording with. Every case that passes has a message as well, so a new case
    // joins this list as soon as its diagnostics are filled in.
    if (!c.diagnostics.empty()) {
      // Copies the case, since the shared table is const and must stay whole for other callers.
      checked.push_back(c);
    }
  }
  return checked;
}

}  // namespace zq::testing
