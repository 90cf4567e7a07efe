/*
 * Writes posted lines on a worker thread, so that a caller of post() does not wait for the write
 * while the worker runs. run() swaps the bounded queue out under the lock, then writes it
 * unlocked, followed by a count of the lines that found no room. finish() lets the worker drain
 * the queue and joins it; later posts are written by their callers.
 */
#include "tools/zqserve/reports.h"

#include <utility>

namespace zq {

std::string droppedLine(long long count) {
  return "zqserve: " + std::to_string(count) + (count == 1 ? " report" : " reports") + " dropped\n";
}

ReportQueue::ReportQueue(Write write, std::size_t capacity)
    : write_(std::move(write)), capacity_(capacity), thread_([this] { run(); }) {}

ReportQueue::~ReportQueue() { finish(); }

void ReportQueue::post(std::string line) {
  {
    const std::lock_guard lock(mutex_);
    if (!finished_) {
      if (lines_.size() >= capacity_) {
        ++dropped_;
        ++untold_;
        return;
      }
      lines_.push_back(std::move(line));
      wake_.notify_one();
      return;
    }
  }
  // The worker has ended: callers write in turn, with mutex_ already released.
  const std::lock_guard lock(writing_);
  write_(line);
}

long long ReportQueue::dropped() const { return dropped_.load(std::memory_order_relaxed); }

void ReportQueue::writeBatch(std::deque<std::string>& lines, long long untold) {
  for (const std::string& line : lines) {
    write_(line);
  }
  lines.clear();
  // Every line of the batch came before the drops: a line finds room only once the batch that
  // filled the queue has been taken.
  if (untold > 0) {
    write_(droppedLine(untold));
  }
}

void ReportQueue::run() {
  std::deque<std::string> batch;
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !lines_.empty() || untold_ > 0 || finishing_; });
    batch.swap(lines_);
    const long long untold = std::exchange(untold_, 0);
    const bool last = finishing_;
    lock.unlock();
    writeBatch(batch, untold);
    if (last) {
      // Lines posted during the last write get another round. Setting finished_ under the lock
      // that found the queue empty leaves no line stranded.
      lock.lock();
      if (lines_.empty() && untold_ == 0) {
        finished_ = true;
        return;
      }
    }
  }
}

void ReportQueue::finish() {
  {
    const std::lock_guard lock(mutex_);
    if (finished_ && !thread_.joinable()) {
      return;
    }
    finishing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace zq
