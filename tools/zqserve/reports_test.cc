#include "tools/zqserve/reports.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zq {
namespace {

// Standard error as the test controls it: blocked while `held` holds (a terminal stopped by
// Ctrl-S, a full pipe that no one reads), the lines written kept in order.
class BlockedOutput {
 public:
  ReportQueue::Write writer() {
    return [this](const std::string& line) {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      lines_.push_back(line);
    };
  }
  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits until a write has begun (and blocks, while held).
  void awaitWriting() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_ > 0; });
  }
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int started_ = 0;
  std::vector<std::string> lines_;
};

std::string line(int number) { return "line " + std::to_string(number) + "\n"; }

// While standard error takes nothing, posting never waits: the first line waits in the writing,
// the queue takes as many as it holds, and the rest are dropped and counted; once standard error
// takes lines again, they come out in order, followed by the count of those dropped.
TEST(ReportQueue, DropsAndCountsWhatABlockedOutputCannotTakeAndNeverWaits) {
  BlockedOutput output;
  output.hold();
  ReportQueue queue(output.writer(), 3);
  queue.post(line(0));
  output.awaitWriting();
  for (int i = 1; i <= 10; ++i) {
    queue.post(line(i));  // would hang here if a post waited for the writing
  }
  EXPECT_EQ(queue.dropped(), 7);
  output.release();
  queue.finish();
  EXPECT_EQ(output.lines(), (std::vector<std::string>{line(0), line(1), line(2), line(3),
                                                      "zqserve: 7 reports dropped\n"}));
  EXPECT_EQ(queue.dropped(), 7);
}

// Once finished, every line is written at once, none dropped: the end of a run.
TEST(ReportQueue, AfterTheEndWritesEveryLineAtOnce) {
  BlockedOutput output;
  ReportQueue queue(output.writer(), 1);
  queue.post(line(0));
  queue.finish();
  for (int i = 1; i <= 5; ++i) {
    queue.post(line(i));
  }
  EXPECT_EQ(queue.dropped(), 0);
  EXPECT_EQ(output.lines(),
            (std::vector<std::string>{line(0), line(1), line(2), line(3), line(4), line(5)}));
  queue.finish();  // a second time does nothing
}

TEST(ReportQueue, SaysOneDroppedLineInTheSingular) {
  EXPECT_EQ(droppedLine(1), "zqserve: 1 report dropped\n");
  EXPECT_EQ(droppedLine(16), "zqserve: 16 reports dropped\n");
}

// The sink of the Modbus server's reports hands each write to the queue as one line.
TEST(ReportQueue, TakesTheServersReportsThroughItsSink) {
  BlockedOutput output;
  ReportQueue queue(output.writer());
  ReportSink sink(queue);
  sink.write("zqserve: modbus: closed 127.0.0.1:4000: not a Modbus header\n");
  sink.flush();
  queue.finish();
  EXPECT_EQ(
      output.lines(),
      (std::vector<std::string>{"zqserve: modbus: closed 127.0.0.1:4000: not a Modbus header\n"}));
}

}  // namespace
}  // namespace zq
