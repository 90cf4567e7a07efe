// zqmon: runs one program file as zqrun does, under a live view of the machine and its timing.
#include <optional>

#include "cli/input.h"
#include "tools/zqmon/monitor.h"

int main(int argc, char* argv[]) {
  zq::MonitorOptions options;
  if (const std::optional<int> status = zq::readMonitorCommandLine(argc, argv, options)) {
    return *status;
  }
  const zq::ProgramRead read = zq::readToolProgram(options.path);
  if (!read.program) {
    return zq::endWithFailure(read.message);
  }
  return zq::runMonitor(options, *read.program);
}
