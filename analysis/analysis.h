// What a loaded program can do in a pass, read from its table and the instruction set alone:
// which entries a pass can reach, whether every pass hangs, which interface cells it writes, its
// loops, and how many entries a pass can execute, counted as the watchdog counts them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "image/loader.h"
#include "machine/machine.h"

namespace zq {

// One thing the analysis has to say, about an entry or about the line that names a's cell.
struct Finding {
  enum class Subject { entry, aLine, codeEnd };
  Severity severity = Severity::warning;
  Subject subject = Subject::entry;
  int entry = 0;  // for Subject::entry
  int field = 0;  // where on the entry's code line: 0 op, 1 to 3 name1 to name3, 4 literal
  std::string text;
  // A note about a fault: it explains the warning before it, or says that a pass would hang.
  // A tool that shows only the warnings (zqasm) shows these notes as well.
  bool aboutAFault = false;
  // What the finding says of a pass that hangs, by the table alone: every pass, a loop with no
  // way out, a loop that changes nothing its tests read, or a bound above the watchdog's. A
  // runtime that must not hang (zqserve's online change) refuses a program with any of these;
  // the notes whose hang depends on the data are none.
  enum class Hang { none, everyPass, noWayOut, stuckLoop, pastWatchdog };
  Hang hang = Hang::none;
};

// The first finding of `findings` that says a pass can hang (Finding::hang), or null.
const Finding* firstHangFinding(const std::vector<Finding>& findings);

// A loop: a set of entries that a pass can run round after round.
struct Loop {
  std::vector<int> entries;         // ascending
  int header = 0;                   // the entry that every way into the loop comes to
  bool wayOut = false;              // whether any entry of it can go on outside it
  std::optional<long long> rounds;  // most full rounds (header back to header) in one visit
  // Most runs of the body in one visit: the rounds, and one more when the loop leaves at a test
  // after its header, in the round it begins last.
  std::optional<long long> runs;
};

// Why every pass of a program hangs, when it does, in the words of the analysis's warning.
constexpr std::string_view everyPassHangsReason = "no path from entry 000 reaches an end";

struct ProgramAnalysis {
  std::vector<Finding> findings;  // in the order they are to be shown
  std::vector<Loop> loops;        // every loop that entry 0 reaches
  bool everyPassHangs = false;    // no path from entry 0 reaches an end
  // Most entries a pass can execute (every executed entry, the end instruction included), when
  // it can be proven: the longest path when no loop is reached, exact then.
  std::optional<long long> bound;
};

// Analyses `program`, whose first `codeLines` entries came from the file (the rest are the zeros
// the reader filled in).
ProgramAnalysis analyzeProgram(const Program& program, int codeLines);

// The findings of `analysis` as diagnostics, in their order, each at the place in `layout` of
// what it is about: an entry (a field of it that many field widths further right), the line of
// a's cell, or the end of the code, where a finding about an entry past the file's stands too.
std::vector<Diagnostic> placedFindings(const ProgramAnalysis& analysis, const FileLayout& layout);

// The entries as a list of runs in the listing's notation: "003-005, 009".
std::string entryRuns(const std::vector<int>& entries);

}  // namespace zq
