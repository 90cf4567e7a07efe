// The output policy end to end: zqasm, zqcc and zqtrace writing their named output over their own
// input, over the file behind their standard output, over a private or a read-only file, through
// a link, beside a name of the longest length, past a file size limit, onto a full disk, two at
// once, and interrupted in the middle of a build or of a trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/support.h"

namespace {

using zq::testing::ChildEnd;
using zq::testing::ChildSetup;
using zq::testing::fileContents;
using zq::testing::runChild;

constexpr const char* zqasm = ZQASM_PATH;
constexpr const char* zqcc = ZQCC_PATH;
constexpr const char* zqlist = ZQLIST_PATH;
constexpr const char* zqtrace = ZQTRACE_PATH;
// The example program file or source `name`.
std::string example(const char* name) { return std::string(EXAMPLES_DIR) + "/" + name; }

// The name of the tool at `path`, as its messages begin.
std::string toolName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in `folder`, for messages and for what a tool left behind.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A source of `entries` entries: a program file of 21 bytes an entry.
std::string longSource(int entries) {
  std::string source = "a = int16s[000]\nXosc = bits[000]\n";
  for (int i = 0; i + 1 < entries; ++i) {
    source += "(int16s[001])++\n";
  }
  return source + "<end of program>\n";
}

// A folder of its own for each test that anyone may write (a case may run as nobody).
class OutputPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterized test's name holds a '/', which must not make a folder of its own.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder_ = std::filesystem::temp_directory_path() /
              ("zq_policy_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::all);
  }
  void TearDown() override {
    for (const std::filesystem::path& mount : mounts_) {
      umount(mount.c_str());
    }
    std::filesystem::remove_all(folder_);
    if (!reachable_.empty()) {
      std::filesystem::remove_all(reachable_);
    }
  }
  // Copies of `files` (the tools, the inputs) in a folder of their own beside the test's that
  // anyone may enter and read: the checkout and the build may lie where nobody cannot reach
  // (under /root, in a folder of mode 0700). Returns the copies' paths, in the order given.
  std::vector<std::string> reachableCopies(const std::vector<std::string>& files) {
    reachable_ = folder_.string() + "_reachable";
    std::filesystem::remove_all(reachable_);
    std::filesystem::create_directory(reachable_);
    using std::filesystem::perms;
    std::filesystem::permissions(reachable_, perms::owner_all | perms::group_read |
                                                 perms::group_exec | perms::others_read |
                                                 perms::others_exec);
    std::vector<std::string> copies;
    for (const std::string& file : files) {
      const std::filesystem::path copy = reachable_ / std::filesystem::path(file).filename();
      std::filesystem::copy_file(file, copy);
      std::filesystem::permissions(copy, perms::others_read | perms::group_read,
                                   std::filesystem::perm_options::add);
      copies.push_back(copy.string());
    }
    return copies;
  }
  // A file system of 64 KiB mounted at `name` in the folder, filled to its last byte; false
  // when none can be mounted here.
  bool fullDisk(const std::string& name) {
    const std::filesystem::path at = folder_ / name;
    std::filesystem::create_directory(at);
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
      return false;
    }
    mounts_.push_back(at);
    std::ofstream fill(at / "fill", std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    return true;
  }
  ChildSetup here() const {
    ChildSetup setup;
    setup.folder = folder_.string();
    return setup;
  }
  std::filesystem::path folder_;
  std::filesystem::path reachable_;  // the folder of reachableCopies(), if any
  std::vector<std::filesystem::path> mounts_;
};

// An output that is the same file as the input is refused before anything is read or written,
// whatever name leads to it.
struct InputCase {
  const char* name;
  std::vector<std::string> command;  // run in a folder with s.zqs, s.int and links to them
};

void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class OutputThatIsAnInput : public OutputPolicy, public ::testing::WithParamInterface<InputCase> {};

