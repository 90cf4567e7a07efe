#include "tools/output.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "machine/failure.h"

namespace zq {

void checkOutput(const char* tool, std::FILE* stream, bool flush) {
  errno = 0;
  const bool flushed = !flush || std::fflush(stream) == 0;
  if (flushed && std::ferror(stream) == 0) {
    return;
  }
  // A stream whose write failed earlier fails its flush again, which sets errno anew.
  if (errno == 0) {
    std::fflush(stream);
  }
  const int reason = errno;
  fail((std::string(tool) + ": write error: " +
        (reason != 0 ? std::strerror(reason) : "the output could not be written") + "\n")
           .c_str());
}

}  // namespace zq
