// The controller's platform interface on Linux and other POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace zq::platform {

namespace {

// Set by the handlers, taken by the loop; lock-free, so that a handler may touch them.
std::atomic<bool> stopRequested{false};
std::atomic<bool> reloadRequested{false};
std::atomic<bool> reportRequested{false};
std::atomic<bool> resetRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void noteRequest(int signal) {
  switch (signal) {
    case SIGHUP:
      reloadRequested.store(true);
      break;
    case SIGUSR1:
      reportRequested.store(true);
      break;
    case SIGUSR2:
      resetRequested.store(true);
      break;
    default:
      stopRequested.store(true);
      break;
  }
}

}  // namespace

void catchRequests() {
  struct sigaction action {};
  action.sa_handler = noteRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
    sigaction(signal, &action, nullptr);
  }
}

Requests takeRequests() {
  Requests requests;
  requests.stop = stopRequested.exchange(false);
  requests.reload = reloadRequested.exchange(false);
  requests.report = reportRequested.exchange(false);
  requests.resetStatistics = resetRequested.exchange(false);
  return requests;
}

RealtimeGrant enterRealtime() {
  RealtimeGrant grant;
  sched_param parameters{};
  parameters.sched_priority = realtimePriority;
  // Of the calling thread only: threads started before it keep the normal class.
  if (const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
      error != 0) {
    grant.scheduling = errnoReason(error);
  }
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    grant.memory = errnoReason(errno);
  }
  return grant;
}

void wakeOnTime() {
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void sleepUntilTime(std::chrono::steady_clock::time_point deadline) {
  // The library's steady clock is CLOCK_MONOTONIC, counted from the same origin.
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  if (since.count() <= 0) {
    return;
  }
  timespec until{};
  until.tv_sec = static_cast<std::time_t>(since.count() / 1'000'000'000);
  until.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

namespace {

// Flushes the folder of `path`: a new name in it, or a rename, survives a power loss only then.
std::string syncFolder(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errnoReason(errno);
  }
  std::string reason;
  // Some file systems flush their folders by themselves and refuse the request (EINVAL).
  if (fsync(fd) != 0 && errno != EINVAL) {
    reason = errnoReason(errno);
  }
  ::close(fd);
  return reason;
}

// Whether the open descriptor `fd` and the name `path` are one file.
bool sameFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Puts the new file `temporary` at `path` where nothing is: a hard link, which fails when
// something is there; where the file system has no hard links, a rename after a look.
std::string placeNew(const std::string& temporary, const std::string& path, bool& taken) {
  if (link(temporary.c_str(), path.c_str()) == 0) {
    unlink(temporary.c_str());
    return "";
  }
  if (errno == EPERM || errno == ENOTSUP || errno == EMLINK) {  // ENOTSUP: EOPNOTSUPP on Linux
    struct stat there {};
    if (lstat(path.c_str(), &there) != 0 && errno == ENOENT) {
      return rename(temporary.c_str(), path.c_str()) == 0 ? "" : errnoReason(errno);
    }
    errno = EEXIST;
  }
  taken = errno == EEXIST;
  return errnoReason(errno);
}

}  // namespace

HeldFile::Open HeldFile::open(const std::string& path, bool hold, std::string& reason) {
  close();
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) {
      return Open::missing;
    }
    reason = errnoReason(errno);
    return Open::failed;
  }
  if (!S_ISREG(named.st_mode)) {
    return S_ISDIR(named.st_mode) ? Open::folder : Open::notRegular;
  }
  // Without waiting, should something else have taken the name meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = errnoReason(errno);
    return Open::failed;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return Open::moved;
  }
  if (hold && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return Open::inUse;
    }
    reason = errnoReason(error);
    return Open::failed;
  }
  if (hold && !sameFile(fd, path)) {
    ::close(fd);
    return Open::moved;
  }
  handle_ = fd;
  return Open::done;
}

std::string HeldFile::read(std::size_t limit, std::string& reason) {
  std::string bytes(limit, '\0');
  std::size_t size = 0;
  while (size < limit) {
    const ssize_t got = pread(static_cast<int>(handle_), bytes.data() + size, limit - size,
                              static_cast<off_t>(size));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      reason = errnoReason(errno);
      break;
    }
    if (got == 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  bytes.resize(size);
  return bytes;
}

std::string HeldFile::replace(const std::string& path, const std::string& temporary,
                              std::string_view bytes, bool& taken) {
  taken = false;
  const int held = static_cast<int>(handle_);
  struct stat old {};
  const bool keep = held >= 0 && fstat(held, &old) == 0;
  // Made for the owner alone until it has the old file's bits: a file that others may not read
  // is never readable to them, not even for a moment.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        keep ? 0600 : 0666);
  if (fd < 0) {
    return errnoReason(errno);
  }
  std::string reason;
  if (keep) {
    // The owner first, as a change of owner clears the bits of set-user-ID. Only root may give a
    // file away; others keep at least the group, when they belong to it.
    if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      errno = 0;
    }
    if (fchmod(fd, old.st_mode & 07777U) != 0) {
      reason = errnoReason(errno);
    }
  }
  if (reason.empty()) {
    reason = writeAll(fd, bytes);
  }
  if (reason.empty() && fsync(fd) != 0) {
    reason = errnoReason(errno);
  }
  if (reason.empty() && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    reason = errnoReason(errno);
  }
  if (reason.empty()) {
    if (held >= 0) {
      reason = rename(temporary.c_str(), path.c_str()) == 0 ? "" : errnoReason(errno);
    } else {
      reason = placeNew(temporary, path, taken);
    }
  }
  if (!reason.empty()) {
    ::close(fd);
    unlink(temporary.c_str());
    return reason;
  }
  // The hold is on the new file from now on; the old one, no longer at the path, lets it go.
  close();
  handle_ = fd;
  return syncFolder(path);
}

void HeldFile::close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

}  // namespace zq::platform
