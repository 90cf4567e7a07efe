// What the system needs from the operating system, behind one interface. Each platform has one
// source file that implements it: posix.cc and windows.cc (the network, network.h, likewise).
// Outside this folder only the runtime of zqcc's programs (tools/zqcc/runtime.cc), which must
// stand alone in every program and so holds both platforms' code, the build files and tests that
// need what one platform lacks test which platform the tree is built for.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zq::platform {

// The reason that the C library's error number `error` stands for ("No space left on device"),
// or `otherwise` when it is 0: the one way the tree turns an error number into words.
inline std::string errnoReason(int error, const char* otherwise = "unknown error") {
  return error != 0 ? std::strerror(error) : otherwise;
}

// Whether `stream` is a terminal (a console), where a line without a line feed shows only once
// the stream is flushed.
bool isTerminal(std::FILE* stream);

// Sleeps until about `deadline`, never waking before it; how close after it depends on the
// system's timers. The pause between cycles ends with a short wait on the clock of its own.
void sleepUntil(std::chrono::steady_clock::time_point deadline);

// The way sleepUntil() waits on this system, chosen at its first call.
enum class SleepMethod {
  // The C++ library's sleep: on Linux it wakes within tens of microseconds.
  standardLibrary,
  // A high-resolution waitable timer (Windows 10 1803 and later).
  highResolutionTimer,
  // A waitable timer with the system timer raised to 1 ms for the rest of the run, where the
  // high-resolution timer is refused; its default period of 15.6 ms would stretch every pause.
  raisedTimerResolution,
};
SleepMethod sleepMethod();
// The name of `method` as the enumerator reads: "highResolutionTimer".
constexpr const char* sleepMethodName(SleepMethod method) {
  switch (method) {
    case SleepMethod::standardLibrary:
      return "standardLibrary";
    case SleepMethod::highResolutionTimer:
      return "highResolutionTimer";
    case SleepMethod::raisedTimerResolution:
      return "raisedTimerResolution";
  }
  return "unknown";
}

// Makes writing to a pipe whose reader has gone a failed write instead of the end of the
// process: for the runner and the controller, whose runs neither stop nor change when their
// output is lost.
void keepRunningWhenOutputCloses();

// A regular file opened for reading in binary, or why it was not.
struct RegularFile {
  std::FILE* stream = nullptr;  // the open file, for the caller to close; null when not opened
  bool notRegular = false;      // the name leads to something else: a FIFO, a device, a folder
  std::uint64_t size = 0;       // its size when it was opened
};

// Opens the file at `path` for reading in binary, but only a regular file, and never waits for
// what the name leads to: a FIFO without a writer, a device or a folder is refused (notRegular)
// before it is read, and is not even opened where the system tells what a name is beforehand.
// On POSIX systems the open does not block (O_NONBLOCK), and the open descriptor is looked at
// again (a name can change between the look and the open); on Windows only a disk file is taken.
RegularFile openRegularFile(const char* path);

// Writes all of `bytes` to `stream` and flushes it, waiting as long as it takes: a stream that
// takes nothing for now (a pipe or terminal that another process set to non-blocking, whose
// writes then fail with EAGAIN) is waited on until it takes them. False when a write fails
// otherwise. For a thread whose work is to wait on its output, never the scan's.
bool writeWaiting(std::FILE* stream, std::string_view bytes);

// Makes `stream` write its bytes as they are, a line feed as one byte, where the system would
// otherwise write it as CR LF: for files that must be the same on every system.
void writeBytesUnchanged(std::FILE* stream);

// Makes `stream` read the bytes as they are, where the system would otherwise turn CR LF into a
// line feed and end the input at a Ctrl-Z: for standard input read as a file.
void readBytesUnchanged(std::FILE* stream);

// The terminal of a full-screen view.

// Puts the terminal into the mode of a full-screen view: standard output interprets ANSI control
// sequences (on Windows, the console's virtual-terminal mode); standard input, where it is a
// terminal, hands over each key at once, without echo; Ctrl-C no longer ends the process but is
// noted for interrupted(), and a request to stop (SIGTSTP) is noted for suspendRequested(). A
// signal that the process ignores stays ignored. Returns false, having changed nothing, when
// standard output is not a terminal that can do that.
bool enterViewMode();

// Puts back what enterViewMode() changed; does nothing when nothing is changed.
void leaveViewMode();

// What readKey() gives once the terminal has gone away: its input has reached its end, or
// reading it fails. terminalLostReason() tells why.
constexpr int terminalGone = -2;

// The next key pressed: its byte, or -1 when none comes within `timeout` (0: none waiting now),
// or terminalGone. Keys that send no single byte (arrows, function keys) are passed over. Always
// -1 when standard input is not a terminal.
int readKey(std::chrono::milliseconds timeout);

// Why readKey() gave terminalGone ("Input/output error").
std::string terminalLostReason();

// The size of the terminal of standard output, in character cells.
struct TerminalSize {
  int columns = 0;
  int rows = 0;
};
// {0, 0} when it cannot be told.
TerminalSize terminalSize();

// Whether the terminal draws colours whatever TERM says (the Windows console in virtual-terminal
// mode); elsewhere TERM tells.
bool consoleHasColours();

// Whether an interrupt (Ctrl-C) or a request to terminate has come since enterViewMode().
bool interrupted();

// Ends the process as the interrupt that interrupted() saw would have ended it without a handler.
[[noreturn]] void endAsInterrupted();

// Whether a request to stop the process (SIGTSTP, as `kill -TSTP` sends it) has come since
// enterViewMode(); never on Windows.
bool suspendRequested();

// Stops the process as that request would have stopped it without a handler; returns once the
// process goes on. The caller leaves the view mode first and enters it again after.
void suspendAsRequested();

// Whether the process has gone on after a stop that it did not ask for (SIGCONT after SIGSTOP)
// since the last call: the terminal may have been changed meanwhile. Never on Windows.
bool continuedAfterStop();
// How a program that runProgram() ran has ended.
struct ProgramEnd {
  bool started = false;  // false: it could not be started at all
  bool exited = false;   // it ended by itself, with exit status `code`
  int code = 0;
  std::string reason;  // why it did not start, or how it ended ("exit status 1", "signal 9")
};

// Runs the program `arguments[0]` (looked up on the PATH when the name holds no folder) with
// `arguments` as its command line, each one argument exactly as it stands, whatever spaces or
// quotes it holds: no shell reads them. The program shares the standard streams (flushed first)
// and the environment; returns once it has ended.
ProgramEnd runProgram(const std::vector<std::string>& arguments);

}  // namespace zq::platform
