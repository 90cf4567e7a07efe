// zqserve's command line and its whole run: the program loaded, the memories restored, the loop
// run on the real clock and signals, and the end with the last save and the statistics.
#pragma once

#include <optional>
#include <string>

#include "tools/zqserve/modbus_service.h"
#include "tools/zqserve/serve.h"
#include "tools/zqserve/web_service.h"

namespace zq {

// The largest count that --cycles takes (about 116 days of cycles).
constexpr int maxServeCycles = 1'000'000'000;

// What the command line asks for.
struct ServeOptions {
  LoopSettings loop;  // the program file, --cycles, --watch and --stats
  std::string retainPath;
  bool cold = false;
  bool realtime = false;
  std::string showPath;  // --show FILE: print the retain file instead of running
  std::string mapPath;   // --map FILE.int: print the program's tag map instead of running
  ModbusSettings modbus;
  WebSettings web;  // --http, --http-token, --http-max-clients
};

// Reads the command line into `options`; returns the status to end with when there is nothing
// to run (--help, --version, a malformed command line). For the network tests alone, and on no
// command line, the environment variables ZQSERVE_TEST_STALL_MS and ZQSERVE_TEST_IDLE_MS shorten
// the stall and idle times of Modbus connections to a number of milliseconds.
std::optional<int> readServeCommandLine(int argc, char* argv[], ServeOptions& options);

// --map: prints the tag map of the program at `path` ("-": standard input); returns the status.
int showTagMap(const std::string& path);

// --show: prints the cells of the retain file at `path` that are not zero; returns the status.
int showRetainFile(const std::string& path);

// The whole run for `options`; returns the exit status.
int runServe(const ServeOptions& options);

// zqserve's main.
int serveMain(int argc, char* argv[]);

}  // namespace zq
