// The trace that zqtrace writes: the values of a run, cycle by cycle, as CSV or as a value
// change dump for waveform viewers.
#pragma once

#include <memory>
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
  bool all = false;                // every cell of both memories as well
  std::vector<std::string> cells;  // --cells: the cells to trace instead, by name or as bits[NNN]
  std::string output;  // -o FILE: the file of the trace; "-" (without -o too) standard output
  std::string path;    // the program file
};

constexpr int maxTraceCycles = 1'000'000;

// Reads `zqtrace [--cycles N] [--format csv|vcd] [--all | --cells NAME,...] [-o FILE] FILE.int`
// into `options`. Returns the status to end with when the tool goes no further (after --help,
// --version or a malformed command line, which it has reported).
std::optional<int> readTraceCommandLine(int argc, char* argv[], TraceOptions& options);

// Reports `what` is wrong with zqtrace's command line, as readTraceCommandLine() reports its own
// complaints, and returns the status to end with: for what only the output's resolve() or the
// program's names find.
int complainOfTraceCommandLine(const std::string& what);

// A cell that a trace shows: one column of the CSV, one variable of the value change dump.
struct TracedCell {
  Memory memory = Memory::int16s;
  int cell = 0;
  // Its column: `a`, `Xosc`, the first name the source gave the cell, or "int16s[00a]".
  std::string column;
  // Its variable's reference: the column's name, but "int16s_00a" for a cell without a name,
  // which no reader takes for a bit select ("[00a]"); with '_' added while a name of the
  // program is that already. A dotted name is a variable in a scope of the dump for each part
  // before the last: `t1.ET` is ET in scope t1.
  std::string reference;
};

// The cells that a trace of `program` shows, in their order: `a` and `Xosc` (in a value change
// dump `Xosc` first), and with --all every other cell, bits then int16s, each cell once; or the
// cells that --cells names, in its order. A --cells entry that names no cell, or a cell named
// before, gives nothing, with what is wrong with the command line in `wrong`.
std::optional<std::vector<TracedCell>> tracedCells(const TraceOptions& options,
                                                   const Program& program, std::string& wrong);

// Writes a trace of `cells` into a sink, cycle by cycle, as the run goes.
class TraceWriter {
 public:
  // Writes the header at once: a pass that hangs in cycle 0 still leaves a trace that says what
  // it holds. `out` stays in use until finish().
  TraceWriter(const TraceOptions& options, std::vector<TracedCell> cells, Sink& out);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Writes the values of `memories` after the pass of `cycle` (before Xosc is inverted) to the
  // sink, at once: a sink that checks its writes (CheckedOutput) says failed() from the cycle
  // whose write failed on.
  void cycle(int cycle, const Memories& memories);
  // Ends the trace and flushes the sink.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs `program` as zqrun does, over memories of its own, for `options.cycles` cycles without
// pauses, and writes the trace of `cells` into `out`: per cycle the pass, its values, then the
// inversion of Xosc. Returns the number of the cycle whose pass hung, after the whole cycles
// before it (and no end of the trace), or nothing once every cycle has run and the trace ended,
// or as soon as `out` has failed() (after the cycle whose write failed: the sink tells why).
std::optional<int> traceRun(const TraceOptions& options, const Program& program,
                            std::vector<TracedCell> cells, Sink& out);

// How a run of zqtrace failed, for its main to end with.
struct TraceFailure {
  bool commandLine = false;  // a --cells entry that the program's names refuse
  // What is wrong with the command line, or the system's one line, with its line feed.
  std::string message;
};

// The whole run of zqtrace: reads the program file of `options`, then opens `output` (resolved)
// and writes the trace into it as it is made (into a file with line feeds only on every system),
// and puts it in place. A program that does not load, or a --cells that names no cell of it,
// leaves the output as it was; a run whose pass hangs puts the trace of the cycles before it in
// place (it is all that ran) and returns the hang's message. A write that fails stops the run
// after its cycle and returns the output's failure(), the old file as it was.
std::optional<TraceFailure> writeTrace(const TraceOptions& options, OutputFile& output);

}  // namespace zq
