#include "tools/zqserve/serve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/loader.h"
#include "machine/instructions.h"
#include "tests/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zq {
namespace {

using std::chrono::milliseconds;
using testing::codeLineWithEnd;
using testing::programFile;

// Counts every cycle in int16s[cell]; Xosc is bits[001].
std::string counterProgram(std::uint16_t cell) {
  return programFile(codeLineWithEnd(OP_INCREMENT, cell) + codeLineWithEnd(OP_END));
}

// Counts every cycle in int16s[count]; then, once int16s[test] is not below `limit`, hangs in a
// loop that the analysis cannot call stuck (it writes bits[003], which its test reads, from
// bits[004], which stays 0): a program that an online change takes. `symbols`: those of the file.
std::string hangingProgram(std::uint16_t count, std::uint16_t test, std::int16_t limit,
                           std::string_view symbols = "a,0\nXosc,1\n") {
  return programFile(codeLineWithEnd(OP_INCREMENT, count) +
                         codeLineWithEnd(OP_IF_LESS, test, 0, 2, limit) +  // else to 003
                         codeLineWithEnd(OP_JUMP, 0, 0, 5) +               // to the end
                         codeLineWithEnd(OP_COPY_BIT, 3, 4) +
                         codeLineWithEnd(OP_IF_BIT_CLEAR, 3, 0, 5) +  // else to the end
                         codeLineWithEnd(OP_JUMP, 0, 0, 2) +          // round again
                         codeLineWithEnd(OP_END),
                     symbols);
}

// The clock of a run without its waits: a wait ends at its due time, `wakeDelay` after it.
// Before each cycle the loop takes the requests once; the test's actions and requests for cycle
// k come with the k-th time. `duringWait`, when set, is what a server does in each wait.
class FakeSurroundings final : public Surroundings {
 public:
  Clock::time_point now() override { return now_; }
  void waitUntil(Clock::time_point due, BetweenCycles& between) override {
    if (duringWait) {
      duringWait(between);
    }
    now_ = std::max(now_, due) + wakeDelay;
  }
  platform::Requests takeRequests() override {
    const long long cycle = taken_++;
    if (const auto action = actions.find(cycle); action != actions.end()) {
      action->second();
    }
    const auto request = requests.find(cycle);
    return request != requests.end() ? request->second : platform::Requests{};
  }
  void report(const std::string& line) override { lines.push_back(line); }
  // What the service manager is told: "alive" runs of N cycles as "alive N".
  void tellService(ServiceState state) override {
    static constexpr std::array<const char*, 4> names = {"ready", "alive", "reloading", "stopping"};
    const std::string name = names.at(static_cast<std::size_t>(state));
    if (state == ServiceState::alive && !told.empty() && told.back().starts_with("alive")) {
      told.back() = "alive " + std::to_string(std::stoi(told.back().substr(6)) + 1);
    } else {
      told.push_back(state == ServiceState::alive ? "alive 1" : name);
    }
  }

  std::map<long long, std::function<void()>> actions;
  std::map<long long, platform::Requests> requests;
  std::chrono::nanoseconds wakeDelay{0};
  std::function<void(BetweenCycles&)> duringWait;
  std::vector<std::string> lines;
  std::vector<std::string> told;

 private:
  Clock::time_point now_{std::chrono::hours(1000)};
  long long taken_ = 0;
};

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A program file in a folder of its own, and a run of it.
class ServeLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (testing::makeFolder() / "program.int").string();
    write(path_, counterProgram(0));
  }

  // Runs the file for `cycles` cycles.
  RunEnd run(long long cycles, bool watch = false, std::string statisticsPath = "",
             bool acceptWarnings = false) {
    const ProgramRead read = readProgram(path_.c_str());
    const std::optional<Program>& program = read.program;
    EXPECT_TRUE(program) << read.message;
    LoopSettings settings{path_,          cycles,   watch, std::move(statisticsPath),
                          acceptWarnings, writable_};
    reloader_.emplace(path_, Reloader::Mode::inCaller);
    controller_.emplace(settings, *program, Memories{}, surroundings_, nullptr, &*reloader_);
    controller_->serveWeb(board_, desk_);
    return controller_->run();
  }
  const Memories& memories() const { return controller_->memories(); }

  // Runs the file for `cycles` cycles with the page's board and desk, each of `requests` asked
  // from a thread of its own before the run, as the web server asks them; their answers.
  std::vector<WriteAnswer> runAsked(const std::vector<WriteRequest>& requests, long long cycles) {
    board_ = &board;
    desk_ = &desk;
    std::vector<WriteAnswer> answers(requests.size());
    std::vector<std::thread> askers;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      askers.emplace_back([this, &requests, &answers, i] {
        answers[i] = desk.ask(requests[i], std::chrono::seconds(30));
      });
    }
    while (desk.waiting() < requests.size()) {
      std::this_thread::yield();
    }
    EXPECT_EQ(run(cycles), RunEnd::counted);
    for (std::thread& asker : askers) {
      asker.join();
    }
    return answers;
  }
  StateBoard board;
  WriteDesk desk;

  std::string path_;
  FakeSurroundings surroundings_;
  // Its jobs done at once, in the loop's calls: what the loop does with them at which cycle.
  std::optional<Reloader> reloader_;
  std::optional<Controller> controller_;
  // The page's board and desk, when a test gives them.
  StateBoard* board_ = nullptr;
  WriteDesk* desk_ = nullptr;
  // --writable, when a test gives it.
  std::optional<std::vector<WritableItem>> writable_;
};

