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

// Runs `program` (loaded, as zqrun runs it: its memories cleared, in zqrun's cycle) under the view
// until its cycles are done, `q` is pressed, a pass hangs or the terminal is lost, and returns
// the exit status once the terminal is restored: 0; 2 with "zqmon: standard output is not a
// terminal"; -1 after a pass that hung (its last frame on standard output, the watchdog's line
// on standard error) or with "zqmon: lost the terminal: REASON". Ctrl-C ends the process as it
// ends zqrun, once the terminal is restored. The view shows the names of the program's cells
// beside the grids.
int runMonitor(const MonitorOptions& options, const Program& program);

}  // namespace zq
