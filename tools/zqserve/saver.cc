/*
 * Passes the memories to a writing thread through one slot, `pending_`, where a newer copy
 * replaces one not yet taken. run() takes the copy under `mutex_` but writes it unlocked, so
 * post() need not wait for a slow write. finish() joins the thread and may be called only once.
 */
#include "tools/zqserve/saver.h"

#include <utility>

namespace zq {

std::string saveFailedLine(const std::string& path, const std::string& reason) {
  return "zqserve: couldn't save '" + path + "': " + reason + "\n";
}

// `thread_` is declared last, so every member that run() uses is constructed before it starts.
Saver::Saver(std::string path, Write write, Report report, std::optional<Memories> onDisk)
    : path_(std::move(path)),
      write_(std::move(write)),
      report_(std::move(report)),
      onDisk_(onDisk),
      thread_([this] { run(); }) {}

Saver::~Saver() {
  // False after finish(). Otherwise a copy not yet taken is dropped, not written.
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      finishing_ = true;
      pending_.reset();
    }
    wake_.notify_one();
    thread_.join();
  }
}

void Saver::post(const Memories& memories) {
  {
    const std::lock_guard lock(mutex_);
    pending_ = memories;
  }
  wake_.notify_one();
}

std::string Saver::finish(const Memories& memories) {
  {
    const std::lock_guard lock(mutex_);
    pending_ = memories;
    finishing_ = true;
  }
  wake_.notify_one();
  thread_.join();
  return finalReason_.empty() ? "" : saveFailedLine(path_, finalReason_);
}

std::string Saver::save(const Memories& memories) {
  if (onDisk_ == memories) {
    return "";
  }
  std::string reason = write_(memories);
  if (reason.empty()) {
    // Set only on success, so a copy that failed is tried again when handed over anew.
    onDisk_ = memories;
    if (failing_) {
      failing_ = false;
      report_("zqserve: saved '" + path_ + "' again\n");
    }
  }
  return reason;
}

void Saver::run() {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return pending_ || finishing_; });
    const std::optional<Memories> memories = std::exchange(pending_, std::nullopt);
    const bool last = finishing_;
    lock.unlock();
    if (!memories) {
      return;
    }
    const std::string reason = save(*memories);
    if (last) {
      // The last save's failure is the run's to report, whatever was said before.
      finalReason_ = reason;
      return;
    }
    if (!reason.empty() && !failing_) {
      failing_ = true;
      report_(saveFailedLine(path_, reason));
    }
  }
}

}  // namespace zq
