// Findings about a place in a file, shown the way compilers show them: the place, the reason and
// the line with a caret under the column, or one JSON object per line for programs to read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "streams/sink.h"

namespace zq {

enum class Severity { error, warning, note };

// One finding. `line` counts from 1 by line feeds in the file (a CR LF ends one line);
// `column` counts bytes from 1. A place just past the last line (what is missing at the end of
// a file) has an empty line to show. Line 0 stands for the whole file (one that cannot be
// opened): the text form then shows no place and no line.
struct Diagnostic {
  Severity severity = Severity::error;
  int line = 1;
  int column = 1;
  std::string text;
};

enum class DiagnosticFormat { text, json };

// Bytes of a line that the text form shows; the rest is cut with "...". A line's first
// shownLineLength + 1 bytes are all it takes to show it.
constexpr std::size_t shownLineLength = 160;

// The lines of a file, as the diagnostics about it show them.
class SourceLines {
 public:
  explicit SourceLines(std::string_view bytes);
  // Line `number` (from 1) without its line end; empty past the last line.
  [[nodiscard]] std::string_view line(int number) const;
  [[nodiscard]] int count() const { return static_cast<int>(starts_.size()); }

 private:
  std::string bytes_;
  std::vector<std::size_t> starts_;  // where each line begins in `bytes_`
};

// The note that ends the diagnostics of a file whose check stopped at the error limit:
// "stopping after N errors (--max-errors): the rest is not checked".
std::string stoppingText(int maxErrors);

// Receives diagnostics as they are found, each with the text of its line (or of its first
// shownLineLength + 1 bytes): what the text form shows under it.
using DiagnosticSink = std::function<void(const Diagnostic& diagnostic, std::string_view line)>;

// The two hexadecimal digits of `byte`, in lower case ("0a"), as diagnostics show a byte that
// they cannot show as text.
std::string hexByte(unsigned char byte);

// The alternatives of a message joined as "a, b or c".
std::string joinAlternatives(const std::vector<std::string>& alternatives);

// "error", "warning" or "note".
const char* severityName(Severity severity);

// Writes `diagnostic` about `file`, whose lines are `source`. As text:
//   FILE:LINE:COLUMN: error: TEXT
//    LINE | the line
//         |     ^
// control characters of the line shown as '?' and a long line cut, so that the caret stays
// under its column; about the whole file (line 0) only "FILE: error: TEXT". As JSON, one object on
// one line:
//   {"file":"FILE","line":L,"column":C,"severity":"error","text":"TEXT"}
// with every byte of a string that is not part of valid UTF-8 (a file name in another encoding)
// written as U+FFFD, so that every line is valid JSON.
void writeDiagnostic(Sink& out, DiagnosticFormat format, std::string_view file,
                     const SourceLines& source, const Diagnostic& diagnostic);

// What writeDiagnostic() writes, given the text of the diagnostic's line (or of its first
// shownLineLength + 1 bytes) instead of all the lines.
std::string diagnosticText(DiagnosticFormat format, std::string_view file, std::string_view line,
                           const Diagnostic& diagnostic);

}  // namespace zq
