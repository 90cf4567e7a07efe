// zqcheck: shows every problem of program files with its place, and what a pass can cost.
#include <cstdio>
#include <optional>

#include "cli/output.h"
#include "streams/sink.h"
#include "tools/zqcheck/check.h"

int main(int argc, char* argv[]) {
  zq::CheckOptions options;
  if (const std::optional<int> status = zq::readCheckCommandLine(argc, argv, options)) {
    return *status;
  }
  zq::CheckedOutput out("zqcheck", stdout);
  const int status = zq::runCheck(options, out);
  zq::checkOutput("zqcheck", stdout, true);
  return status;
}
