#include "cli/output.h"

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

// Writes `bytes` to the file `path`, created or truncated; the reason of a failure, or "".
std::string writeWhole(const std::string& path, std::string_view bytes) {
  std::string reason;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return errnoReason();
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0) {
    reason = errnoReason();
  }
  if (std::fclose(file) != 0 && reason.empty()) {
    reason = errnoReason();
  }
  return reason;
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

void CheckedOutput::write(std::string_view bytes) {
  StreamSink::write(bytes);
  checkOutput(tool_, stream(), false);
}

void CheckedOutput::flush() { checkOutput(tool_, stream(), true); }

void replaceFile(const char* tool, const std::string& path, std::string_view bytes) {
  const auto failed = [tool, &path](const std::string& reason) {
    fail((std::string(tool) + ": couldn't write '" + path + "': " + reason + "\n").c_str());
  };
  std::error_code error;
  // A link stays a link: the file it names is the one replaced.
  std::string target = path;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    const std::filesystem::path named = std::filesystem::canonical(path, error);
    if (!error) {
      target = named.string();
    }
  }
  // A device or a pipe cannot be replaced by a file: it is written as it is.
  const std::filesystem::file_status status = std::filesystem::status(target, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_directory(status)) {
    if (const std::string reason = writeWhole(target, bytes); !reason.empty()) {
      failed(reason);
    }
    return;
  }
  // Two tools writing beside the same file at once each get a name of their own.
  static const unsigned salt = std::random_device{}();
  const std::string temporary = target + "." + std::to_string(salt) + ".tmp";
  std::string reason = writeWhole(temporary, bytes);
  if (reason.empty()) {
    std::filesystem::rename(temporary, target, error);
    if (error) {
      reason = error.message();
    }
  }
  if (!reason.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    failed(reason);
  }
}

}  // namespace zq