TEST_P(OutputThatIsAnInput, IsRefusedAndTheInputStaysAsItWas) {
  const std::string source = fileContents(example("sawtooth.zqs"));
  const std::string program = fileContents(example("sawtooth.int"));
  write(folder_ / "s.zqs", source);
  write(folder_ / "s.int", program);
  std::filesystem::create_symlink("s.zqs", folder_ / "link.zqs");
  std::filesystem::create_hard_link(folder_ / "s.int", folder_ / "hard.int");
  const std::vector<std::string>& command = GetParam().command;
  const ChildEnd end = runChild(command, here());
  EXPECT_TRUE(end.exited(2)) << end.how();
  const std::string tool = toolName(command[0]);
  const std::string& output = command[command.size() - 2];
  EXPECT_EQ(end.err.substr(0, end.err.find('\n') + 1),
            tool + ": '" + output + "' is also an input\n");
  EXPECT_NE(end.err.find("Try '" + tool + " --help'"), std::string::npos) << end.err;
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(fileContents(folder_ / "s.zqs"), source);
  EXPECT_EQ(fileContents(folder_ / "s.int"), program);
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"hard.int", "link.zqs", "s.int", "s.zqs"}));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, OutputThatIsAnInput,
    ::testing::Values(InputCase{"ZqasmOverItsSource", {zqasm, "-o", "s.zqs", "s.zqs"}},
                      InputCase{"ZqasmThroughALink", {zqasm, "-o", "link.zqs", "s.zqs"}},
                      InputCase{"ZqasmByAnotherPath", {zqasm, "-o", "./s.zqs", "link.zqs"}},
                      InputCase{"ZqccOverItsFile", {zqcc, "-o", "s.int", "s.int"}},
                      InputCase{"ZqccThroughAHardLink", {zqcc, "-o", "hard.int", "s.int"}},
                      InputCase{"ZqccBuildOverItsFile", {zqcc, "--build", "-o", "s.int", "s.int"}},
                      InputCase{"ZqtraceOverItsProgramFile", {zqtrace, "-o", "s.int", "s.int"}},
                      InputCase{"ZqtraceThroughAHardLink",
                                {zqtrace, "--format", "vcd", "-o", "hard.int", "s.int"}}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

TEST_F(OutputPolicy, StandardOutputNamedByAnyNameIsWrittenAsAStream) {
  const std::string program = fileContents(example("sawtooth.int"));
  // `>> log`: the program goes after what the log held.
  write(folder_ / "log", "old\n");
  ChildSetup appending = here();
  appending.output = ChildSetup::Output::descriptor;
  appending.descriptor = open((folder_ / "log").c_str(), O_WRONLY | O_APPEND);
  for (const char* name : {"/dev/stdout", "log"}) {
    const ChildEnd end = runChild({zqasm, "-o", name, example("sawtooth.zqs")}, appending);
    EXPECT_TRUE(end.exited(0)) << end.how() << end.err;
  }
  close(appending.descriptor);
  EXPECT_EQ(fileContents(folder_ / "log"), "old\n" + program + program);
  // `{ echo head; zqasm -o /dev/stdout X; echo foot; } > out`: one stream, in its order.
  const int out = open((folder_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(::write(out, "head\n", 5), 5);
  ChildSetup shared = here();
  shared.output = ChildSetup::Output::descriptor;
  shared.descriptor = out;
  const ChildEnd asm_ = runChild({zqasm, "-o", "/dev/stdout", example("sawtooth.zqs")}, shared);
  const ChildEnd cc = runChild({zqcc, "-o", "/dev/fd/1", example("sawtooth.int")}, shared);
  ASSERT_EQ(::write(out, "foot\n", 5), 5);
  close(out);
  EXPECT_TRUE(asm_.exited(0) && cc.exited(0)) << asm_.err << cc.err;
  const std::string unit = runChild({zqcc, example("sawtooth.int")}).out;
  EXPECT_EQ(fileContents(folder_ / "out"), "head\n" + program + unit + "foot\n");
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"log", "out"}));
}

// With standard output closed, /dev/stdout names nothing: the tool fails and the name stays
// what it was (as root, an old zqasm replaced the system's /dev/stdout by a regular file: the
// case runs with a /dev of its own where it can).
TEST_F(OutputPolicy, AClosedStandardOutputIsAWriteErrorAndNoFileIsMade) {
  std::filesystem::create_symlink("/proc/self/fd/1", folder_ / "stdout");
  ChildSetup closed = here();
  closed.output = ChildSetup::Output::closed;
  for (const std::string name : {"/dev/fd/1", "stdout"}) {
    const ChildEnd end = runChild({zqasm, "-o", name, example("sawtooth.zqs")}, closed);
    EXPECT_TRUE(end.exited(255)) << name << ": " << end.how();
    EXPECT_EQ(end.err.rfind("zqasm: couldn't write '" + name + "': ", 0), 0U) << end.err;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "stdout"));
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"stdout"});

  // /dev/stdout itself, in a /dev of its own when the test runs as root.
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (unshare(CLONE_NEWNS) != 0 ||
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                           mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0 ||
                           symlink("/proc/self/fd/1", "/dev/stdout") != 0 ||
                           symlink("/proc/self/fd", "/dev/fd") != 0)) {
      _exit(77);
    }
    // That /dev has no /dev/null for the tool's standard input.
    closed.input = example("sawtooth.zqs");
    const ChildEnd end = runChild({zqasm, "-o", "/dev/stdout", example("sawtooth.zqs")}, closed);
    struct stat link {};
    const bool stays = lstat("/dev/stdout", &link) == 0 && S_ISLNK(link.st_mode);
    _exit(end.exited(255) &&
                  end.err == "zqasm: couldn't write '/dev/stdout': Bad file descriptor\n" && stays
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no /dev of its own for the case of /dev/stdout (needs a mount namespace)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "zqasm -o /dev/stdout with standard output closed";
}

