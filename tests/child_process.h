// A built tool run as a child process for the end-to-end tests, with its standard streams, its
// limits and its user set up as a case needs them (POSIX only).
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zq::testing {

// How the child is started.
struct ChildSetup {
  // Its standard output: captured, closed, /dev/null, /dev/full, a pipe whose reader has gone,
  // or a descriptor of the test's.
  enum class Output { captured, closed, null, full, pipeWithoutReader, descriptor };
  Output output = Output::captured;
  int descriptor = -1;                  // for Output::descriptor
  std::string input;                    // a file for its standard input; /dev/null when empty
  std::string folder;                   // its working folder; the test's when empty
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE, in bytes
  std::optional<rlim_t> memoryLimit;    // RLIMIT_AS, in bytes
  bool asNobody = false;                // run as the user nobody when the test runs as root
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of the test's
};

// How it ended.
struct ChildEnd {
  int waitStatus = 0;
  std::string out;  // with Output::captured
  std::string err;
  long maxResidentKilobytes = 0;  // its peak resident memory
  [[nodiscard]] bool exited(int status) const;
  [[nodiscard]] bool killedBy(int signal) const;
  // "exit status N" or "signal N", for messages.
  [[nodiscard]] std::string how() const;
};

// Starts `command` (the executable's path, then its arguments) and returns its process id;
// the standard error and a captured output go to the descriptors returned in `errPipe` and
// `outPipe` (-1 when not captured).
int startChild(const std::vector<std::string>& command, const ChildSetup& setup, int& outPipe,
               int& errPipe);

// Reads the child's streams to their end and waits for it.
ChildEnd finishChild(int child, int outPipe, int errPipe);

// Runs `command` to its end.
ChildEnd runChild(const std::vector<std::string>& command, const ChildSetup& setup = {});

}  // namespace zq::testing
