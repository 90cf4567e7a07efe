// What zqserve tells the service manager that started it (systemd, Type=notify): that it is
// ready, that its scan is alive (the watchdog), that it is reloading, that it is stopping. The
// settings come from the manager's environment variables; the datagrams go out through
// platform/notify.h, or to a test's stand-in.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zq {

// How the run stands, as the controller tells it.
enum class ServiceState {
  ready,      // the first cycle is about to run; or an asked reload is taken or refused
  alive,      // a cycle has run: the watchdog's keep-alive, paced by the notifier
  reloading,  // an online change was asked for (SIGHUP, systemctl reload)
  stopping,   // the run has ended; the last save and statistics follow
};

// What the manager's environment asks for.
struct NotifySettings {
  std::string socket;  // $NOTIFY_SOCKET: "" when no manager listens
  // The time between two keep-alives: half of $WATCHDOG_USEC, or 0 when there is no watchdog
  // for this process (unset, not a number of microseconds above 0, or $WATCHDOG_PID names
  // another process).
  std::chrono::microseconds keepAlive{0};
  bool operator==(const NotifySettings&) const = default;
};

// The settings from the values of $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID (null when
// unset), for the process `ownId`.
NotifySettings notifySettings(const char* socket, const char* watchdogMicroseconds,
                              const char* watchdogProcess, long ownId);

// Sends the notifications of the states told: READY=1, WATCHDOG=1 (at most once every keepAlive,
// the first at the first alive), "RELOADING=1\nMONOTONIC_USEC=N" and STOPPING=1. Without a
// socket nothing is sent. The keep-alive costs the scan a comparison of times, and a datagram
// sent without waiting when it is due.
class ServiceNotifier {
 public:
  using Clock = std::chrono::steady_clock;
  // Sends one datagram; never waits.
  using Send = std::function<void(std::string_view message)>;
  // The manager's monotonic clock in microseconds (MONOTONIC_USEC).
  using Monotonic = std::function<unsigned long long()>;

  ServiceNotifier(NotifySettings settings, Send send, Monotonic monotonic);

  // Tells `state` at `now` (the time matters to the keep-alive only).
  void tell(ServiceState state, Clock::time_point now);

 private:
  NotifySettings settings_;
  Send send_;
  Monotonic monotonic_;
  Clock::time_point nextKeepAlive_{};
};

}  // namespace zq