TEST_F(OutputPolicy, AReplacedFileKeepsItsPermissionsAndItsLinks) {
  const std::string program = fileContents(example("sawtooth.int"));
  write(folder_ / "private.int", "old\n");
  std::filesystem::permissions(folder_ / "private.int", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
  std::filesystem::create_symlink("missing.int", folder_ / "dangling.int");
  const std::string longName(249, 'n');
  for (const std::string& name :
       std::vector<std::string>{"private.int", "dangling.int", longName}) {
    const ChildEnd end = runChild({zqasm, "-o", name, example("sawtooth.zqs")}, here());
    EXPECT_TRUE(end.exited(0)) << name << ": " << end.how() << end.err;
  }
  EXPECT_EQ(fileContents(folder_ / "private.int"), program);
  EXPECT_EQ(
      std::filesystem::status(folder_ / "private.int").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "dangling.int"));
  EXPECT_EQ(fileContents(folder_ / "missing.int"), program);
  EXPECT_EQ(fileContents(folder_ / longName), program);
  EXPECT_EQ(namesIn(folder_),
            (std::vector<std::string>{"dangling.int", "missing.int", longName, "private.int"}));
}

// A file that the user may not write is refused as copying over it would be (a user other than
// root: the case runs as nobody when the test runs as root, with copies of the tools and their
// inputs that nobody can reach wherever the checkout lies).
TEST_F(OutputPolicy, AReadOnlyFileIsRefused) {
  write(folder_ / "kept.int", "old\n");
  std::filesystem::permissions(folder_ / "kept.int", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
  const std::vector<std::string> copies =
      reachableCopies({zqasm, zqcc, zqtrace, example("sawtooth.zqs"), example("sawtooth.int")});
  ChildSetup setup = here();
  setup.asNobody = true;
  if (const ChildEnd end = runChild({copies[0], "--version"}, setup); !end.exited(0)) {
    GTEST_SKIP() << "the user nobody cannot run a copy of zqasm in " << reachable_ << " ("
                 << end.how() << ")";
  }
  for (std::size_t tool = 0; tool < 3; ++tool) {
    const std::string& input = copies[tool == 0 ? 3 : 4];
    const ChildEnd end = runChild({copies[tool], "-o", "kept.int", input}, setup);
    EXPECT_TRUE(end.exited(255)) << copies[tool] << ": " << end.how() << end.err;
    EXPECT_EQ(end.err, toolName(copies[tool]) + ": couldn't write 'kept.int': Permission denied\n");
  }
  EXPECT_EQ(fileContents(folder_ / "kept.int"), "old\n");
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"kept.int"});
}

// `ulimit -f`: SIGXFSZ ends the tool in the middle of its temporary file, which goes with it.
TEST_F(OutputPolicy, AFileSizeLimitLeavesTheOldFileAndNoTemporaryFile) {
  write(folder_ / "long.zqs", longSource(1000));
  write(folder_ / "k.int", "old\n");
  write(folder_ / "k.cc", "old\n");
  write(folder_ / "k.csv", "old\n");
  ChildSetup limited = here();
  limited.fileSizeLimit = 4096;
  const ChildEnd assembled = runChild({zqasm, "-o", "k.int", "long.zqs"}, limited);
  EXPECT_TRUE(assembled.killedBy(SIGXFSZ)) << assembled.how() << assembled.err;
  const ChildEnd compiled = runChild({zqcc, "-o", "k.cc", example("triangle.int")}, limited);
  EXPECT_TRUE(compiled.killedBy(SIGXFSZ)) << compiled.how() << compiled.err;
  const ChildEnd traced =
      runChild({zqtrace, "--cycles", "100000", "-o", "k.csv", example("wrap.int")}, limited);
  EXPECT_TRUE(traced.killedBy(SIGXFSZ)) << traced.how() << traced.err;
  EXPECT_EQ(fileContents(folder_ / "k.int"), "old\n");
  EXPECT_EQ(fileContents(folder_ / "k.cc"), "old\n");
  EXPECT_EQ(fileContents(folder_ / "k.csv"), "old\n");
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"k.cc", "k.csv", "k.int", "long.zqs"}));
}

