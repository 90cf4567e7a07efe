/*
 * Runs a program in scan cycles and ends the process, or reports the cycle, when a pass hangs.
 * runMain() loads the file into the process-wide tables, then runScan() prepares them once through
 * startScan() and repeats the cycle, whose order the header's templates keep. ProgramRun goes
 * through the same cycle with its own program and memories.
 */
#include "execution/driver.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "execution/interpreter.h"
#include "image/loader.h"
#include "machine/failure.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace zq {

bool commandLineIsValid(int argc, char* argv[], const char* toolName) {
  if (argc == 2) {
    return true;
  }
  // The count is tested first, as argv[0] may be null when argc is 0.
  const bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
  std::fprintf(stderr, "usage: %s xxx.int\n", named ? argv[0] : toolName);
  return false;
}

void runScan(int cycles, AfterPass afterPass, Pause pause) {
  // Tests whether a number is present, not its value, so a hang in cycle 0 counts too.
  if (const std::optional<int> hung = runScanUntilHang(cycles, afterPass, pause)) {
    detail::failHungPass(*hung);
  }
}

std::optional<int> runScanUntilHang(int cycles, AfterPass afterPass, Pause pause) {
  startScan();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (!runScanCycleUnlessHung([afterPass, cycle] { afterPass(cycle); }, pause)) {
      return cycle;
    }
  }
  return std::nullopt;
}

void startScan() {
  // The one place where a run prepares its passes: right before the first, from `program` as
  // it stands, which nothing changes while the scan goes on.
  decodeProgram();
  clearMemories();
}

namespace detail {

bool runPass() { return runCycle(); }

void failHungPass(long long cycle) { fail(hangMessage(cycle).c_str()); }

void invertXosc() { invertBit(bits[addressOfXosc]); }

}  // namespace detail

std::string hangMessage(long long cycle) { return hangMessage(cycle, stepLimit); }

void invertXosc(Memories& memories, const Program& program) {
  invertBit(memories.bits[static_cast<std::size_t>(program.addressOfXosc)]);
}

// The interpreter is built from the member copy, not the parameter, so program_ must stay declared
// before interpreter_.
ProgramRun::ProgramRun(const Program& program) : program_(program), interpreter_(program_) {}

std::int16_t ProgramRun::a() const {
  return memories_.int16s[static_cast<std::size_t>(program_.addressOfA)];
}

std::uint8_t ProgramRun::xosc() const {
  return memories_.bits[static_cast<std::size_t>(program_.addressOfXosc)];
}

void writeStatusLine(int /*cycle*/) {
  // Asked once, at the first call, and kept for the rest of the process.
  static const bool toTerminal = platform::isTerminal(stdout);
  writeStatusLine(int16s[addressOfA], toTerminal);
}

// The wait counts from the end of the pass, so a cycle lasts the pass's time plus cyclePause.
void pauseCycle() { pauseUntil(std::chrono::steady_clock::now() + cyclePause); }

void pauseUntil(std::chrono::steady_clock::time_point end) {
  // Two arguments select the template of cycle_steps.h, so this does not call itself.
  pauseUntil(end, platform::sleepUntil);
}

int runMain(int argc, char* argv[], Pause pause) {
  if (!commandLineIsValid(argc, argv, "zqrun")) {
    return -1;
  }
  // The run goes on, and ends with 0, whatever becomes of its standard output.
  platform::keepRunningWhenOutputCloses();
  loadProgram(argv[1]);
  runScan(cycleCount, writeStatusLine, pause);
  return 0;
}

}  // namespace zq
