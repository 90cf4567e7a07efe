// zqtrace: runs one program file without pauses and writes a trace of what it did.
#include <cstdio>
#include <string>

#include "execution/driver.h"
#include "image/loader.h"
#include "tools/trace.h"

namespace {
// Handed to runScan() as its pause, so cycles follow one another without waiting.
void noPause() {}
}  // namespace

int main(int argc, char* argv[]) {
  zq::TraceOptions options;
  std::string error;
  switch (zq::parseTraceArguments(argc, argv, options, error)) {
    case zq::TraceCommand::help:
      std::fputs(zq::traceUsage, stdout);
      return 0;
    case zq::TraceCommand::error:
      std::fprintf(stderr, "zqtrace: %s\n%s", error.c_str(), zq::traceUsage);
      return 2;
    case zq::TraceCommand::run:
      break;
  }
  zq::loadProgram(options.path.c_str());
  // Static, since stdout still uses it when the stream is flushed at exit, after main() has
  // returned.
  static char streamBuffer[1 << 16];
  // Must come before anything is written to stdout, so it precedes startTrace().
  std::setvbuf(stdout, streamBuffer, _IOFBF, sizeof streamBuffer);
  zq::startTrace(options, stdout);
  zq::runScan(options.cycles, zq::traceCycle, noPause);
  zq::finishTrace();
  return 0;
}