TEST_F(OutputPolicy, AFullDiskIsAFailureWithItsReasonAndTheOldFileStays) {
  if (!fullDisk("full")) {
    GTEST_SKIP() << "no file system of 64 KiB can be mounted here (needs root)";
  }
  write(folder_ / "long.zqs", longSource(1000));
  write(folder_ / "full" / "out.int", "");
  const std::vector<std::string> left = namesIn(folder_ / "full");
  ChildSetup setup = here();
  ChildEnd end = runChild({zqasm, "-o", "full/out.int", "long.zqs"}, setup);
  EXPECT_TRUE(end.exited(255)) << end.how();
  EXPECT_EQ(end.err, "zqasm: couldn't write 'full/out.int': No space left on device\n");
  end = runChild({zqcc, "-o", "full/out.int", example("triangle.int")}, setup);
  EXPECT_EQ(end.err, "zqcc: couldn't write 'full/out.int': No space left on device\n");
  end = runChild({zqtrace, "--cycles", "100000", "-o", "full/out.int", example("wrap.int")}, setup);
  EXPECT_TRUE(end.exited(255)) << end.how();
  EXPECT_EQ(end.err, "zqtrace: couldn't write 'full/out.int': No space left on device\n");
  EXPECT_EQ(fileContents(folder_ / "full" / "out.int"), "");
  EXPECT_EQ(namesIn(folder_ / "full"), left);
  // Standard output on the full disk: the write error tells its reason.
  setup.output = ChildSetup::Output::descriptor;
  setup.descriptor = open((folder_ / "full" / "out.int").c_str(), O_WRONLY);
  const std::vector<std::pair<std::vector<std::string>, std::string>> streams = {
      {{zqasm, "long.zqs"}, "zqasm"},
      {{zqlist, "--source", example("sawtooth.int")}, "zqlist"},
      {{zqlist, example("sawtooth.int")}, "zqlist"},
      {{zqtrace, "--cycles", "20000", example("sawtooth.int")}, "zqtrace"}};
  for (const auto& [command, tool] : streams) {
    ftruncate(setup.descriptor, 0);
    end = runChild(command, setup);
    EXPECT_TRUE(end.exited(255)) << tool << ": " << end.how();
    EXPECT_EQ(end.err, tool + ": write error: No space left on device\n");
  }
  close(setup.descriptor);
  // zqcc --build with a full folder for temporary files leaves nothing there.
  ChildSetup build = here();
  build.environment = {{"TMPDIR", (folder_ / "full").string()}};
  end = runChild({zqcc, "--build", "-o", "prog", example("triangle.int")}, build);
  EXPECT_TRUE(end.exited(255)) << end.how();
  EXPECT_EQ(end.err.rfind("zqcc: couldn't write '", 0), 0U) << end.err;
  EXPECT_NE(end.err.find("': No space left on device\n"), std::string::npos) << end.err;
  EXPECT_EQ(namesIn(folder_ / "full"), left);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "prog"));
}

// Two zqcc writing one file at once: each leaves a whole file, never a mixture.
TEST_F(OutputPolicy, TwoWritersAtOnceEachLeaveAWholeFile) {
  const std::string first = runChild({zqcc, example("sawtooth.int")}).out;
  const std::string second = runChild({zqcc, example("triangle.int")}).out;
  ASSERT_NE(first, second);
  for (int round = 0; round < 60; ++round) {
    int outA = -1;
    int errA = -1;
    int outB = -1;
    int errB = -1;
    const ChildSetup setup = here();
    const int a = zq::testing::startChild({zqcc, "-o", "race.cc", example("sawtooth.int")}, setup,
                                          outA, errA);
    const int b = zq::testing::startChild({zqcc, "-o", "race.cc", example("triangle.int")}, setup,
                                          outB, errB);
    const ChildEnd endA = zq::testing::finishChild(a, outA, errA);
    const ChildEnd endB = zq::testing::finishChild(b, outB, errB);
    ASSERT_TRUE(endA.exited(0) && endB.exited(0)) << endA.err << endB.err;
    const std::string left = fileContents(folder_ / "race.cc");
    ASSERT_TRUE(left == first || left == second) << "round " << round << ": a mixture";
  }
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"race.cc"});
}

