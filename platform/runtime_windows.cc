// The controller's platform interface on Windows.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/files.h"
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

namespace {

HANDLE handleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// Takes the hold of the open file `file`: a lock of one byte far past the end of any file, so
// that the lock, which Windows enforces, keeps no one from reading the file. False when another
// has it.
bool lock(HANDLE file, DWORD& error) {
  OVERLAPPED place{};
  place.Offset = 0xFFFFFFFEU;
  place.OffsetHigh = 0x7FFFFFFFU;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place) != 0) {
    return true;
  }
  error = GetLastError();
  return false;
}

// Whether the open file `file` and the name `path` are one file.
bool sameFile(HANDLE file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION opened{};
  if (GetFileInformationByHandle(file, &opened) == 0) {
    return false;
  }
  const FileStatus named = fileStatus(path);
  return named.identified && named.device == opened.dwVolumeSerialNumber &&
         named.index ==
             ((static_cast<std::uint64_t>(opened.nFileIndexHigh) << 32U) | opened.nFileIndexLow);
}

}  // namespace

HeldFile::Open HeldFile::open(const std::string& path, bool hold, std::string& reason) {
  close();
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Open::missing;
    }
    reason = systemReason(error);
    return Open::failed;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Open::folder;
  }
  // Shared every way: the holder's saves move new files over it.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = lastErrorText();
    return Open::failed;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return Open::notRegular;
  }
  DWORD error = 0;
  if (hold && !lock(file, error)) {
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION) {
      return Open::inUse;
    }
    reason = systemReason(error);
    return Open::failed;
  }
  if (hold && !sameFile(file, path)) {
    CloseHandle(file);
    return Open::moved;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return Open::done;
}

std::string HeldFile::read(std::size_t limit, std::string& reason) {
  std::string bytes(limit, '\0');
  std::size_t size = 0;
  while (size < limit) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(size);
    DWORD got = 0;
    if (ReadFile(handleOf(handle_), bytes.data() + size, static_cast<DWORD>(limit - size), &got,
                 &place) == 0) {
      if (GetLastError() != ERROR_HANDLE_EOF) {
        reason = lastErrorText();
      }
      break;
    }
    if (got == 0) {
      break;
    }
    size += got;
  }
  bytes.resize(size);
  return bytes;
}

std::string HeldFile::replace(const std::string& path, const std::string& temporary,
                              std::string_view bytes, bool& taken) {
  taken = false;
  // Shared for deleting: it is moved while it is open, and stays open as the hold.
  const HANDLE file =
      CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  DWORD error = 0;
  if (reason.empty() && !lock(file, error)) {
    reason = systemReason(error);
  }
  if (reason.empty() && handle_ == -1) {
    // Without replacing: fails when something is at the path.
    if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
      error = GetLastError();
      taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
      reason = systemReason(error);
    }
  } else if (reason.empty()) {
    // Where the system refuses to replace a file that is open, the old one is let go first; a
    // move of another process at the same moment is waited out, for up to a second.
    for (int attempt = 0; MoveFileExA(temporary.c_str(), path.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0;
         ++attempt) {
      error = GetLastError();
      if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 100) {
        reason = systemReason(error);
        break;
      }
      close();
      Sleep(attempt == 0 ? 0 : 10);
    }
  }
  if (!reason.empty()) {
    CloseHandle(file);
    DeleteFileA(temporary.c_str());
    return reason;
  }
  close();
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return "";
}

void HeldFile::close() {
  if (handle_ != -1) {
    CloseHandle(handleOf(handle_));
    handle_ = -1;
  }
}

}  // namespace zq::platform
