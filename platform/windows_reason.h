// What the Windows sources of the platform share: the words for a system error code.
#pragma once

#include <string>

namespace zq::platform {

// The system's text for the error `code` (GetLastError()), without its line end and full stop.
std::string systemReason(unsigned long code);

}  // namespace zq::platform
