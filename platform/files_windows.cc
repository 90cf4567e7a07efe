// The file system on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_list.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/windows_reason.h"

namespace zq::platform {

namespace {

// Call this straight after the call that failed, because another system call in between may
// overwrite the thread's last error.
std::string lastReason() { return systemReason(GetLastError()); }

// Only looks at the handle and never closes it, so the caller keeps ownership. Handles that are
// not on a disk, such as a pipe or the console, become `other` and get no identity.
FileStatus statusOfHandle(HANDLE handle) {
  FileStatus status;
  const DWORD type = GetFileType(handle);
  // FILE_TYPE_UNKNOWN is also a valid answer, so only the last error tells a failed call from an
  // unknown type.
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return status;
  }
  if (type != FILE_TYPE_DISK) {
    status.kind = FileStatus::Kind::other;
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) {
    // `identified` is not set here, as device and index were never read.
    status.kind = FileStatus::Kind::regular;
    return status;
  }
  status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? FileStatus::Kind::directory
                    : FileStatus::Kind::regular;
  status.identified = true;
  status.device = info.dwVolumeSerialNumber;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  status.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow;
  return status;
}

std::string writeAllToHandle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile() takes a 32-bit count, so larger texts go in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three rounds.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30U));
    if (WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0) {
      return lastReason();
    }
    bytes.remove_prefix(written);
  }
  return "";
}

// Declared ahead because listen() names it, while its body needs temporaries(), which in turn
// needs listen().
BOOL WINAPI removeOnConsoleEvent(DWORD event);

void listen() { SetConsoleCtrlHandler(removeOnConsoleEvent, TRUE); }
void stopListening() { SetConsoleCtrlHandler(removeOnConsoleEvent, FALSE); }
// Each temporary file is open with FILE_SHARE_DELETE: removing it while it is open takes effect
// when its handle is closed, at the latest when the process ends.
void removePath(const char* path) { DeleteFileA(path); }

// The temporary files that Ctrl-C, Ctrl-Break, a closed console or the end of the process
// removes.
FileList& temporaries() {
  static FileList list(listen, stopListening, removePath);
  return list;
}

// Windows calls this on a thread of its own, so the removal can run while another thread is inside
// a TemporaryFile method.
BOOL WINAPI removeOnConsoleEvent(DWORD /*event*/) {
  temporaries().removeAll();
  return FALSE;  // the handling the process had goes on
}

void removeAtExit() { temporaries().removeAll(); }

int list(const std::string& path) {
  // The initializer of a local static runs once, so later files do not register the exit handler
  // again.
  static const bool atExit = std::atexit(removeAtExit) == 0;
  static_cast<void>(atExit);
  return temporaries().add(path);
}

HANDLE handleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

FileStatus fileStatus(const std::string& path) {
  // Access 0 asks for attributes only, and FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be
  // opened. A symbolic link is followed to its target.
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return {};
  }
  const FileStatus status = statusOfHandle(handle);
  CloseHandle(handle);
  return status;
}

// The descriptor still owns the handle, so it is not closed here, unlike in fileStatus().
FileStatus descriptorStatus(int descriptor) {
  const std::intptr_t handle = _get_osfhandle(descriptor);
  if (handle == -1) {
    return {};
  }
  return statusOfHandle(handleOf(handle));
}

std::optional<std::string> symbolicLinkText(const std::string& path) {
  std::error_code error;
  // An error needs no check of its own here: the status is then not that of a link.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    return std::nullopt;
  }
  const std::filesystem::path text = std::filesystem::read_symlink(path, error);
  if (error) {
    return std::nullopt;
  }
  return text.string();
}

// Looks at the read-only attribute alone. A missing file gives "", and a refusal by access rights
// shows only when the file is opened.
std::string writePermission(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return errnoReason(EACCES);
  }
  return "";
}

int duplicateDescriptor(int descriptor, std::string& reason) {
  const int copy = _dup(descriptor);
  if (copy < 0) {
    reason = errnoReason(errno);
  }
  return copy;
}

