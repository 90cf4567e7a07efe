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

void keepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }

// A POSIX stream writes its bytes unchanged anyway.
void writeBytesUnchanged(std::FILE* /*stream*/) {}

}  // namespace zq::platform
