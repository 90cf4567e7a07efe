// zqserve's command line and its whole run: the program loaded, the memories restored, the loop
// run on the real clock and signals, and the end with the last save and the statistics.
#pragma once

#include <optional>
#include <string>

namespace zq {

// The largest count that --cycles takes (about 116 days of cycles).
constexpr int maxServeCycles = 1'000'000'000;

// What the command line asks for.
struct ServeOptions {
  std::string programPath;
  int cycles = 0;  // 0: until stopped
  std::string retainPath;
  bool cold = false;
  bool watch = false;
  std::string statisticsPath;
  bool realtime = false;
  std::string showPath;  // --show FILE: print the retain file instead of running
};

// Reads the command line into `options`; returns the status to end with when there is nothing
// to run (--help, --version, a malformed command line).
std::optional<int> readServeCommandLine(int argc, char* argv[], ServeOptions& options);

// --show: prints the cells of the retain file at `path` that are not zero; returns the status.
int showRetainFile(const std::string& path);

// The whole run for `options`; returns the exit status.
int runServe(const ServeOptions& options);

// zqserve's main.
int serveMain(int argc, char* argv[]);

}  // namespace zq