// Counting in int16s[000] up to the change and in int16s[001] from it, the two counts add up to
// the cycles run: no cycle lost or doubled, and the memories kept across the change.
TEST_F(ServeLoop, ReloadRequestReplacesTheProgramBetweenTwoCycles) {
  surroundings_.actions[100] = [this] { write(path_, counterProgram(1)); };
  surroundings_.requests[100].reload = true;
  EXPECT_EQ(run(300), RunEnd::counted);
  EXPECT_EQ(surroundings_.lines,
            std::vector<std::string>{"zqserve: cycle 100: loaded '" + path_ + "'\n"});
  EXPECT_EQ(memories().int16s[0], 100);
  EXPECT_EQ(memories().int16s[1], 200);
  EXPECT_EQ(controller_->cycle(), 300);
  EXPECT_EQ(controller_->statistics().reloads, 1);
}

// A changed file is taken once two looks, a second apart, have found it the same: the look
// after the change sees it, the next one takes it. (Before the file had to stay the same over
// two looks, the first look took it, and the bound was 50 + 110.)
TEST_F(ServeLoop, WatchLoadsAChangedFileWithinAboutTwoSeconds) {
  // One more instruction: a file that changes its size, whatever the clock of the file system.
  surroundings_.actions[50] = [this] {
    write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 1) + codeLineWithEnd(OP_END) +
                             codeLineWithEnd(OP_END)));
  };
  EXPECT_EQ(run(300, true), RunEnd::counted);
  ASSERT_EQ(surroundings_.lines.size(), 1U);
  const std::string& line = surroundings_.lines[0];
  // "zqserve: cycle N: loaded 'PATH'", N where the program counted up to.
  const long long changedAt = std::stoll(line.substr(std::string("zqserve: cycle ").size()));
  EXPECT_EQ(line, "zqserve: cycle " + std::to_string(changedAt) + ": loaded '" + path_ + "'\n");
  EXPECT_GE(changedAt, 50 + 100);
  EXPECT_LE(changedAt, 50 + 210);
  EXPECT_EQ(memories().int16s[0], changedAt);
  EXPECT_EQ(memories().int16s[1], 300 - changedAt);
}

// A file that a look finds half-written (`Xosc,16` cut after `Xosc,1`: a program that loads, with
// its Xosc elsewhere) is not taken: the next look finds it otherwise, and only the whole file,
// found the same by two looks, is loaded.
TEST_F(ServeLoop, WatchTakesNoHalfWrittenFile) {
  const std::string code = codeLineWithEnd(OP_INCREMENT, 1) + codeLineWithEnd(OP_END);
  const std::string whole = programFile(code, "a,0\nXosc,16\n");
  surroundings_.actions[50] = [this, &whole] { write(path_, whole.substr(0, whole.size() - 2)); };
  surroundings_.actions[150] = [this, &whole] { write(path_, whole); };
  std::map<long long, int> xoscSeen;
  surroundings_.duringWait = [&xoscSeen](BetweenCycles& between) {
    xoscSeen[between.statistics.cycles] = between.addressOfXosc;
  };
  EXPECT_EQ(run(400, true), RunEnd::counted);
  ASSERT_EQ(surroundings_.lines.size(), 1U) << surroundings_.lines[0];
  const long long changedAt =
      std::stoll(surroundings_.lines[0].substr(std::string("zqserve: cycle ").size()));
  // Xosc's value follows it to its new cell, and the line says so.
  EXPECT_EQ(surroundings_.lines[0], "zqserve: cycle " + std::to_string(changedAt) + ": loaded '" +
                                        path_ + "'; moved Xosc bits[001] -> bits[010]\n");
  EXPECT_GE(changedAt, 150 + 100);
  for (const auto& [cycle, xosc] : xoscSeen) {
    EXPECT_EQ(xosc, cycle < changedAt ? 1 : 16) << "cycle " << cycle;
  }
  EXPECT_EQ(memories().int16s[1], 400 - changedAt);
}

TEST_F(ServeLoop, AFileThatDoesNotLoadKeepsTheRunningProgram) {
  surroundings_.actions[100] = [this] { write(path_, "$$ZQcode\nnot a code line\n"); };
  surroundings_.requests[100].reload = true;
  surroundings_.actions[150] = [this] { std::filesystem::remove(path_); };
  surroundings_.requests[150].reload = true;
  // A program that loads but whose every pass hangs (entry 001 jumps to itself).
  surroundings_.actions[170] = [this] {
    write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 1) + codeLineWithEnd(OP_JUMP, 0, 0, 0)));
  };
  surroundings_.requests[170].reload = true;
  EXPECT_EQ(run(200), RunEnd::counted);
  EXPECT_EQ(surroundings_.lines,
            (std::vector<std::string>{
                "zqserve: cycle 100: kept the running program: Bad program format.\n",
                "zqserve: cycle 150: kept the running program: couldn't open '" + path_ + "'\n",
                "zqserve: cycle 170: kept the running program: every pass of '" + path_ +
                    "' hangs: no path from entry 000 reaches an end; --accept-warnings takes it "
                    "anyway\n"}));
  EXPECT_EQ(memories().int16s[0], 200);
  EXPECT_EQ(controller_->statistics().reloads, 0);
}

