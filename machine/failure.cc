#include "machine/failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  std::exit(-1);
}

void failf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // The process ends right after this, so the one allocation of a run may happen here; a path
  // in "couldn't open" has no length limit.
  std::string message(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  fail(message.c_str());
}

}  // namespace zq
