#include "tools/zqserve/serve.h"

#include <optional>
#include <utility>
#include <vector>

#include "cli/input.h"
#include "cli/output.h"
#include "execution/driver.h"

namespace zq {

bool reportStatistics(const RunStatistics& statistics, const std::string& path,
                      Surroundings& surroundings) {
  surroundings.report(summaryLine(statistics));
  if (path.empty()) {
    return true;
  }
  // On standard output, one line each time.
  if (path == standardOutputName) {
    const std::string reason = writeToStandardOutput(statisticsJson(statistics));
    if (!reason.empty()) {
      surroundings.report("zqserve: write error: " + reason + "\n");
    }
    return reason.empty();
  }
  const std::string reason = writeWholeFile(path, statisticsJson(statistics));
  if (!reason.empty()) {
    surroundings.report("zqserve: couldn't write '" + path + "': " + reason + "\n");
    return false;
  }
  return true;
}

void Surroundings::reportStatistics(const RunStatistics& statistics, const std::string& path) {
  static_cast<void>(zq::reportStatistics(statistics, path, *this));
}

Controller::Controller(LoopSettings settings, const Program& program, const Memories& memories,
                       Surroundings& surroundings, Saver* saver, Reloader* reloader)
    : settings_(std::move(settings)),
      program_(program),
      saved_(std::make_shared<const SavedProgram>(
          zq::savedProgram(shownName(settings_.programPath), program))),
      interpreter_(program),
      memories_(memories),
      surroundings_(surroundings),
      saver_(saver),
      reloader_(reloader) {}

void Controller::askForLoad() {
  if (reloader_ == nullptr || settings_.programPath == standardInputName) {
    surroundings_.report("zqserve: cycle " + std::to_string(statistics_.cycles) +
                         ": kept the running program: standard input cannot be read again\n");
    return;
  }
  reloader_->load();
}

void Controller::takeReloaded() {
  if (reloader_ == nullptr) {
    return;
  }
  for (Reloaded& reloaded : reloader_->take()) {
    const std::string cycle = "zqserve: cycle " + std::to_string(statistics_.cycles) + ": ";
    if (!reloaded.program) {
      surroundings_.report(cycle + "kept the running program: " + reloaded.refusal);
      continue;
    }
    program_ = std::move(*reloaded.program);
    saved_ = std::make_shared<const SavedProgram>(
        zq::savedProgram(shownName(settings_.programPath), program_));
    interpreter_ = std::move(reloaded.interpreter);
    ++statistics_.reloads;
    surroundings_.report(cycle + "loaded '" + settings_.programPath + "'\n");
  }
}

std::optional<RunEnd> Controller::betweenCycles() {
  if (settings_.cycles != 0 && statistics_.cycles >= settings_.cycles) {
    return RunEnd::counted;
  }
  const platform::Requests requests = surroundings_.takeRequests();
  if (requests.stop) {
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
    surroundings_.reportStatistics(statistics_, settings_.statisticsPath);
  }
  if (saver_ != nullptr && now >= nextSave_) {
    nextSave_ = now + backgroundInterval;
    saver_->post(memories_, saved_);
  }
  BetweenCycles between{memories_, program_.addressOfXosc, statistics_};
  surroundings_.waitUntil(schedule_.nextDue(), between);
  return std::nullopt;
}

RunEnd Controller::run() {
  using Clock = Surroundings::Clock;
  const Clock::time_point start = surroundings_.now();
  schedule_ = Schedule(start);
  nextLook_ = start + backgroundInterval;
  nextSave_ = start + backgroundInterval;
  Memories beforePass;
  Clock::time_point begin;
  std::optional<RunEnd> end = betweenCycles();
  while (!end) {
    // The cycle in the order of every run: the pass, its figures, the inversion of Xosc, then the
    // time between cycles as its pause. A pass that hangs leaves the memories as the cycle
    // before left them.
    const bool ended = runOneCycle(
        [this, &beforePass, &begin] {
          begin = surroundings_.now();
          statistics_.lateness.add(schedule_.begin(begin));
          statistics_.skipped = schedule_.skipped();
          beforePass = memories_;
          if (!interpreter_.runPass(memories_)) {
            memories_ = beforePass;
            return false;
          }
          return true;
        },
        [this, &begin] {
          const Clock::time_point passEnd = surroundings_.now();
          statistics_.pass.add(passEnd - begin);
          schedule_.end(passEnd);
          statistics_.overruns = schedule_.overruns();
          ++statistics_.cycles;
        },
        [this] { invertXosc(memories_, program_); }, [this, &end] { end = betweenCycles(); });
    if (!ended) {
      return RunEnd::hung;
    }
  }
  return *end;
}

}  // namespace zq
