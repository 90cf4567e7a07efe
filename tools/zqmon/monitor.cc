#include "tools/zqmon/monitor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "execution/driver.h"
#include "execution/interpreter.h"
#include "machine/failure.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "tools/zqmon/keys.h"
#include "tools/zqmon/view.h"

namespace zq {

namespace {

using Clock = std::chrono::steady_clock;

// About 25 frames a second: often enough to look live, seldom enough to cost little.
constexpr auto refreshInterval = std::chrono::milliseconds(40);
// What the view is laid out for when the terminal does not tell its size.
constexpr platform::TerminalSize assumedSize = {80, 24};

// What a run under the view keeps.
struct Monitor {
  MonitorOptions options;
  Program program;  // the process-wide program that the run runs
  MonitorState state;
  MonitorKeys keys;
  bool colour = false;
  bool screenShown = false;
  MachineView shownBefore;  // the memories of the last frame
  platform::TerminalSize shownSize;
  Clock::time_point lastFrame;
  bool redrawSoon = false;  // a key has changed the view since the last frame
  // The end of the last pause, when the cycle after it was due; none after a stop.
  std::optional<Clock::time_point> due;
};
// The monitor of the run under way, for the callbacks of the cycle and the failure handler.
Monitor* monitor = nullptr;

platform::TerminalSize currentSize() {
  const platform::TerminalSize size = platform::terminalSize();
  return size.columns > 0 && size.rows > 0 ? size : assumedSize;
}

// The machine of the run as it stands now: the process-wide memories.
MachineView currentView() {
  Memories memories;
  std::copy(std::begin(bits), std::end(bits), memories.bits.begin());
  std::copy(std::begin(int16s), std::end(int16s), memories.int16s.begin());
  return MachineView::of(monitor->program, memories);
}

// The lines of the frame of the machine as it stands now, for the terminal's size; with `help`,
// the keys in the place of the grids.
std::vector<ViewLine> frameLines(bool help) {
  monitor->state.paused = monitor->keys.paused();
  monitor->state.memories = currentView();
  const platform::TerminalSize size = currentSize();
  ViewLayout layout;
  layout.columns = size.columns;
  layout.rows = size.rows;
  layout.help = help;
  layout.prompt = monitor->keys.promptLine();
  monitor->shownSize = size;
  return viewLines(monitor->state, monitor->shownBefore, layout);
}

void drawFrame() {
  const std::string text = screenText(frameLines(monitor->keys.helpShown()), monitor->colour);
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    // A terminal that cannot be written any more is gone: nobody sees the view.
    fail(("zqmon: lost the terminal: " + platform::errnoReason(errno) + "\n").c_str());
  }
  monitor->shownBefore = monitor->state.memories;
  monitor->lastFrame = Clock::now();
  monitor->redrawSoon = false;
}

// Puts the terminal back as it was; safe to call on any way out, more than once.
void restoreTerminal() {
  if (monitor->screenShown) {
    std::fputs(leaveScreen, stdout);
    std::fflush(stdout);
    monitor->screenShown = false;
  }
  platform::leaveViewMode();
}

// Shows the view anew: after a stop, or when the terminal may have been changed meanwhile.
void showAgain() {
  restoreTerminal();
  platform::enterViewMode();
  std::fputs(enterScreen, stdout);
  monitor->screenShown = true;
  monitor->due.reset();
  drawFrame();
}

// Handles the signals noted since the last time: an interrupt ends the run as it would end
// zqrun; a request to stop stops the process with the terminal restored, and the view comes
// back when it goes on.
void checkInterrupt() {
  if (platform::interrupted()) {
    restoreTerminal();
    platform::endAsInterrupted();
  }
  if (platform::suspendRequested()) {
    restoreTerminal();
    platform::suspendAsRequested();
    showAgain();
  }
  if (platform::continuedAfterStop()) {
    showAgain();
  }
}

// One cycle of the run, timed. Its lateness counts when it follows the cycle before without a
// stop.
void runMonitoredCycle() {
  const Clock::time_point start = Clock::now();
  if (monitor->due) {
    monitor->state.timing.lateness.add(start - *monitor->due);
  }
  runScanCycle(
      monitor->state.completed,
      [start] {
        monitor->state.timing.pass.add(Clock::now() - start);
        monitor->state.completed += 1;
        monitor->state.a = int16s[addressOfA];
        monitor->state.xosc = bits[addressOfXosc];
        monitor->state.instructions = executedByLastPass();
      },
      [] {
        // The frame is drawn within the pause, which it therefore does not lengthen.
        const Clock::time_point end = Clock::now() + cyclePause;
        if (monitor->redrawSoon || Clock::now() - monitor->lastFrame >= refreshInterval) {
          drawFrame();
        }
        pauseUntil(end);
        monitor->due = end;
      });
  monitor->state.timing.addCycle(Clock::now() - start);
  if (monitor->keys.paused()) {
    monitor->due.reset();
  }
}

bool runIsOver() {
  return !monitor->options.forever && monitor->state.completed >= monitor->options.cycles;
}

// Handles the keys that are waiting, the first of them waited for up to `wait`. Returns false
// when the run is to end.
bool handleKeys(std::chrono::milliseconds wait) {
  for (int key = platform::readKey(wait); key != -1; key = platform::readKey({})) {
    if (key == platform::terminalGone) {
      fail(("zqmon: lost the terminal: " + platform::terminalLostReason() + "\n").c_str());
    }
    const bool wasPaused = monitor->keys.paused();
    const KeyAction action = monitor->keys.press(key);
    monitor->redrawSoon = true;
    if (action.quit) {
      return false;
    }
    if (monitor->keys.paused() != wasPaused) {
      monitor->due.reset();
    }
    if (action.poke) {
      applyPoke(*action.poke);
    }
    if (action.step && !runIsOver()) {
      runMonitoredCycle();
    }
    checkInterrupt();
  }
  return true;
}

}  // namespace

