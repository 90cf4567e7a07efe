// zqserve's event lines, off the scan's path: the loop, the Modbus server and the background
// threads hand each line to a bounded queue and go on at once, and a thread of its own writes
// them to standard error, which may block (a terminal stopped by Ctrl-S, a pipe that no one
// reads). A line that finds the queue full is dropped and counted, never waited for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "streams/sink.h"

namespace zq {

// The lines that a full queue holds: far more than a run says in a second, as the Modbus
// server's reports are limited to a few a second.
constexpr std::size_t reportQueueCapacity = 64;

// "zqserve: N reports dropped" ("1 report dropped"), with its line feed.
std::string droppedLine(long long count);

// A bounded queue of lines and the thread that writes them in order. After the lines of a
// burst that filled it, the count of those it dropped is written as a line of its own.
class ReportQueue {
 public:
  // Writes one line, line feed included; may block.
  using Write = std::function<void(const std::string& line)>;

  ReportQueue(Write write, std::size_t capacity = reportQueueCapacity);
  // Finishes, as finish() does.
  ~ReportQueue();
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  // Hands over one line to be written; when the queue is full, drops it and counts it. Never
  // waits for the writing.
  void post(std::string line);
  // Lines dropped so far; without a lock, as the scan looks once a cycle.
  [[nodiscard]] long long dropped() const;

  // Writes every line queued, and the count of those dropped not told yet, and ends the thread;
  // waits for that. From then on, post() writes each line at once, waiting for it: for the end of
  // a run, whose last lines are not to be lost.
  void finish();

 private:
  void run();
  // Writes `lines`, then the line of `untold` drops when there are any.
  void writeBatch(std::deque<std::string>& lines, long long untold);

  Write write_;
  std::size_t capacity_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> lines_;
  std::atomic<long long> dropped_{0};  // changed under mutex_
  long long untold_ = 0;               // dropped since the last line that told them
  bool finishing_ = false;
  bool finished_ = false;
  std::mutex writing_;  // one line at a time once finished
  std::thread thread_;
};

// A sink whose every write is one line for the queue: what the Modbus server reports.
class ReportSink final : public Sink {
 public:
  explicit ReportSink(ReportQueue& queue) : queue_(queue) {}
  void write(std::string_view bytes) override { queue_.post(std::string(bytes)); }

 private:
  ReportQueue& queue_;
};

}  // namespace zq
