#include "tools/zqserve/reload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// What the path names, made in a folder of its own, and the refusal it gets ("" for none). For a
// program that the analysis warns can hang, `warning` gives the words of the warning: the
// refusal is they and the hint, and with --accept-warnings the program is taken with them.
struct RefusalCase {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;
  std::function<std::string(const std::string& path)> refusal;
  std::function<std::string(const std::string& path)> warning = nullptr;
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
  EXPECT_EQ(reloaded.warning, "");
}

// With --accept-warnings a program that the analysis warns can hang is taken, with the words of
// its warning; any other refusal stands, and a program without a warning is taken without one.
TEST_P(ReloadRefusal, AcceptWarningsTakesOnlyWhatTheAnalysisWarnsOf) {
  const std::filesystem::path path = testing::makeFolder() / "p.int";
  GetParam().make(path);
  const Reloaded reloaded = checkLook(lookAtProgramFile(path.string()), path.string(), true);
  if (!GetParam().warning) {
    EXPECT_EQ(reloaded.refusal, GetParam().refusal(path.string()));
    EXPECT_EQ(reloaded.warning, "");
    return;
  }
  EXPECT_EQ(reloaded.refusal, "");
  EXPECT_TRUE(reloaded.program);
  EXPECT_EQ(reloaded.warning, GetParam().warning(path.string()));
}

// A program whose pass can hang by the warning `text` of the analysis.
RefusalCase canHang(std::string name, const std::string& code, const std::string& text) {
  const auto words = [text](const std::string& path) {
    return "a pass of '" + path + "' can hang: " + text;
  };
  return {std::move(name), [code](const auto& path) { write(path, programFile(code)); },
          [words](const std::string& path) {
            return words(path) + "; --accept-warnings takes it anyway\n";
          },
          words};
}

// From -32768 while below 32767: 65535 rounds of 200 entries, past the watchdog's bound.
std::string pastTheWatchdog() {
  std::string code = codeLineWithEnd(OP_SET_INT16, 0, 0, 0, -32768) +
                     codeLineWithEnd(OP_IF_LESS, 0, 0, 200, 32767) +
                     codeLineWithEnd(OP_INCREMENT, 0) +
                     testing::repeated(codeLineWithEnd(OP_SET_BIT, 2), 197);
  return code + codeLineWithEnd(OP_JUMP, 0, 0, 0) + codeLineWithEnd(OP_END);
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
                             "' hangs: no path from entry 000 reaches an end; --accept-warnings "
                             "takes it anyway\n";
                    },
                    [](const std::string& path) {
                      return "every pass of '" + path +
                             "' hangs: no path from entry 000 reaches an end";
                    }},
        // Entry 001 waits for Xosc (bits[001]) by jumping to itself.
        canHang("ALoopThatChangesNothingItsTestsRead",
                codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_IF_BIT_SET, 1, 0, 0) +
                    codeLineWithEnd(OP_END),
                "loop over entries 001 changes nothing that its tests read (bits[001]): a pass "
                "that goes round it once goes round it for ever"),
        canHang("ALoopWithNoWayOut",
                codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_IF_BIT_SET, 1, 0, 2) +
                    codeLineWithEnd(OP_JUMP, 0, 0, 1) + codeLineWithEnd(OP_END),
                "loop over entries 002 has no way out: a pass that comes to it hangs"),
        canHang("ABoundPastTheWatchdog", pastTheWatchdog(),
                "a pass executes at most 13107003 instructions, more than the watchdog's "
                "10000000: such a pass would be stopped as hung"),
        // A loop whose rounds depend on the data (it writes bits[003], which its test reads):
        // a note, and the program is taken; a hang of it is the watchdog's and the rollback's.
        RefusalCase{"ALoopOfTheData",
                    [](const auto& path) {
                      write(path, programFile(codeLineWithEnd(OP_INCREMENT, 0) +
                                              codeLineWithEnd(OP_COPY_BIT, 3, 4) +
                                              codeLineWithEnd(OP_IF_BIT_CLEAR, 3, 0, 0) +
                                              codeLineWithEnd(OP_END)));
                    },
                    [](const std::string&) { return std::string(); }}),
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

// A job plans the memories' moves from the program that runs when it begins, as the loop told
// it, and a plan that is refused refuses the program with its reason.
TEST(Reload, AJobPlansTheMovesFromTheProgramThatRunsWhenItBegins) {
  const std::filesystem::path path = testing::makeFolder() / "p.int";
  write(path, programFile(codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_END),
                          "a,0\nXosc,1\n#name n = int16s[005]\n"));
  const auto named = [](const std::string& names) {
    Program program;
    program.addressOfA = 0;
    program.addressOfXosc = 1;
    program.names = {{names, Memory::int16s, 3}};
    return std::make_shared<const Program>(program);
  };
  Reloader reloader(path.string(), Reloader::Mode::inCaller);
  // Told nothing: nothing planned.
  reloader.load();
  std::vector<Reloaded> taken = reloader.take();
  ASSERT_EQ(taken.size(), 1U);
  EXPECT_EQ(taken[0].plannedFrom, nullptr);
  EXPECT_TRUE(taken[0].moves.changesNothing());

  const std::shared_ptr<const Program> running = named("n");
  reloader.running(running);
  reloader.load();
  taken = reloader.take();
  ASSERT_EQ(taken.size(), 1U);
  ASSERT_TRUE(taken[0].program) << taken[0].refusal;
  EXPECT_EQ(taken[0].plannedFrom, running);
  EXPECT_EQ(planWords(taken[0].moves), "moved n int16s[003] -> int16s[005]");
  EXPECT_EQ(planWords(taken[0].movesBack), "moved n int16s[005] -> int16s[003]");

  // A bit named n cannot become a cell of int16s.
  Program bit = *running;
  bit.names = {{"n", Memory::bits, 3}};
  reloader.running(std::make_shared<const Program>(bit));
  reloader.load();
  taken = reloader.take();
  ASSERT_EQ(taken.size(), 1U);
  EXPECT_FALSE(taken[0].program);
  EXPECT_EQ(taken[0].refusal,
            "n was bits[003] and is int16s[005] now: a name cannot change its "
            "memory\n");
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