#ifndef _WIN32
// A program file that has become a FIFO is refused without a wait, by a request and by --watch
// (which sees it twice first), and the run goes on with the program it has. Before, the open
// waited for a writer that never came.
TEST_F(ServeLoop, AFifoAsTheProgramFileKeepsTheRunningProgram) {
  surroundings_.actions[100] = [this] {
    std::filesystem::remove(path_);
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  };
  surroundings_.requests[100].reload = true;
  EXPECT_EQ(run(400, true), RunEnd::counted);
  const std::string refusal = "kept the running program: '" + path_ + "' is not a regular file\n";
  ASSERT_EQ(surroundings_.lines.size(), 1U);
  EXPECT_EQ(surroundings_.lines[0], "zqserve: cycle 100: " + refusal);
  EXPECT_EQ(memories().int16s[0], 400);
}
#endif

// A file longer than any program file is refused by its size, before it is read whole: a sparse
// file of a gigabyte, holes but for its first line.
TEST_F(ServeLoop, AFileLongerThanAnyProgramFileKeepsTheRunningProgram) {
  surroundings_.actions[10] = [this] {
    write(path_, "$$ZQcode\n");
    std::filesystem::resize_file(path_, std::uintmax_t{1} << 30U);
  };
  surroundings_.requests[10].reload = true;
  EXPECT_EQ(run(20), RunEnd::counted);
  EXPECT_EQ(surroundings_.lines,
            std::vector<std::string>{"zqserve: cycle 10: kept the running program: '" + path_ +
                                     "' is longer than any program file can be: more than " +
                                     std::to_string(maxProgramFileSize) + " bytes\n"});
  EXPECT_EQ(memories().int16s[0], 20);
}

// A program read from standard input cannot be read again: a change is refused in one line and
// the run goes on with the program it has.
TEST_F(ServeLoop, AChangeOfAProgramFromStandardInputKeepsTheRunningProgram) {
  const ProgramRead read = readProgram(path_.c_str());
  const std::optional<Program>& program = read.program;
  ASSERT_TRUE(program) << read.message;
  surroundings_.requests[10].reload = true;
  Controller controller(LoopSettings{"-", 20, false, ""}, *program, Memories{}, surroundings_,
                        nullptr, nullptr);
  EXPECT_EQ(controller.run(), RunEnd::counted);
  EXPECT_EQ(surroundings_.lines,
            std::vector<std::string>{"zqserve: cycle 10: kept the running program: standard "
                                     "input cannot be read again\n"});
  EXPECT_EQ(controller.memories().int16s[0], 20);
}

// The manager hears "ready" before the first cycle, "alive" after each one, and "reloading" at
// each asked load, "ready" once it is taken or refused; a change that --watch takes is no reload
// that the manager waits for.
TEST_F(ServeLoop, TellsTheServiceManagerHowTheRunStands) {
  surroundings_.actions[3] = [this] { write(path_, counterProgram(1)); };
  surroundings_.requests[3].reload = true;
  surroundings_.actions[5] = [this] { write(path_, "$$ZQcode\nbroken\n"); };
  surroundings_.requests[5].reload = true;
  surroundings_.actions[20] = [this] { write(path_, counterProgram(2) + "\n"); };
  EXPECT_EQ(run(300, /*watch=*/true), RunEnd::counted);
  ASSERT_EQ(surroundings_.lines.size(), 3U);
  EXPECT_EQ(surroundings_.told,
            (std::vector<std::string>{"ready", "alive 3", "reloading", "ready", "alive 2",
                                      "reloading", "ready", "alive 295"}));
}

TEST_F(ServeLoop, StopRequestEndsAfterAWholeCycle) {
  surroundings_.requests[42].stop = true;
  EXPECT_EQ(run(1000), RunEnd::stopped);
  EXPECT_EQ(controller_->cycle(), 42);
  EXPECT_EQ(memories().int16s[0], 42);
  // Xosc inverted after each of the 42 passes.
  EXPECT_EQ(memories().bits[1], 0);
}

// A pass that hangs at cycle 5 (the loop runs while int16s[000] >= 6) leaves the memories as they
// stood after cycle 4, for the last save.
TEST_F(ServeLoop, HangEndsTheRunWithTheMemoriesOfTheLastWholeCycle) {
  write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 0) +
                           codeLineWithEnd(OP_IF_LESS, 0, 0, 0, 6) + codeLineWithEnd(OP_END)));
  EXPECT_EQ(run(100), RunEnd::hung);
  EXPECT_EQ(controller_->cycle(), 5);
  EXPECT_EQ(memories().int16s[0], 5);
  EXPECT_EQ(memories().bits[1], 1);
}

