// What the Windows sources of the platform share: the words for a system error code.
#pragma once

#include <string>

namespace zq::platform {

// The system's text for the error `code` (GetLastError(), WSAGetLastError()), without its line
// end and full stop: the one way the Windows sources put a system error into words.
std::string systemReason(unsigned long code);

}  // namespace zq::platform
