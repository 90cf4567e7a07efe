// The temporary files that the platform removes when the process ends by a signal, a console
// event or exit(), shared by files_posix.cc and files_windows.cc: a fixed table that a signal
// handler reads without a lock, each entry published by an atomic flag.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace zq::platform {

// The longest name that the list holds.
constexpr std::size_t longestListedName = 4096;

class FileList {
 public:
  // What the list does with the system: `listening` when it gains its first file, `deaf` when it
  // loses its last (both under its lock); `remove` removes one file, safely in a signal handler.
  using Hook = void (*)();
  using Remover = void (*)(const char* path);
  FileList(Hook listening, Hook deaf, Remover remove)
      : listening_(listening), deaf_(deaf), remove_(remove) {}

  // Lists `path`; its entry, or -1 when the list is full or the name too long.
  int add(const std::string& path);
  // Takes the entry `entry` off the list.
  void drop(int entry);
  // Removes every listed file and marks it so; for a signal handler and the end of the process.
  void removeAll() noexcept;
  // Whether removeAll() has removed the file of `entry` while it was listed.
  [[nodiscard]] bool removed(int entry) const;

 private:
  struct Entry {
    std::atomic<bool> used{false};
    std::atomic<bool> removed{false};
    char path[longestListedName] = {};
  };
  static constexpr std::size_t entryCount = 16;

  Hook listening_;
  Hook deaf_;
  Remover remove_;
  std::array<Entry, entryCount> entries_;
  std::mutex mutex_;  // for the owners' changes; removeAll() takes no lock
  int count_ = 0;
};

// A new file name of 16 random hexadecimal digits after ".zq": short, hidden, and never the same
// for two writers in one folder.
std::string temporaryName();

}  // namespace zq::platform
