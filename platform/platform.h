// What the system needs from the operating system, behind one interface. Each platform has one
// source file that implements it: posix.cc and windows.cc. Nothing else in the tree tests which
// platform it is built for.
#pragma once

#include <chrono>
#include <cstdio>

namespace zq::platform {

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
// process: for the runner, whose run neither stops nor changes when its output is lost.
void keepRunningWhenOutputCloses();

}  // namespace zq::platform