TEST_F(ServeLoop, ReportRequestShowsTheStatisticsSoFar) {
  const std::string statistics = (std::filesystem::path(path_).parent_path() / "s.json").string();
  surroundings_.requests[50].report = true;
  EXPECT_EQ(run(60, false, statistics), RunEnd::counted);
  ASSERT_EQ(surroundings_.lines.size(), 1U);
  EXPECT_EQ(surroundings_.lines[0].rfind("zqserve: 50 cycles; pass p99 ", 0), 0U);
  std::ifstream in(statistics);
  const std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(json.rfind("{\"cycles\": 50, \"overruns\": 0, \"skipped\": 0, \"reloads\": 0, ", 0),
            0U);
}

// A statistics file that cannot be written while the run goes on is said, and the run goes on to
// its end (where the memories are saved), instead of ending at the request.
TEST_F(ServeLoop, AStatisticsFileThatCannotBeWrittenOnARequestKeepsTheRunGoing) {
  const std::string statistics = "/nonexistent/folder/s.json";
  surroundings_.requests[20].report = true;
  EXPECT_EQ(run(60, false, statistics), RunEnd::counted);
  EXPECT_EQ(controller_->cycle(), 60);
  ASSERT_EQ(surroundings_.lines.size(), 2U);
  EXPECT_EQ(surroundings_.lines[1].rfind("zqserve: couldn't write '" + statistics + "': ", 0), 0U);
  EXPECT_EQ(surroundings_.lines[1].back(), '\n');
}

