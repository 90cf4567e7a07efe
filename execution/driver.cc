#include "execution/driver.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "execution/interpreter.h"
#include "image/loader.h"
#include "machine/failure.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace zq {

namespace {

using Clock = std::chrono::steady_clock;

// How long before the end of a pause the sleep gives way to watching the clock: more than the
// operating system's timer slack and usual wake-up delay, so the wait ends on time, and little
// enough that the whole run costs about 2 % of one CPU.
constexpr auto wakeMargin = std::chrono::microseconds(300);

}  // namespace

bool commandLineIsValid(int argc, char* argv[], const char* toolName) {
  if (argc == 2) {
    return true;
  }
  const bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
  std::fprintf(stderr, "usage: %s xxx.int\n", named ? argv[0] : toolName);
  return false;
}

void runScan(int cycles, AfterPass afterPass, Pause pause) {
  startScan();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    runScanCycle(
        cycle, [afterPass, cycle] { afterPass(cycle); }, pause);
  }
}

void startScan() {
  // The one place where a run prepares its passes: right before the first, from `program` as
  // it stands, which nothing changes while the scan goes on.
  decodeProgram();
  clearMemories();
}

namespace detail {

void runPassOfCycle(long long cycle) {
  if (!runCycle()) {
    fail(hangMessage(cycle).c_str());
  }
}

void invertXosc() { invertBit(bits[addressOfXosc]); }

}  // namespace detail

std::string hangMessage(long long cycle) {
  return "cycle " + std::to_string(cycle) + " did not reach the end of program within " +
         std::to_string(stepLimit) + " instructions.\n";
}

void invertXosc(Memories& memories, const Program& program) {
  invertBit(memories.bits[static_cast<std::size_t>(program.addressOfXosc)]);
}

void writeStatusLine(int /*cycle*/) {
  // A terminal shows a line without a line feed only once the stream is flushed. A file or a
  // pipe keeps the stream's own buffering: a write per cycle would cost more than the pass.
  static const bool toTerminal = platform::isTerminal(stdout);
  // "a = %d              \r", formatted by hand: the short path costs less right after a pause,
  // when little of the program is still in the processor's caches.
  char line[32] = "a = ";
  char* end = std::to_chars(line + 4, line + 12, int16s[addressOfA]).ptr;
  static constexpr char tail[] = "              \r";
  std::memcpy(end, tail, sizeof tail - 1);
  end += sizeof tail - 1;
  std::fwrite(line, 1, static_cast<std::size_t>(end - line), stdout);
  if (toTerminal) {
    std::fflush(stdout);
  }
}

void pauseCycle() { pauseUntil(Clock::now() + cyclePause); }

void pauseUntil(Clock::time_point end) {
  platform::sleepUntil(end - wakeMargin);
  // A plain wait on the clock, without a system call: the pass that follows runs faster for it.
  while (Clock::now() < end) {
  }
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
