// The controller's platform interface on Linux and other POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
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
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void noteRequest(int signal) {
  switch (signal) {
    case SIGHUP:
      reloadRequested.store(true);
      break;
    case SIGUSR1:
      reportRequested.store(true);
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
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
    sigaction(signal, &action, nullptr);
  }
}

Requests takeRequests() {
  Requests requests;
  requests.stop = stopRequested.exchange(false);
  requests.reload = reloadRequested.exchange(false);
  requests.report = reportRequested.exchange(false);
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

std::string writeNewFileDurably(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return errnoReason(errno);
  }
  std::string reason = writeAll(fd, bytes);
  if (reason.empty() && fsync(fd) != 0) {
    reason = errnoReason(errno);
  }
  if (close(fd) != 0 && reason.empty()) {
    reason = errnoReason(errno);
  }
  if (!reason.empty()) {
    unlink(path.c_str());
  }
  return reason;
}

std::string moveDurably(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    return errnoReason(errno);
  }
  // The rename is an entry of the folder: only the folder's flush keeps it across a power loss.
  std::filesystem::path folder = std::filesystem::path(to).parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errnoReason(errno);
  }
  std::string reason;
  // Some file systems flush their folders by themselves and refuse the request (EINVAL).
  if (fsync(fd) != 0 && errno != EINVAL) {
    reason = errnoReason(errno);
  }
  close(fd);
  return reason;
}

}  // namespace zq::platform