// What the wait writes, the next pass sees: a client's write between two cycles, applied whole
// before the pass, with the figures of the cycles run so far beside it.
TEST_F(ServeLoop, TheWaitChangesTheMemoriesForTheNextPassAndSeesTheFigures) {
  std::vector<long long> cyclesSeen;
  surroundings_.duringWait = [&cyclesSeen](BetweenCycles& between) {
    cyclesSeen.push_back(between.statistics.cycles);
    EXPECT_EQ(between.memories.int16s[0], between.statistics.cycles);
    EXPECT_EQ(between.statistics.pass.count(), between.statistics.cycles);
    if (between.statistics.cycles == 10) {
      between.memories.int16s[0] = 1000;
      between.memories.int16s[5] = -3;
    }
  };
  // The first check fails once the wait has written 1000: keep it to the waits before.
  surroundings_.actions[11] = [this] { surroundings_.duringWait = nullptr; };
  EXPECT_EQ(run(20), RunEnd::counted);
  EXPECT_EQ(cyclesSeen, (std::vector<long long>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(memories().int16s[0], 1000 + 10);
  EXPECT_EQ(memories().int16s[5], -3);
}

// The cell that the wait must keep for the runtime is that of the program that runs next: after
// an online change, the new program's.
TEST_F(ServeLoop, AfterAChangeTheWaitKeepsTheNewProgramsXosc) {
  std::map<long long, int> xoscSeen;
  surroundings_.duringWait = [&xoscSeen](BetweenCycles& between) {
    xoscSeen[between.statistics.cycles] = between.addressOfXosc;
  };
  surroundings_.actions[3] = [this] {
    write(path_,
          programFile(codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_END), "a,0\nXosc,7\n"));
  };
  surroundings_.requests[3].reload = true;
  EXPECT_EQ(run(6), RunEnd::counted);
  EXPECT_EQ(xoscSeen, (std::map<long long, int>{{0, 1}, {1, 1}, {2, 1}, {3, 7}, {4, 7}, {5, 7}}));
}

// The line of a rollback at `cycle`.
std::string rollbackLine(long long cycle, const std::string& path) {
  return "zqserve: cycle " + std::to_string(cycle) + ": '" + path +
         "' hung (did not reach the end of program within 10000000 instructions); back to the "
         "program before it\n";
}

// A program taken by an online change at cycle 100 (counting in int16s[001] where the one before
// counted in int16s[000]) hangs in the pass where its count reaches `limit`: the pass of its k-th
// cycle, the cycle numbered 99 + k.
struct RollbackCase {
  const char* name;
  std::int16_t limit;
  RunEnd end;
  long long hungAt;  // the cycle whose pass hung
};

void PrintTo(const RollbackCase& c, std::ostream* out) { *out << c.name; }

class Rollback : public ServeLoop, public ::testing::WithParamInterface<RollbackCase> {};

// In its first 100 cycles the new program's hang goes back to the program it replaced, which
// runs the hung cycle's pass at once over the memories as they were when that pass began (its
// count in int16s[001] as the cycle before left it, the wait's write before it kept): no cycle
// is lost, none doubled. In its 101st, the hang ends the run as any hang does.
TEST_P(Rollback, AHangInTheFirstCyclesGoesBackToTheProgramBefore) {
  const RollbackCase& c = GetParam();
  surroundings_.actions[100] = [this, &c] { write(path_, hangingProgram(1, 1, c.limit)); };
  surroundings_.requests[100].reload = true;
  // The wait before the hung pass writes int16s[005], as a Modbus client would.
  surroundings_.duringWait = [&c](BetweenCycles& between) {
    if (between.statistics.cycles == c.hungAt) {
      between.memories.int16s[5] = 42;
    }
  };
  EXPECT_EQ(run(300), c.end);
  const long long newCycles = c.hungAt - 100;
  EXPECT_EQ(memories().int16s[1], newCycles);
  EXPECT_EQ(memories().int16s[5], 42);
  const RunStatistics& statistics = controller_->statistics();
  EXPECT_EQ(statistics.reloads, 1);
  const std::vector<std::string> loaded = {"zqserve: cycle 100: loaded '" + path_ + "'\n"};
  if (c.end == RunEnd::hung) {
    EXPECT_EQ(surroundings_.lines, loaded);
    EXPECT_EQ(controller_->cycle(), c.hungAt);
    EXPECT_EQ(memories().int16s[0], 100);
    EXPECT_EQ(statistics.rollbacks, 0);
    return;
  }
  EXPECT_EQ(surroundings_.lines,
            (std::vector<std::string>{loaded[0], rollbackLine(c.hungAt, path_)}));
  EXPECT_EQ(controller_->cycle(), 300);
  EXPECT_EQ(statistics.pass.count(), 300);
  // The program before counted every cycle but those the new one ran whole.
  EXPECT_EQ(memories().int16s[0], 300 - newCycles);
  EXPECT_EQ(statistics.rollbacks, 1);
  // Xosc, inverted after each of the 300 passes.
  EXPECT_EQ(memories().bits[1], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, Rollback,
    ::testing::Values(RollbackCase{"InTheFirstCycle", 1, RunEnd::counted, 100},
                      RollbackCase{"InTheHundredth", 100, RunEnd::counted, 199},
                      RollbackCase{"InTheHundredAndFirstItEnds", 101, RunEnd::hung, 200}),
    [](const ::testing::TestParamInfo<RollbackCase>& info) { return info.param.name; });

// A hang of the program gone back to ends the run, over the memories as its pass began: both
// programs hang once int16s[002] is set, which the wait before cycle 110 does.
TEST_F(ServeLoop, AHangOfTheProgramGoneBackToEndsTheRun) {
  write(path_, hangingProgram(0, 2, 1));
  surroundings_.actions[100] = [this] { write(path_, hangingProgram(1, 2, 1)); };
  surroundings_.requests[100].reload = true;
  surroundings_.duringWait = [](BetweenCycles& between) {
    if (between.statistics.cycles == 110) {
      between.memories.int16s[2] = 1;
    }
  };
  EXPECT_EQ(run(300), RunEnd::hung);
  EXPECT_EQ(controller_->cycle(), 110);
  EXPECT_EQ(surroundings_.lines.back(), rollbackLine(110, path_));
  EXPECT_EQ(memories().int16s[0], 100);
  EXPECT_EQ(memories().int16s[1], 10);
  EXPECT_EQ(memories().int16s[2], 1);
  EXPECT_EQ(controller_->statistics().rollbacks, 1);
}

// The names that a change moved follow it, and move back with a rollback: `target`, in
// int16s[010] and then in int16s[015], keeps its value across both (77, counted up by the new
// program in its four whole cycles, the fifth hanging), and the lines say what moved. Xosc moves
// too, from bits[001] to bits[002].
TEST_F(ServeLoop, TheNamesThatAChangeMovedMoveBackWithARollback) {
  write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_END),
                           "a,0\nXosc,1\n#name target = int16s[010]\n"));
  surroundings_.actions[50] = [this] {
    write(path_, hangingProgram(0x15, 0x15, 82, "a,0\nXosc,2\n#name target = int16s[015]\n"));
  };
  surroundings_.requests[50].reload = true;
  std::map<long long, int> xoscSeen;
  surroundings_.duringWait = [&xoscSeen](BetweenCycles& between) {
    xoscSeen[between.statistics.cycles] = between.addressOfXosc;
    if (between.statistics.cycles == 10) {
      between.memories.int16s[0x10] = 77;
    }
  };
  EXPECT_EQ(run(100), RunEnd::counted);
  EXPECT_EQ(surroundings_.lines,
            (std::vector<std::string>{
                "zqserve: cycle 50: loaded '" + path_ +
                    "'; moved Xosc bits[001] -> bits[002], target int16s[010] -> int16s[015]\n",
                rollbackLine(54, path_).insert(rollbackLine(54, path_).size() - 1,
                                               "; moved Xosc bits[002] -> bits[001], target "
                                               "int16s[015] -> int16s[010]")}));
  EXPECT_EQ(memories().int16s[0x10], 81);
  // The saves record the program gone back to, whose cells the memories are in.
  ASSERT_NE(controller_->savedProgram(), nullptr);
  EXPECT_EQ(controller_->savedProgram()->names.back(), (CellName{"target", Memory::int16s, 0x10}));
  // The program before counted every cycle but the four that the new one ran whole.
  EXPECT_EQ(memories().int16s[0], 96);
  EXPECT_EQ(xoscSeen[50], 2);
  EXPECT_EQ(xoscSeen[55], 1);
  // Inverted after each of the 100 passes in the cell of the program that ran it; moved with it.
  EXPECT_EQ(memories().bits[1], 0);
}

