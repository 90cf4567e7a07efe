// The loop of a long run: cycles at a fixed cycle time, the requests from outside between two
// cycles (stop, online change, the statistics), the program replaced by an online change, and the
// memories handed to the saver about once a second.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "execution/interpreter.h"
#include "machine/cycle_time.h"
#include "machine/machine.h"
#include "modbus/protocol.h"
#include "platform/runtime.h"
#include "tools/zqserve/notify.h"
#include "tools/zqserve/panels.h"
#include "tools/zqserve/reload.h"
#include "tools/zqserve/saver.h"
#include "tools/zqserve/schedule.h"
#include "tools/zqserve/statistics.h"
#include "tools/zqserve/web_link.h"

namespace zq {

// The time from one cycle's due time to the next: the machine's cycle time, which a program file
// states.
constexpr std::chrono::milliseconds cyclePeriod = cycleTime;
// How often the loop hands the memories to the saver and, with --watch, looks at the file.
constexpr std::chrono::seconds backgroundInterval{1};
// The first cycles of a program that an online change put in place, in which a pass of it that
// hangs goes back to the program it replaced; after them a hang ends the run, as any hang does.
constexpr long long rollbackCycles = 100;

// What the time between two cycles may read and change: the memories as the last cycle left
// them (what is written here, the next pass sees), the cell of Xosc of the program that runs
// next, and the figures of the run: the totals and those of the last 60 seconds.
struct BetweenCycles {
  Memories& memories;
  int addressOfXosc;
  const RunStatistics& statistics;
  const RunStatistics& window;
  // The cells that writes may change (--writable); null: every cell.
  const modbus::WriteMask* writable = nullptr;
  // Where the writes refused by the permissions are counted; null: nowhere.
  long long* refusedWrites = nullptr;
  // Writes the forced cells over the memories again: after each write from outside in the wait,
  // so that a read in the same wait sees the force, which wins over the write.
  std::function<void(Memories&)> writeForces{};
};

// What the loop needs from outside: the real clock, wait, signals and standard error in a run;
// a clock of their own and scripted requests in the tests.
class Surroundings {
 public:
  using Clock = std::chrono::steady_clock;
  Surroundings() = default;
  Surroundings(const Surroundings&) = delete;
  Surroundings& operator=(const Surroundings&) = delete;
  virtual ~Surroundings() = default;

  virtual Clock::time_point now() = 0;
  // Waits until `due`, returning at once when it has passed. This is the time between two cycles:
  // whatever serves the outside without touching the scan (a network server) is served here,
  // over `between`.
  virtual void waitUntil(Clock::time_point due, BetweenCycles& between) = 0;
  // The requests that have come since the last call.
  virtual platform::Requests takeRequests() = 0;
  // Shows one event line, with its line feed.
  virtual void report(const std::string& line) = 0;
  // On a request while the run goes on: shows the summary line and, with a path, writes the
  // statistics file. Here at once, by reportStatistics() below; a run's surroundings write the
  // file beside the scan.
  virtual void reportStatistics(const RunStatistics& totals, const RunStatistics& window,
                                const std::string& path);
  // The lines dropped so far by the reports' queue (never waiting for it); 0 by default.
  virtual long long reportsDropped() { return 0; }
  // Tells the service manager how the run stands (a run's surroundings: ServiceNotifier);
  // nothing by default. Called from the scan's thread, so that a scan that stops stops the
  // keep-alives of the watchdog too; it must never wait.
  virtual void tellService(ServiceState /*state*/) {}
};

// What the loop is told by the command line.
struct LoopSettings {
  std::string programPath;      // the file that an online change loads again; "-": none
  long long cycles = 0;         // cycles to run; 0: until stopped
  bool watch = false;           // look for a change of the file about once a second
  std::string statisticsPath;   // the JSON file of the statistics, or ""
  bool acceptWarnings = false;  // an online change takes a program that the analysis warns can
                                // hang (--accept-warnings)
  // --writable: what the Modbus writes and the page's may change, resolved against each program
  // that runs; without it, every cell.
  std::optional<std::vector<WritableItem>> writable{};
};

// How a run ended.
enum class RunEnd {
  stopped,  // by a request, after a whole cycle
  counted,  // after the cycles of --cycles
  hung,     // a pass did not reach its end
};

// The run of one program over its memories. The order of a cycle (run()): the requests from
// outside, then device inputs (a place for them), the Modbus writes served in the wait, the
// page's writes and the forces, the snapshot that a rollback returns to, the pass (its figures,
// the inversion of Xosc), the forces again, device outputs (a place for them too), and the
// published state (to the saver and the page).
class Controller {
 public:
  // `saver` may be null (no --retain); `reloader`, of the program file, is null for a program
  // that cannot be read again (standard input). The loop asks it for a load on a reload request
  // and, with --watch, for a look about once a second, and takes what it has done between two
  // cycles; it never waits for it.
  Controller(LoopSettings settings, const Program& program, const Memories& memories,
             Surroundings& surroundings, Saver* saver, Reloader* reloader);

  // Runs cycles until a stop request, the count of --cycles or a pass that hangs (but for one of
  // a program in its first rollbackCycles cycles after an online change, which goes back to the
  // program it replaced).
  RunEnd run();