std::string writeAll(int descriptor, std::string_view bytes) {
  // In text mode the runtime would write each "\n" as "\r\n". The descriptor stays in binary mode
  // afterwards.
  _setmode(descriptor, _O_BINARY);
  while (!bytes.empty()) {
    // _write() returns its count as an int, which 1 << 30 still fits.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1U << 30U));
    const int written = _write(descriptor, bytes.data(), chunk);
    if (written < 0) {
      return errnoReason(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return "";
}

std::string closeDescriptor(int descriptor) {
  return _close(descriptor) != 0 ? errnoReason(errno) : "";
}

// Opening a pipe or a device never waits on Windows: `waitForReader` changes nothing.
int openInPlace(const std::string& path, std::string& reason, bool /*waitForReader*/) {
  // OPEN_EXISTING neither creates nor truncates: bytes beyond what is written stay in a regular
  // file.
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = lastReason();
    return -1;
  }
  // The descriptor owns the handle from now on: closing it closes both.
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
  // Ownership has not passed to a descriptor, so the handle must be closed here.
  if (descriptor < 0) {
    reason = errnoReason(errno);
    CloseHandle(handle);
  }
  return descriptor;
}

std::string TemporaryFile::create(const std::string& folder, std::string_view suffix,
                                  bool /*executable*/) {
  // A file still held from an earlier create() is deleted first, so one object can be used again.
  remove();
  // A drive alone ("C:") stands for its current folder, as in "C:NAME": no separator after it.
  const std::string prefix =
      folder.empty() || folder.back() == '/' || folder.back() == '\\' || folder.back() == ':'
          ? folder
          : folder + "\\";
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = prefix + temporaryName() + std::string(suffix);
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // CREATE_NEW never opens an existing file, so a name already taken fails here and another is
      // tried. Other errors end the attempts at once.
      if (GetLastError() == ERROR_FILE_EXISTS) {
        continue;
      }
      return lastReason();
    }
    slot_ = list(path);
    // path_ and handle_ are not set yet, so remove() could not clean up this file later.
    if (slot_ < 0) {
      CloseHandle(handle);
      DeleteFileA(path.c_str());
      return "too many temporary files at once";
    }
    path_ = path;
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    return "";
  }
  return errnoReason(EEXIST);
}

std::string TemporaryFile::write(std::string_view bytes) {
  return writeAllToHandle(handleOf(handle_), bytes);
}

std::string TemporaryFile::finish() {
  std::string reason;
  if (handle_ != -1) {
    // Flushed before replace() gives the file its final name. The handle is closed even when the
    // flush fails, and a second call returns "".
    if (FlushFileBuffers(handleOf(handle_)) == 0) {
      reason = lastReason();
    }
    CloseHandle(handleOf(handle_));
    handle_ = -1;
  }
  return reason;
}

std::string TemporaryFile::replace(const std::string& target) {
  const DWORD attributes = GetFileAttributesA(target.c_str());
  // Refused before the loop, which would otherwise retry an access-denied error. On any failure
  // path_ and slot_ stay set, so remove() can still delete the temporary file.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return errnoReason(EACCES);
  }
  // While another process has the old file open, or moves a file of its own over it at the same
  // moment, the move is refused for a while: it is tried again, for up to a second.
  for (int attempt = 0; MoveFileExA(path_.c_str(), target.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0;
       ++attempt) {
    const DWORD error = GetLastError();
    // Attempts 0 to 99 each sleep 10 ms, about 1 s in all; attempt 100 returns the error.
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 100) {
      return systemReason(error);
    }
    Sleep(10);
  }
  // The temporary name is gone after the move. The empty path_ makes a later remove() return
  // without deleting anything.
  temporaries().drop(slot_);
  slot_ = -1;
  path_.clear();
  return "";
}

void TemporaryFile::remove() {
  if (handle_ != -1) {
    CloseHandle(handleOf(handle_));
    handle_ = -1;
  }
  if (path_.empty()) {
    return;
  }
  // The handle is closed by now, so the deletion need not wait for it. The slot is dropped only
  // afterwards, which keeps the file listed for removeAll() until then.
  DeleteFileA(path_.c_str());
  temporaries().drop(slot_);
  slot_ = -1;
  path_.clear();
}

}  // namespace zq::platform
