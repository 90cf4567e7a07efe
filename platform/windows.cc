// The platform interface on Windows.
#include <fcntl.h>
#include <io.h>

#include <thread>

#include "platform/platform.h"

namespace zq::platform {

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void sleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
}

// A write to a closed pipe fails on Windows without ending the process.
void keepRunningWhenOutputCloses() {}

void writeBytesUnchanged(std::FILE* stream) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace zq::platform
