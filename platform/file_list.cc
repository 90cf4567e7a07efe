/*
 * Keeps paths in a table that removeAll() walks without the mutex, while add() and drop() change
 * it under the lock. The index from add() serves removed() until drop() frees the entry for reuse.
 */
#include "platform/file_list.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

namespace zq::platform {

int FileList::add(const std::string& path) {
  if (path.size() >= longestListedName) {
    return -1;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < entryCount; ++i) {
    Entry& entry = entries_.at(i);
    if (entry.used.load()) {
      continue;
    }
    std::memcpy(entry.path, path.c_str(), path.size() + 1);
    entry.removed.store(false);
    // Set last, so that a handler interrupting add() never sees a half-copied path or a stale
    // removed flag.
    entry.used.store(true);
    if (count_++ == 0) {
      listening_();
    }
    return static_cast<int>(i);
  }
  return -1;
}

void FileList::drop(int entry) {
  const std::lock_guard<std::mutex> lock(mutex_);
  entries_.at(static_cast<std::size_t>(entry)).used.store(false);
  if (--count_ == 0) {
    deaf_();
  }
}

void FileList::removeAll() noexcept {
  for (Entry& entry : entries_) {
    if (entry.used.load()) {
      remove_(entry.path);
      // The entry stays used and counted, so its owner must still drop it.
      entry.removed.store(true);
    }
  }
}

bool FileList::removed(int entry) const {
  return entry >= 0 && entries_.at(static_cast<std::size_t>(entry)).removed.load();
}

std::string temporaryName() {
  // Its address differs between live threads, which sets their seeds apart.
  thread_local const int here = 0;
  thread_local std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      reinterpret_cast<std::uintptr_t>(&here));
  static const char hex[] = "0123456789abcdef";
  std::string name = ".zq";
  // Sixteen steps of 4 bits use up all 64, lowest first: 0x2f at the low end gives "f2".
  for (std::uint64_t bits = random(), i = 0; i < 16; ++i, bits >>= 4U) {
    name += hex[bits & 15U];
  }
  return name;
}

}  // namespace zq::platform
