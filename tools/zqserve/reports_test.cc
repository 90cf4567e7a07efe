#include "tools/zqserve/reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace zq {
namespace {

using testing::HeldOutput;

// Standard error as the test controls it: blocked while held (a terminal stopped by Ctrl-S, a
// full pipe that no one reads).
ReportQueue::Write writer(HeldOutput& output) {
  return [&output](const std::string& line) { static_cast<void>(output.write(line)); };
}

std::string line(int number) { return "line " + std::to_string(number) + "\n"; }

// While standard error takes nothing, posting never waits: the first line waits in the writing,
// the queue takes as many as it holds, and the rest are dropped and counted; once standard error
// takes lines again, they come out in order, followed by the count of those dropped.
TEST(ReportQueue, DropsAndCountsWhatABlockedOutputCannotTakeAndNeverWaits) {
  HeldOutput output;
  output.setHeld(true);
  ReportQueue queue(writer(output), 3);
  queue.post(line(0));
  output.awaitWriting();
  for (int i = 1; i <= 10; ++i) {
    queue.post(line(i));  // would hang here if a post waited for the writing
  }
  EXPECT_EQ(queue.dropped(), 7);
  output.setHeld(false);
  queue.finish();
  EXPECT_EQ(output.written(), (std::vector<std::string>{line(0), line(1), line(2), line(3),
                                                        "zqserve: 7 reports dropped\n"}));
  EXPECT_EQ(queue.dropped(), 7);
}

// Once finished, every line is written at once, none dropped: the end of a run.
TEST(ReportQueue, AfterTheEndWritesEveryLineAtOnce) {
  HeldOutput output;
  ReportQueue queue(writer(output), 1);
  queue.post(line(0));
  queue.finish();
  for (int i = 1; i <= 5; ++i) {
    queue.post(line(i));
  }
  EXPECT_EQ(queue.dropped(), 0);
  EXPECT_EQ(output.written(),
            (std::vector<std::string>{line(0), line(1), line(2), line(3), line(4), line(5)}));
  queue.finish();  // a second time does nothing
}

TEST(ReportQueue, SaysOneDroppedLineInTheSingular) {
  EXPECT_EQ(droppedLine(1), "zqserve: 1 report dropped\n");
  EXPECT_EQ(droppedLine(16), "zqserve: 16 reports dropped\n");
}

// The sink of the Modbus server's reports hands each write to the queue as one line.
TEST(ReportQueue, TakesTheServersReportsThroughItsSink) {
  HeldOutput output;
  ReportQueue queue(writer(output));
  ReportSink sink(queue);
  sink.write("zqserve: modbus: closed 127.0.0.1:4000: not a Modbus header\n");
  sink.flush();
  queue.finish();
  EXPECT_EQ(
      output.written(),
      (std::vector<std::string>{"zqserve: modbus: closed 127.0.0.1:4000: not a Modbus header\n"}));
}

}  // namespace
}  // namespace zq
