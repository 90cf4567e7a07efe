// The controller's platform interface on Windows.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "platform/runtime.h"
#include "platform/windows_reason.h"

namespace zq::platform {

namespace {

std::atomic<bool> stopRequested{false};

// Ctrl-C and Ctrl-Break are noted and the process goes on. After the console's close, a log-off or
// a shutdown the system ends the process once the handler returns (or after about five seconds):
// the handler waits instead, and the run, having seen the request, finishes and exits meanwhile.
BOOL WINAPI noteRequest(DWORD event) {
  stopRequested.store(true);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(10'000);
  }
  return TRUE;
}

std::string lastErrorText() { return systemReason(GetLastError()); }

}  // namespace

void catchRequests() { SetConsoleCtrlHandler(noteRequest, TRUE); }

Requests takeRequests() {
  Requests requests;
  requests.stop = stopRequested.exchange(false);
  return requests;
}

RealtimeGrant enterRealtime() {
  RealtimeGrant grant;
  // Without the privilege to raise it, the system quietly gives the high class instead.
  if (SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS) == 0) {
    grant.scheduling = lastErrorText();
  } else if (GetPriorityClass(GetCurrentProcess()) != REALTIME_PRIORITY_CLASS) {
    grant.scheduling = "the system gave the high priority class only";
  }
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  grant.memory = "not done on Windows";
  return grant;
}

// The high-resolution timer that sleepUntil() waits on wakes on time already.
void wakeOnTime() {}

void sleepUntilTime(std::chrono::steady_clock::time_point deadline) { sleepUntil(deadline); }

std::string writeNewFileDurably(const std::string& path, std::string_view bytes) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return lastErrorText();
  }
  std::string reason;
  while (!bytes.empty() && reason.empty()) {
    DWORD written = 0;
    if (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == 0) {
      reason = lastErrorText();
    } else {
      bytes.remove_prefix(written);
    }
  }
  if (reason.empty() && FlushFileBuffers(file) == 0) {
    reason = lastErrorText();
  }
  if (CloseHandle(file) == 0 && reason.empty()) {
    reason = lastErrorText();
  }
  if (!reason.empty()) {
    DeleteFileA(path.c_str());
  }
  return reason;
}

std::string moveDurably(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    return lastErrorText();
  }
  return "";
}

}  // namespace zq::platform
