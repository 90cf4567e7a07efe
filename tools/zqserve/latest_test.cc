#include "tools/zqserve/latest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

namespace zq {
namespace {

using testing::HeldOutput;

// The work on a value, onto `output`; the last value's is marked.
LatestWork<std::string>::Work workOn(HeldOutput& output) {
  return [&output](const std::string& value, bool last) {
    return output.write(last ? value + " (last)" : value);
  };
}

// A value handed over while the work is slow waits for it, replaced by any newer one; finish()
// does its value after the work under way and returns its result.
TEST(LatestWork, WorksOnTheNewestValueAndLastOnThatOfTheEnd) {
  HeldOutput output;
  output.setHeld(true);
  LatestWork<std::string> work(workOn(output));
  work.post("a");
  output.awaitWriting();
  work.post("b");
  work.post("c");
  output.setHeld(false);
  EXPECT_EQ(work.finish("d"), "");
  const std::vector<std::string> written = output.written();
  ASSERT_GE(written.size(), 2U);
  EXPECT_EQ(written.front(), "a");
  EXPECT_EQ(written.back(), "d (last)");
  // "c" replaced "b" while "a" was written, and the end's value may replace "c".
  EXPECT_TRUE(written.size() == 2 || written[1] == "c") << written[1];
}

// The last work's failure is what finish() returns.
TEST(LatestWork, FinishReturnsTheLastWorksFailure) {
  HeldOutput output;
  output.setFailing(true);
  LatestWork<std::string> work(workOn(output));
  EXPECT_EQ(work.finish("a"), "No space left on device");
}

// Gone without finish(): the work under way ends, the value still waiting is dropped.
TEST(LatestWork, WithoutFinishDropsTheValueStillWaiting) {
  HeldOutput output;
  output.setHeld(true);
  std::thread release;
  {
    LatestWork<std::string> work(workOn(output));
    work.post("a");
    output.awaitWriting();
    work.post("b");
    // Released only once the end has begun.
    release = std::thread([&output] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      output.setHeld(false);
    });
  }
  release.join();
  EXPECT_EQ(output.written(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace zq
