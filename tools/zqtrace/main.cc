// zqtrace: runs one program file without pauses and writes a trace of what it did.
#include <optional>
#include <string>

#include "cli/input.h"
#include "cli/output.h"
#include "tools/zqtrace/trace.h"

int main(int argc, char* argv[]) {
  zq::TraceOptions options;
  if (const std::optional<int> status = zq::readTraceCommandLine(argc, argv, options)) {
    return *status;
  }
  zq::OutputFile output("zqtrace", options.output);
  if (const std::string wrong = output.resolve({options.path}); !wrong.empty()) {
    return zq::complainOfTraceCommandLine(wrong);
  }
  if (const std::optional<zq::TraceFailure> failure = zq::writeTrace(options, output)) {
    if (failure->commandLine) {
      return zq::complainOfTraceCommandLine(failure->message);
    }
    return zq::endWithFailure(failure->message);
  }
  return 0;
}
