// What a long-running controller needs from the operating system beyond platform.h: the requests
// that reach the process from outside, real-time scheduling, a cheap wait until a given time and
// files that survive a crash or a power loss. runtime_posix.cc and runtime_windows.cc implement it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zq::platform {

// The requests that have reached the process from outside since they were last taken.
struct Requests {
  bool stop = false;    // SIGINT or SIGTERM; on Windows Ctrl-C, Ctrl-Break or the console's close
  bool reload = false;  // SIGHUP (POSIX only)
  bool report = false;  // SIGUSR1 (POSIX only)
};

// Installs the handlers that note the requests instead of letting them end the process. The
// console's close on Windows leaves the process a few seconds: its handler holds the system's end
// of the process back while the run finishes.
void catchRequests();

// The requests noted since the last call; they are cleared.
Requests takeRequests();

// What --realtime got from the system: each field is "" when granted, otherwise why not.
struct RealtimeGrant {
  std::string scheduling;  // a real-time scheduling class for the calling thread
  std::string memory;      // the process's memory locked into RAM, now and later
};
// The priority asked for within the real-time class (benchmarks run beside it at the same one).
constexpr int realtimePriority = 50;
RealtimeGrant enterRealtime();

// Asks the system to end the waits of the calling thread on time rather than grouping their
// wake-ups with others' (Linux's timer slack of 50 us); where there is no such thing, nothing.
void wakeOnTime();

// Sleeps until `deadline` by the system's absolute timer on the steady clock: one system call
// (a signal that arrives meanwhile does not end it early), never waking before the deadline.
void sleepUntilTime(std::chrono::steady_clock::time_point deadline);

// Creates `path`, which must not exist yet, writes `bytes` to it, flushes them to the disk and
// closes it. Returns "" when all of that worked; otherwise the reason, with the file removed.
std::string writeNewFileDurably(const std::string& path, std::string_view bytes);

// Moves the file `from` over `to`, replacing it in one step, and makes the move itself durable:
// the folder flushed after a rename (POSIX), or a replacing, write-through move (Windows).
// Returns "" or the reason it failed; `to` is then as it was.
std::string moveDurably(const std::string& from, const std::string& to);

}  // namespace zq::platform
