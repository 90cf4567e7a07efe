// The trace that zqtrace writes: the values of a run, cycle by cycle, as CSV or as a value
// change dump for waveform viewers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/output.h"
#include "machine/machine.h"
#include "streams/sink.h"

namespace zq {

enum class TraceFormat { csv, vcd };

// What the command line asks for.
struct TraceOptions {
  int cycles = 1000;
  TraceFormat format = TraceFormat::csv;
  bool all = false;    // every cell of both memories as well
  std::string output;  // -o FILE: the file of the trace; "-" (without -o too) standard output
  std::string path;    // the program file
};

constexpr int maxTraceCycles = 1'000'000;

// Reads `zqtrace [--cycles N] [--format csv|vcd] [--all] [-o FILE] FILE.int` into `options`.
// Returns the status to end with when the tool goes no further (after --help, --version or a
// malformed command line, which it has reported).
std::optional<int> readTraceCommandLine(int argc, char* argv[], TraceOptions& options);

// Reports `what` is wrong with zqtrace's command line, as readTraceCommandLine() reports its own
// complaints, and returns the status to end with: for what only the output's resolve() finds.
int complainOfTraceCommandLine(const std::string& what);

// The whole run of zqtrace: loads the program file of `options`, then opens `output` (resolved)
// and writes the trace into it as it is made (into a file with line feeds only on every system),
// and puts it in place. A program file that does not load is not run: the result is its one line
// of failure, and the output is as it was ("" once the program has loaded). A run whose pass hangs
// puts the trace of the cycles before it in place (it is all that ran), then ends the process with
// the hang's message; a write that fails ends it with its failure, the old file as it was.
std::string writeTrace(const TraceOptions& options, OutputFile& output);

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
