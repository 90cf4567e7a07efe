// zqmon: runs one program file as zqrun does, under a live view of the machine and its timing.
#include <optional>

#include "image/loader.h"
#include "tools/zqmon/monitor.h"

int main(int argc, char* argv[]) {
  zq::MonitorOptions options;
  if (const std::optional<int> status = zq::readMonitorCommandLine(argc, argv, options)) {
    return *status;
  }
  zq::loadProgram(options.path.c_str());
  return zq::runMonitor(options);
}
