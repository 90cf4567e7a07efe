/*
 * Keeps one handler for the whole process and ends the process on failure.
 */
#include "machine/failure.h"

#include <cstdio>
#include <cstdlib>

namespace zq {

namespace {
FailureHandler failureHandler = nullptr;
}

void setFailureHandler(FailureHandler handler) { failureHandler = handler; }

void fail(const char* message) {
  if (failureHandler != nullptr) {
    failureHandler(message);
  } else {
    std::fputs(message, stderr);
  }
  // Also reached when a handler returns, as [[noreturn]] demands.
  std::exit(-1);
}

}  // namespace zq
