#include "streams/file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace zq {

InputFile openInputFile(const char* path, std::string& reason) {
  // Some systems open a directory for reading and fail only its reads; a directory is never a
  // file to read, so it cannot be opened as one on any of them.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    reason = "it is a directory";
    return nullptr;
  }
  errno = 0;
  InputFile file(std::fopen(path, "rb"));
  if (!file) {
    reason = platform::errnoReason(errno, "it cannot be read");
  }
  return file;
}

RegularInputFile openRegularInputFile(const char* path) {
  const platform::RegularFile opened = platform::openRegularFile(path);
  return {InputFile(opened.stream), opened.notRegular, opened.size};
}

InputFile standardInput() {
  platform::readBytesUnchanged(stdin);
  return InputFile(stdin);
}

std::string couldNotOpenMessage(const std::string& path) {
  return "couldn't open '" + path + "'\n";
}

std::string readAll(std::FILE* file, std::size_t most) {
  std::string bytes;
  char buffer[1 << 16];
  for (std::size_t got = 0;
       bytes.size() <= most &&
       (got = std::fread(buffer, 1, std::min(sizeof buffer, most - bytes.size() + 1), file)) > 0;) {
    bytes.append(buffer, got);
  }
  return bytes;
}

}  // namespace zq
