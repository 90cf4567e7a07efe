// zqtrace: runs one program file without pauses and writes a trace of what it did.
#include <cstdio>
#include <optional>

#include "cli/input.h"
#include "cli/output.h"
#include "execution/driver.h"
#include "tools/zqtrace/trace.h"

namespace {
void noPause() {}
}  // namespace

int main(int argc, char* argv[]) {
  zq::TraceOptions options;
  if (const std::optional<int> status = zq::readTraceCommandLine(argc, argv, options)) {
    return *status;
  }
  const zq::Program& loaded = zq::loadToolProgram(options.path);
  std::FILE* out = zq::openTraceOutput(options);
  static char streamBuffer[1 << 16];
  std::setvbuf(out, streamBuffer, _IOFBF, sizeof streamBuffer);
  zq::CheckedOutput checked("zqtrace", out);
  zq::startTrace(options, checked, loaded.names);
  zq::runScan(options.cycles, zq::traceCycle, noPause);
  zq::finishTrace();
  zq::closeTraceOutput(out);
  return 0;
}
