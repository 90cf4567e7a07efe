// The file system as a tool's output needs it: what a name leads to, and a file written under a
// temporary name that takes the place of the old one only once it is complete. Each platform
// has one source file that implements it: files_posix.cc and files_windows.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zq::platform {

// What a name, or an open descriptor, leads to.
struct FileStatus {
  enum class Kind {
    missing,    // nothing is there (a dangling link too), or it cannot be told
    regular,    // a regular file
    directory,  // a folder
    other,      // a device, a pipe, a terminal, a socket
  };
  Kind kind = Kind::missing;
  // With `index`, the same for every name of one file (device and inode); unknown where the
  // system does not tell them (a Windows console or pipe).
  bool identified = false;
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  // Whether both are the same file, known as such.
  [[nodiscard]] bool sameFile(const FileStatus& other) const {
    return identified && other.identified && device == other.device && index == other.index;
  }
};

// What `path` names, its symbolic links followed.
FileStatus fileStatus(const std::string& path);

// What the open descriptor `descriptor` (1: standard output) is; missing when it is not open.
FileStatus descriptorStatus(int descriptor);

// The text of the symbolic link `path`, or nothing when `path` is no symbolic link.
std::optional<std::string> symbolicLinkText(const std::string& path);

// Whether the user may write the existing file `path` as it stands, as opening it for writing
// would decide; "" when so, otherwise the reason ("Permission denied").
std::string writePermission(const std::string& path);

// A new descriptor for the open descriptor `descriptor`, sharing its offset and its mode; -1
// with the reason in `reason` when `descriptor` is not open.
int duplicateDescriptor(int descriptor, std::string& reason);

// Writes all of `bytes` to the open descriptor `descriptor`, going on after a partial write or
// a signal; "" when all went, otherwise the reason of the failure.
std::string writeAll(int descriptor, std::string_view bytes);

// Closes the descriptor; "" or the reason of the failure (a write that the system held back and
// could not make).
std::string closeDescriptor(int descriptor);

// Opens the existing file `path` (a device, a pipe, a terminal) for writing in binary, without
// creating it: a descriptor for writeAll(), or -1 with the reason in `reason`. Without
// `waitForReader`, neither the open nor the writes wait: a FIFO that no one reads is refused
// with "it is a FIFO that no one reads", and a write that the file cannot take now fails (for a
// program that must not stop for its output).
int openInPlace(const std::string& path, std::string& reason, bool waitForReader = true);

// A file that is made under a temporary name, to take the place of another file once it is
// complete. Its name is short whatever the name of the file it replaces: a name of up to the
// system's longest beside it works. Until it has taken that place it is removed again: by
// remove(), when the object goes, when the process ends by exit(), and on SIGINT, SIGTERM, SIGHUP
// and SIGXFSZ (then the signal does what it did before: a signal that was ignored stays
// ignored). Several may exist at once, in several threads.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() { remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)),
        slot_(std::exchange(other.slot_, -1)),
        handle_(std::exchange(other.handle_, -1)) {
    other.path_.clear();
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;

  // Creates the file, empty and open for writing, in `folder` ("" for the current folder) under
  // a new name that ends with `suffix`. A program (`executable`) gets the permissions a new
  // executable gets, other files those of a new file. "" or the reason of the failure.
  std::string create(const std::string& folder, std::string_view suffix, bool executable);
  // Its name; "" before create() and after remove().
  [[nodiscard]] const std::string& path() const { return path_; }

  // Appends `bytes`. "" or the reason of the failure.
  std::string write(std::string_view bytes);
  // Closes it, once what it holds is on the disk, whoever wrote it. "" or the reason.
  std::string finish();
  // Gives it the permission bits of `target` when that exists, then moves it over `target` in
  // one step: `target` is either the old file or the new one, never a part. "" or the reason;
  // on a failure the file is still there (remove() removes it).
  std::string replace(const std::string& target);
  // Removes the file unless it has taken its place.
  void remove();

 private:
  std::string path_;
  int slot_ = -1;              // its place in the list of files that a signal removes
  std::intptr_t handle_ = -1;  // the open file: a descriptor, or a Windows handle
};

}  // namespace zq::platform
