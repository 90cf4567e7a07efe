// zqcheck's logic: every problem of a program file with its place, read by zqrun's own reader,
// or of a source, read by zqasm's assembler; and for a file that loads (a source that
// assembles), what the analysis of its table finds, at the file's lines. Testable in-process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "image/loader.h"
#include "machine/machine.h"
#include "streams/sink.h"
#include "streams/source.h"

namespace zq {

// What the command line asks for.
struct CheckOptions {
  bool werror = false;  // a warning fails the check as well
  DiagnosticFormat format = DiagnosticFormat::text;
  int maxErrors = 20;   // errors shown of one file before its check stops; 0 for no limit
  bool source = false;  // every file is a source, whatever its name
  std::vector<std::string> paths;
};

// Exit status of a check that found a file that would not load (or, with --werror, a warning).
constexpr int checkFailedStatus = 1;

// The error about a whole program file (line 0) that goes on past maxProgramFileSize
// (image/loader.h).
Diagnostic programFileTooLong();

// What checking one file found.
struct FileCheck {
  std::vector<Diagnostic> diagnostics;   // in the order found
  Refusal firstRefusal = Refusal::none;  // zqrun's reason to refuse the file: none if it loads
  bool loaded = false;                   // the program file loads, or the source assembles
  int errors = 0;
  int warnings = 0;
  std::optional<long long> bound;  // most instructions a pass executes, when proven
};

// Checks the bytes of a program file: the reader's walk, then, once it has loaded, the analysis
// of its table, which reads the program as a value (nothing process-wide changes). Each diagnostic
// goes to `sink` as soon as the text of its line is read, in the order found; the bytes are read
// once, as zqrun reads them, in memory that does not grow with their length. Of the reader's notes,
// the first ten of one kind are shown, and the others counted in one note "... and N more like it"
// at the first of them. A file that looks like a source (looksLikeSource() of its first bytes) gets
// one error that says so, at its first line, instead of the reader's. Of a file that goes on past
// maxProgramFileSize bytes, the bytes past it are not read: what the reader found before is
// shown, then one error about the whole file (programFileTooLong()). The result holds no
// diagnostics.
FileCheck checkProgramFile(ByteSource& bytes, int maxErrors, const DiagnosticSink& sink);

// As above, with the diagnostics collected in the result.
FileCheck checkProgramFile(ByteSource& bytes, int maxErrors);

// Checks a source: the errors of its assembly as the assembler tells them to `sink`, up to
// `maxErrors` (0: all), or once it assembles, the analysis of its program, each finding at the
// line of the entry it is about. The result holds no diagnostics.
FileCheck checkSource(std::string_view source, int maxErrors, const DiagnosticSink& sink);

// As above, with the diagnostics collected in the result.
FileCheck checkSource(std::string_view source, int maxErrors);

// Checks a program in Structured Text, the file `name`: the compiler's errors and warnings
// (zqst's), or once it compiles, the analysis of its program, each finding at the line of the
// statement its entry comes from; the analysis's warning about `a` only when the program
// declares `a`. The result holds no diagnostics.
FileCheck checkStructuredText(std::string_view source, std::string_view name, int maxErrors,
                              const DiagnosticSink& sink);

// Whether zqcheck reads the file named `path` as a source: its name ends in ".zqs".
bool isSourcePath(std::string_view path);

// Whether zqcheck reads the file named `path` as Structured Text: its name ends in ".st".
bool isStructuredTextPath(std::string_view path);

// Reads `zqcheck [--werror] [--format text|json] [--max-errors N] FILE...` into `options`.
// Returns the status to end with when the tool goes no further (after --help, --version or a
// malformed command line, which it has reported).
std::optional<int> readCheckCommandLine(int argc, char* argv[], CheckOptions& options);

// Checks every file of `options` in turn, writing the diagnostics to `out`. A file that cannot
// be opened is an error about the whole file (line 0). Returns the exit status: 0 when every
// file loads (warnings allowed unless --werror), 1 otherwise. Once `out` has failed() no further
// file is checked: the sink's failure is then the tool's.
int runCheck(const CheckOptions& options, Sink& out);

}  // namespace zq
