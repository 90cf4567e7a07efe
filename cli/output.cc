#include "cli/output.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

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

using detail::Destination;

// The size of the parts that the sink of OutputFile::open() hands on: one write of the system
// for many small ones.
constexpr std::size_t partSize = std::size_t{1} << 16U;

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
  const std::string target = linkedFile(path);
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

// Opens `destination` for writing: a file written in place is opened, and a file to be replaced
// gets its temporary file beside it. "" or the reason of the failure.
std::string openDestination(Destination& destination, platform::TemporaryFile& temporary) {
  if (!destination.reason.empty()) {
    return destination.reason;
  }
  if (destination.inPlace) {
    destination.descriptor =
        platform::openInPlace(destination.file, destination.reason, destination.wait);
    return destination.reason;
  }
  if (destination.descriptor >= 0) {
    return "";
  }
  return temporary.create(folderOf(destination.file), ".tmp", false);
}

// Appends `bytes` to the output of an opened destination; "" or the reason of the failure.
std::string writeDestination(const Destination& destination, platform::TemporaryFile& temporary,
                             std::string_view bytes) {
  return destination.descriptor >= 0 ? platform::writeAll(destination.descriptor, bytes)
                                     : temporary.write(bytes);
}

// Ends the output of an opened destination: closes the file written in place, or puts the whole
// temporary file in the place of the old file. "" or the reason of the failure, after which the
// temporary file is removed.
std::string closeDestination(Destination& destination, platform::TemporaryFile& temporary) {
  if (destination.descriptor >= 0) {
    return platform::closeDescriptor(std::exchange(destination.descriptor, -1));
  }
  std::string reason = temporary.finish();
  if (reason.empty()) {
    reason = temporary.replace(destination.file);
  }
  temporary.remove();
  return reason;
}

// Gives up the output of a destination: closes its descriptor and removes its temporary file.
void abandonDestination(Destination& destination, platform::TemporaryFile& temporary) {
  if (destination.descriptor >= 0) {
    platform::closeDescriptor(std::exchange(destination.descriptor, -1));
  }
  temporary.remove();
}

// Writes `bytes` as the whole output of `destination`; "" or the reason of the failure.
std::string writeTo(Destination& destination, platform::TemporaryFile& temporary,
                    std::string_view bytes) {
  std::string reason = openDestination(destination, temporary);
  if (reason.empty()) {
    reason = writeDestination(destination, temporary, bytes);
  }
  if (reason.empty()) {
    return closeDestination(destination, temporary);
  }
  abandonDestination(destination, temporary);
  return reason;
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

// "" or the reason why the write of `bytes` to `stream` failed.
std::string streamWriteReason(std::FILE* stream, std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()) {
    return "";
  }
  return platform::errnoReason(errno, unknownWriteError);
}

// "" or the reason why a write to `stream` has failed so far; with `flush`, after its buffer is
// written out.
std::string streamReason(std::FILE* stream, bool flush) {
  errno = 0;
  const bool flushed = !flush || std::fflush(stream) == 0;
  if (flushed && std::ferror(stream) == 0) {
    return "";
  }
  // A stream whose write failed earlier fails its flush again, which sets errno anew.
  if (errno == 0) {
    std::fflush(stream);
  }
  return platform::errnoReason(errno, unknownWriteError);
}

// The line of a failed write to a stream of the tool `tool` for `reason`, or "" for no reason.
std::string writeErrorLine(std::string_view tool, const std::string& reason) {
  return reason.empty() ? "" : std::string(tool) + ": write error: " + reason + "\n";
}

// "" if no write to `stream` has failed so far, otherwise the line of the tool `tool` that says
// why; with `flush`, after its buffer is written out, so that nothing is left that could fail.
std::string outputFailure(const char* tool, std::FILE* stream, bool flush) {
  return writeErrorLine(tool, streamReason(stream, flush));
}

// Writes `bytes` to `stream`: "" or the line of the tool `tool` that says why it failed.
std::string writeOutput(const char* tool, std::FILE* stream, std::string_view bytes) {
  return writeErrorLine(tool, streamWriteReason(stream, bytes));
}

}  // namespace

std::string linkedFile(const std::string& path) {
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
  return target;
}

std::string writeWholeOutput(const char* tool, std::FILE* stream, std::string_view bytes) {
  std::string failure = writeOutput(tool, stream, bytes);
  return failure.empty() ? outputFailure(tool, stream, true) : failure;
}

void CheckedOutput::write(std::string_view bytes) {
  if (failure_.empty()) {
    failure_ = writeOutput(tool_, stream(), bytes);
  }
}

void CheckedOutput::flush() {
  if (failure_.empty()) {
    failure_ = outputFailure(tool_, stream(), true);
  }
}

std::string CheckedOutput::finish() {
  flush();
  return failure_;
}

OutputFile::OutputFile(std::string tool, std::string path)
    : tool_(std::move(tool)), path_(std::move(path)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : tool_(std::move(other.tool_)),
      path_(std::move(other.path_)),
      way_(other.way_),
      destination_(std::exchange(other.destination_, {})),
      temporary_(std::move(other.temporary_)),
      parts_(std::move(other.parts_)),
      reason_(std::move(other.reason_)) {
  if (parts_) {
    parts_->moveTo(*this);
  }
}

OutputFile::~OutputFile() { abandonDestination(destination_, temporary_); }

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
  destination_ = destinationOf(path_);
  way_ = destination_.inPlace        ? Way::inPlace
         : destination_.file.empty() ? Way::descriptor
                                     : Way::replace;
  return "";
}

