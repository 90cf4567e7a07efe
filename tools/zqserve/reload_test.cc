#include "tools/zqserve/reload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "image/loader.h"
#include "machine/instructions.h"
#include "streams/file.h"
#include "tests/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zq {
namespace {

using testing::codeLineWithEnd;
using testing::programFile;

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Counts every cycle in int16s[000].
std::string counter() {
  return programFile(codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_END));
}

// What the path names, made in a folder of its own, and the refusal it gets ("" for none).
struct RefusalCase {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;
  std::function<std::string(const std::string& path)> refusal;
};

// Shown by its name in a failure, not as its bytes.
void PrintTo(const RefusalCase& refusalCase, std::ostream* out) { *out << refusalCase.name; }

class ReloadRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ReloadRefusal, TheLookAndTheCheckGiveTheRefusal) {
  const std::filesystem::path path = testing::makeFolder() / "p.int";
  GetParam().make(path);
  const Reloaded reloaded = checkLook(lookAtProgramFile(path.string()), path.string());
  const std::string wanted = GetParam().refusal(path.string());
  EXPECT_EQ(reloaded.refusal, wanted);
  EXPECT_EQ(reloaded.program.has_value(), wanted.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReloadRefusal,
    ::testing::Values(
        RefusalCase{"AProgram", [](const auto& path) { write(path, counter()); },
                    [](const std::string&) { return std::string(); }},
        RefusalCase{"Missing", [](const auto&) {}, couldNotOpenMessage},
        RefusalCase{
            "AFolder", [](const auto& path) { std::filesystem::create_directory(path); },
            [](const std::string& path) { return "'" + path + "' is not a regular file\n"; }},
#ifndef _WIN32
        RefusalCase{
            "AFifo", [](const auto& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
            [](const std::string& path) { return "'" + path + "' is not a regular file\n"; }},
#endif
        // Sparse: a hole but for the header.
        RefusalCase{"OneByteTooLong",
                    [](const auto& path) {
                      write(path, "$$ZQcode\n");
                      std::filesystem::resize_file(path, maxProgramFileSize + 1);
                    },
                    [](const std::string& path) {
                      return "'" + path + "' is longer than any program file can be: more than " +
                             std::to_string(maxProgramFileSize) + " bytes\n";
                    }},
        RefusalCase{
            "BadFormat", [](const auto& path) { write(path, "$$ZQcode\nnot code\n"); },
            [](const std::string&) { return std::string(refusalMessage(Refusal::badFormat)); }},
        RefusalCase{"EveryPassHangs",
                    [](const auto& path) {
                      write(path, programFile(codeLineWithEnd(OP_INCREMENT, 1) +
                                              codeLineWithEnd(OP_JUMP, 0, 0, 0)));
                    },
                    [](const std::string& path) {
                      return "every pass of '" + path +
                             "' hangs: no path from entry 000 reaches an end\n";
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A file of maxProgramFileSize bytes is read whole.
TEST(Reload, AFileOfTheGreatestSizeIsRead) {
  const std::filesystem::path path = testing::makeFolder() / "p.int";
  write(path, counter());
  std::filesystem::resize_file(path, maxProgramFileSize);
  const FileLook look = lookAtProgramFile(path.string());
  EXPECT_EQ(look.refusal, "");
  EXPECT_EQ(look.bytes.size(), maxProgramFileSize);
}

#ifdef __linux__
// The bytes that this process has read so far, as the system counts them.
long long bytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string field;
  long long value = 0;
  while (io >> field >> value) {
    if (field == "rchar:") {
      return value;
    }
  }
  return -1;
}

// A file longer than any program file is refused by its size before it is read: a look at a
// file of a gigabyte reads next to nothing of it (the bounded read would refuse it too, but after
// reading the whole bound).
TEST(Reload, AFileTooLongIsRefusedBeforeItIsRead) {
  const std::filesystem::path path = testing::makeFolder() / "p.int";
  write(path, counter());
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
  const long long before = bytesReadByThisProcess();
  ASSERT_GE(before, 0) << "no /proc/self/io";
  const FileLook look = lookAtProgramFile(path.string());
  EXPECT_NE(look.refusal.find("is longer than any program file can be"), std::string::npos)
      << look.refusal;
  EXPECT_LT(bytesReadByThisProcess() - before, 1 << 20);
}
#endif

// Bytes that change under one stamp (a clock of the file system too coarse to tell two writes
// apart) are taken only once two looks in a row read the same ones.
TEST(Reload, AWatchTakesTheBytesThatTwoLooksReadTheSame) {
  const std::filesystem::path path = testing::makeFolder() / "p.int";
  write(path, counter());
  const std::string whole = programFile(codeLineWithEnd(OP_END), "a,0\nXosc,16\n");
  const std::vector<std::string> seen = {whole.substr(0, whole.size() - 2), whole, whole};
  std::size_t looks = 0;
  Reloader reloader(path.string(), Reloader::Mode::inCaller, [&](const std::string&) {
    return FileLook{FileStamp{true, {}, 1}, seen.at(looks++), ""};
  });
  // The file as it was when the reloader began is not looked at again.
  reloader.look();
  EXPECT_EQ(looks, 0U);
  // A changed stamp: the file is read.
  write(path, counter() + "\n");
  reloader.look();
  EXPECT_TRUE(reloader.take().empty());
  reloader.look();
  EXPECT_TRUE(reloader.take().empty());
  reloader.look();
  std::vector<Reloaded> taken = reloader.take();
  ASSERT_EQ(taken.size(), 1U);
  ASSERT_TRUE(taken[0].program) << taken[0].refusal;
  EXPECT_EQ(taken[0].program->addressOfXosc, 16);
  EXPECT_EQ(looks, 3U);
}

// A look that does not return until it is let go, as a slow disk's read would.
class HeldLook {
 public:
  FileLook operator()(const std::string& path) {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
    return lookAtProgramFile(path);
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits (at most 10 s) until the look has been called `count` times.
  int awaitCalls(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this, count] { return calls_ >= count; });
    return calls_;
  }
  int calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool released_ = false;
};

// Takes what the reloader has done, asking for at most 10 s, until `count` results have come.
std::vector<Reloaded> takeUntil(Reloader& reloader, std::size_t count) {
  std::vector<Reloaded> taken;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (taken.size() < count && std::chrono::steady_clock::now() < end) {
    for (Reloaded& reloaded : reloader.take()) {
      taken.push_back(std::move(reloaded));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return taken;
}

// On a thread of its own, a load that is held does not hold the caller: load() and take()
// return at once. The loads asked for meanwhile fold into one, done after it.
TEST(Reload, AHeldLoadHoldsNeitherTheRequestNorTheTakeAndFoldsTheRequestsMeanwhile) {
  const std::filesystem::path path = testing::makeFolder() / "p.int";
  write(path, counter());
  HeldLook held;
  Reloader reloader(path.string(), Reloader::Mode::ownThread,
                    [&held](const std::string& name) { return held(name); });
  reloader.load();
  ASSERT_EQ(held.awaitCalls(1), 1);
  for (int i = 0; i < 3; ++i) {
    reloader.load();
    reloader.look();
    EXPECT_TRUE(reloader.take().empty());
  }
  EXPECT_EQ(held.calls(), 1);
  held.release();
  const std::vector<Reloaded> taken = takeUntil(reloader, 2);
  ASSERT_EQ(taken.size(), 2U);
  EXPECT_TRUE(taken[0].program) << taken[0].refusal;
  EXPECT_TRUE(taken[1].program) << taken[1].refusal;
  // Nothing more comes: the folded requests were one load.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(reloader.take().empty());
  EXPECT_EQ(held.calls(), 2);
}

}  // namespace
}  // namespace zq
