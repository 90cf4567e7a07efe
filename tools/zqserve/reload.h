// The online change beside the scan: the program file read, checked and analysed on a thread of
// its own, and the result handed to the loop, which puts a new program in place between two
// passes. The scan's thread only asks and takes; it never waits for a file or an analysis.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "execution/interpreter.h"
#include "machine/machine.h"
#include "tools/zqserve/moves.h"
#include "tools/zqserve/retain.h"

namespace zq {

// What a program file looks like from outside, to tell that it has changed.
struct FileStamp {
  bool exists = false;
  std::filesystem::file_time_type written{};
  std::uintmax_t size = 0;  // 0 for what is no regular file
  bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const std::string& path);

// One look at the program file: its stamp before the read, then its bytes, or why they are not
// taken.
struct FileLook {
  FileStamp stamp;
  std::string bytes;
  // "" when the bytes were read; otherwise what follows "kept the running program: ", with its
  // line feed.
  std::string refusal;
  bool operator==(const FileLook&) const = default;
};

// Reads the program file at `path` without waiting on it: only a regular file (any other is
// refused with "'PATH' is not a regular file"), and only one of at most maxProgramFileSize bytes
// (a longer one is refused before it is read, with "'PATH' is longer than any program file can
// be: more than N bytes"); one that cannot be opened gets the loader's "couldn't open 'PATH'".
FileLook lookAtProgramFile(const std::string& path);

// What a load beside the scan gives the loop: the program to put in place, its passes already
// decoded, or why the running program is kept.
struct Reloaded {
  std::optional<Program> program;
  Interpreter interpreter;
  // When there is no program: what follows "kept the running program: ", with its line feed.
  std::string refusal;
  // A program taken despite a warning that a pass can hang (--accept-warnings): the warning, in
  // the words of its refusal ("a pass of 'FILE' can hang: TEXT"), without a line feed; else "".
  std::string warning;
  // The program that the memories' moves were planned from (the one that ran when the job
  // began; null when none was told), the plan from it to the new program, and the plan back,
  // for a rollback (planChange()).
  std::shared_ptr<const Program> plannedFrom;
  MemoryPlan moves;
  MemoryPlan movesBack;
  // What the retain file's saves record of the program, made beside the scan with it (by the
  // reloader; null from checkLook() alone).
  std::shared_ptr<const SavedProgram> saved;
  // The result of a load asked for (SIGHUP), not of a look of --watch.
  bool asked = false;
};

// Checks the bytes of a look by zqrun's checks, then analyses the program. One for which the
// analysis warns that a pass can hang by its table alone (Finding::hang: every pass hangs, a loop
// without a way out or that changes nothing its tests read, a bound above the watchdog's) is
// refused, as such a pass would end the controller: "every pass of 'FILE' hangs: REASON" or "a
// pass of 'FILE' can hang: TEXT", then "; --accept-warnings takes it anyway". With
// `acceptWarnings` it is taken, the words of the warning beside it.
Reloaded checkLook(const FileLook& look, const std::string& path, bool acceptWarnings = false);

// Plans what the change from `running` to the program of `reloaded` does to the memories, by the
// names of the two (planMoves()), and the way back (planMovesBack()). A plan that is refused (a
// name whose memory changed) refuses the program: its refusal is the plan's, with a line feed.
void planChange(Reloaded& reloaded, std::shared_ptr<const Program> running);

// Loads the program file again on request, beside the scan. A request (load(), look()) and the
// taking of what is done (take()) only note or move a result under a lock that the other side
// holds for no more than that; the file and the analysis are the worker's. Requests that come
// while a job is under way are folded into one job after it: a load, when any of them was one
// (it reads the file as it stands then), otherwise one look. The results come in the order of
// their jobs.
class Reloader {
 public:
  enum class Mode {
    ownThread,  // a thread of its own does the jobs
    inCaller,   // each job is done at once in the call that asks for it (the loop's tests)
  };
  // What a look at the file reads: lookAtProgramFile(), or a test's stand-in.
  using Look = std::function<FileLook(const std::string& path)>;

  // The file as it stands now counts as the one the running program came from.
  Reloader(std::string path, Mode mode, Look look = lookAtProgramFile);
  ~Reloader();
  Reloader(const Reloader&) = delete;
  Reloader& operator=(const Reloader&) = delete;

  // SIGHUP: reads and checks the file as it stands.
  void load();
  // --watch's look: a file whose stamp differs from that of the last one taken (or refused) is
  // read; once two looks in a row have read the same stamp and the same bytes, it is checked.
  void look();
  // The results of the jobs done since the last call, in their order; none when the worker
  // holds the lock just now (they come at the next call).
  std::vector<Reloaded> take();
  // --accept-warnings: the checks of the jobs asked for from now on take a program that the
  // analysis warns can hang (checkLook()).
  void acceptWarnings();
  // The program that runs from now on, which the jobs plan the memories' moves from: told at
  // the start, at each change and at each rollback. A job that began before is planned from the
  // one before (Reloaded::plannedFrom tells which).
  void running(std::shared_ptr<const Program> program);

 private:
  // Notes a request for the worker, or with Mode::inCaller does its job at once.
  void ask(bool load);
  void run();
  // One job, on the worker's side.
  void work(bool load);

  std::string path_;
  Look look_;
  // The worker's alone.
  FileStamp known_;                    // of the file last taken or refused
  std::optional<FileLook> candidate_;  // a changed file seen once, waiting for a second look

  std::mutex mutex_;
  std::condition_variable wake_;
  bool loadAsked_ = false;
  bool lookAsked_ = false;
  bool stopping_ = false;
  bool acceptWarnings_ = false;
  std::shared_ptr<const Program> running_;
  std::vector<Reloaded> done_;
  std::thread thread_;
};

}  // namespace zq
