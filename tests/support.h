// Helpers shared by the unit tests: program files read from memory or written on the fly, output
// caught in strings, and failures caught as exceptions instead of ending the test process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "streams/sink.h"
#include "tests/program_files.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZQ_SANITIZED 1
#endif

namespace zq::testing {

// Whether this build runs under the sanitizers (the sanitize preset builds with AddressSanitizer
// and UndefinedBehaviorSanitizer together), whose runtime changes what a test can bound or do.
#if defined(ZQ_SANITIZED)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// What a failure would have written on standard error, thrown by the catching handler.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// While it lives, fail() throws Failure instead of ending the process.
class CatchFailures {
 public:
  CatchFailures();
  ~CatchFailures();
  CatchFailures(const CatchFailures&) = delete;
  CatchFailures& operator=(const CatchFailures&) = delete;
};

// codeLine() with its line feed.
std::string codeLineWithEnd(std::uint16_t op, std::uint16_t name1 = 0, std::uint16_t name2 = 0,
                            std::uint16_t name3 = 0, std::int16_t literal = 0);

// `text` written `times` times.
std::string repeated(std::string_view text, int times);

// The message that loading `contents` as a program file gives, or "" when it loads.
std::string loadMessage(std::string_view contents);

// Writes `contents` to a new file and returns its path, for what needs a file by its name (a
// command line, the opening of a file); the file is removed when the test ends. The files are
// made in a folder of the build (ZQ_TEST_FILES_DIR), never in the system's temporary folder, so
// that a test process that ends early (a crash, a timeout) leaves nothing behind there.
std::filesystem::path writeFile(std::string_view contents);

// The bytes of the file at `path`; "" when there is none.
std::string fileContents(const std::filesystem::path& path);

// How many names the folder `folder` holds.
int filesIn(const std::filesystem::path& folder);

// Makes a new empty folder beside writeFile()'s files and returns its path; it is removed, with
// all it holds, when the test ends.
std::filesystem::path makeFolder();

// What `write` writes to a sink, as a string.
std::string writtenTo(const std::function<void(Sink&)>& write);

// A lost output: a sink whose write number `failing` (from 1) fails, and every one after it, as
// failed() then says. It counts the writes, failed or not.
class FailingSink final : public Sink {
 public:
  explicit FailingSink(int failing) : failing_(failing) {}
  void write(std::string_view /*bytes*/) override { ++writes_; }
  [[nodiscard]] bool failed() const override { return writes_ >= failing_; }
  [[nodiscard]] int writes() const { return writes_; }

 private:
  int failing_;
  int writes_ = 0;
};

// Loads `contents`, the bytes of a program file, into the process-wide program as loadProgram()
// loads a file, and returns that program; a failure throws Failure with its message.
Program loadText(std::string_view contents);

// Reads `contents` as a program file into a value, with zqrun's checks; a refusal fails the test
// and gives the empty program.
Program readText(std::string_view contents);

// What a tool's reading of its command line gave: the status to end with, if any, the options
// it read and what it wrote on standard error.
template <typename Options>
struct ParsedCommandLine {
  std::optional<int> status;
  Options options;
  std::string err;
};

// Standard error captured while `read` runs; returns what it wrote there.
std::string capturingStderr(const std::function<void()>& read);

// What a run of a program's main function in this process gave: its return value and what it
// wrote on standard output and standard error.
struct CapturedRun {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `main` with `args` as its command line (argv[argc] is nullptr), both standard streams
// captured. Should `main` throw, the streams stay captured: the catcher collects them.
CapturedRun runCapturing(std::vector<std::string> args,
                         const std::function<int(int argc, char* argv[])>& main);

// Reads `args`, preceded by `tool`, with a tool's reader of its command line
// (readTraceCommandLine, readMonitorCommandLine).
template <typename Options>
ParsedCommandLine<Options> parseCommandLine(std::optional<int> (*read)(int, char**, Options&),
                                            const char* tool, std::vector<std::string> args) {
  args.insert(args.begin(), tool);
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  ParsedCommandLine<Options> parsed;
  parsed.err = capturingStderr(
      [&] { parsed.status = read(static_cast<int>(argv.size()), argv.data(), parsed.options); });
  return parsed;
}

// The output of a thread that writes beside its caller, as a test controls it: each write waits
// while the output is held (a disk under a load, a standard error that takes nothing) and fails
// with "No space left on device" while it is failing; what is written and the lines reported are
// kept in order.
class HeldOutput {
 public:
  // A write of `text`: "" or the reason of its failure.
  std::string write(const std::string& text);
  // An event line reported.
  void report(const std::string& line);
  void setHeld(bool held);
  void setFailing(bool failing);
  // Waits until a write has begun (and waits itself, while held).
  void awaitWriting();
  std::vector<std::string> written();
  std::vector<std::string> lines();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool failing_ = false;
  int started_ = 0;
  std::vector<std::string> written_;
  std::vector<std::string> lines_;
};

}  // namespace zq::testing
