// The platform interface on Linux and other POSIX systems.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/platform.h"

namespace zq::platform {

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void sleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
}

void keepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }

ProgramEnd runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));  // posix_spawnp() changes none of them
  }
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ProgramEnd end;
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    end.reason = std::strerror(error);
    return end;
  }
  end.started = true;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      end.reason = std::strerror(errno);
      return end;
    }
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
    end.reason = "exit status " + std::to_string(end.code);
  } else {
    end.code = WTERMSIG(status);
    end.reason = "signal " + std::to_string(end.code);
  }
  return end;
}

}  // namespace zq::platform
