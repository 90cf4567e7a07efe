#include "tools/zqserve/serve.h"

#include <optional>
#include <utility>
#include <vector>

#include "cli/input.h"
#include "cli/output.h"
#include "execution/driver.h"

namespace zq {

bool reportStatistics(const RunStatistics& totals, const RunStatistics& window,
                      const std::string& path, Surroundings& surroundings) {
  surroundings.report(summaryLine(totals));
  if (path.empty()) {
    return true;
  }
  // On standard output, one line each time.
  if (path == standardOutputName) {
    const std::string reason = writeToStandardOutput(statisticsJson(totals, window));
    if (!reason.empty()) {
      surroundings.report("zqserve: write error: " + reason + "\n");
    }
    return reason.empty();
  }
  const std::string reason = writeWholeFile(path, statisticsJson(totals, window));
  if (!reason.empty()) {
    surroundings.report("zqserve: couldn't write '" + path + "': " + reason + "\n");
    return false;
  }
  return true;
}

void Surroundings::reportStatistics(const RunStatistics& totals, const RunStatistics& window,
                                    const std::string& path) {
  static_cast<void>(zq::reportStatistics(totals, window, path, *this));
}

Controller::Controller(LoopSettings settings, const Program& program, const Memories& memories,
                       Surroundings& surroundings, Saver* saver, Reloader* reloader)
    : settings_(std::move(settings)),
      program_(std::make_shared<const Program>(program)),
      saved_(std::make_shared<const SavedProgram>(
          zq::savedProgram(shownName(settings_.programPath), program))),
      interpreter_(program),
      memories_(memories),
      surroundings_(surroundings),
      saver_(saver),
      reloader_(reloader) {
  // The program of the start has been checked against the list (runServe()).
  static_cast<void>(resolveWritable(program));
  if (reloader_ != nullptr) {
    reloader_->running(program_);
    if (settings_.acceptWarnings) {
      reloader_->acceptWarnings();
    }
  }
}

namespace {

// The start of a line of the loop at `cycle`: "zqserve: cycle N: ".
std::string cycleLine(long long cycle) { return "zqserve: cycle " + std::to_string(cycle) + ": "; }

}  // namespace

void Controller::askForLoad() {
  if (reloader_ == nullptr || settings_.programPath == standardInputName) {
    surroundings_.report(cycleLine(cycle_) +
                         "kept the running program: standard input cannot be read again\n");
    return;
  }
  if (!reloading_) {
    reloading_ = true;
    surroundings_.tellService(ServiceState::reloading);
  }
  reloader_->load();
}

void Controller::takeReloaded() {
  if (reloader_ == nullptr) {
    return;
  }
  for (Reloaded& reloaded : reloader_->take()) {
    const std::string cycle = cycleLine(cycle_);
    // The asked load has been taken or refused: the program that runs now is the one to watch.
    if (reloaded.asked && std::exchange(reloading_, false)) {
      surroundings_.tellService(ServiceState::ready);
    }
    // Planned from a program that runs no more (a rollback, or a change taken meanwhile): planned
    // again, here, from the one that runs.
    if (reloaded.program && reloaded.plannedFrom != program_) {
      planChange(reloaded, program_);
    }
    // The names of --writable are looked for in the new program.
    if (reloaded.program) {
      if (std::string refused = resolveWritable(*reloaded.program); !refused.empty()) {
        reloaded.program.reset();
        reloaded.refusal = std::move(refused) + "\n";
      }
    }
    if (!reloaded.program) {
      surroundings_.report(cycle + "kept the running program: " + reloaded.refusal);
      changed("refused", "kept the running program: " + reloaded.refusal);
      continue;
    }
    // The memories follow the names that moved, and the line says how. The program replaced is
    // kept for the first cycles of the new one, which go back to it if a pass of the new one
    // hangs; a change taken meanwhile replaces the one on trial, and a hang of the newest goes
    // back to the program it replaced.
    memories_ = applyPlan(reloaded.moves, memories_);
    replaced_.emplace(Replaced{std::move(program_), std::move(saved_), std::move(interpreter_),
                               cycle_, std::move(reloaded.movesBack)});
    program_ = std::make_shared<const Program>(std::move(*reloaded.program));
    // What the saves record of it, made beside the scan.
    saved_ = reloaded.saved ? std::move(reloaded.saved)
                            : std::make_shared<const SavedProgram>(
                                  zq::savedProgram(shownName(settings_.programPath), *program_));
    interpreter_ = std::move(reloaded.interpreter);
    reloader_->running(program_);
    count({.reloads = 1});
    const std::string moved = planWords(reloaded.moves);
    const std::string line =
        "loaded '" + settings_.programPath + "'" +
        (reloaded.warning.empty() ? "" : " despite the warning: " + reloaded.warning) +
        (moved.empty() ? "" : "; " + moved) + "\n";
    surroundings_.report(cycle + line);
    changed("change", line);
  }
}

std::optional<RunEnd> Controller::takeRequests() {
  if (settings_.cycles != 0 && cycle_ >= settings_.cycles) {
    countDrops();
    return RunEnd::counted;
  }
  const platform::Requests requests = surroundings_.takeRequests();
  if (requests.stop) {
    countDrops();
    return RunEnd::stopped;
  }
  const Surroundings::Clock::time_point now = surroundings_.now();
  if (requests.reload) {
    askForLoad();
  }
  if (settings_.watch && reloader_ != nullptr && now >= nextLook_) {
    nextLook_ = now + backgroundInterval;
    reloader_->look();
  }
  takeReloaded();
  if (requests.report) {
    // A statistics file that cannot be written now is said, with its reason, for the request
    // that tried it; the run goes on, and the memories are still saved at its end.
    surroundings_.reportStatistics(statistics_, window_.figures(), settings_.statisticsPath);
  }
  // After the figures asked for at the same time, which show what is reset.
  if (requests.resetStatistics) {
    resetStatistics("statistics reset (SIGUSR2)\n");
  }
  return std::nullopt;
}

std::string Controller::resolveWritable(const Program& program) {
  if (!settings_.writable) {
    return "";
  }
  std::string refusal;
  std::optional<modbus::WriteMask> mask =
      zq::resolveWritable(*settings_.writable, program, settings_.programPath, refusal);
  if (mask) {
    writable_ = *mask;
  }
  return refusal;
}

void Controller::waitForTheCycle() {
  long long refused = 0;
  BetweenCycles between{memories_,
                        program_->addressOfXosc,
                        statistics_,
                        window_.figures(),
                        writable_ ? &*writable_ : nullptr,
                        &refused,
                        [this](Memories& memories) { forces_.apply(memories); }};
  surroundings_.waitUntil(schedule_.nextDue(), between);
  count({.writesRefused = refused});
}

bool Controller::pass(const Memories& snapshot) {
  passBegin_ = surroundings_.now();
  const long long skipped = schedule_.skipped();
  lateness_ = schedule_.begin(passBegin_);
  statistics_.lateness.add(lateness_);
  count({.skipped = schedule_.skipped() - skipped});
  // Past the first cycles of a change, its program is the one the run stands on.
  if (replaced_ && cycle_ - replaced_->firstCycle >= rollbackCycles) {
    replaced_.reset();
  }
  if (interpreter_.runPass(memories_)) {
    return true;
  }
  memories_ = snapshot;
  if (!replaced_) {
    return false;
  }
  rollBack(snapshot);
  // The program gone back to runs the cycle's pass at once, over the memories as they were when
  // the hung pass began (in its own cells): the cycle is not lost, and a hang of that program
  // too ends the run.
  const Memories back = memories_;
  if (interpreter_.runPass(memories_)) {
    return true;
  }
  memories_ = back;
  return false;
}

void Controller::rollBack(const Memories& snapshot) {
  const std::string moved = planWords(replaced_->back);
  const std::string line =
      "'" + settings_.programPath + "' hung (did not reach the end of program within " +
      std::to_string(stepLimit) + " instructions); back to the program before it" +
      (moved.empty() ? "" : "; " + moved) + "\n";
  surroundings_.report(cycleLine(cycle_) + line);
  memories_ = applyPlan(replaced_->back, snapshot);
  program_ = std::move(replaced_->program);
  saved_ = std::move(replaced_->saved);
  interpreter_ = std::move(replaced_->interpreter);
  replaced_.reset();
  if (reloader_ != nullptr) {
    reloader_->running(program_);
  }
  // It ran before with the list: its names are there.
  static_cast<void>(resolveWritable(*program_));
  count({.rollbacks = 1});
  changed("rollback", line);
}

void Controller::countTheCycle() {
  // A cycle whose pass was run again after a rollback counts once, its pass time from the start
  // of the pass that hung to the end of the one that took its place.
  const Surroundings::Clock::time_point passEnd = surroundings_.now();
  statistics_.pass.add(passEnd - passBegin_);
  const long long overruns = schedule_.overruns();
  schedule_.end(passEnd);
  count({.overruns = schedule_.overruns() - overruns});
  ++statistics_.cycles;
  ++cycle_;
  countDrops();
  window_.add(passBegin_, passEnd - passBegin_, lateness_, counts_);
  counts_ = CycleCounts{};
}

void Controller::countDrops() {
  const long long dropped = surroundings_.reportsDropped();
  count({.reportsDropped = dropped - droppedSeen_});
  droppedSeen_ = dropped;
}

void Controller::count(const CycleCounts& events) {
  addCounts(statistics_, events);
  counts_ += events;
}

void Controller::resetStatistics(const std::string& line) {
  statistics_ = RunStatistics{};
  statistics_.sinceCycle = cycle_;
  countForces();
  surroundings_.report(cycleLine(cycle_) + line);
}

void Controller::countForces() {
  statistics_.forces = static_cast<long long>(forces_.forces().size());
  window_.setForces(statistics_.forces);
}

void Controller::publish() {
  const Surroundings::Clock::time_point now = surroundings_.now();
  if (saver_ != nullptr && now >= nextSave_) {
    nextSave_ = now + backgroundInterval;
    saver_->post(memories_, saved_);
  }
  if (board_ != nullptr) {
    shown_.cycle = cycle_;
    shown_.memories = memories_;
    shown_.statistics = statistics_;
    shown_.window = window_.figures();
    shown_.program = program_;
    if (shown_.programPath.empty()) {
      shown_.programPath = settings_.programPath;
    }
    if (!shown_.forces) {
      shown_.forces = std::make_shared<const std::vector<Force>>(forces_.forces());
    }
    board_->publish(shown_);
  }
}

void Controller::answerWrites() {
  if (desk_ != nullptr) {
    desk_->answer([this](const WriteRequest& request) { return answerWrite(request); });
  }
  writeForces();
}

namespace {

// A JSON answer: {"error": "REASON"}.
WriteAnswer refusedWrite(int status, const std::string& reason) {
  return {status, "{\"error\": " + jsonString(reason) + "}\n"};
}

}  // namespace

WriteAnswer Controller::answerWrite(const WriteRequest& request) {
  const std::string cycle = cycleLine(cycle_) + request.client + " ";
  if (request.kind == WriteRequest::Kind::resetStatistics) {
    resetStatistics(request.client + " reset the statistics\n");
    return {200, "{\"reset\": true, \"since_cycle\": " + std::to_string(cycle_) + "}\n"};
  }
  if (request.kind == WriteRequest::Kind::liftAll) {
    const std::size_t lifted = forces_.liftAll();
    shown_.forces.reset();
    countForces();
    surroundings_.report(cycle + "lifted every force (" + std::to_string(lifted) + ")\n");
    return {200, "{\"lifted\": " + std::to_string(lifted) + "}\n"};
  }
  std::string reason;
  const std::optional<CellAddress> address = parseWhat(request.what, *program_, reason);
  if (!address) {
    return refusedWrite(400, reason);
  }
  if (const std::string refused = refusedCell(*address, *program_); !refused.empty()) {
    return refusedWrite(400, refused);
  }
  // A force or a value set needs the cell in --writable; a lift only gives a cell back.
  if (request.kind != WriteRequest::Kind::lift && writable_ &&
      !writable_->allows(address->memory, address->cell, 1)) {
    count({.writesRefused = 1});
    return refusedWrite(403, cellText(*address) + " is not writable: --writable does not name it");
  }
  const std::string name =
      request.what.find('[') == std::string::npos ? request.what : nameOf(*address, *program_);
  const std::string shown =
      name.empty() ? cellText(*address) : name + " (" + cellText(*address) + ")";
  const std::string cell = "\"cell\": \"" + cellText(*address) + "\"";
  if (request.kind == WriteRequest::Kind::lift) {
    if (!forces_.lift(*address)) {
      return refusedWrite(404, cellText(*address) + " is not forced");
    }
    shown_.forces.reset();
    countForces();
    surroundings_.report(cycle + "lifted the force of " + shown + "\n");
    return {200, "{" + cell + ", \"forced\": false}\n"};
  }
  const std::optional<std::int16_t> value = parseValue(request.body, address->memory, reason);
  if (!value) {
    return refusedWrite(400, reason);
  }
  const std::string number = std::to_string(*value);
  if (request.kind == WriteRequest::Kind::set) {
    writeCell(memories_, *address, *value);
    surroundings_.report(cycle + "set " + shown + " to " + number + "\n");
    return {200, "{" + cell + ", \"value\": " + number +
                     (forces_.forced(*address) ? ", \"forced\": true" : "") + "}\n"};
  }
  forces_.put(Force{*address, *value, name});
  shown_.forces.reset();
  countForces();
  surroundings_.report(cycle + "forced " + shown + " to " + number + "\n");
  return {200, "{" + cell + ", \"value\": " + number + ", \"forced\": true}\n"};
}

void Controller::writeForces() { forces_.apply(memories_); }

void Controller::changed(const std::string& kind, const std::string& line) {
  std::string message = line;
  if (!message.empty() && message.back() == '\n') {
    message.pop_back();
  }
  shown_.change = std::make_shared<const LastChange>(LastChange{kind, cycle_, message});
  if (kind == "refused") {
    return;
  }
  for (const std::string& lifted : forces_.follow(*program_, writable_ ? &*writable_ : nullptr)) {
    surroundings_.report(cycleLine(cycle_) + lifted + "\n");
  }
  shown_.forces.reset();
  countForces();
}

RunEnd Controller::run() {
  const Surroundings::Clock::time_point start = surroundings_.now();
  schedule_ = Schedule(start);
  nextLook_ = start + backgroundInterval;
  nextSave_ = start + backgroundInterval;
  // The order of a cycle, written once here (docs/zqserve.md, "The order between passes", says
  // the same). Steps marked "to come" are the places of work that later features bring; they do
  // nothing yet.
  surroundings_.tellService(ServiceState::ready);
  for (;;) {
    // The requests from outside: the end of the run (after a whole cycle), an online change
    // taken, the statistics.
    if (const std::optional<RunEnd> end = takeRequests()) {
      return *end;
    }
    // 1. Device inputs (to come: remote I/O's inputs written into the memories).
    // 2. The Modbus writes, served in the wait until the cycle's due time.
    waitForTheCycle();
    // 3. Forces: the page's writes answered (forces put and lifted, values set once), then the
    //    forced cells written over the memories, over what the Modbus writes wrote.
    answerWrites();
    // 4. The snapshot that a rollback returns to: every write answered so far is in it.
    const Memories snapshot = memories_;
    // 5. The pass, then its figures and the inversion of Xosc, in the order of every run's cycle
    //    (whose pause is the wait of step 2).
    if (!runOneCycle([this, &snapshot] { return pass(snapshot); }, [this] { countTheCycle(); },
                     [this] { invertXosc(memories_, *program_); }, [] {})) {
      countDrops();
      return RunEnd::hung;
    }
    // 6. Forces again: over what the pass wrote, before any output shows it.
    writeForces();
    // 7. Device outputs (to come: remote I/O's outputs from the memories).
    // 8. The published state: the memories handed to the saver.
    publish();
    // The watchdog's keep-alive, from the scan itself.
    surroundings_.tellService(ServiceState::alive);
  }
}

}  // namespace zq
