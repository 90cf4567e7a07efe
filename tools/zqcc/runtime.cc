// The runtime of the programs that zqcc builds: all of such a program but its memories, its
// interface cells and its pass, which zqcc writes after this file for each program. zqcc copies
// this file into every program, right after machine/cycle_time.h and execution/cycle_steps.h,
// the cycle of the machine and the steps of a run that the program shares with zqrun's driver
// (the order of a cycle among them); the build compiles it the same way, with those headers
// included ahead of it.
//
// A program is one self-contained C++17 translation unit: so this file includes no header of the
// project, and it holds the code of both platforms, the one place outside platform/ that does.
//
// Defined before the program, ZQCC_NO_MAIN leaves out main(), and ZQCC_NAMESPACE names the
// namespace that holds the program (zqcc_program by default), so that several programs can
// share one executable.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#if defined(_WIN32)
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#ifndef ZQCC_NAMESPACE
#define ZQCC_NAMESPACE zqcc_program
#endif

namespace ZQCC_NAMESPACE {

// The value modulo 2^16 as a signed 16-bit number: the wrap-around of a cell, computed in 32
// bits, where no sum, difference, product or quotient of two cells overflows.
inline std::int16_t wrap(std::int32_t value) {
  const std::int32_t low = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) & 0xffffU);
  return static_cast<std::int16_t>(low < 0x8000 ? low : low - 0x10000);
}
// The arithmetic and the comparisons of the instructions, as the pass calls them: a comparison is
// a function, so that a cell compared with itself or with a literal at the end of its range
// draws no warning.
inline std::int16_t add(std::int32_t x, std::int32_t y) { return wrap(x + y); }
inline std::int16_t subtract(std::int32_t x, std::int32_t y) { return wrap(x - y); }
inline std::int16_t multiply(std::int32_t x, std::int32_t y) { return wrap(x * y); }
// Truncates toward zero (-32768 / -1 wraps to -32768); never called with y == 0.
inline std::int16_t divide(std::int32_t x, std::int32_t y) { return wrap(x / y); }
inline bool less(std::int32_t x, std::int32_t y) { return x < y; }
inline bool equal(std::int32_t x, std::int32_t y) { return x == y; }
inline bool greater(std::int32_t x, std::int32_t y) { return x > y; }

// What runProgram() runs: the parts of the program that zqcc writes after this runtime.
struct CompiledProgram {
  const char* name;    // the program's name in its usage when the command line names none
  bool (*pass)();      // one pass; false when it has executed more than stepLimit entries
  std::uint8_t* bits;  // the two memories, of `cells` cells each
  std::int16_t* int16s;
  int cells;
  int addressOfA;     // the cell of `a` in int16s
  int addressOfXosc;  // the cell of `Xosc` in bits
  long stepLimit;
};

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
bool outputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

// Asks for the system timer at 1 ms, for the sleeps of std::this_thread. The library that does it
// is loaded here, so that a program builds without naming it.
bool raiseTimerResolution() {
  const HMODULE winmm = LoadLibraryW(L"winmm.dll");
  if (winmm == nullptr) {
    return false;
  }
  using TimeBeginPeriod = UINT(WINAPI*)(UINT);
  const auto begin = reinterpret_cast<TimeBeginPeriod>(
      reinterpret_cast<void (*)()>(GetProcAddress(winmm, "timeBeginPeriod")));
  return begin != nullptr && begin(1) == 0;
}

// Sleeps until about `deadline`, never waking before it: on a waitable timer of high resolution
// where Windows has one, otherwise with the system timer at 1 ms.
void sleepUntil(Clock::time_point deadline) {
  static const HANDLE timer = CreateWaitableTimerExW(
      nullptr, nullptr, 0x00000002 /* CREATE_WAITABLE_TIMER_HIGH_RESOLUTION */, TIMER_ALL_ACCESS);
  const Clock::time_point now = Clock::now();
  if (deadline <= now) {
    return;
  }
  if (timer != nullptr) {
    LARGE_INTEGER due;  // negative: relative, in units of 100 ns, rounded up
    due.QuadPart = -static_cast<LONGLONG>(
        (std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count() + 99) / 100);
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0 &&
        WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  static const bool raised = raiseTimerResolution();
  static_cast<void>(raised);
  std::this_thread::sleep_until(deadline);
}

// A write to a closed pipe fails on Windows without ending the process.
void keepRunningWhenOutputCloses() {}
#else
bool outputIsTerminal() { return isatty(fileno(stdout)) != 0; }

void sleepUntil(Clock::time_point deadline) { std::this_thread::sleep_until(deadline); }

// Lost output neither stops nor changes the run: a write to a closed pipe just fails.
void keepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }
#endif

// The whole run of `program` for this command line, as zqrun runs the program file (with
// --no-pause: without the pauses); returns the exit status.
int runProgram(int argc, char* argv[], const CompiledProgram& program) {
  bool pauses = true;
  if (argc == 2 && std::strcmp(argv[1], "--no-pause") == 0) {
    pauses = false;
  } else if (argc != 1) {
    const bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
    std::fprintf(stderr, "usage: %s [--no-pause]\n", named ? argv[0] : program.name);
    return -1;
  }
  keepRunningWhenOutputCloses();
  const bool toTerminal = outputIsTerminal();
  std::fill_n(program.int16s, program.cells, std::int16_t{0});
  std::fill_n(program.bits, program.cells, std::uint8_t{0});
  for (int cycle = 0; cycle < zq::cycleCount; ++cycle) {
    const bool ended = zq::runOneCycle(
        program.pass,
        [&program, toTerminal] {
          zq::writeStatusLine(program.int16s[program.addressOfA], toTerminal);
        },
        [&program] { zq::invertBit(program.bits[program.addressOfXosc]); },
        [pauses] {
          if (pauses) {
            zq::pauseUntil(Clock::now() + zq::cyclePause, sleepUntil);
          }
        });
    if (!ended) {
      std::fputs(zq::hangMessage(cycle, program.stepLimit).c_str(), stderr);
      return -1;
    }
  }
  return 0;
}

// The whole program, which zqcc writes after this runtime: runProgram() of its parts.
int run(int argc, char* argv[]);

}  // namespace ZQCC_NAMESPACE

#ifndef ZQCC_NO_MAIN
int main(int argc, char* argv[]) { return ZQCC_NAMESPACE::run(argc, argv); }
#endif
