// The service manager's notifications on Linux and other POSIX systems: an AF_UNIX datagram
// socket, non-blocking, sending to the manager's socket by its path or its abstract name.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/notify.h"

namespace zq::platform {

namespace {

// A send that never waits, and never raises SIGPIPE, where the flags exist.
#if defined(MSG_NOSIGNAL)
constexpr int notifyFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int notifyFlags = MSG_DONTWAIT;
#endif

// The address of the socket named `name`, and its length (0 when the name does not fit). An
// abstract name ('@' first) has a zero byte for its '@' and is as long as its bytes, without a
// terminating zero.
socklen_t socketAddress(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() > sizeof address.sun_path - (name[0] == '@' ? 0 : 1)) {
    return 0;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') {
    address.sun_path[0] = '\0';
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  }
  return static_cast<socklen_t>(sizeof address);
}

}  // namespace

NotifySocket::NotifySocket(std::string name) : name_(std::move(name)) {
  sockaddr_un address{};
  if (socketAddress(name_, address) == 0) {
    return;
  }
  descriptor_ = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (descriptor_ < 0) {
    return;
  }
  // Not handed to the programs that zqserve starts.
  fcntl(descriptor_, F_SETFD, FD_CLOEXEC);
}

NotifySocket::~NotifySocket() {
  if (descriptor_ >= 0) {
    close(descriptor_);
  }
}

bool NotifySocket::send(std::string_view message) const {
  if (descriptor_ < 0) {
    return false;
  }
  sockaddr_un address{};
  const socklen_t length = socketAddress(name_, address);
  return sendto(descriptor_, message.data(), message.size(), notifyFlags,
                reinterpret_cast<const sockaddr*>(&address),
                length) == static_cast<ssize_t>(message.size());
}

std::uint64_t monotonicMicroseconds() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000U +
         static_cast<std::uint64_t>(time.tv_nsec) / 1000U;
}

long processId() { return static_cast<long>(getpid()); }

}  // namespace zq::platform
