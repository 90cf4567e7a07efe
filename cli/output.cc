#include "cli/output.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "machine/failure.h"
#include "platform/platform.h"

namespace zq {

namespace {

// What a failed write that told no reason is put down to.
constexpr const char* unknownWriteError = "the output could not be written";

// A symbolic link points at another at most this many times before the name is given up.
constexpr int mostLinks = 40;

// The descriptor that `path` stands for when it is one of the names a process has for its own
// open descriptors: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N.
std::optional<int> descriptorNamed(std::string_view path) {
  if (path == "/dev/stdin") {
    return 0;
  }
  if (path == "/dev/stdout") {
    return 1;
  }
  if (path == "/dev/stderr") {
    return 2;
  }
  for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(folder)) {
      continue;
    }
    const std::string_view digits = path.substr(folder.size());
    int descriptor = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), descriptor);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
      return descriptor;
    }
  }
  return std::nullopt;
}

// Where a named output goes by the cases 4 to 6 of the policy.
struct Destination {
  bool inPlace = false;  // written as it is: a device, a pipe, a terminal (or a folder)
  int descriptor = -1;   // a copy of the descriptor that the name stands for
  std::string file;      // the file written in place, or the regular file replaced
  std::string reason;    // why it cannot be written, when that is known already
};

Destination destinationOf(const std::string& path) {
  Destination destination;
  if (const std::optional<int> named = descriptorNamed(path)) {
    destination.descriptor = platform::duplicateDescriptor(*named, destination.reason);
    return destination;
  }
  const platform::FileStatus status = platform::fileStatus(path);
  if (status.kind == platform::FileStatus::Kind::other ||
      status.kind == platform::FileStatus::Kind::directory) {
    destination.inPlace = true;
    destination.file = path;
    return destination;
  }
  // A link stays a link: the file at the end of its chain is the one replaced or made.
  std::string target = path;
  for (int links = 0; links < mostLinks; ++links) {
    const std::optional<std::string> text = platform::symbolicLinkText(target);
    if (!text) {
      break;
    }
    const std::filesystem::path next(*text);
    target =
        next.is_absolute() ? *text : (std::filesystem::path(target).parent_path() / next).string();
  }
  destination.file = target;
  if (status.kind == platform::FileStatus::Kind::regular) {
    destination.reason = platform::writePermission(target);
  }
  return destination;
}

// The folder of `file`, "" for the current one.
std::string folderOf(const std::string& file) {
  return std::filesystem::path(file).parent_path().string();
}

// Writes `bytes` whole as the regular file `target` by a temporary file beside it; "" or the
// reason, the temporary file removed.
std::string replaceWith(platform::TemporaryFile& temporary, const std::string& target,
                        std::string_view bytes) {
  std::string reason = temporary.create(folderOf(target), ".tmp", false);
  if (reason.empty()) {
    reason = temporary.write(bytes);
  }
  if (reason.empty()) {
    reason = temporary.finish();
  }
  if (reason.empty()) {
    reason = temporary.replace(target);
  }
  temporary.remove();
  return reason;
}

// Writes `bytes` to `destination`; "" or the reason of the failure.
std::string writeTo(const Destination& destination, platform::TemporaryFile& temporary,
                    std::string_view bytes) {
  if (!destination.reason.empty()) {
    return destination.reason;
  }
  if (destination.descriptor >= 0) {
    return platform::writeAndClose(destination.descriptor, bytes);
  }
  if (destination.inPlace) {
    return platform::writeInPlace(destination.file, bytes);
  }
  return replaceWith(temporary, destination.file, bytes);
}

// The bytes of the file at `path`, which another program made; `reason` set when it cannot be
// read.
std::string contentsOf(const std::string& path, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    reason = "the file it made cannot be read";
  }
  return bytes;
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
  fail((std::string(tool) + ": write error: " + platform::errnoReason(errno, unknownWriteError) +
        "\n")
           .c_str());
}

