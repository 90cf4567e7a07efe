// The trace that zqtrace writes: the values of a run, cycle by cycle, as CSV or as a value
// change dump for waveform viewers.
#pragma once

#include <cstdio>
#include <string>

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

// How reading the command line ended.
enum class TraceCommand { run, help, error };

// Reads `zqtrace [--cycles N] [--format csv|vcd] [--all] FILE.int` (options also as
// --name=value, and -- before a file name that begins with a dash). On an error, `error` says
// what is wrong in one line.
TraceCommand parseTraceArguments(int argc, char* argv[], TraceOptions& options, std::string& error);

// The usage text that --help prints.
extern const char* const traceUsage;

// Writes the trace's header to `out`; `options` stays in use until finishTrace().
void startTrace(const TraceOptions& options, std::FILE* out);
// Writes the values after the pass of `cycle` (before Xosc is inverted).
void traceCycle(int cycle);
// Ends the trace and flushes it.
void finishTrace();

}  // namespace zq
