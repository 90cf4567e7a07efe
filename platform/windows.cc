// The platform interface on Windows.
#include <io.h>
#include <windows.h>

#include <thread>

#include "platform/platform.h"

namespace zq::platform {

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void sleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
}

// A write to a closed pipe fails on Windows without ending the process.
void keepRunningWhenOutputCloses() {}

namespace {

// `argument` as the C runtime's reading of a command line gives it back: in quotes when it is
// empty or holds a blank or a quote, with the backslashes before a quote doubled.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

}  // namespace

ProgramEnd runProgram(const std::vector<std::string>& arguments) {
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) {
      commandLine += ' ';
    }
    commandLine += quoted(argument);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ProgramEnd end;
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process) == 0) {
    end.reason = "Windows error " + std::to_string(GetLastError());
    return end;
  }
  end.started = true;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  end.exited = true;
  end.code = static_cast<int>(code);
  end.reason = "exit status " + std::to_string(end.code);
  return end;
}

}  // namespace zq::platform