void OutputFile::failWith(const std::string& reason) {
  abandonDestination(destination_, temporary_);
  if (reason_.empty()) {
    reason_ = reason;
  }
}

std::string OutputFile::whatFailed() const {
  if (reason_.empty()) {
    return "";
  }
  return way_ == Way::stream ? "write error: " + reason_
                             : "couldn't write '" + path_ + "': " + reason_;
}

std::string OutputFile::failure() const {
  return reason_.empty() ? "" : tool_ + ": " + whatFailed() + "\n";
}

std::string OutputFile::write(std::string_view bytes) {
  open().write(bytes);
  return commit();
}

Sink& OutputFile::open(OnStandardOutput form) {
  if (way_ == Way::stream) {
    if (form == OnStandardOutput::bytes) {
      platform::writeBytesUnchanged(stdout);
    }
  } else if (const std::string reason = openDestination(destination_, temporary_);
             !reason.empty()) {
    failWith(reason);
  }
  parts_ = std::make_unique<Parts>(*this);
  return *parts_;
}

void OutputFile::writePart(std::string_view bytes) {
  const std::string reason = way_ == Way::stream
                                 ? streamWriteReason(stdout, bytes)
                                 : writeDestination(destination_, temporary_, bytes);
  if (!reason.empty()) {
    failWith(reason);
  }
}

std::string OutputFile::commit() {
  parts_->flush();
  if (way_ != Way::stream && reason_.empty()) {
    // (Standard output is flushed and checked by the sink's flush().)
    if (const std::string reason = closeDestination(destination_, temporary_); !reason.empty()) {
      failWith(reason);
    }
  }
  return failure();
}

void OutputFile::Parts::write(std::string_view bytes) {
  if (failed()) {
    return;
  }
  if (held_.size() + bytes.size() > partSize) {
    flush();
  }
  if (bytes.size() >= partSize) {
    output_->writePart(bytes);
  } else {
    held_ += bytes;
  }
}

void OutputFile::Parts::flush() {
  if (failed()) {
    held_.clear();
    return;
  }
  if (!held_.empty()) {
    output_->writePart(held_);
    held_.clear();
  }
  if (output_->way_ == Way::stream && !failed()) {
    if (const std::string reason = streamReason(stdout, true); !reason.empty()) {
      output_->failWith(reason);
    }
  }
}

std::string temporaryFolder(std::string& reason) {
  std::error_code error;
  std::string folder = std::filesystem::temp_directory_path(error).string();
  if (!error) {
    return folder;
  }
  reason = "no folder for temporary files: ";
  // The first of the variables that the standard library may read whose value is no folder: the
  // one to mend, most likely.
  for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    std::error_code unused;
    if (const char* value = std::getenv(variable);
        value != nullptr && !std::filesystem::is_directory(value, unused)) {
      reason += std::string(variable) + " is '" + value + "': ";
      break;
    }
  }
  reason += error.message();
  return {};
}

std::string OutputFile::fileForProgram() {
  if (!destination_.reason.empty()) {
    failWith(destination_.reason);
    return "";
  }
  std::string folder;
  std::string reason;
  if (way_ == Way::replace) {
    folder = folderOf(destination_.file);
  } else {
    folder = temporaryFolder(reason);
  }
  if (reason.empty()) {
    reason = temporary_.create(folder, ".tmp", true);
  }
  // The program writes the file itself, perhaps made anew under the same name.
  if (reason.empty()) {
    reason = temporary_.finish();
  }
  if (!reason.empty()) {
    failWith(reason);
    return "";
  }
  return temporary_.path();
}

std::string OutputFile::takeFileOfProgram() {
  std::string reason = temporary_.finish();
  if (reason.empty() && way_ == Way::replace) {
    reason = temporary_.replace(destination_.file);
  } else if (reason.empty()) {
    const std::string bytes = contentsOf(temporary_.path(), reason);
    temporary_.remove();
    if (reason.empty()) {
      return write(bytes);
    }
  }
  if (!reason.empty()) {
    failWith(reason);
  }
  return failure();
}

void OutputFile::discardFileOfProgram() { temporary_.remove(); }

std::string writeToStandardOutput(std::string_view bytes) {
  platform::writeBytesUnchanged(stdout);
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
      std::fflush(stdout) == 0) {
    return "";
  }
  std::string reason = platform::errnoReason(errno, unknownWriteError);
  // The next record is tried anew.
  std::clearerr(stdout);
  return reason;
}

std::string writeWholeFile(const std::string& path, std::string_view bytes) {
  platform::TemporaryFile temporary;
  Destination destination = destinationOf(path);
  destination.wait = false;
  return writeTo(destination, temporary, bytes);
}

std::string replaceFile(const char* tool, const std::string& path, std::string_view bytes) {
  const std::string reason = writeWholeFile(path, bytes);
  return reason.empty() ? ""
                        : std::string(tool) + ": couldn't write '" + path + "': " + reason + "\n";
}

}  // namespace zq
