// The platform interface on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.h"

namespace zq::platform {

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void sleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
}

SleepMethod sleepMethod() { return SleepMethod::standardLibrary; }

void keepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }

RegularFile openRegularFile(const char* path) {
  RegularFile opened;
  struct stat status {};
  if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
    opened.notRegular = true;
    return opened;
  }
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    return opened;
  }
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    opened.notRegular = true;
    return opened;
  }
  // A regular file reads the same with O_NONBLOCK as without it.
  opened.stream = fdopen(descriptor, "rb");
  if (opened.stream == nullptr) {
    close(descriptor);
    return opened;
  }
  opened.size = static_cast<std::uint64_t>(status.st_size);
  return opened;
}

// A POSIX stream writes and reads its bytes unchanged anyway.
bool writeWaiting(std::FILE* stream, std::string_view bytes) {
  // Past the stream's buffer, straight to its descriptor, so that a write that would block is
  // seen as such and tried again once the descriptor takes bytes.
  if (std::fflush(stream) != 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    return false;
  }
  std::clearerr(stream);
  const int descriptor = fileno(stream);
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd writable{descriptor, POLLOUT, 0};
      static_cast<void>(::poll(&writable, 1, -1));
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

void writeBytesUnchanged(std::FILE* /*stream*/) {}
void readBytesUnchanged(std::FILE* /*stream*/) {}

namespace {

// The signals that would end the process with the terminal left in the view's mode: Ctrl-C,
// Ctrl-\, a hang-up and a request to terminate; then the request to stop and the going on after
// a stop, which the view handles itself.
constexpr int viewSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGCONT};
constexpr int viewSignalCount = sizeof viewSignals / sizeof viewSignals[0];

struct ViewMode {
  bool entered = false;
  bool inputChanged = false;
  termios savedInput{};
  struct sigaction savedActions[viewSignalCount] {};
};
ViewMode viewMode;

volatile std::sig_atomic_t interruptSignal = 0;
volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t continued = 0;
// Why the terminal was found gone: an error number, or 0 for the end of its input.
int lostError = 0;

extern "C" void noteSignal(int signal) {
  if (signal == SIGTSTP) {
    stopSignal = signal;
  } else if (signal == SIGCONT) {
    continued = 1;
  } else {
    interruptSignal = signal;
  }
}

// Reads one byte of standard input if one comes within `timeoutMs`; -1 otherwise, terminalGone
// once the terminal has hung up or its reading fails.
int readByte(int timeoutMs) {
  pollfd ready = {STDIN_FILENO, POLLIN, 0};
  const int polled = poll(&ready, 1, timeoutMs);
  if (polled <= 0) {
    return -1;
  }
  if ((ready.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
    return -1;
  }
  unsigned char byte = 0;
  const ssize_t got = read(STDIN_FILENO, &byte, 1);
  if (got == 1) {
    return byte;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
    return -1;
  }
  lostError = got < 0 ? errno : 0;
  return terminalGone;
}

}  // namespace

bool enterViewMode() {
  if (viewMode.entered) {
    return true;
  }
  if (isatty(STDOUT_FILENO) == 0) {
    return false;
  }
  if (isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &viewMode.savedInput) == 0) {
    termios keys = viewMode.savedInput;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // Ctrl-Z would stop the process with the terminal still in this mode.
    keys.c_cc[VSUSP] = _POSIX_VDISABLE;
    viewMode.inputChanged = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
  }
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < viewSignalCount; ++i) {
    sigaction(viewSignals[i], nullptr, &viewMode.savedActions[i]);
    // A signal that the caller ignores (`trap '' INT`, nohup) stays ignored.
    if (viewMode.savedActions[i].sa_handler != SIG_IGN) {
      sigaction(viewSignals[i], &action, nullptr);
    }
  }
  viewMode.entered = true;
  return true;
}

void leaveViewMode() {
  if (!viewMode.entered) {
    return;
  }
  if (viewMode.inputChanged) {
    tcsetattr(STDIN_FILENO, TCSANOW, &viewMode.savedInput);
    viewMode.inputChanged = false;
  }
  for (int i = 0; i < viewSignalCount; ++i) {
    sigaction(viewSignals[i], &viewMode.savedActions[i], nullptr);
  }
  viewMode.entered = false;
}

int readKey(std::chrono::milliseconds timeout) {
  if (!viewMode.inputChanged) {
    return -1;
  }
  const int key = readByte(static_cast<int>(timeout.count()));
  if (key != '\x1b') {
    return key;
  }
  // A key that sends a control sequence sends it all at once: ESC '[' or 'O', then parameters up
  // to a final byte from '@' to '~'. A lone ESC is the Escape key.
  int next = readByte(0);
  if (next == terminalGone) {
    return next;
  }
  if (next != '[' && next != 'O') {
    return next == -1 ? key : -1;
  }
  do {
    next = readByte(0);
  } while (next >= 0 && (next < '@' || next > '~'));
  return next == terminalGone ? next : -1;
}

std::string terminalLostReason() {
  return lostError != 0 ? errnoReason(lostError) : "its input has ended";
}

TerminalSize terminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
    return {};
  }
  return {size.ws_col, size.ws_row};
}

bool consoleHasColours() { return false; }

bool interrupted() { return interruptSignal != 0; }

void endAsInterrupted() {
  const int signal = interruptSignal != 0 ? interruptSignal : SIGINT;
  leaveViewMode();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}

bool suspendRequested() { return stopSignal != 0; }

void suspendAsRequested() {
  stopSignal = 0;
  // The view mode is left: SIGTSTP does what it did before, stopping the process by default.
  raise(SIGTSTP);
}

bool continuedAfterStop() {
  const bool was = continued != 0;
  continued = 0;
  return was;
}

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
    end.reason = errnoReason(error);
    return end;
  }
  end.started = true;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      end.reason = errnoReason(errno);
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
