// The file system on Linux and other POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_list.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace zq::platform {

namespace {

FileStatus statusOf(const struct stat& info) {
  FileStatus status;
  if (S_ISREG(info.st_mode)) {
    status.kind = FileStatus::Kind::regular;
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = FileStatus::Kind::directory;
  } else {
    status.kind = FileStatus::Kind::other;
  }
  status.identified = true;
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.index = static_cast<std::uint64_t>(info.st_ino);
  return status;
}

// The signals that remove the temporary files before they end the process.
constexpr int signalsThatEnd[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr std::size_t signalCount = std::size(signalsThatEnd);

// What the signals did before the list had a file: restored once it has none again.
struct SignalsBefore {
  std::array<struct sigaction, signalCount> actions{};
  std::array<bool, signalCount> handled{};
};
SignalsBefore before;

extern "C" void removeOnSignal(int signal, siginfo_t* info, void* context);

void listen() {
  struct sigaction action {};
  action.sa_sigaction = removeOnSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (std::size_t s = 0; s < signalCount; ++s) {
    struct sigaction& old = before.actions.at(s);
    sigaction(signalsThatEnd[s], nullptr, &old);
    // A signal that the process ignores stays ignored.
    before.handled.at(s) = (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_IGN;
    if (before.handled.at(s)) {
      sigaction(signalsThatEnd[s], &action, nullptr);
    }
  }
}

// Puts back what the signals did, unless the process has given a signal a handler of its own
// meanwhile (a server that sets up its signals while another thread writes a file): that stays.
void stopListening() {
  for (std::size_t s = 0; s < signalCount; ++s) {
    struct sigaction now {};
    sigaction(signalsThatEnd[s], nullptr, &now);
    if (before.handled.at(s) && (now.sa_flags & SA_SIGINFO) != 0 &&
        now.sa_sigaction == removeOnSignal) {
      sigaction(signalsThatEnd[s], &before.actions.at(s), nullptr);
    }
  }
}

void removePath(const char* path) { unlink(path); }

FileList& temporaries() {
  static FileList list(listen, stopListening, removePath);
  return list;
}

// Removes the listed files, then lets the signal do what it did before: the handler the
// process had, or the default action, which the signal raised again takes once this returns.
extern "C" void removeOnSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  temporaries().removeAll();
  for (std::size_t i = 0; i < signalCount; ++i) {
    if (signalsThatEnd[i] != signal) {
      continue;
    }
    const struct sigaction& old = before.actions.at(i);
    sigaction(signal, &old, nullptr);
    if ((old.sa_flags & SA_SIGINFO) != 0) {
      old.sa_sigaction(signal, info, context);
    } else if (old.sa_handler == SIG_DFL) {
      raise(signal);
    } else if (old.sa_handler != SIG_IGN) {
      old.sa_handler(signal);
    }
  }
  errno = savedErrno;
}

extern "C" void removeAtExit() { temporaries().removeAll(); }

// Lists `path` for removal, once for the end of the process too; its entry, or -1.
int list(const std::string& path) {
  static const bool atExit = std::atexit(removeAtExit) == 0;
  static_cast<void>(atExit);
  return temporaries().add(path);
}

// The signals that remove the files, held back while the list changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : signalsThatEnd) {
      sigaddset(&held, signal);
    }
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

const char* const removedReason = "its temporary file was removed on a signal";

}  // namespace

FileStatus fileStatus(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return {};
  }
  return statusOf(info);
}

FileStatus descriptorStatus(int descriptor) {
  struct stat info {};
  if (fstat(descriptor, &info) != 0) {
    return {};
  }
  return statusOf(info);
}

std::optional<std::string> symbolicLinkText(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return std::nullopt;
  }
  std::vector<char> text(PATH_MAX);
  const ssize_t length = readlink(path.c_str(), text.data(), text.size());
  if (length < 0 || static_cast<std::size_t>(length) >= text.size()) {
    return std::nullopt;
  }
  return std::string(text.data(), static_cast<std::size_t>(length));
}

std::string writePermission(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? "" : errnoReason(errno);
}

int duplicateDescriptor(int descriptor, std::string& reason) {
  const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    reason = errnoReason(errno);
  }
  return copy;
}

std::string writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errnoReason(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return "";
}

std::string closeDescriptor(int descriptor) {
  // After EINTR the descriptor is closed all the same, and nothing was lost.
  return close(descriptor) != 0 && errno != EINTR ? errnoReason(errno) : "";
}

int openInPlace(const std::string& path, std::string& reason, bool waitForReader) {
  const int descriptor = open(
      path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | (waitForReader ? 0 : O_NONBLOCK));
  if (descriptor < 0) {
    // Without a wait, the open of a FIFO for writing fails so while no one has it open to read.
    reason =
        !waitForReader && errno == ENXIO ? "it is a FIFO that no one reads" : errnoReason(errno);
  }
  return descriptor;
}

std::string TemporaryFile::create(const std::string& folder, std::string_view suffix,
                                  bool executable) {
  remove();
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = prefix + temporaryName() + std::string(suffix);
    if (path.size() >= longestListedName) {
      return errnoReason(ENAMETOOLONG);
    }
    const SignalsHeld held;
    const int descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0777 : 0666);
    if (descriptor < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return errnoReason(errno);
    }
    slot_ = list(path);
    if (slot_ < 0) {
      close(descriptor);
      unlink(path.c_str());
      return "too many temporary files at once";
    }
    path_ = path;
    handle_ = descriptor;
    return "";
  }
  return errnoReason(EEXIST);
}

std::string TemporaryFile::write(std::string_view bytes) {
  if (temporaries().removed(slot_)) {
    return removedReason;
  }
  return writeAll(static_cast<int>(handle_), bytes);
}

std::string TemporaryFile::finish() {
  int descriptor = static_cast<int>(handle_);
  handle_ = -1;
  if (descriptor < 0) {
    // Written by another program, perhaps made anew under this name.
    descriptor = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      return errnoReason(errno);
    }
  }
  std::string reason = fsync(descriptor) == 0 ? "" : errnoReason(errno);
  if (close(descriptor) != 0 && reason.empty() && errno != EINTR) {
    reason = errnoReason(errno);
  }
  if (reason.empty() && temporaries().removed(slot_)) {
    reason = removedReason;
  }
  return reason;
}

std::string TemporaryFile::replace(const std::string& target) {
  struct stat old {};
  if (stat(target.c_str(), &old) == 0 && chmod(path_.c_str(), old.st_mode & 0777U) != 0) {
    return errnoReason(errno);
  }
  const SignalsHeld held;
  if (temporaries().removed(slot_)) {
    return removedReason;
  }
  if (rename(path_.c_str(), target.c_str()) != 0) {
    return errnoReason(errno);
  }
  temporaries().drop(slot_);
  slot_ = -1;
  path_.clear();
  return "";
}

void TemporaryFile::remove() {
  if (handle_ >= 0) {
    close(static_cast<int>(handle_));
    handle_ = -1;
  }
  if (path_.empty()) {
    return;
  }
  const SignalsHeld held;
  unlink(path_.c_str());
  temporaries().drop(slot_);
  slot_ = -1;
  path_.clear();
}

}  // namespace zq::platform