void writeOutput(const char* tool, std::FILE* stream, std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
    fail((std::string(tool) + ": write error: " + platform::errnoReason(errno, unknownWriteError) +
          "\n")
             .c_str());
  }
}

void CheckedOutput::write(std::string_view bytes) { writeOutput(tool_, stream(), bytes); }

void CheckedOutput::flush() { checkOutput(tool_, stream(), true); }

OutputFile::OutputFile(std::string tool, std::string path)
    : tool_(std::move(tool)), path_(std::move(path)) {}

std::string OutputFile::resolve(const std::vector<std::string>& inputs) {
  const platform::FileStatus status = platform::fileStatus(path_);
  if (path_ == "-" || status.sameFile(platform::descriptorStatus(1))) {
    way_ = Way::stream;
    return "";
  }
  for (const std::string& input : inputs) {
    if (status.sameFile(platform::fileStatus(input))) {
      return "'" + path_ + "' is also an input";
    }
  }
  Destination destination = destinationOf(path_);
  descriptor_ = destination.descriptor;
  file_ = std::move(destination.file);
  reason_ = std::move(destination.reason);
  way_ = destination.inPlace ? Way::inPlace : file_.empty() ? Way::descriptor : Way::replace;
  return "";
}

void OutputFile::failWith(const std::string& reason) {
  temporary_.remove();
  if (way_ == Way::stream) {
    fail((tool_ + ": write error: " + reason + "\n").c_str());
  }
  fail((tool_ + ": couldn't write '" + path_ + "': " + reason + "\n").c_str());
}

void OutputFile::writeThere(std::string_view bytes) {
  if (way_ == Way::stream) {
    platform::writeBytesUnchanged(stdout);
    writeOutput(tool_.c_str(), stdout, bytes);
    checkOutput(tool_.c_str(), stdout, true);
    return;
  }
  Destination destination;
  destination.inPlace = way_ == Way::inPlace;
  destination.descriptor = std::exchange(descriptor_, -1);
  destination.file = file_;
  destination.reason = reason_;
  if (const std::string reason = writeTo(destination, temporary_, bytes); !reason.empty()) {
    failWith(reason);
  }
}

void OutputFile::write(std::string_view bytes) { writeThere(bytes); }

std::string OutputFile::fileForProgram() {
  if (!reason_.empty()) {
    failWith(reason_);
  }
  std::string folder;
  if (way_ == Way::replace) {
    folder = folderOf(file_);
  } else {
    std::error_code error;
    folder = std::filesystem::temp_directory_path(error).string();
    if (error) {
      failWith("no folder for temporary files: " + error.message());
    }
  }
  if (const std::string reason = temporary_.create(folder, ".tmp", true); !reason.empty()) {
    failWith(reason);
  }
  // The program writes the file itself, perhaps made anew under the same name.
  if (const std::string reason = temporary_.finish(); !reason.empty()) {
    failWith(reason);
  }
  return temporary_.path();
}

void OutputFile::takeFileOfProgram() {
  std::string reason = temporary_.finish();
  if (reason.empty() && way_ == Way::replace) {
    reason = temporary_.replace(file_);
  } else if (reason.empty()) {
    const std::string bytes = contentsOf(temporary_.path(), reason);
    temporary_.remove();
    if (reason.empty()) {
      writeThere(bytes);
    }
  }
  if (!reason.empty()) {
    failWith(reason);
  }
}

void OutputFile::discardFileOfProgram() { temporary_.remove(); }

std::string writeWholeFile(const std::string& path, std::string_view bytes) {
  platform::TemporaryFile temporary;
  return writeTo(destinationOf(path), temporary, bytes);
}

void replaceFile(const char* tool, const std::string& path, std::string_view bytes) {
  if (const std::string reason = writeWholeFile(path, bytes); !reason.empty()) {
    fail((std::string(tool) + ": couldn't write '" + path + "': " + reason + "\n").c_str());
  }
}

}  // namespace zq
