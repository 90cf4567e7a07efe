// The one way the system fails: a one-line message on standard error and exit status -1.
#pragma once

namespace zq {

// Reports `message` (one line, with its line feed) and ends the process with status -1. All
// output streams are flushed on the way out.
[[noreturn]] void fail(const char* message);

// Replaces what fail() does after it has the message. A handler must not return: the fuzz
// targets and the unit tests throw from it to get back control; if it returns all the same,
// the process ends as usual. Passing nullptr restores the standard behaviour.
using FailureHandler = void (*)(const char* message);
void setFailureHandler(FailureHandler handler);

}  // namespace zq
