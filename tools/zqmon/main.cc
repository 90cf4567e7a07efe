// zqmon: runs one program file as zqrun does, under a live view of the machine and its timing.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/input.h"
#include "tools/zqmon/monitor.h"

int main(int argc, char* argv[]) {
  zq::MonitorOptions options;
  if (const std::optional<int> status = zq::readMonitorCommandLine(argc, argv, options)) {
    return *status;
  }
  std::string message;
  const std::optional<zq::Program> program = zq::readToolProgram(options.path, message);
  if (!program) {
    std::fputs(message.c_str(), stderr);
    return -1;
  }
  return zq::runMonitor(options, *program);
}
