// The program file reader: turns the bytes of a program file into a Program, its table and the
// two interface addresses, with the names of its cells, what their declarations say and the
// hidden cells (image/names.h), of lines that zqrun skips. One walk over the bytes,
// readProgramFile(), makes every check and tells a reporter each problem with its place;
// readProgram() stops at the first refusal and returns the program as a value or zqrun's message
// for it, zqcheck's reporter collects them all, and loadProgram(), zqrun's own road, fills the
// process-wide tables or ends the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "image/text_reader.h"
#include "machine/cycle_time.h"
#include "machine/machine.h"
#include "streams/source.h"

namespace zq {

// The cycle time, in microseconds, that a program file may state: the machine's.
constexpr int requiredCycleTime =
    static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(cycleTime).count());

// The most bytes of a symbol section that a bounded reader of a program file reads (zqcheck, an
// online change of zqserve), far more than the lines of the interface and the names of 128 + 128
// cells need.
constexpr std::size_t maxSymbolSectionSize = std::size_t{1} << 25U;

// The most bytes of a program file that a bounded reader takes: the header, 1024 code lines and
// the line '$$bits', each ended by CR LF, and a symbol section of maxSymbolSectionSize. No
// program file reaches it: zqcheck reads an input without end (a device, a pipe) no further, and
// zqserve refuses a longer file before it reads it.
constexpr std::size_t maxProgramFileSize = sizeof "$$ZQcode\r\n" - 1 +
                                           static_cast<std::size_t>(programSize) * (20 + 2) +
                                           sizeof "$$bits\r\n" - 1 + maxSymbolSectionSize;

// Why a file is refused: each has its one-line message (refusalMessage()).
enum class Refusal {
  none,                // not a refusal: a note about how the text rules read the file
  badFormat,           // "Bad program format."
  cycleTime,           // "cycle time was not 10 ms when compiled; please fix that."
  interfaceVariables,  // "special interface variables 'a' or 'Xosc' not used in prog."
};

// The message, with its line feed, that zqrun gives for `refusal`.
const char* refusalMessage(Refusal refusal);

// Receives what the walk over a file finds, in the order it finds it.
class ReadReporter {
 public:
  ReadReporter() = default;
  ReadReporter(const ReadReporter&) = delete;
  ReadReporter& operator=(const ReadReporter&) = delete;
  virtual ~ReadReporter() = default;
  // A finding: with a refusal an error (the file does not load), otherwise a note. May end the
  // process instead of returning.
  virtual void report(Refusal refusal, const Diagnostic& diagnostic) = 0;
  // Whether the walk should stop now (enough errors have been reported).
  [[nodiscard]] virtual bool enough() const { return false; }
};

// Where the parts of a program stand in the file it came from, for diagnostics about what was
// loaded: a program file as the reader fills it in, or a source as the assembler does.
struct FileLayout {
  std::vector<Place> entries;  // the start of each code line (of each statement), by entry
  Place codeEnd;               // the line "$$bits" (in a source: the last entry, if any)
  Place aLine;                 // the number of the `a,` line that counts (the `a = ` line)
  Place xoscLine;              // the number of the `Xosc,` line that counts (the `Xosc = ` line)
  // Columns from the start of an entry's line to each of its fields: 4 in a code line of 20
  // hexadecimal digits; 0 in a source, where a finding about a field is shown at its entry.
  int fieldWidth = 0;
};

// Walks the bytes of a program file (as they are in the file: a file opened in binary, a pipe,
// a buffer in memory) by the text rules and makes every check, reporting each problem to
// `reporter`; after the first one it goes on where it sensibly can. Of the lines that zqrun
// skips it keeps those of image/names.h that fit their form exactly: the first "#name" line of
// each name; the lines of a declaration that follow the "#name" line of their name (or are about
// `a` or `Xosc`, anywhere), with the first "#initial" line of a name counting and a bit's value
// 0 or 1; and each "#hidden" cell once, unless a name holds it (`a` and `Xosc` included). When no
// error was reported, sets `out` (entries past the last code line are zero), fills `layout` if
// given, and returns true; otherwise changes nothing and returns false. With `lines`, it is told
// the text of each line as the walk reads it (image/text_reader.h), and of the line the walk stops
// in.
bool readProgramFile(ByteSource& bytes, ReadReporter& reporter, Program& out,
                     FileLayout* layout = nullptr, LineListener* lines = nullptr);

// Whether `bytes` begin as a program file: with its header '$$ZQcode', after a byte order mark
// if one stands before it (which the reader refuses, but which makes the file no source).
bool beginsAsProgramFile(std::string_view bytes);

// A program file read as a value: the program when every check of zqrun's has passed, otherwise
// zqrun's one-line message for the first refusal (or for a file that cannot be opened).
struct ProgramRead {
  std::optional<Program> program;
  std::string message;  // with its line feed; empty when the program loaded
};

// Reads a program file with exactly zqrun's checks, stopping at the first refusal as zqrun
// does, into a value of its own: nothing process-wide is read or changed, and nothing ends the
// process.
ProgramRead readProgram(ByteSource& bytes);

// As above, from the file at `path`, opened in binary (streams/file.h); one that cannot be opened
// is refused with couldNotOpenMessage() (streams/file.h).
ProgramRead readProgram(const char* path);

// The message, with its line feed, for the program file `name` that goes on past
// maxProgramFileSize bytes: "'NAME' is longer than any program file can be: more than N bytes".
std::string tooLongMessage(const std::string& name);

// zqrun's load: reads the program file at `path` as readProgram() does and makes it the
// process-wide program (`program` with the entries past the last code line zero, `addressOfA`,
// `addressOfXosc` and `cellNames`; installedProgram() gives it back). A refusal ends the process
// with its one-line message, and then nothing has changed.
void loadProgram(const char* path);

// As loadProgram(), from the bytes of a program file.
void loadProgram(ByteSource& bytes);

// Reports "Bad program format." and ends the process.
[[noreturn]] void badFormat();

// The value 0-15 of one hexadecimal digit, either case; any other character, every byte of 0x80
// and above included, is a bad format.
int hexDigitValue(char c);

// The number at the start of `text` as the symbol section reads it: optional white space, an
// optional sign, then decimal digits up to the first other character; no digits give 0, and a
// value beyond the 32-bit range is clamped to it.
std::int32_t readNumber(const char* text);

}  // namespace zq
