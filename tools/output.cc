#include "tools/output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "machine/failure.h"

namespace zq {

namespace {

// What errno says, or a reason of our own when it says nothing.
std::string errnoReason() {
  return errno != 0 ? std::strerror(errno) : "the output could not be written";
}

}  // namespace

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
  fail((std::string(tool) + ": write error: " + errnoReason() + "\n").c_str());
}

void replaceFile(const char* tool, const std::string& path, std::string_view bytes) {
  // Two tools writing beside the same file at once each get a name of their own.
  static const unsigned salt = std::random_device{}();
  const std::string temporary = path + "." + std::to_string(salt) + ".tmp";
  std::string reason;
  errno = 0;
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    reason = errnoReason();
  } else {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fflush(file) != 0) {
      reason = errnoReason();
    }
    if (std::fclose(file) != 0 && reason.empty()) {
      reason = errnoReason();
    }
  }
  if (reason.empty()) {
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
      reason = error.message();
    }
  }
  if (!reason.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    fail((std::string(tool) + ": couldn't write '" + path + "': " + reason + "\n").c_str());
  }
}

}  // namespace zq
