#include "tools/zqserve/serve.h"

#include <optional>
#include <system_error>
#include <utility>

#include "analysis/analysis.h"
#include "cli/input.h"
#include "cli/output.h"
#include "execution/driver.h"
#include "image/loader.h"

namespace zq {

FileStamp stampOf(const std::string& path) {
  FileStamp stamp;
  std::error_code error;
  stamp.written = std::filesystem::last_write_time(path, error);
  if (error) {
    return {};
  }
  stamp.size = std::filesystem::file_size(path, error);
  stamp.exists = !error;
  return stamp;
}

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
                       Surroundings& surroundings, Saver* saver)
    : settings_(std::move(settings)),
      program_(program),
      interpreter_(program),
      memories_(memories),
      surroundings_(surroundings),
      saver_(saver) {
  if (settings_.watch) {
    stamp_ = stampOf(settings_.programPath);
  }
}

void Controller::change() {
  const std::string cycle = "zqserve: cycle " + std::to_string(statistics_.cycles) + ": ";
  if (settings_.programPath == standardInputName) {
    surroundings_.report(cycle + "kept the running program: standard input cannot be read again\n");
    return;
  }
  const ProgramRead read = readProgram(settings_.programPath.c_str());
  const std::optional<Program>& loaded = read.program;
  if (!loaded) {
    surroundings_.report(cycle + "kept the running program: " + read.message);
    return;
  }
  // A program whose every pass is sure to hang would end the controller at its first pass (and
  // a service that restarts it would start it into the same file): it is refused as a file that
  // does not load is.
  if (analyzeProgram(*loaded, programSize).everyPassHangs) {
    surroundings_.report(cycle + "kept the running program: every pass of '" +
                         settings_.programPath + "' hangs: " + std::string(everyPassHangsReason) +
                         "\n");
    return;
  }
  program_ = *loaded;
  interpreter_ = Interpreter(program_);
  ++statistics_.reloads;
  surroundings_.report(cycle + "loaded '" + settings_.programPath + "'\n");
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
  bool reload = requests.reload;
  if (settings_.watch && now >= nextLook_) {
    nextLook_ = now + backgroundInterval;
    if (FileStamp stamp = stampOf(settings_.programPath); stamp != stamp_) {
      stamp_ = stamp;
      reload = true;
    }
  }
  if (reload) {
    change();
  }
  if (requests.report) {
    // A statistics file that cannot be written now is said once; the run goes on, and the
    // memories are still saved at its end.
    surroundings_.reportStatistics(statistics_, settings_.statisticsPath);
  }
  if (saver_ != nullptr && now >= nextSave_) {
    nextSave_ = now + backgroundInterval;
    saver_->post(memories_);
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