// Ctrl-C while the compiler of zqcc --build runs: zqcc ends by it, and neither its translation
// unit nor the executable's temporary file stays; the old executable is as it was.
TEST_F(OutputPolicy, AnInterruptedBuildLeavesNoTemporaryFile) {
  std::filesystem::create_directory(folder_ / "tmp");
  std::filesystem::create_directory(folder_ / "out");
  write(folder_ / "out" / "prog", "old program\n");
  // CXX is split at blanks: the compiler's name has none.
  const std::filesystem::path compiler = folder_ / "slow_cc";
  write(compiler, "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/started\"\nexec sleep 30\n");
  std::filesystem::permissions(compiler, std::filesystem::perms::owner_all);
  ChildSetup setup = here();
  setup.environment = {{"TMPDIR", (folder_ / "tmp").string()}, {"CXX", compiler.string()}};
  int out = -1;
  int err = -1;
  const int child = zq::testing::startChild(
      {zqcc, "--build", "-o", "out/prog", example("triangle.int")}, setup, out, err);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fileContents(folder_ / "started").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(fileContents(folder_ / "started").empty()) << "the compiler did not start";
  EXPECT_EQ(namesIn(folder_ / "tmp").size(), 1U);  // the translation unit
  EXPECT_EQ(namesIn(folder_ / "out").size(), 2U);  // the executable's temporary file
  kill(child, SIGINT);
  // The compiler holds zqcc's standard error open: it goes once zqcc has ended.
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  kill(std::stoi(fileContents(folder_ / "started")), SIGKILL);
  const ChildEnd end = zq::testing::finishChild(child, out, err);
  EXPECT_TRUE(end.killedBy(SIGINT)) << end.how() << end.err;
  EXPECT_EQ(namesIn(folder_ / "tmp"), std::vector<std::string>{});
  EXPECT_EQ(namesIn(folder_ / "out"), std::vector<std::string>{"prog"});
  EXPECT_EQ(fileContents(folder_ / "out" / "prog"), "old program\n");
}

// A trace is written part by part as it is made, into its temporary file: SIGINT, SIGTERM or SIGHUP
// in the middle of it ends zqtrace by the signal, and the old file stays as it was, with no
// temporary file beside it.
TEST_F(OutputPolicy, AnInterruptedTraceLeavesTheOldFile) {
  std::filesystem::create_directory(folder_ / "out");
  write(folder_ / "out" / "t.csv", "old trace\n");
  ChildSetup setup = here();
  // Should a signal come too late, the run ends at 64 MiB all the same.
  setup.fileSizeLimit = 64 << 20;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    int out = -1;
    int err = -1;
    const int child = zq::testing::startChild(
        {zqtrace, "--all", "--cycles", "1000000", "-o", "out/t.csv", example("wrap.int")}, setup,
        out, err);
    // Killed once the first MiB of the trace is written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::uintmax_t written = 0;
    while (written < (1U << 20) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      written = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder_ / "out")) {
        std::error_code error;
        written = std::max(written, std::filesystem::file_size(entry.path(), error));
      }
    }
    EXPECT_GE(written, 1U << 20) << "no trace on its way";
    kill(child, signal);
    const ChildEnd end = zq::testing::finishChild(child, out, err);
    EXPECT_TRUE(end.killedBy(signal)) << end.how() << end.err;
    EXPECT_EQ(namesIn(folder_ / "out"), std::vector<std::string>{"t.csv"});
    EXPECT_EQ(fileContents(folder_ / "out" / "t.csv"), "old trace\n");
  }
}

// A pass that hangs: the trace of the cycles before it is all that ran, and takes the place of
// the old file whole (another link to the old file keeps the old bytes), before the hang's
// message and status 255.
TEST_F(OutputPolicy, AHungTraceReplacesTheOldFileWithTheCyclesBeforeTheHang) {
  // From cycle 2 on, the pass loops for good.
  write(folder_ / "hang.int",
        "$$ZQcode\n04000200000000000300\n06000100000000000000\n35000100020003000000\n"
        "3c000000000002000000\nff000000000000000000\n$$bits\na,1\nXosc,0\n");
  write(folder_ / "t.csv", "old trace\n");
  std::filesystem::create_hard_link(folder_ / "t.csv", folder_ / "kept.csv");
  const ChildEnd end = runChild({zqtrace, "-o", "t.csv", "hang.int"}, here());
  EXPECT_TRUE(end.exited(255)) << end.how();
  EXPECT_EQ(end.err, "cycle 2 did not reach the end of program within 10000000 instructions.\n");
  EXPECT_EQ(fileContents(folder_ / "t.csv"), "cycle,a,Xosc\n0,1,0\n1,2,1\n");
  EXPECT_EQ(fileContents(folder_ / "kept.csv"), "old trace\n");
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"hang.int", "kept.csv", "t.csv"}));
}

}  // namespace