// A change whose names the memories cannot follow (a name of a bit that has become a cell of
// int16s) is refused with the reason, and the running program goes on with its memories.
TEST_F(ServeLoop, AChangeThatMovesANameToTheOtherMemoryIsRefused) {
  write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_END),
                           "a,0\nXosc,1\n#name flag = bits[003]\n"));
  surroundings_.actions[20] = [this] {
    write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 1) + codeLineWithEnd(OP_END),
                             "a,0\nXosc,1\n#name flag = int16s[003]\n"));
  };
  surroundings_.requests[20].reload = true;
  EXPECT_EQ(run(30), RunEnd::counted);
  EXPECT_EQ(surroundings_.lines,
            std::vector<std::string>{"zqserve: cycle 20: kept the running program: flag was "
                                     "bits[003] and is int16s[003] now: a name cannot change its "
                                     "memory\n"});
  EXPECT_EQ(memories().int16s[0], 30);
  EXPECT_EQ(controller_->statistics().reloads, 0);
}

// --watch does not take the file gone back on again while it stays as it is; SIGHUP, the
// operator's explicit request, does. The memories hold what each program counted.
TEST_F(ServeLoop, WatchTakesTheFileGoneBackOnNoMoreButAReloadRequestDoes) {
  surroundings_.actions[50] = [this] {
    write(path_, hangingProgram(1, 1, 10) + "\n");  // its size differs from the first file's
  };
  surroundings_.requests[600].reload = true;
  EXPECT_EQ(run(800, true), RunEnd::counted);
  ASSERT_EQ(surroundings_.lines.size(), 4U);
  const long long changedAt =
      std::stoll(surroundings_.lines[0].substr(std::string("zqserve: cycle ").size()));
  EXPECT_EQ(surroundings_.lines[0],
            "zqserve: cycle " + std::to_string(changedAt) + ": loaded '" + path_ + "'\n");
  EXPECT_EQ(surroundings_.lines[1], rollbackLine(changedAt + 9, path_));
  EXPECT_EQ(surroundings_.lines[2], "zqserve: cycle 600: loaded '" + path_ + "'\n");
  // The count of the new program stands at 9 from its first run: its next pass hangs at once.
  EXPECT_EQ(surroundings_.lines[3], rollbackLine(600, path_));
  EXPECT_EQ(controller_->statistics().rollbacks, 2);
  EXPECT_EQ(controller_->statistics().reloads, 2);
  EXPECT_EQ(memories().int16s[1], 9);
  EXPECT_EQ(memories().int16s[0], 800 - 9);
}

// With --accept-warnings a program that the analysis warns can hang is taken, and the line says
// so; its pass, which hangs, goes back to the program before it.
TEST_F(ServeLoop, AcceptWarningsTakesAProgramThatCanHangAndItsHangGoesBack) {
  // Entry 001 waits for Xosc by jumping to itself: the pass of a cycle with Xosc = 0 hangs.
  surroundings_.actions[10] = [this] {
    write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 1) +
                             codeLineWithEnd(OP_IF_BIT_SET, 1, 0, 0) + codeLineWithEnd(OP_END)));
  };
  surroundings_.requests[10].reload = true;
  EXPECT_EQ(run(20, false, "", true), RunEnd::counted);
  EXPECT_EQ(
      surroundings_.lines,
      (std::vector<std::string>{
          "zqserve: cycle 10: loaded '" + path_ + "' despite the warning: a pass of '" + path_ +
              "' can hang: loop over entries 001 changes nothing that its tests read "
              "(bits[001]): a pass that goes round it once goes round it for ever\n",
          rollbackLine(10, path_)}));
  EXPECT_EQ(memories().int16s[0], 20);
  EXPECT_EQ(memories().int16s[1], 0);
}

// A wait that ends 35 ms late skips the three due times it slept through and runs no cycle in
// their place: the run of 20 cycles takes 200 ms plus the 30 ms skipped.
TEST_F(ServeLoop, LateWakeUpSkipsDueTimesAndCountsTheLateness) {
  surroundings_.actions[10] = [this] { surroundings_.wakeDelay = milliseconds(35); };
  surroundings_.actions[11] = [this] { surroundings_.wakeDelay = milliseconds(0); };
  EXPECT_EQ(run(20), RunEnd::counted);
  const RunStatistics& statistics = controller_->statistics();
  EXPECT_EQ(statistics.cycles, 20);
  EXPECT_EQ(statistics.skipped, 3);
  EXPECT_EQ(statistics.overruns, 0);
  EXPECT_EQ(statistics.lateness.greatest(), std::chrono::nanoseconds(milliseconds(5)).count());
  EXPECT_EQ(statistics.lateness.count(), 20);
}

// SIGUSR2 resets the totals between two cycles, after the figures asked for at the same time
// (which show what it resets); the window goes on, and the cycle count too. The late cycle of the
// start stays in the window's greatest lateness, but leaves the totals'.
TEST_F(ServeLoop, AResetRequestStartsTheTotalsAgainButNotTheWindow) {
  surroundings_.actions[3] = [this] { surroundings_.wakeDelay = milliseconds(4); };
  surroundings_.actions[4] = [this] { surroundings_.wakeDelay = milliseconds(0); };
  surroundings_.requests[30].report = true;
  surroundings_.requests[30].resetStatistics = true;
  EXPECT_EQ(run(100), RunEnd::counted);
  ASSERT_EQ(surroundings_.lines.size(), 2U);
  EXPECT_EQ(surroundings_.lines[0].rfind("zqserve: 30 cycles; pass p99 ", 0), 0U);
  EXPECT_EQ(surroundings_.lines[1], "zqserve: cycle 30: statistics reset (SIGUSR2)\n");
  EXPECT_EQ(controller_->cycle(), 100);
  const RunStatistics& totals = controller_->statistics();
  EXPECT_EQ(totals.cycles, 70);
  EXPECT_EQ(totals.sinceCycle, 30);
  EXPECT_EQ(totals.lateness.count(), 70);
  EXPECT_EQ(totals.pass.count(), 70);
  EXPECT_EQ(totals.lateness.greatest(), 0);
  const RunStatistics& window = controller_->window();
  EXPECT_EQ(window.cycles, 100);
  EXPECT_EQ(window.lateness.greatest(), std::chrono::nanoseconds(milliseconds(4)).count());
}

