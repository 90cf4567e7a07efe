// zqcheck: shows every problem of program files with its place, and what a pass can cost.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/input.h"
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
  if (const std::string failure = out.finish(); !failure.empty()) {
    return zq::endWithFailure(failure);
  }
  return status;
}
