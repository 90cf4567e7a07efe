// The saves of the retain file, off the scan's path: the loop hands over a copy of the memories,
// with the program that runs, between two cycles and goes on at once, and a thread of its own
// writes them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "tools/zqserve/latest.h"
#include "tools/zqserve/retain.h"

namespace zq {

// What one save writes: the memories and the program that runs, which the loop makes once per
// program and hands over as a pointer (no copy of its names on the scan's path).
struct RetainSnapshot {
  Memories memories;
  std::shared_ptr<const SavedProgram> program;  // null: none known (the saver's tests)
  // The same memories of the same program: pointers to one, or programs alike.
  bool operator==(const RetainSnapshot& other) const {
    return memories == other.memories &&
           (program == other.program || (program && other.program && *program == *other.program));
  }
};

// Writes the latest copy of the memories that it was handed; a copy that the file holds already
// is not written again. A failed save is reported once, and the next save that works says so.
class Saver {
 public:
  // Saves the snapshot to the file; returns "" or the reason it failed.
  using Write = std::function<std::string(const RetainSnapshot& snapshot)>;
  // Shows one event line (with its line feed) on standard error.
  using Report = std::function<void(const std::string& line)>;

  // `onDisk`: what the file holds at the start, when that is known to be whole.
  Saver(std::string path, Write write, Report report, std::optional<RetainSnapshot> onDisk);

  // Hands over a copy of `memories` of `program` to be saved; a copy not yet written is replaced
  // by it.
  void post(const Memories& memories, std::shared_ptr<const SavedProgram> program = nullptr);

  // The last save, of `memories` of `program`, and the end of the thread; waits for both.
  // Returns "" or the line that says why it failed.
  std::string finish(const Memories& memories,
                     std::shared_ptr<const SavedProgram> program = nullptr);

 private:
  // Writes `snapshot` unless the file holds it; the reason of a failure, or "".
  std::string save(const RetainSnapshot& snapshot);

  std::string path_;
  Write write_;
  Report report_;
  std::optional<RetainSnapshot> onDisk_;  // only the saver's thread touches it, and `failing_`
  bool failing_ = false;
  LatestWork<RetainSnapshot> work_;  // last: its thread uses the above
};

// The line of a save that failed: "zqserve: couldn't save 'PATH': REASON".
std::string saveFailedLine(const std::string& path, const std::string& reason);

}  // namespace zq
