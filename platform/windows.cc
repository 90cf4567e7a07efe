// The platform interface on Windows.
#include <io.h>
#include <windows.h>
// <windows.h> first: the multimedia timer header needs its types.
#include <timeapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"

// Windows 10 1803 and later; older mingw-w64 headers lack the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace zq::platform {

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

namespace {

// The timer that the pauses wait on. A thread sleep, and a waitable timer created without the
// high-resolution flag, wake on the system timer's tick, 15.6 ms by default: every 10 ms pause
// would last about 15.6 ms. The high-resolution timer wakes on time whatever the tick; where
// the system refuses it, the tick is raised to 1 ms until the process ends.
class PauseTimer {
 public:
  PauseTimer() {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    if (timer_ != nullptr) {
      method_ = SleepMethod::highResolutionTimer;
      return;
    }
    method_ = SleepMethod::raisedTimerResolution;
    raiseResolution();
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  ~PauseTimer() {
    if (timer_ != nullptr) {
      CloseHandle(timer_);
    }
  }
  PauseTimer(const PauseTimer&) = delete;
  PauseTimer& operator=(const PauseTimer&) = delete;

  [[nodiscard]] SleepMethod method() const { return method_; }

  void sleepUntil(std::chrono::steady_clock::time_point deadline) const {
    // The timer's clock and steady_clock may differ by a fraction of a tick, so it waits again
    // for whatever is left: never back before the deadline.
    for (auto left = deadline - std::chrono::steady_clock::now(); left.count() > 0;
         left = deadline - std::chrono::steady_clock::now()) {
      if (timer_ == nullptr) {
        std::this_thread::sleep_until(deadline);
        continue;
      }
      // A relative due time: negative, in units of 100 ns, rounded up.
      LARGE_INTEGER due;
      due.QuadPart = -std::max<LONGLONG>(
          1, std::chrono::ceil<std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>>(left)
                 .count());
      if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) == 0 ||
          WaitForSingleObject(timer_, INFINITE) != WAIT_OBJECT_0) {
        std::this_thread::sleep_until(deadline);
      }
    }
  }

 private:
  // timeBeginPeriod() holds until its timeEndPeriod(): on the way out by a return from main or
  // by exit() (fail() ends with it) through atexit, and on Ctrl+C, Ctrl+Break or a closed
  // console through the console handler, which runs before the system ends the process.
  static void raiseResolution() {
    if (timeBeginPeriod(1) != TIMERR_NOERROR) {
      return;
    }
    std::atexit(restoreResolution);
    SetConsoleCtrlHandler(restoreResolutionOnSignal, TRUE);
  }
  static void restoreResolution() {
    static std::atomic<bool> restored = false;
    if (!restored.exchange(true)) {
      timeEndPeriod(1);
    }
  }
  static BOOL WINAPI restoreResolutionOnSignal(DWORD /*event*/) {
    restoreResolution();
    return FALSE;  // the default handling goes on and ends the process
  }

  HANDLE timer_ = nullptr;
  SleepMethod method_ = SleepMethod::highResolutionTimer;
};

const PauseTimer& pauseTimer() {
  static const PauseTimer timer;
  return timer;
}

}  // namespace

void sleepUntil(std::chrono::steady_clock::time_point deadline) {
  pauseTimer().sleepUntil(deadline);
}

SleepMethod sleepMethod() { return pauseTimer().method(); }

// A write to a closed pipe fails on Windows without ending the process.
void keepRunningWhenOutputCloses() {}

}  // namespace zq::platform
