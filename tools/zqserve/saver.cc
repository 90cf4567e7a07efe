#include "tools/zqserve/saver.h"

#include <utility>

namespace zq {

std::string saveFailedLine(const std::string& path, const std::string& reason) {
  return "zqserve: couldn't save '" + path + "': " + reason + "\n";
}

Saver::Saver(std::string path, Write write, Report report, std::optional<Memories> onDisk)
    : path_(std::move(path)),
      write_(std::move(write)),
      report_(std::move(report)),
      onDisk_(onDisk),
      work_([this](const Memories& memories, bool last) {
        std::string reason = save(memories);
        // The last save's failure is the run's to report, whatever was said before.
        if (!last && !reason.empty() && !failing_) {
          failing_ = true;
          report_(saveFailedLine(path_, reason));
        }
        return reason;
      }) {}

void Saver::post(const Memories& memories) { work_.post(memories); }

std::string Saver::finish(const Memories& memories) {
  const std::string reason = work_.finish(memories);
  return reason.empty() ? "" : saveFailedLine(path_, reason);
}

std::string Saver::save(const Memories& memories) {
  if (onDisk_ == memories) {
    return "";
  }
  std::string reason = write_(memories);
  if (reason.empty()) {
    onDisk_ = memories;
    if (failing_) {
      failing_ = false;
      report_("zqserve: saved '" + path_ + "' again\n");
    }
  }
  return reason;
}

}  // namespace zq
