// zqserve's command line and its whole run: the program loaded, the memories restored, the loop
// run on the real clock and signals, and the end with the last save and the statistics.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "modbus/server.h"

namespace zq {

// The largest count that --cycles takes (about 116 days of cycles).
constexpr int maxServeCycles = 1'000'000'000;
// The most connections that --max-clients allows.
constexpr int maxModbusClients = 64;

// What the command line asks for.
struct ServeOptions {
  std::string programPath;
  int cycles = 0;  // 0: until stopped
  std::string retainPath;
  bool cold = false;
  bool watch = false;
  std::string statisticsPath;
  bool realtime = false;
  std::string showPath;                    // --show FILE: print the retain file instead of running
  std::optional<modbus::Endpoint> modbus;  // --modbus [HOST:]PORT: where to serve Modbus TCP
  bool readOnly = false;
  int maxClients = 8;
  // The times after which a Modbus connection is closed: 5 s and 60 s, shorter only in the
  // network tests (see readServeCommandLine()).
  std::chrono::milliseconds stallTimeout{5000};
  std::chrono::milliseconds idleTimeout{60000};
};

// Reads the command line into `options`; returns the status to end with when there is nothing
// to run (--help, --version, a malformed command line). For the network tests alone, and on no
// command line, the environment variables ZQSERVE_TEST_STALL_MS and ZQSERVE_TEST_IDLE_MS shorten
// the stall and idle times of Modbus connections to a number of milliseconds.
std::optional<int> readServeCommandLine(int argc, char* argv[], ServeOptions& options);

// --show: prints the cells of the retain file at `path` that are not zero; returns the status.
int showRetainFile(const std::string& path);

// The whole run for `options`; returns the exit status.
int runServe(const ServeOptions& options);

// zqserve's main.
int serveMain(int argc, char* argv[]);

}  // namespace zq
