// The trace that zqtrace writes: the values of a run, cycle by cycle, as CSV or as a value
// change dump for waveform viewers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "streams/sink.h"

namespace zq {

enum class TraceFormat { csv, vcd };

// What the command line asks for.
struct TraceOptions {
  int cycles = 1000;
  TraceFormat format = TraceFormat::csv;
  bool all = false;  // every cell of both memories as well
  std::string path;  // the program file
};

constexpr int maxTraceCycles = 1'000'000;

// Reads `zqtrace [--cycles N] [--format csv|vcd] [--all] FILE.int` into `options`. Returns the
// status to end with when the tool goes no further (after --help, --version or a malformed
// command line, which it has reported).
std::optional<int> readTraceCommandLine(int argc, char* argv[], TraceOptions& options);

// Writes the trace's header to `out`; `options` and `out` stay in use until finishTrace(). With
// --all, a cell that has a name among `names` goes by its first one, the others by
// "MEMORY[NNN]".
void startTrace(const TraceOptions& options, Sink& out, const std::vector<CellName>& names = {});
// Writes the values after the pass of `cycle` (before Xosc is inverted) to the sink, at once:
// a sink that checks its writes (CheckedOutput) ends the process there when one has failed.
void traceCycle(int cycle);
// Ends the trace and flushes the sink.
void finishTrace();

}  // namespace zq
