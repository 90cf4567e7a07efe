#include "tools/zqserve/saver.h"

#include <utility>

namespace zq {

std::string saveFailedLine(const std::string& path, const std::string& reason) {
  return "zqserve: couldn't save '" + path + "': " + reason + "\n";
}

Saver::Saver(std::string path, Write write, Report report, std::optional<RetainSnapshot> onDisk)
    : path_(std::move(path)),
      write_(std::move(write)),
      report_(std::move(report)),
      onDisk_(std::move(onDisk)),
      work_([this](const RetainSnapshot& snapshot, bool last) {
        std::string reason = save(snapshot);
        // The last save's failure is the run's to report, whatever was said before.
        if (!last && !reason.empty() && !failing_) {
          failing_ = true;
          report_(saveFailedLine(path_, reason));
        }
        return reason;
      }) {}

void Saver::post(const Memories& memories, std::shared_ptr<const SavedProgram> program) {
  work_.post({memories, std::move(program)});
}

std::string Saver::finish(const Memories& memories, std::shared_ptr<const SavedProgram> program) {
  const std::string reason = work_.finish({memories, std::move(program)});
  return reason.empty() ? "" : saveFailedLine(path_, reason);
}

std::string Saver::save(const RetainSnapshot& snapshot) {
  if (onDisk_ == snapshot) {
    // The same by value: kept by this pointer, so that the next look compares pointers alone.
    onDisk_ = snapshot;
    return "";
  }
  std::string reason = write_(snapshot);
  if (reason.empty()) {
    onDisk_ = snapshot;
    if (failing_) {
      failing_ = false;
      report_("zqserve: saved '" + path_ + "' again\n");
    }
  }
  return reason;
}

}  // namespace zq
