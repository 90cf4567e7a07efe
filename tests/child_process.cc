/*
 * Runs a command in a forked child and gathers what it writes and how it ends. The pipes are made
 * before the fork; the child redirects its standard streams, takes on the limits and user of the
 * setup and becomes the command, while the parent keeps the reading ends. The parent drains those
 * ends before it reaps the child, as a child blocked on a full pipe would never exit.
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zq::testing {

namespace {

// The user and group of nobody.
constexpr uid_t nobody = 65534;

[[noreturn]] void startInChild(const std::vector<std::string>& command, const ChildSetup& setup,
                               const int outEnds[2], const int errEnds[2]) {
  // The signals as a shell leaves them, whatever the test runner was given.
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    ::signal(signal, SIG_DFL);
  }
  // Standard input first, so that its descriptor cannot take the place of a closed output.
  const int input = open(setup.input.empty() ? "/dev/null" : setup.input.c_str(), O_RDONLY);
  if (input < 0 || dup2(input, STDIN_FILENO) < 0) {
    _exit(126);
  }
  dup2(errEnds[1], STDERR_FILENO);
  if (setup.output == ChildSetup::Output::captured) {
    dup2(outEnds[1], STDOUT_FILENO);
  } else if (setup.output == ChildSetup::Output::closed) {
    close(STDOUT_FILENO);
  } else if (setup.output == ChildSetup::Output::null) {
    dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
  } else if (setup.output == ChildSetup::Output::full) {
    dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
  } else if (setup.output == ChildSetup::Output::pipeWithoutReader) {
    int ends[2];
    if (pipe(ends) != 0) {
      _exit(126);
    }
    // With its one reading end closed, a write to this pipe raises SIGPIPE, which ends the command
    // because the default action was restored above.
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
  } else {
    dup2(setup.descriptor, STDOUT_FILENO);
  }
  // The input was opened before this step, so a relative input path counts from the test's folder,
  // but a relative command path counts from the new one.
  if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0) {
    _exit(126);
  }
  for (const auto& [name, value] : setup.environment) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  if (setup.fileSizeLimit) {
    const rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (setup.memoryLimit) {
    const rlimit limit{*setup.memoryLimit, *setup.memoryLimit};
    setrlimit(RLIMIT_AS, &limit);
  }
  // Groups go before the user: once setuid() has given up root, the other two calls would be
  // refused.
  if (setup.asNobody && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
    _exit(126);
  }
  // Every descriptor but the standard ones is closed on the way in.
  for (int descriptor = 3; descriptor < 256; ++descriptor) {
    close(descriptor);
  }
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& arg : command) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv() fails; 126 stands for a failed setup step. _exit() leaves the output
  // buffers copied from the test runner unflushed, so its text is not written twice.
  _exit(127);
}

}  // namespace

bool ChildEnd::exited(int status) const {
  return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == status;
}

bool ChildEnd::killedBy(int signal) const {
  return WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == signal;
}

std::string ChildEnd::how() const {
  return WIFEXITED(waitStatus) ? "exit status " + std::to_string(WEXITSTATUS(waitStatus))
                               : "signal " + std::to_string(WTERMSIG(waitStatus));
}

int startChild(const std::vector<std::string>& command, const ChildSetup& setup, int& outPipe,
               int& errPipe) {
  int outEnds[2] = {-1, -1};
  int errEnds[2] = {-1, -1};
  if (pipe(errEnds) != 0 || (setup.output == ChildSetup::Output::captured && pipe(outEnds) != 0)) {
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    startInChild(command, setup, outEnds, errEnds);
  }
  // The parent's copies of the writing ends must go, or its reads would never see the end of the
  // streams.
  close(errEnds[1]);
  if (outEnds[1] >= 0) {
    close(outEnds[1]);
  }
  outPipe = outEnds[0];
  errPipe = errEnds[0];
  return child;
}

// Both streams are polled together, so a child that fills one pipe is not left waiting while the
// other is read.
ChildEnd finishChild(int child, int outPipe, int errPipe) {
  ChildEnd end;
  pollfd streams[2] = {{errPipe, POLLIN, 0}, {outPipe, POLLIN, 0}};
  std::string* texts[2] = {&end.err, &end.out};
  for (int open = outPipe >= 0 ? 2 : 1; open > 0;) {
    if (poll(streams, 2, -1) < 0) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed writer shows up as POLLHUP, which is not asked for in `events`; any event
      // therefore leads to a read, and a read of 0 bytes ends the stream.
      if (streams[i].fd < 0 || streams[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(streams[i].fd);
        // poll() passes over negative descriptors, so the stream that has ended drops out while
        // the other goes on.
        streams[i].fd = -1;
        --open;
      } else {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  rusage usage{};
  // wait4() gives the usage of this child alone, not a peak over all children so far.
  wait4(child, &end.waitStatus, 0, &usage);
  end.maxResidentKilobytes = usage.ru_maxrss;
  return end;
}

ChildEnd runChild(const std::vector<std::string>& command, const ChildSetup& setup) {
  int outPipe = -1;
  int errPipe = -1;
  const int child = startChild(command, setup, outPipe, errPipe);
  if (child < 0) {
    return {};
  }
  return finishChild(child, outPipe, errPipe);
}

}  // namespace zq::testing
