#include "tools/zqserve/saver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zq {
namespace {

Memories counting(std::int16_t value) {
  Memories memories;
  memories.int16s[0] = value;
  return memories;
}

// A file that the test controls: each write is recorded, fails while `failing` holds, and waits
// while `held` holds. The event lines are recorded too.
class FakeFile {
 public:
  Saver::Write writer() {
    return [this](const RetainSnapshot& snapshot) {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      if (failing_) {
        return std::string("No space left on device");
      }
      written_.push_back(snapshot.memories.int16s[0]);
      changed_.notify_all();
      return std::string();
    };
  }
  Saver::Report reporter() {
    return [this](const std::string& line) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  void setFailing(bool failing) {
    const std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  void setHeld(bool held) {
    {
      const std::lock_guard lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  // Waits until `count` writes have started.
  void awaitStarted(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, count] { return started_ >= count; });
  }
  // Waits until `count` event lines have come.
  void awaitLines(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, count] { return lines_.size() >= count; });
  }
  std::vector<int> written() {
    const std::lock_guard lock(mutex_);
    return written_;
  }
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  int started() {
    const std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool failing_ = false;
  bool held_ = false;
  int started_ = 0;
  std::vector<int> written_;
  std::vector<std::string> lines_;
};

// While a write is slow, the loop's hand-over does not wait for it, and of the copies handed over
// meanwhile only the latest is written.
TEST(Saver, HandsOverWithoutWaitingAndWritesOnlyTheLatestCopy) {
  FakeFile file;
  Saver saver("state", file.writer(), file.reporter(), std::nullopt);
  file.setHeld(true);
  saver.post(counting(1));
  file.awaitStarted(1);
  for (std::int16_t value = 2; value <= 50; ++value) {
    saver.post(counting(value));  // would hang here if a post waited for the write
  }
  file.setHeld(false);
  EXPECT_EQ(saver.finish(counting(51)), "");
  const std::vector<int> written = file.written();
  ASSERT_GE(written.size(), 2U);
  EXPECT_EQ(written.front(), 1);
  EXPECT_EQ(written.back(), 51);
  EXPECT_LE(written.size(), 3U);
}

TEST(Saver, AFailureIsReportedOnceAndTheNextSaveThatWorksSaysSo) {
  FakeFile file;
  Saver saver("dir/state", file.writer(), file.reporter(), std::nullopt);
  file.setFailing(true);
  for (std::int16_t value = 1; value <= 5; ++value) {
    saver.post(counting(value));
    file.awaitStarted(value);
  }
  file.awaitLines(1);
  file.setFailing(false);
  saver.post(counting(6));
  file.awaitLines(2);
  EXPECT_EQ(saver.finish(counting(6)), "");
  EXPECT_EQ(file.lines(), (std::vector<std::string>{
                              "zqserve: couldn't save 'dir/state': No space left on device\n",
                              "zqserve: saved 'dir/state' again\n"}));
  EXPECT_EQ(file.written(), std::vector<int>{6});
}

TEST(Saver, TheLastSavesFailureIsTheRunsToReportEvenWhenSaidBefore) {
  FakeFile file;
  Saver saver("state", file.writer(), file.reporter(), std::nullopt);
  file.setFailing(true);
  saver.post(counting(1));
  file.awaitLines(1);
  EXPECT_EQ(saver.finish(counting(2)), "zqserve: couldn't save 'state': No space left on device\n");
  EXPECT_EQ(file.lines().size(), 1U);
}

// What the file holds already is not written again: the restored memories, and an unchanged copy.
TEST(Saver, WritesNothingTheFileHoldsAlready) {
  FakeFile file;
  Saver saver("state", file.writer(), file.reporter(), RetainSnapshot{counting(7), nullptr});
  saver.post(counting(7));
  saver.post(counting(8));
  file.awaitStarted(1);
  saver.post(counting(8));
  EXPECT_EQ(saver.finish(counting(8)), "");
  EXPECT_EQ(file.written(), std::vector<int>{8});
  EXPECT_EQ(file.started(), 1);
}

// The file records the program too: the same memories under another program are written, under
// the same program (another pointer to its like) not.
TEST(Saver, WritesTheSameMemoriesOfAnotherProgram) {
  FakeFile file;
  const auto first = std::make_shared<const SavedProgram>(SavedProgram{"one.int", 1, {}});
  const auto alike = std::make_shared<const SavedProgram>(*first);
  const auto other = std::make_shared<const SavedProgram>(SavedProgram{"two.int", 2, {}});
  Saver saver("state", file.writer(), file.reporter(), RetainSnapshot{counting(7), first});
  saver.post(counting(7), alike);
  saver.post(counting(7), other);
  file.awaitStarted(1);
  EXPECT_EQ(saver.finish(counting(7), other), "");
  EXPECT_EQ(file.written(), std::vector<int>{7});
}

}  // namespace
}  // namespace zq
