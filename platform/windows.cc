// The platform interface on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// <windows.h> first: the multimedia timer header needs its types.
#include <timeapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "platform/windows_reason.h"

// Windows 10 1803 and later; older mingw-w64 headers lack the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace zq::platform {

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

RegularFile openRegularFile(const char* path) {
  RegularFile opened;
  // A folder is not opened without FILE_FLAG_BACKUP_SEMANTICS: it is told by its attributes.
  if (const DWORD attributes = GetFileAttributesA(path);
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    opened.notRegular = true;
    return opened;
  }
  const HANDLE handle =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return opened;
  }
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileSizeEx(handle, &size) == 0) {
    CloseHandle(handle);
    opened.notRegular = true;
    return opened;
  }
  const int descriptor =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return opened;
  }
  opened.stream = _fdopen(descriptor, "rb");
  if (opened.stream == nullptr) {
    _close(descriptor);
    return opened;
  }
  opened.size = static_cast<std::uint64_t>(size.QuadPart);
  return opened;
}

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

bool writeWaiting(std::FILE* stream, std::string_view bytes) {
  // Windows has no non-blocking pipes of this kind: a write waits until it is taken.
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
         std::fflush(stream) == 0;
}

void writeBytesUnchanged(std::FILE* stream) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}

void readBytesUnchanged(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

namespace {

struct ViewMode {
  bool entered = false;
  bool inputChanged = false;
  DWORD savedOutput = 0;
  DWORD savedInput = 0;
};
ViewMode viewMode;

volatile LONG interruptSeen = 0;
// Why the console was found gone: the system's error code.
DWORD lostError = 0;

BOOL WINAPI noteInterrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    InterlockedExchange(&interruptSeen, 1);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

bool enterViewMode() {
  if (viewMode.entered) {
    return true;
  }
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(output, &mode) == 0 ||
      SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) ==
          0) {
    return false;
  }
  viewMode.savedOutput = mode;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetConsoleMode(input, &mode) != 0) {
    viewMode.savedInput = mode;
    // Ctrl-C stays a console event (ENABLE_PROCESSED_INPUT), which noteInterrupt() takes.
    viewMode.inputChanged =
        SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                                  ENABLE_PROCESSED_INPUT) != 0;
  }
  SetConsoleCtrlHandler(noteInterrupt, TRUE);
  viewMode.entered = true;
  return true;
}

void leaveViewMode() {
  if (!viewMode.entered) {
    return;
  }
  SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), viewMode.savedOutput);
  if (viewMode.inputChanged) {
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), viewMode.savedInput);
    viewMode.inputChanged = false;
  }
  SetConsoleCtrlHandler(noteInterrupt, FALSE);
  viewMode.entered = false;
}

int readKey(std::chrono::milliseconds timeout) {
  if (!viewMode.inputChanged) {
    return -1;
  }
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Waiting on the handle, rather than counting its events, also brings in what a console on a
    // terminal (Wine's) has not read yet.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    const DWORD waited = WaitForSingleObject(input, wait);
    if (waited == WAIT_FAILED) {
      lostError = GetLastError();
      return terminalGone;
    }
    if (waited != WAIT_OBJECT_0) {
      return -1;
    }
    INPUT_RECORD record{};
    DWORD read = 0;
    if (ReadConsoleInputW(input, &record, 1, &read) == 0) {
      lostError = GetLastError();
      return terminalGone;
    }
    if (read == 0) {
      return -1;
    }
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0) {
      const WCHAR key = record.Event.KeyEvent.uChar.UnicodeChar;
      if (key != 0 && key < 128) {
        return key;
      }
    }
  }
}

std::string systemReason(unsigned long code) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "Windows error " + std::to_string(code) : reason;
}

std::string terminalLostReason() { return systemReason(lostError); }

TerminalSize terminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
    return {};
  }
  return {info.srWindow.Right - info.srWindow.Left + 1,
          info.srWindow.Bottom - info.srWindow.Top + 1};
}

bool consoleHasColours() { return viewMode.entered; }

bool interrupted() { return interruptSeen != 0; }

void endAsInterrupted() {
  leaveViewMode();
  // The status of a console process that Ctrl-C ends.
  std::exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

// A console process is not stopped and continued by signals.
bool suspendRequested() { return false; }

void suspendAsRequested() {}

bool continuedAfterStop() { return false; }

namespace {

// `argument` as the C runtime's reading of a command line gives it back: in quotes when it is
// empty or holds a blank or a quote, with the backslashes before a quote doubled.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

}  // namespace

ProgramEnd runProgram(const std::vector<std::string>& arguments) {
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) {
      commandLine += ' ';
    }
    commandLine += quoted(argument);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ProgramEnd end;
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process) == 0) {
    end.reason = "Windows error " + std::to_string(GetLastError());
    return end;
  }
  end.started = true;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  end.exited = true;
  end.code = static_cast<int>(code);
  end.reason = "exit status " + std::to_string(end.code);
  return end;
}

}  // namespace zq::platform