// The page's reset goes the way of its writes, answered between two passes, with the client's
// address in the line.
TEST_F(ServeLoop, ThePagesResetIsAnsweredBetweenTwoPasses) {
  board_ = &board;
  desk_ = &desk;
  // Asked before cycle 12, as the web server asks, from a thread of its own.
  WriteAnswer answer;
  std::thread asker;
  surroundings_.actions[12] = [this, &answer, &asker] {
    asker = std::thread([this, &answer] {
      answer = desk.ask({WriteRequest::Kind::resetStatistics, "", "", "tester"},
                        std::chrono::seconds(30));
    });
    while (desk.waiting() == 0) {
      std::this_thread::yield();
    }
  };
  EXPECT_EQ(run(20), RunEnd::counted);
  asker.join();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json, "{\"reset\": true, \"since_cycle\": 12}\n");
  EXPECT_EQ(surroundings_.lines,
            std::vector<std::string>{"zqserve: cycle 12: tester reset the statistics\n"});
  EXPECT_EQ(controller_->statistics().cycles, 8);
  EXPECT_EQ(board.latest().statistics.sinceCycle, 12);
  EXPECT_EQ(board.latest().window.cycles, 20);
}

// The page's writes, each asked from a thread of its own before the run, as the web server asks
// them: answered between two passes; the forced cell holds its value against the pass (which
// reads it, step 3, and writes it, step 6) and against a write of the wait (a Modbus client).
TEST_F(ServeLoop, AForceHoldsAgainstThePassAndTheWritesOfTheWait) {
  // int16s[002] := int16s[000], then int16s[000] counts: the pass reads the forced value.
  write(path_, programFile(codeLineWithEnd(OP_COPY_INT16, 2, 0) + codeLineWithEnd(OP_INCREMENT, 0) +
                           codeLineWithEnd(OP_END)));
  surroundings_.duringWait = [](BetweenCycles& between) { between.memories.int16s[0] = 100; };
  const std::vector<WriteAnswer> answers = runAsked(
      {
          {WriteRequest::Kind::force, "int16s[000]", R"({"value": 7})", "tester"},
          {WriteRequest::Kind::force, "Xosc", R"({"value": 1})", "tester"},
          {WriteRequest::Kind::set, "lamp", R"({"value": 1})", "tester"},
          {WriteRequest::Kind::set, "int16s[005]", R"({"value": 99999})", "tester"},
          // A name that a request decoded from %00, %0A and %22: the answer stays JSON.
          {WriteRequest::Kind::set, std::string("x\0\n\"", 4), R"({"value": 1})", "tester"},
      },
      50);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].json, "{\"cell\": \"int16s[000]\", \"value\": 7, \"forced\": true}\n");
  EXPECT_EQ(answers[1].status, 400);
  EXPECT_EQ(answers[1].json,
            "{\"error\": \"Xosc belongs to the runtime: it cannot be forced or set\"}\n");
  EXPECT_EQ(answers[2].status, 400);
  EXPECT_EQ(answers[2].json, "{\"error\": \"the program has no name 'lamp'\"}\n");
  EXPECT_EQ(answers[3].status, 400);
  EXPECT_EQ(answers[4].json, "{\"error\": \"the program has no name 'x\\u0000\\u000a\\\"'\"}\n");
  EXPECT_EQ(memories().int16s[0], 7);
  EXPECT_EQ(memories().int16s[2], 7);
  EXPECT_EQ(memories().int16s[5], 0);
  EXPECT_EQ(controller_->statistics().forces, 1);
  const Published published = board.latest();
  EXPECT_EQ(published.cycle, 50);
  EXPECT_EQ(published.memories.int16s[0], 7);
  ASSERT_TRUE(published.forces);
  EXPECT_EQ(*published.forces, (std::vector<Force>{{{Memory::int16s, 0}, 7, "a"}}));
  EXPECT_EQ(surroundings_.lines,
            std::vector<std::string>{"zqserve: cycle 0: tester forced a (int16s[000]) to 7\n"});
}

// The forces in the order of their cells (the threads of a test ask in any order).
std::vector<Force> byCell(std::vector<Force> forces) {
  std::sort(forces.begin(), forces.end(), [](const Force& a, const Force& b) {
    return std::pair(a.address.memory, a.address.cell) <
           std::pair(b.address.memory, b.address.cell);
  });
  return forces;
}

