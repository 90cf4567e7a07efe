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
#include "machine/cycle_time.h"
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
  explicit Monitor(const Program& program) : run(program) {}

  MonitorOptions options;
  ProgramRun run;  // the program and its memories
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
  // Why the terminal is lost, once it is: the run ends, and nothing more is drawn.
  std::optional<std::string> lostTerminal;
};
// The monitor of the run under way, for the callbacks of the cycle and of the signals.
Monitor* monitor = nullptr;

platform::TerminalSize currentSize() {
  const platform::TerminalSize size = platform::terminalSize();
  return size.columns > 0 && size.rows > 0 ? size : assumedSize;
}

// The machine of the run as it stands now.
MachineView currentView() {
  return MachineView::of(monitor->run.program(), monitor->run.memories());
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
  if (monitor->lostTerminal) {
    return;
  }
  const std::string text = screenText(frameLines(monitor->keys.helpShown()), monitor->colour);
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    // A terminal that cannot be written any more is gone: nobody sees the view.
    monitor->lostTerminal = platform::errnoReason(errno);
    return;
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
// stop; it overruns when its pass ends more than a cycle's time after it was due (after its
// start, when it follows a stop). Returns false when the pass hung.
[[nodiscard]] bool runMonitoredCycle() {
  const Clock::time_point start = Clock::now();
  const Clock::time_point due = monitor->due.value_or(start);
  if (monitor->due) {
    monitor->state.timing.lateness.add(start - due);
  }
  const bool ended = monitor->run.cycle(
      [start, due] {
        const Clock::time_point end = Clock::now();
        monitor->state.timing.pass.add(end - start);
        monitor->state.timing.addCycle(end - due);
        monitor->state.completed += 1;
        monitor->state.instructions = monitor->run.executedByLastPass();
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
  if (monitor->keys.paused()) {
    monitor->due.reset();
  }
  return ended;
}

bool runIsOver() {
  return !monitor->options.forever && monitor->state.completed >= monitor->options.cycles;
}

// How a step of the run went: on, or to its end.
enum class Step : std::uint8_t {
  goOn,  // the run goes on
  over,  // its cycles done, or q
  hung,  // a pass did not reach its end
  lost,  // the terminal is lost (lostTerminal)
};

// Handles the keys that are waiting, the first of them waited for up to `wait`.
Step handleKeys(std::chrono::milliseconds wait) {
  for (int key = platform::readKey(wait); key != -1; key = platform::readKey({})) {
    if (key == platform::terminalGone) {
      monitor->lostTerminal = platform::terminalLostReason();
      return Step::lost;
    }
    const bool wasPaused = monitor->keys.paused();
    const KeyAction action = monitor->keys.press(key);
    monitor->redrawSoon = true;
    if (action.quit) {
      return Step::over;
    }
    if (monitor->keys.paused() != wasPaused) {
      monitor->due.reset();
    }
    if (action.poke) {
      applyPoke(*action.poke, monitor->run.memories());
    }
    if (action.step && !runIsOver() && !runMonitoredCycle()) {
      return Step::hung;
    }
    checkInterrupt();
    if (monitor->lostTerminal) {
      return Step::lost;
    }
  }
  return Step::goOn;
}

// One turn of the loop of the run: the signals, the keys, then a cycle unless paused.
Step runTurn() {
  checkInterrupt();
  const bool paused = monitor->keys.paused();
  if (const Step keys = handleKeys(paused ? refreshInterval : std::chrono::milliseconds(0));
      keys != Step::goOn) {
    return keys;
  }
  if (runIsOver()) {
    return Step::over;
  }
  if (!monitor->keys.paused()) {
    if (!runMonitoredCycle()) {
      return Step::hung;
    }
  } else if (monitor->redrawSoon || currentSize().columns != monitor->shownSize.columns ||
             currentSize().rows != monitor->shownSize.rows) {
    drawFrame();
  }
  return monitor->lostTerminal ? Step::lost : Step::goOn;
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

int runMonitor(const MonitorOptions& options, const Program& program) {
  if (!platform::enterViewMode()) {
    std::fputs("zqmon: standard output is not a terminal\n", stderr);
    return commandLineErrorStatus;
  }
  Monitor run(program);
  monitor = &run;
  monitor->options = options;
  monitor->state.total = options.forever ? 0 : options.cycles;
  monitor->state.names = program.names;
  monitor->colour =
      wantsColour(std::getenv("TERM"), std::getenv("NO_COLOR"), platform::consoleHasColours());
  std::fputs(enterScreen, stdout);
  monitor->screenShown = true;

  monitor->shownBefore = currentView();
  drawFrame();
  Step step = monitor->lostTerminal ? Step::lost : Step::goOn;
  while (step == Step::goOn) {
    step = runTurn();
  }
  // The frame of a pass that hung, with the memories as it left them, stays on the normal screen
  // above the watchdog's message; a lost terminal shows nothing more.
  std::string frame;
  if (step == Step::hung) {
    run.state.end = RunEnd::hung;
    run.state.instructions = run.run.executedByLastPass();
    frame = plainText(frameLines(false));
  }
  restoreTerminal();
  monitor = nullptr;
  switch (step) {
    case Step::lost:
      std::fputs(("zqmon: lost the terminal: " + *run.lostTerminal + "\n").c_str(), stderr);
      return -1;
    case Step::hung:
      std::fputs(frame.c_str(), stdout);
      std::fflush(stdout);
      std::fputs(hangMessage(run.state.completed).c_str(), stderr);
      return -1;
    case Step::goOn:
    case Step::over:
      break;
  }
  // What the view showed last stays on the normal screen, for the record of the run.
  run.state.paused = run.keys.paused();
  run.state.end = RunEnd::ended;
  // The memories as the run left them: the last frame may have been drawn cycles before the end.
  run.state.memories = MachineView::of(run.run.program(), run.run.memories());
  std::fputs(summaryText(run.state).c_str(), stdout);
  return 0;
}

}  // namespace zq