std::optional<int> readMonitorCommandLine(int argc, char* argv[], MonitorOptions& options) {
  CommandLine commandLine(
      "zqmon", "[--cycles N | --forever] FILE.int",
      "Runs FILE.int as zqrun does, under a live view of both memories and of the timing\n"
      "of each cycle, refreshed about 25 times a second. Keys: q quits, space pauses and\n"
      "resumes, n runs one cycle while paused, b and i set a bit or an integer cell,\n"
      "? shows the keys.\n");
  int cycles = 0;  // none given
  commandLine.number("--cycles", "N",
                     "run N cycles (1 to " + std::to_string(maxMonitorCycles) + "; " +
                         std::to_string(cycleCount) + " without the option)",
                     cycles, 1, maxMonitorCycles);
  commandLine.flag("--forever", options.forever, "run until q or Ctrl-C");
  std::vector<std::string> paths;
  commandLine.files(paths, 1, 1, "program file");
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return status;
  }
  if (cycles != 0 && options.forever) {
    return commandLine.complain("--cycles and --forever exclude each other");
  }
  options.cycles = cycles != 0 ? cycles : cycleCount;
  options.path = paths[0];
  return std::nullopt;
}

int runMonitor(const MonitorOptions& options) {
  if (!platform::enterViewMode()) {
    std::fputs("zqmon: standard output is not a terminal\n", stderr);
    return commandLineErrorStatus;
  }
  Monitor run;
  monitor = &run;
  monitor->options = options;
  monitor->program = installedProgram();
  monitor->state.total = options.forever ? 0 : options.cycles;
  monitor->state.names = monitor->program.names;
  monitor->colour =
      wantsColour(std::getenv("TERM"), std::getenv("NO_COLOR"), platform::consoleHasColours());
  setFailureHandler([](const char* message) {
    // The one failure of a run under way is a pass that hung: its last frame, with the memories
    // as the hung pass left them, stays on the normal screen above the message.
    monitor->state.end = RunEnd::hung;
    monitor->state.instructions = executedByLastPass();
    const std::string frame = plainText(frameLines(false));
    restoreTerminal();
    std::fputs(frame.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(message, stderr);
    std::exit(-1);
  });
  std::fputs(enterScreen, stdout);
  monitor->screenShown = true;

  startScan();
  monitor->shownBefore = currentView();
  drawFrame();
  for (;;) {
    checkInterrupt();
    const bool paused = monitor->keys.paused();
    if (!handleKeys(paused ? refreshInterval : std::chrono::milliseconds(0)) || runIsOver()) {
      break;
    }
    if (!monitor->keys.paused()) {
      runMonitoredCycle();
    } else if (monitor->redrawSoon || currentSize().columns != monitor->shownSize.columns ||
               currentSize().rows != monitor->shownSize.rows) {
      drawFrame();
    }
  }
  restoreTerminal();
  setFailureHandler(nullptr);
  monitor = nullptr;
  // What the view showed last stays on the normal screen, for the record of the run.
  run.state.paused = run.keys.paused();
  run.state.end = RunEnd::ended;
  std::fputs(summaryText(run.state).c_str(), stdout);
  return 0;
}

}  // namespace zq
