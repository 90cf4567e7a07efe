// The saves of the retain file, off the scan's path: the loop hands over a copy of the memories
// between two cycles and goes on at once, and a thread of its own writes them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "tools/zqserve/latest.h"

namespace zq {

// Writes the latest copy of the memories that it was handed; a copy that the file holds already
// is not written again. A failed save is reported once, and the next save that works says so.
class Saver {
 public:
  // Saves the memories to the file; returns "" or the reason it failed.
  using Write = std::function<std::string(const Memories& memories)>;
  // Shows one event line (with its line feed) on standard error.
  using Report = std::function<void(const std::string& line)>;

  // `onDisk`: what the file holds at the start, when that is known to be whole.
  Saver(std::string path, Write write, Report report, std::optional<Memories> onDisk);

  // Hands over a copy of `memories` to be saved; a copy not yet written is replaced by it.
  void post(const Memories& memories);

  // The last save, of `memories`, and the end of the thread; waits for both. Returns "" or the
  // line that says why it failed.
  std::string finish(const Memories& memories);

 private:
  // Writes `memories` unless the file holds them; the reason of a failure, or "".
  std::string save(const Memories& memories);

  std::string path_;
  Write write_;
  Report report_;
  std::optional<Memories> onDisk_;  // only the saver's thread touches it, and `failing_`
  bool failing_ = false;
  LatestWork<Memories> work_;  // last: its thread uses the above
};

// The line of a save that failed: "zqserve: couldn't save 'PATH': REASON".
std::string saveFailedLine(const std::string& path, const std::string& reason);

}  // namespace zq
