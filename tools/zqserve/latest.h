// A thread that works beside the scan on the latest value handed to it: the caller hands a value
// over between two cycles and goes on at once; a value not yet taken is replaced by a newer one.
// The retain file's saver and the statistics file's writer run so.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace zq {

// Works on each value handed over, in a thread of its own, the newest first-come: a value waiting
// when a newer one comes is dropped. The work returns "" or the reason it failed.
template <typename T>
class LatestWork {
 public:
  // Works on `value`; `last` for the value of finish(). "" or the reason of a failure.
  using Work = std::function<std::string(const T& value, bool last)>;

  explicit LatestWork(Work work) : work_(std::move(work)), thread_([this] { run(); }) {}
  // Ends the thread after the work under way, without the value still waiting.
  ~LatestWork() {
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
  LatestWork(const LatestWork&) = delete;
  LatestWork& operator=(const LatestWork&) = delete;

  // Hands over `value`; one still waiting is replaced by it.
  void post(T value) {
    {
      const std::lock_guard lock(mutex_);
      pending_ = std::move(value);
    }
    wake_.notify_one();
  }

  // The last work, on `value`, after the one under way; waits for it and ends the thread.
  // Returns its result.
  std::string finish(T value) {
    {
      const std::lock_guard lock(mutex_);
      pending_ = std::move(value);
      finishing_ = true;
    }
    wake_.notify_one();
    thread_.join();
    return finalReason_;
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return pending_ || finishing_; });
      const std::optional<T> value = std::exchange(pending_, std::nullopt);
      const bool last = finishing_;
      lock.unlock();
      if (!value) {
        return;
      }
      std::string reason = work_(*value, last);
      if (last) {
        finalReason_ = std::move(reason);
        return;
      }
    }
  }

  Work work_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<T> pending_;
  bool finishing_ = false;
  std::string finalReason_;
  std::thread thread_;  // last: it starts once everything above is there
};

}  // namespace zq
