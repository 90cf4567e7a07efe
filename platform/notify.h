// The notifications of a service to the service manager that started it (systemd): datagrams to
// the socket that $NOTIFY_SOCKET names, written here without the manager's library (Debian has
// no static one, and the tools are linked statically). notify_posix.cc sends them; Windows has no
// such manager, and notify_windows.cc sends nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zq::platform {

// The socket that sends the notifications, never waiting: a datagram that the manager takes no
// more of now (its queue full) is lost, and the sender goes on.
class NotifySocket {
 public:
  // `name` is the path of the manager's socket, or an abstract name when it begins with '@'; ""
  // (no manager) or a name too long for a socket address opens nothing, and send() does nothing.
  explicit NotifySocket(std::string name);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Whether there is a socket to send on.
  [[nodiscard]] bool isOpen() const { return descriptor_ >= 0; }
  // Sends `message` as one datagram without waiting; false when it was not sent.
  bool send(std::string_view message) const;

 private:
  std::string name_;
  int descriptor_ = -1;
};

// The time of the system's monotonic clock in microseconds, as the manager reads MONOTONIC_USEC
// (CLOCK_MONOTONIC); 0 on Windows.
std::uint64_t monotonicMicroseconds();

// The process's own id, as $WATCHDOG_PID names the process that the watchdog is meant for.
long processId();

}  // namespace zq::platform
