// The platform interface on Linux and other POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/platform.h"

namespace zq::platform {

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void sleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
}

SleepMethod sleepMethod() { return SleepMethod::standardLibrary; }

void keepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }

}  // namespace zq::platform
