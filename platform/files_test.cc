#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/support.h"

namespace zq::platform {
namespace {

using zq::testing::fileContents;
using zq::testing::filesIn;

// A folder of its own for each test, removed at its end.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zq_files_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(Files, ATemporaryFileTakesThePlaceOfTheOldOneOnlyWhenComplete) {
  const std::filesystem::path target = folder_ / "out.int";
  std::ofstream(target, std::ios::binary) << "old\n";
  TemporaryFile file;
  ASSERT_EQ(file.create(folder_.string(), ".tmp", false), "");
  EXPECT_EQ(std::filesystem::path(file.path()).parent_path(), folder_);
  ASSERT_EQ(file.write("new\n"), "");
  ASSERT_EQ(file.write("file\n"), "");
  EXPECT_EQ(fileContents(target), "old\n");
  ASSERT_EQ(file.finish(), "");
  ASSERT_EQ(file.replace(target.string()), "");
  EXPECT_EQ(fileContents(target), "new\nfile\n");
  EXPECT_EQ(file.path(), "");
  EXPECT_EQ(filesIn(folder_), 1);
}

TEST_F(Files, ATemporaryFileThatNeverTookItsPlaceIsRemoved) {
  std::string path;
  {
    TemporaryFile file;
    ASSERT_EQ(file.create(folder_.string(), ".cc", false), "");
    path = file.path();
    ASSERT_EQ(file.write("int main() {}\n"), "");
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  TemporaryFile missingFolder;
  EXPECT_NE(missingFolder.create((folder_ / "none").string(), ".tmp", false), "");
  EXPECT_EQ(filesIn(folder_), 0);
}

TEST_F(Files, ItsNameIsShortBesideTheLongestName) {
  // A name of 249 characters, which any file system takes: the temporary name beside it must not
  // grow from it.
  const std::filesystem::path target = folder_ / std::string(249, 'n');
  TemporaryFile file;
  ASSERT_EQ(file.create(folder_.string(), ".tmp", false), "");
  EXPECT_LE(std::filesystem::path(file.path()).filename().string().size(), 32U);
  ASSERT_EQ(file.finish(), "");
  ASSERT_EQ(file.replace(target.string()), "");
  EXPECT_TRUE(std::filesystem::exists(target));
}

#ifdef _WIN32
// A folder that is a drive alone ("C:", the folder of "C:out.int") is the current folder on that
// drive, not its root, where the user may not be allowed to make a file.
TEST_F(Files, ADriveAloneIsItsCurrentFolder) {
  const std::filesystem::path here = std::filesystem::current_path();
  TemporaryFile file;
  ASSERT_EQ(file.create(here.root_name().string(), ".tmp", false), "");
  EXPECT_TRUE(std::filesystem::exists(here / std::filesystem::path(file.path()).filename()))
      << file.path();
  file.remove();
}
#endif

TEST_F(Files, NamesOfOneFileAreTheSameFile) {
  const std::filesystem::path file = folder_ / "a";
  std::ofstream(file, std::ios::binary) << "x";
  const FileStatus status = fileStatus(file.string());
  EXPECT_EQ(status.kind, FileStatus::Kind::regular);
  EXPECT_TRUE(status.sameFile(fileStatus((folder_ / "." / "a").string())));
  EXPECT_FALSE(status.sameFile(fileStatus(folder_.string())));
  EXPECT_EQ(fileStatus(folder_.string()).kind, FileStatus::Kind::directory);
  const FileStatus missing = fileStatus((folder_ / "none").string());
  EXPECT_EQ(missing.kind, FileStatus::Kind::missing);
  EXPECT_FALSE(missing.sameFile(fileStatus((folder_ / "other").string())));
  std::error_code error;
  std::filesystem::create_hard_link(file, folder_ / "hard", error);
  if (!error) {
    EXPECT_TRUE(status.sameFile(fileStatus((folder_ / "hard").string())));
  }
}

#ifndef _WIN32
TEST_F(Files, ReplacingKeepsThePermissionBitsOfTheOldFile) {
  const std::filesystem::path target = folder_ / "private.int";
  std::ofstream(target, std::ios::binary) << "old\n";
  std::filesystem::permissions(
      target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  TemporaryFile file;
  ASSERT_EQ(file.create(folder_.string(), ".tmp", false), "");
  ASSERT_EQ(file.write("new\n"), "");
  ASSERT_EQ(file.finish(), "");
  ASSERT_EQ(file.replace(target.string()), "");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Files, ALinkIsReadAsTheTextItHolds) {
  std::filesystem::create_symlink("../elsewhere/x", folder_ / "link");
  EXPECT_EQ(symbolicLinkText((folder_ / "link").string()), "../elsewhere/x");
  EXPECT_EQ(symbolicLinkText(folder_.string()), std::nullopt);
}

// What a child that made a temporary file and then got the signal `number` did: its wait status,
// and whether the file is still there.
struct SignalEnd {
  int waitStatus = 0;
  bool fileLeft = false;
};

SignalEnd signalWithTemporary(const std::filesystem::path& folder, int number, bool ignored) {
  const std::filesystem::path made = folder / "made";
  const pid_t child = fork();
  if (child == 0) {
    ::signal(number, ignored ? SIG_IGN : SIG_DFL);
    TemporaryFile file;
    if (!file.create(folder.string(), ".tmp", false).empty()) {
      _exit(3);
    }
    std::filesystem::create_symlink(file.path(), made);
    raise(number);
    // Only an ignored signal comes back here.
    _exit(std::filesystem::exists(file.path()) ? 0 : 4);
  }
  SignalEnd end;
  waitpid(child, &end.waitStatus, 0);
  end.fileLeft = std::filesystem::exists(made);  // the link follows to the temporary file
  return end;
}

TEST_F(Files, ASignalThatEndsTheProcessRemovesTheTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    const SignalEnd end = signalWithTemporary(folder_, signal, false);
    ASSERT_TRUE(WIFSIGNALED(end.waitStatus)) << strsignal(signal);
    EXPECT_EQ(WTERMSIG(end.waitStatus), signal);
    EXPECT_FALSE(end.fileLeft) << strsignal(signal);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
}

volatile sig_atomic_t handled = 0;
extern "C" void noteHandled(int /*signal*/) { handled = 1; }
extern "C" void noteHandledLater(int /*signal*/) { handled = 2; }

// A program with a handler of its own (a server that ends cleanly on SIGTERM): its handler runs
// once the temporary file is removed, and the write then fails instead of leaving it.
TEST_F(Files, TheProcesssOwnHandlerRunsAfterTheRemoval) {
  struct sigaction old {};
  sigaction(SIGTERM, nullptr, &old);
  ::signal(SIGTERM, noteHandled);
  handled = 0;
  {
    TemporaryFile file;
    ASSERT_EQ(file.create(folder_.string(), ".tmp", false), "");
    raise(SIGTERM);
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    EXPECT_NE(file.write("x"), "");
    EXPECT_NE(file.replace((folder_ / "target").string()), "");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "target"));
  // A handler set while a temporary file exists stays once the file is gone.
  {
    TemporaryFile file;
    ASSERT_EQ(file.create(folder_.string(), ".tmp", false), "");
    ::signal(SIGTERM, noteHandledLater);
  }
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, noteHandledLater);
  sigaction(SIGTERM, &old, nullptr);
}

TEST_F(Files, AnIgnoredSignalStaysIgnored) {
  const SignalEnd end = signalWithTemporary(folder_, SIGHUP, true);
  ASSERT_TRUE(WIFEXITED(end.waitStatus));
  EXPECT_EQ(WEXITSTATUS(end.waitStatus), 0);
}
#endif

}  // namespace
}  // namespace zq::platform
