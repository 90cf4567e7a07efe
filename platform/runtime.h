// What a long-running controller needs from the operating system beyond platform.h: the requests
// that reach the process from outside, real-time scheduling, a cheap wait until a given time and
// files that survive a crash or a power loss. runtime_posix.cc and runtime_windows.cc implement it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zq::platform {

// The requests that have reached the process from outside since they were last taken.
struct Requests {
  bool stop = false;    // SIGINT or SIGTERM; on Windows Ctrl-C, Ctrl-Break or the console's close
  bool reload = false;  // SIGHUP (POSIX only)
  bool report = false;  // SIGUSR1 (POSIX only)
  bool resetStatistics = false;  // SIGUSR2 (POSIX only)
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

// A regular file that one process at a time holds, as a controller holds the file of its
// retained memories: read at the start, then replaced whole by each save, durably, the hold going
// along to each new file. The hold is an advisory lock of the file (POSIX: flock(); Windows: a
// lock of a byte far past its end, so that others still read it), which ends when the object
// goes, and with the process however it ends.
class HeldFile {
 public:
  // What open() found.
  enum class Open {
    done,        // the file is open (and held, when asked)
    missing,     // nothing at the path
    folder,      // a folder
    notRegular,  // a device, a pipe, a socket
    inUse,       // another holds it
    moved,       // another file took the name while it was opened (the holder saved): open again
    failed,      // it could not be opened: the reason says why
  };

  HeldFile() = default;
  ~HeldFile() { close(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Opens `path` for reading without ever waiting (a pipe with no writer, a device) and takes it
  // only when it is a regular file; with `hold`, takes the hold as well. `reason` on failed.
  Open open(const std::string& path, bool hold, std::string& reason);
  // Up to `limit` bytes from the start of the open file; `reason` set on a failure.
  std::string read(std::size_t limit, std::string& reason);
  // Creates the new file `temporary` beside `path`, writes `bytes` to it, flushes them to the
  // disk, holds it and puts it at `path`, then flushes the folder: over the held file, which it
  // replaces in one step with its permission bits and (where the system lets the process) its
  // owner and group kept; with no file held, only while nothing is at `path` (otherwise `taken`
  // is set and nothing is changed). Returns "" or the reason; then `path` and the hold are as
  // they were and the temporary is gone (on Windows, which may refuse to replace a file
  // that is open, the old file is let go before a second try: a move that fails even then leaves
  // it without the hold).
  std::string replace(const std::string& path, const std::string& temporary, std::string_view bytes,
                      bool& taken);
  // Closes the file, and so gives up the hold.
  void close();

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows handle
};

}  // namespace zq::platform
