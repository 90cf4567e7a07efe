#include "tools/zqserve/reload.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "analysis/analysis.h"
#include "cli/input.h"
#include "image/loader.h"
#include "streams/file.h"
#include "streams/source.h"

namespace zq {

FileStamp stampOf(const std::string& path) {
  FileStamp stamp;
  std::error_code error;
  stamp.written = std::filesystem::last_write_time(path, error);
  if (error) {
    return {};
  }
  stamp.exists = true;
  stamp.size = std::filesystem::file_size(path, error);
  if (error) {
    stamp.size = 0;
  }
  return stamp;
}

FileLook lookAtProgramFile(const std::string& path) {
  FileLook look;
  look.stamp = stampOf(path);
  const std::string tooLong = tooLongMessage(path);
  const RegularInputFile opened = openRegularInputFile(path.c_str());
  if (opened.notRegular) {
    look.refusal = "'" + path + "' is not a regular file\n";
    return look;
  }
  if (!opened.file) {
    look.refusal = couldNotOpenMessage(path);
    return look;
  }
  // Told by its size before a byte is read, and by the bytes for a file that grows meanwhile.
  if (opened.size > maxProgramFileSize) {
    look.refusal = tooLong;
    return look;
  }
  look.bytes = readAll(opened.file.get(), maxProgramFileSize);
  if (std::ferror(opened.file.get()) != 0) {
    look.bytes.clear();
    look.refusal = couldNotOpenMessage(path);
  } else if (look.bytes.size() > maxProgramFileSize) {
    look.bytes.clear();
    look.refusal = tooLong;
  }
  return look;
}

Reloaded checkLook(const FileLook& look, const std::string& path, bool acceptWarnings) {
  Reloaded reloaded;
  if (!look.refusal.empty()) {
    reloaded.refusal = look.refusal;
    return reloaded;
  }
  MemorySource bytes(look.bytes);
  ProgramRead read = readProgram(bytes);
  if (!read.program) {
    reloaded.refusal = read.message;
    return reloaded;
  }
  // A program whose pass can hang by its table alone would end the controller at such a pass
  // (and a service that restarts it would start it into the same file): it is refused as a file
  // that does not load is, unless the user takes it anyway. A hang that depends on the data is
  // left to the watchdog and the rollback.
  const ProgramAnalysis analysis = analyzeProgram(*read.program, programSize);
  if (const Finding* hang = firstHangFinding(analysis.findings)) {
    std::string words =
        hang->hang == Finding::Hang::everyPass
            ? "every pass of '" + path + "' hangs: " + std::string(everyPassHangsReason)
            : "a pass of '" + path + "' can hang: " + hang->text;
    if (!acceptWarnings) {
      reloaded.refusal = words + "; --accept-warnings takes it anyway\n";
      return reloaded;
    }
    reloaded.warning = std::move(words);
  }
  reloaded.interpreter = Interpreter(*read.program);
  reloaded.program = std::move(read.program);
  return reloaded;
}

void planChange(Reloaded& reloaded, std::shared_ptr<const Program> running) {
  reloaded.moves = planMoves(*running, *reloaded.program);
  if (reloaded.moves.refused()) {
    reloaded.refusal = reloaded.moves.refusal + "\n";
    reloaded.program.reset();
    reloaded.interpreter = Interpreter();
  } else {
    reloaded.movesBack = planMovesBack(*running, *reloaded.program);
  }
  reloaded.plannedFrom = std::move(running);
}

Reloader::Reloader(std::string path, Mode mode, Look look)
    : path_(std::move(path)), look_(std::move(look)), known_(stampOf(path_)) {
  if (mode == Mode::ownThread) {
    thread_ = std::thread([this] { run(); });
  }
}

Reloader::~Reloader() {
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
}

void Reloader::load() { ask(true); }

void Reloader::acceptWarnings() {
  const std::lock_guard lock(mutex_);
  acceptWarnings_ = true;
}

void Reloader::running(std::shared_ptr<const Program> program) {
  const std::lock_guard lock(mutex_);
  running_ = std::move(program);
}

void Reloader::look() { ask(false); }

void Reloader::ask(bool load) {
  if (!thread_.joinable()) {
    work(load);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    (load ? loadAsked_ : lookAsked_) = true;
  }
  wake_.notify_one();
}

std::vector<Reloaded> Reloader::take() {
  const std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    return {};
  }
  return std::exchange(done_, {});
}

void Reloader::run() {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return loadAsked_ || lookAsked_ || stopping_; });
    if (stopping_) {
      return;
    }
    // A load reads the file as it stands: a look asked for beside it has nothing more to see.
    const bool load = std::exchange(loadAsked_, false);
    lookAsked_ = false;
    lock.unlock();
    work(load);
  }
}

void Reloader::work(bool load) {
  std::optional<FileLook> taken;
  if (load) {
    taken = look_(path_);
  } else if (candidate_ || stampOf(path_) != known_) {
    FileLook seen = look_(path_);
    if (candidate_ && *candidate_ == seen) {
      taken = std::move(seen);
    } else {
      candidate_ = std::move(seen);
    }
  }
  if (!taken) {
    return;
  }
  known_ = taken->stamp;
  candidate_.reset();
  bool acceptWarnings = false;
  std::shared_ptr<const Program> running;
  {
    const std::lock_guard lock(mutex_);
    acceptWarnings = acceptWarnings_;
    running = running_;
  }
  Reloaded reloaded = checkLook(*taken, path_, acceptWarnings);
  reloaded.asked = load;
  if (reloaded.program && running) {
    planChange(reloaded, std::move(running));
  }
  if (reloaded.program) {
    reloaded.saved =
        std::make_shared<const SavedProgram>(savedProgram(shownName(path_), *reloaded.program));
  }
  const std::lock_guard lock(mutex_);
  done_.push_back(std::move(reloaded));
}

}  // namespace zq
