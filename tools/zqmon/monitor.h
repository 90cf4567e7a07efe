// zqmon's run: the program of zqrun's run, cycle by cycle, under a live full-screen view that
// the keys pause, step and poke.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "execution/driver.h"
#include "machine/machine.h"

namespace zq {

// The most cycles that --cycles takes; --forever has no end.
constexpr int maxMonitorCycles = 1'000'000;

// What the command line asks for.
struct MonitorOptions {
  int cycles = cycleCount;
  bool forever = false;
  std::string path;  // the program file
};

// Reads `zqmon [--cycles N | --forever] FILE.int` into `options`. Returns the status to end
// with when the tool goes no further (after --help, --version or a malformed command line,
// which it has reported).
std::optional<int> readMonitorCommandLine(int argc, char* argv[], MonitorOptions& options);

// Runs the loaded program under the view until its cycles are done or `q` is pressed, and
// returns the exit status: 0, or 2 with "zqmon: standard output is not a terminal". A hung
// pass and Ctrl-C end the process from within, once the terminal is restored. The view shows the
// names of the program's cells beside the grids.
int runMonitor(const MonitorOptions& options);

}  // namespace zq
