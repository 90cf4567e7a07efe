#include "tools/zqserve/notify.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace zq {

namespace {

// The whole text as a number above 0, or 0.
long long positiveNumber(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  const std::string_view value(text);
  long long number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < 1) {
    return 0;
  }
  return number;
}

}  // namespace

NotifySettings notifySettings(const char* socket, const char* watchdogMicroseconds,
                              const char* watchdogProcess, long ownId) {
  NotifySettings settings;
  if (socket == nullptr || *socket == '\0') {
    return settings;
  }
  settings.socket = socket;
  // A watchdog meant for another process (a shell that started zqserve under the manager's
  // environment) is not this one's to keep alive.
  if (watchdogProcess != nullptr && positiveNumber(watchdogProcess) != ownId) {
    return settings;
  }
  settings.keepAlive = std::chrono::microseconds(positiveNumber(watchdogMicroseconds) / 2);
  return settings;
}

ServiceNotifier::ServiceNotifier(NotifySettings settings, Send send, Monotonic monotonic)
    : settings_(std::move(settings)), send_(std::move(send)), monotonic_(std::move(monotonic)) {}

void ServiceNotifier::tell(ServiceState state, Clock::time_point now) {
  if (settings_.socket.empty()) {
    return;
  }
  switch (state) {
    case ServiceState::ready:
      send_("READY=1");
      break;
    case ServiceState::alive:
      if (settings_.keepAlive.count() > 0 && now >= nextKeepAlive_) {
        nextKeepAlive_ = now + settings_.keepAlive;
        send_("WATCHDOG=1");
      }
      break;
    case ServiceState::reloading:
      // The manager of Type=notify-reload wants the time of the request with it.
      send_("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(monotonic_()));
      break;
    case ServiceState::stopping:
      send_("STOPPING=1");
      break;
  }
}

}  // namespace zq