  // The memories as they stood after the last whole cycle.
  [[nodiscard]] const Memories& memories() const { return memories_; }
  // Cycles run: the number of the next one.
  [[nodiscard]] long long cycle() const { return cycle_; }
  // The totals since the start or the last reset, and the figures of the last 60 seconds.
  [[nodiscard]] const RunStatistics& statistics() const { return statistics_; }
  [[nodiscard]] const RunStatistics& window() const { return window_.figures(); }
  // With --http: the board that the state after each pass goes to, and the desk of the page's
  // writes, answered before each pass. Either may be null.
  void serveWeb(StateBoard* board, WriteDesk* desk) {
    board_ = board;
    desk_ = desk;
  }
  [[nodiscard]] const ForceTable& forces() const { return forces_; }
  // What the retain file records of the program that runs.
  [[nodiscard]] const std::shared_ptr<const SavedProgram>& savedProgram() const { return saved_; }

 private:
  // Asks for the file to be loaded again, or says that it cannot be.
  void askForLoad();
  // Puts in place each program that the reloader has loaded since the last cycle, or says why
  // it kept the running one.
  void takeReloaded();
  // The requests from outside, before each cycle: the end of the run (returned), an online
  // change asked for and taken, the statistics.
  std::optional<RunEnd> takeRequests();
  // The Modbus writes (whatever serves the outside) in the wait until the cycle's due time.
  void waitForTheCycle();
  // The pass of the cycle over the memories, which hold `snapshot`; false when it hung and the
  // run ends. A pass that hangs leaves the memories as `snapshot`; in a rollback, as `snapshot`
  // moved back for the program gone back to, whose pass runs at once in the hung one's place.
  bool pass(const Memories& snapshot);
  // Goes back to the program that the last online change replaced, over `snapshot` with the
  // names that moved moved back, and says so.
  void rollBack(const Memories& snapshot);
  // The figures of the cycle whose pass has ended, in the totals and the window.
  void countTheCycle();
  // The reports dropped since the last look, counted in the cycle under way.
  void countDrops();
  // Events counted in the totals, and in the window with the cycle under way.
  void count(const CycleCounts& events);
  // The totals start again (the window goes on), and `line` (its end after "zqserve: cycle N: ")
  // says so.
  void resetStatistics(const std::string& line);
  // The forces counted now in the totals and the window.
  void countForces();
  // The published state, after the pass: the memories handed to the saver about once a second,
  // the state to the page's board.
  void publish();
  // The page's writes answered (before the pass), then the forced cells written over the
  // memories (before the pass and after it).
  void answerWrites();
  WriteAnswer answerWrite(const WriteRequest& request);
  void writeForces();
  // After an online change or a rollback: the forces follow their names into the program that
  // runs now, and `line` (without its start and line feed) is the page's last change.
  void changed(const std::string& kind, const std::string& line);
  // The cells of --writable in `program`: "" once writable_ holds them, or the refusal.
  std::string resolveWritable(const Program& program);

  // The program that an online change replaced, while the one that replaced it runs its first
  // rollbackCycles cycles: what a hang of that one goes back to.
  struct Replaced {
    std::shared_ptr<const Program> program;
    std::shared_ptr<const SavedProgram> saved;  // what the saves record of it
    Interpreter interpreter;
    long long firstCycle = 0;  // of the program that replaced it
    MemoryPlan back;           // the memories of the one that replaced it moved back to it
  };

  LoopSettings settings_;
  // Shared with the reloader, which plans the moves of a change from it beside the scan.
  std::shared_ptr<const Program> program_;
  // What a save records of program_: made once per program, handed to the saver as a pointer.
  std::shared_ptr<const SavedProgram> saved_;
  Interpreter interpreter_;
  Memories memories_;
  Surroundings& surroundings_;
  Saver* saver_;
  Reloader* reloader_;
  RunStatistics statistics_;
  RollingWindow window_;
  CycleCounts counts_;         // of the cycle under way, for the window
  long long cycle_ = 0;        // cycles run
  long long droppedSeen_ = 0;  // reports dropped, as last looked at
  std::optional<Replaced> replaced_;
  // An asked load whose result has not come yet: the manager was told "reloading", and is told
  // "ready" when the result comes.
  bool reloading_ = false;
  ForceTable forces_;
  // The cells that writes may change in the program that runs; none without --writable.
  std::optional<modbus::WriteMask> writable_;
  StateBoard* board_ = nullptr;
  WriteDesk* desk_ = nullptr;
  Published shown_;  // what publish() hands to the board, its texts shared
  // Of the run under way.
  Schedule schedule_{Surroundings::Clock::time_point{}};
  Surroundings::Clock::time_point nextLook_;
  Surroundings::Clock::time_point nextSave_;
  Surroundings::Clock::time_point passBegin_;  // of the cycle's pass
  Surroundings::Clock::duration lateness_{};   // of the cycle's start
};

// Shows the summary line through `surroundings` and, with a path, writes the statistics file
// through the tools' output module, or for "-" one line of them on standard output. A file that
// cannot be written is reported through `surroundings` as "zqserve: couldn't write 'PATH': REASON"
// (on standard output "zqserve: write error: REASON"); returns false then.
[[nodiscard]] bool reportStatistics(const RunStatistics& totals, const RunStatistics& window,
                                    const std::string& path, Surroundings& surroundings);

}  // namespace zq
