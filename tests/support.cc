/*
 * Gives tests their input, as bytes in memory or as files on disk, and gathers what a run leaves
 * behind: stream output, failure messages, text written to a sink. Names on disk go through
 * writeFile(), which records each in a list that a GoogleTest listener, added on the first call,
 * clears as a test ends. HeldOutput stands apart: a writing thread and the test share its fields
 * under one mutex, and one condition variable signals both the start of a write and the release of
 * a held one.
 */
#include "tests/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

#include "image/loader.h"
#include "machine/failure.h"
#include "streams/source.h"

namespace zq::testing {

CatchFailures::CatchFailures() {
  setFailureHandler([](const char* message) { throw Failure(message); });
}

CatchFailures::~CatchFailures() { setFailureHandler(nullptr); }

std::string capturingStderr(const std::function<void()>& read) {
  ::testing::internal::CaptureStderr();
  read();
  return ::testing::internal::GetCapturedStderr();
}

CapturedRun runCapturing(std::vector<std::string> args,
                         const std::function<int(int argc, char* argv[])>& main) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  // Beyond the count that main gets: two arguments make argc 2 and three pointers here. The
  // pointers lead into `args`, which must outlive the call.
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CapturedRun run;
  run.status = main(static_cast<int>(args.size()), argv.data());
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

std::string codeLineWithEnd(std::uint16_t op, std::uint16_t name1, std::uint16_t name2,
                            std::uint16_t name3, std::int16_t literal) {
  return codeLine(op, name1, name2, name3, literal) + "\n";
}

std::string repeated(std::string_view text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

std::string loadMessage(std::string_view contents) {
  CatchFailures catching;
  try {
    loadText(contents);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

namespace {

// Files that writeFile() and makeFolder() made during the current test; removed, with all that a
// folder holds, when the test ends. (The child of a death test ends before that, so it leaves the
// parent's files alone.)
std::vector<std::filesystem::path> filesOfThisTest;

class RemoveTestFiles : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& /*test*/) override {
    for (const std::filesystem::path& path : filesOfThisTest) {
      // The overload with an error code does not throw when a removal fails, so the remaining
      // paths still get their turn.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    filesOfThisTest.clear();
  }
};

}  // namespace

std::filesystem::path writeFile(std::string_view contents) {
  // A static initializer runs once per process, so however many files are written, one listener is
  // added; GoogleTest owns it from then on.
  static const bool listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RemoveTestFiles);
    return true;
  }();
  static_cast<void>(listening);
  static std::atomic<int> counter{0};
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "zq_";
  if (test != nullptr) {
    name += std::string(test->test_suite_name()) + "_" + test->name();
  }
  // Parameterized tests have slashes in their names, which the path would take for folders:
  // Examples/HandWritten becomes Examples_HandWritten.
  for (char& c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  const std::filesystem::path folder = ZQ_TEST_FILES_DIR;
  std::filesystem::create_directories(folder);
  // Test processes run side by side, so the name carries a random part as well.
  static const unsigned salt = std::random_device{}();
  // The salt tells processes apart, the counter the files of one process.
  std::filesystem::path path =
      folder / (name + "_" + std::to_string(salt) + "_" + std::to_string(counter++) + ".int");
  std::ofstream out(path, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  filesOfThisTest.push_back(path);
  return path;
}

std::string fileContents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int filesIn(const std::filesystem::path& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++count;
  }
  return count;
}

std::filesystem::path makeFolder() {
  // A name of writeFile()'s, removed at the end of the test in the same way.
  std::filesystem::path folder = writeFile("");
  // The file has to go first, since no folder can be made under a name that a file holds. The path
  // stays in the list.
  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  return folder;
}

std::string writtenTo(const std::function<void(Sink&)>& write) {
  StringSink out;
  write(out);
  return out.text();
}

Program loadText(std::string_view contents) {
  MemorySource bytes(contents);
  loadProgram(bytes);
  return installedProgram();
}

Program readText(std::string_view contents) {
  MemorySource bytes(contents);
  const ProgramRead read = readProgram(bytes);
  if (!read.program) {
    // Not fatal: the test is marked as failed but runs on with the empty program.
    ADD_FAILURE() << "the program file does not load: " << read.message;
    return {};
  }
  return *read.program;
}

std::string HeldOutput::write(const std::string& text) {
  std::unique_lock lock(mutex_);
  // Counted before the wait, so that awaitWriting() returns even while this write is held. The
  // wait gives up the mutex, which lets setHeld() and setFailing() in.
  ++started_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !held_; });
  // Read after the wait: setFailing(true) during the hold makes the held write fail, and its text
  // is not kept.
  if (failing_) {
    return "No space left on device";
  }
  written_.push_back(text);
  return "";
}

void HeldOutput::report(const std::string& line) {
  const std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

void HeldOutput::setHeld(bool held) {
  {
    const std::lock_guard lock(mutex_);
    held_ = held;
  }
  // Wakes all waiters, because those in write() and awaitWriting() wait for different conditions
  // on the same variable.
  changed_.notify_all();
}

void HeldOutput::setFailing(bool failing) {
  const std::lock_guard lock(mutex_);
  failing_ = failing;
}

void HeldOutput::awaitWriting() {
  std::unique_lock lock(mutex_);
  // The count never goes down, so once any write has begun, later calls return at once.
  changed_.wait(lock, [this] { return started_ > 0; });
}

std::vector<std::string> HeldOutput::written() {
  const std::lock_guard lock(mutex_);
  return written_;
}

std::vector<std::string> HeldOutput::lines() {
  const std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace zq::testing