// A force by a name follows it through an online change that moves it, and back through the
// rollback of that change; a force by a cell stays on its cell.
TEST_F(ServeLoop, AForceFollowsItsNameThroughAChangeAndItsRollback) {
  write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_END),
                           "a,0\nXosc,1\n#name target = int16s[010]\n"));
  surroundings_.actions[20] = [this] {
    write(path_, hangingProgram(0x16, 0x16, 5, "a,0\nXosc,1\n#name target = int16s[015]\n"));
  };
  surroundings_.requests[20].reload = true;
  // The new program runs four whole cycles, 20 to 23, and hangs in the fifth.
  std::vector<Force> during;
  surroundings_.actions[22] = [this, &during] { during = controller_->forces().forces(); };
  const std::vector<WriteAnswer> answers =
      runAsked({{WriteRequest::Kind::force, "target", R"({"value": 5})", "tester"},
                {WriteRequest::Kind::force, "int16s[020]", R"({"value": -2})", "tester"}},
               60);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(controller_->statistics().rollbacks, 1);
  EXPECT_EQ(byCell(during), (std::vector<Force>{{{Memory::int16s, 0x15}, 5, "target"},
                                                {{Memory::int16s, 0x20}, -2, ""}}));
  EXPECT_EQ(byCell(controller_->forces().forces()),
            (std::vector<Force>{{{Memory::int16s, 0x10}, 5, "target"},
                                {{Memory::int16s, 0x20}, -2, ""}}));
  EXPECT_EQ(memories().int16s[0x10], 5);
  EXPECT_EQ(memories().int16s[0x20], -2);
  const Published published = board.latest();
  ASSERT_TRUE(published.change);
  EXPECT_EQ(published.change->kind, "rollback");
  EXPECT_EQ(published.change->cycle, 24);
}

// With --writable, the names of the list are looked for in each program that an online change
// loads: a program without one is refused, the running one kept with its cells; one that has
// them all is taken, and the writes follow the names to their new cells.
TEST_F(ServeLoop, WritableNamesFollowAChangeAndRefuseAProgramThatLacksOne) {
  write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_END),
                           "a,0\nXosc,1\n#name lamp = bits[002]\n"));
  writable_ = std::vector<WritableItem>{{"lamp"}, {"", Memory::int16s, 0x20, 0x21}};
  surroundings_.actions[10] = [this] { write(path_, counterProgram(0)); };
  surroundings_.requests[10].reload = true;
  surroundings_.actions[20] = [this] {
    write(path_, programFile(codeLineWithEnd(OP_INCREMENT, 0) + codeLineWithEnd(OP_END),
                             "a,0\nXosc,1\n#name lamp = bits[005]\n"));
  };
  surroundings_.requests[20].reload = true;
  std::map<long long, std::vector<int>> writableBits;
  long long wait = 0;
  surroundings_.duringWait = [&writableBits, &wait](BetweenCycles& between) {
    ASSERT_NE(between.writable, nullptr);
    EXPECT_TRUE(between.writable->int16s[0x21]);
    EXPECT_FALSE(between.writable->int16s[0x22]);
    for (int cell = 0; cell < memorySize; ++cell) {
      if (between.writable->bits[static_cast<std::size_t>(cell)]) {
        writableBits[wait].push_back(cell);
      }
    }
    ++wait;
  };
  EXPECT_EQ(run(30), RunEnd::counted);
  EXPECT_EQ(surroundings_.lines,
            (std::vector<std::string>{
                "zqserve: cycle 10: kept the running program: --writable "
                "names 'lamp', which '" +
                    path_ + "' lacks\n",
                "zqserve: cycle 20: loaded '" + path_ + "'; moved lamp bits[002] -> bits[005]\n"}));
  EXPECT_EQ(controller_->statistics().reloads, 1);
  EXPECT_EQ(writableBits[19], std::vector<int>{2});
  EXPECT_EQ(writableBits[20], std::vector<int>{5});
}

// The page writes only the cells of --writable: a force or a value set elsewhere is refused with
// 403 and counted; a lift is no write, and is answered as it is without the list.
TEST_F(ServeLoop, ThePageWritesOnlyTheCellsOfWritable) {
  write(path_, programFile(codeLineWithEnd(OP_END), "a,0\nXosc,1\n#name lamp = bits[002]\n"));
  writable_ = std::vector<WritableItem>{{"lamp"}};
  const std::vector<WriteAnswer> answers =
      runAsked({{WriteRequest::Kind::set, "lamp", R"({"value": 1})", "tester"},
                {WriteRequest::Kind::force, "a", R"({"value": 5})", "tester"},
                {WriteRequest::Kind::set, "bits[003]", R"({"value": 1})", "tester"},
                {WriteRequest::Kind::lift, "a", "", "tester"}},
               10);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[1].status, 403);
  EXPECT_EQ(answers[1].json,
            "{\"error\": \"int16s[000] is not writable: --writable does not name it\"}\n");
  EXPECT_EQ(answers[2].status, 403);
  EXPECT_EQ(answers[3].status, 404);
  EXPECT_EQ(memories().bits[2], 1);
  EXPECT_EQ(memories().bits[3], 0);
  EXPECT_TRUE(controller_->forces().forces().empty());
  EXPECT_EQ(controller_->statistics().writesRefused, 2);
}

}  // namespace
}  // namespace zq
