// Findings about a place in a file, shown the way compilers show them: the place, the reason and
// the line with a caret under the column, or one JSON object per line for programs to read.
#pragma once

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

// The lines of a file, as the diagnostics about it show them.
class SourceLines {
 public:
  explicit SourceLines(std::string_view bytes);
  // Line `number` (from 1) without its line end; empty past the last line.
  [[nodiscard]] std::string_view line(int number) const;
  [[nodiscard]] int count() const { return static_cast<int>(lines_.size()); }

 private:
  std::string bytes_;
  std::vector<std::string_view> lines_;
};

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
void writeDiagnostic(Sink& out, DiagnosticFormat format, std::string_view file,
                     const SourceLines& source, const Diagnostic& diagnostic);

}  // namespace zq
