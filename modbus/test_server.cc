// zq_modbus_test_server: runs a program file in cycles of 10 ms, as the runtime does, and serves
// its memories over Modbus TCP in the wait between two passes, so that the network tests have a
// server to talk to. A test tool, not installed: its messages begin "zqserve: " like those of
// the runtime it stands in for, and its times of stall and idleness can be made short.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "execution/driver.h"
#include "execution/interpreter.h"
#include "image/loader.h"
#include "machine/machine.h"
#include "modbus/server.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds cycleTime{10};

std::uint32_t microseconds(Clock::duration duration) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  return static_cast<std::uint32_t>(std::clamp<long long>(us, 0, 0xffffffffLL));
}

// The cycles of `program` with the server in the waits: until `cycles` have run (0: without
// end). Returns the exit status.
int serve(const zq::Program& program, zq::modbus::Server& server, bool readOnly, long cycles) {
  zq::Interpreter interpreter(program);
  zq::Memories memories;
  zq::modbus::Data data{memories, program.addressOfXosc, readOnly, {}};
  const Clock::time_point start = Clock::now();
  Clock::time_point due = start;
  for (long cycle = 0; cycles == 0 || cycle < cycles; ++cycle) {
    const Clock::time_point began = Clock::now();
    const std::uint32_t lateness = microseconds(began - due);
    if (!interpreter.runPass(memories)) {
      std::fputs(zq::hangMessage(cycle).c_str(), stderr);
      return 255;
    }
    const std::uint32_t pass = microseconds(Clock::now() - began);
    zq::invertXosc(memories, program);
    zq::modbus::Status& status = data.status;
    status.cycles = static_cast<std::uint32_t>(cycle + 1);
    status.lastPassUs = pass;
    status.greatestPassUs = std::max(status.greatestPassUs, pass);
    status.lastLatenessUs = lateness;
    status.greatestLatenessUs = std::max(status.greatestLatenessUs, lateness);
    due += cycleTime;
    if (Clock::now() >= due) {
      ++status.overruns;
      // Due times that have passed entirely are skipped, never made up in a burst.
      while (due + cycleTime <= Clock::now()) {
        due += cycleTime;
        ++status.skipped;
      }
    }
    server.serveUntil(due, data);
    zq::platform::sleepUntil(due);
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  zq::CommandLine commandLine(
      "zq_modbus_test_server", "[options] FILE.int",
      "Runs FILE.int in cycles of 10 ms and serves its memories over Modbus TCP between\nthe "
      "passes, for the network tests.\n");
  std::string address = "127.0.0.1:502";
  commandLine.option("--modbus", "[HOST:]PORT", "where to listen (default 127.0.0.1:502)",
                     [&](std::string_view text) -> std::string {
                       address = std::string(text);
                       return zq::modbus::parseEndpoint(text) ? "" : "[HOST:]PORT";
                     });
  bool readOnly = false;
  commandLine.flag("--read-only", readOnly, "answer every write with exception 01");
  zq::modbus::ServerOptions options;
  commandLine.number("--max-clients", "N", "connections at most (default 8)", options.maxClients, 1,
                     1000);
  int stallMs = 5000;
  commandLine.number("--stall-ms", "MS", "close a frame not whole after MS (default 5000)", stallMs,
                     1, 600000);
  int idleMs = 60000;
  commandLine.number("--idle-ms", "MS", "close a connection idle for MS (default 60000)", idleMs, 1,
                     3600000);
  int outputLimit = 64 * 1024;
  commandLine.number("--output-limit", "BYTES", "answers not read before a close (default 65536)",
                     outputLimit, 1, 1 << 24);
  int cycles = 0;
  commandLine.number("--cycles", "N", "end after N cycles (default: run until stopped)", cycles, 0,
                     1 << 30);
  std::vector<std::string> paths;
  commandLine.files(paths, 1, 1, "program file");
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return *status;
  }
  options.stallTimeout = std::chrono::milliseconds(stallMs);
  options.idleTimeout = std::chrono::milliseconds(idleMs);
  options.outputLimit = static_cast<std::size_t>(outputLimit);

  std::string message;
  const std::optional<zq::Program> program = zq::readProgram(paths[0].c_str(), message);
  if (!program) {
    std::fputs(message.c_str(), stderr);
    return 255;
  }
  zq::modbus::Server server(options);
  if (!server.listen(*zq::modbus::parseEndpoint(address), message)) {
    std::fprintf(stderr, "zqserve: modbus: %s\n", message.c_str());
    return 255;
  }
  std::fprintf(stderr, "zqserve: modbus on %s\n", server.address().c_str());
  std::fflush(stderr);
  return serve(*program, server, readOnly, cycles);
}
