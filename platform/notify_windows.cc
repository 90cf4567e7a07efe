// The service manager's notifications on Windows, which has no such manager: nothing is sent.
#include <windows.h>

#include <utility>

#include "platform/notify.h"

namespace zq::platform {

NotifySocket::NotifySocket(std::string name) : name_(std::move(name)) {}

NotifySocket::~NotifySocket() = default;

bool NotifySocket::send(std::string_view /*message*/) const { return false; }

std::uint64_t monotonicMicroseconds() { return 0; }

long processId() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace zq::platform
