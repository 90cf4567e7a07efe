// Speed of a scan pass and of loading, with two references measured side by side: a plain
// switch loop over the raw table, and the mixed program written directly in C++.
//
// The passes run two ways: BM_RunCycle_* is zqrun's own road, runCycle() over the process-wide
// tables; BM_Interpreter_* the road of the other tools (zqmon, zqtrace, zqserve), an Interpreter
// over a Program and Memories. The references (the switch loop, the C++ of the mixed program,
// zqcc's pass) run over a Program and Memories of static storage, which the compiler addresses
// as it addresses the process-wide tables, so their figures stay comparable with runCycle's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "execution/driver.h"
#include "execution/interpreter.h"
#include "image/loader.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "tests/program_files.h"
#include "tests/programs.h"

// The build names the file; checkers that read this file without the build's flags see this.
#ifndef ZQ_MIXED_PROGRAM
#define ZQ_MIXED_PROGRAM "bench/mixed.int"
#endif
#ifndef ZQ_ZQCC
#define ZQ_ZQCC "zqcc"
#endif

// zqcc's translation unit of bench/mixed.int, built into this benchmark without its main().
namespace zqcc_mixed {
extern std::uint8_t bits[128];
extern std::int16_t int16s[128];
bool pass();
}  // namespace zqcc_mixed

namespace zq {
namespace {

using testing::ins;
using testing::setProgram;

constexpr std::int16_t loopCount = 32000;

// The program and the memories that the references and BM_Interpreter_* run over.
Program benchProgram;
Memories cells;
std::optional<Interpreter> benchInterpreter;  // of benchProgram, once made

// A counted loop with arithmetic, a bit test and a compare per iteration: bench/mixed.int, the
// file that zqcc compiles for BM_Compiled_Mixed.
std::vector<Instruction> mixedProgram() {
  const ProgramRead read = readProgram(ZQ_MIXED_PROGRAM);
  if (!read.program) {
    std::fputs(read.message.c_str(), stderr);
    return {ins(OP_END)};
  }
  const std::optional<Program>& mixed = read.program;
  const auto end = std::find_if(mixed->table.begin(), mixed->table.end(),
                                [](const Instruction& in) { return in.op == OP_END; });
  return std::vector<Instruction>(mixed->table.begin(), end + 1);
}

// `code` as a program with a and Xosc at cell 0.
Program programOf(const std::vector<Instruction>& code) {
  Program made;
  std::copy(code.begin(), code.end(), made.table.begin());
  made.addressOfA = 0;
  made.addressOfXosc = 0;
  return made;
}

// The mixed program written by hand in plain C++, as one would write it to be fast: the cells
// in local variables across the loop, so that the compiler keeps them in registers and folds the
// constant factor. The cells go back to memory after the loop, where the benchmark reads them.
void mixedNative() {
  std::int16_t i = 0;
  std::int16_t sum = 0;
  const std::int16_t three = 3;
  std::int16_t triple = cells.int16s[3];
  std::int16_t ones = cells.int16s[4];
  std::int16_t above = cells.int16s[5];
  while (i < loopCount) {
    sum = static_cast<std::int16_t>(sum + i);
    triple = static_cast<std::int16_t>(i * three);
    if (cells.bits[0] != 0) {
      ones = static_cast<std::int16_t>(ones + 1);
    }
    if (triple > sum) {
      above = static_cast<std::int16_t>(above + 1);
    }
    i = static_cast<std::int16_t>(i + 1);
  }
  cells.int16s[0] = i;
  cells.int16s[2] = sum;
  cells.int16s[3] = triple;
  cells.int16s[4] = ones;
  cells.int16s[5] = above;
  cells.int16s[6] = three;
}

// The same with every cell forced through memory on every round, as an interpreter keeps them:
// the reference that the interpreter's figures were first measured against.
void mixedNativeInMemory() {
  std::int16_t* const n = cells.int16s.data();
  n[0] = 0;
  n[2] = 0;
  n[6] = 3;
  while (n[0] < loopCount) {
    n[2] = static_cast<std::int16_t>(n[2] + n[0]);
    n[3] = static_cast<std::int16_t>(n[0] * n[6]);
    if (cells.bits[0] != 0) {
      n[4] = static_cast<std::int16_t>(n[4] + 1);
    }
    if (n[3] > n[2]) {
      n[5] = static_cast<std::int16_t>(n[5] + 1);
    }
    n[0] = static_cast<std::int16_t>(n[0] + 1);
    benchmark::ClobberMemory();
  }
}

// 1000 entries without a jump, then the end.
std::vector<Instruction> straightProgram() {
  std::vector<Instruction> code;
  for (int i = 0; i < 1000; ++i) {
    const auto cell = static_cast<std::uint16_t>(i % 8);
    switch (i % 4) {
      case 0:
        code.push_back(ins(OP_ADD, cell, cell, 7));
        break;
      case 1:
        code.push_back(ins(OP_COPY_BIT, cell, 7));
        break;
      case 2:
        code.push_back(ins(OP_INCREMENT, cell));
        break;
      default:
        code.push_back(ins(OP_SET_INT16, cell, 0, 0, static_cast<std::int16_t>(i)));
        break;
    }
  }
  code.push_back(ins(OP_END));
  return code;
}

// A loop whose body is mostly conditionals that go either way on a changing pattern.
std::vector<Instruction> branchyProgram() {
  return {
      ins(OP_SET_INT16, 0, 0, 0, 0),     // 0: i := 0
      ins(OP_SET_INT16, 9, 0, 0, 7),     // 1: seven := 7
      ins(OP_IF_LESS, 0, 0, 12, 30000),  // 2: unless (i < 30000) leave
      ins(OP_INCREMENT, 0),              // 3: (i)++
      ins(OP_DIVIDE, 1, 0, 9),           // 4: q := i / seven
      ins(OP_MULTIPLY, 2, 1, 9),         // 5: back := q * seven
      ins(OP_IF_EQUAL, 2, 0, 7),         // 6: unless (back == i) skip 7
      ins(OP_INCREMENT, 3),              // 7: (multiples)++
      ins(OP_IF_GREATER, 3, 1, 9),       // 8: unless (multiples > q) skip 9
      ins(OP_SET_BIT, 1),                // 9: bits[1] := 1
      ins(OP_IF_BIT_CLEAR, 1, 0, 11),    // 10: unless (bits[1] clear) skip 11
      ins(OP_CLEAR_BIT, 1),              // 11: bits[1] := 0
      ins(OP_JUMP, 0, 0, 1),             // 12: back to 2
      ins(OP_END),                       // 13
  };
}

// The straightforward reading of the instruction set: a switch over the raw table of
// benchProgram, no checks, over `cells`. With `counting` it also counts the entries it executes.
template <bool counting>
long switchCycle() {
  long executed = 0;
  std::uint8_t* const b = cells.bits.data();
  std::int16_t* const n = cells.int16s.data();
  for (unsigned pc = 0;; ++pc) {
    const Instruction& in = benchProgram.table[pc];
    if (counting) ++executed;
    switch (in.op) {
      case OP_SET_BIT:
        b[in.name1] = 1;
        break;
      case OP_CLEAR_BIT:
        b[in.name1] = 0;
        break;
      case OP_COPY_BIT:
        b[in.name1] = b[in.name2];
        break;
      case OP_SET_INT16:
        n[in.name1] = in.literal;
        break;
      case OP_COPY_INT16:
        n[in.name1] = n[in.name2];
        break;
      case OP_INCREMENT:
        n[in.name1] = static_cast<std::int16_t>(n[in.name1] + 1);
        break;
      case OP_ADD:
        n[in.name1] = static_cast<std::int16_t>(n[in.name2] + n[in.name3]);
        break;
      case OP_SUBTRACT:
        n[in.name1] = static_cast<std::int16_t>(n[in.name2] - n[in.name3]);
        break;
      case OP_MULTIPLY:
        n[in.name1] = static_cast<std::int16_t>(n[in.name2] * n[in.name3]);
        break;
      case OP_DIVIDE:
        if (n[in.name3] != 0) n[in.name1] = static_cast<std::int16_t>(n[in.name2] / n[in.name3]);
        break;
      case OP_IF_BIT_SET:
        if (b[in.name1] == 0) pc = in.name3;
        break;
      case OP_IF_BIT_CLEAR:
        if (b[in.name1] != 0) pc = in.name3;
        break;
      case OP_IF_LESS:
        if (!(n[in.name1] < in.literal)) pc = in.name3;
        break;
      case OP_IF_EQUAL:
        if (n[in.name1] != n[in.name2]) pc = in.name3;
        break;
      case OP_IF_GREATER:
        if (!(n[in.name1] > n[in.name2])) pc = in.name3;
        break;
      case OP_JUMP:
        pc = in.name3;
        break;
      case OP_END:
        return executed;
      default:
        break;
    }
  }
}

// Where a pass benchmark runs: over the process-wide tables, as zqrun runs (runCycle()), or over
// benchProgram and `cells`.
enum class Road : std::uint8_t { processWide, values };

// Makes `code` the program of `road`, its memories cleared but bits[0] set.
void start(Road road, const std::vector<Instruction>& code) {
  if (road == Road::processWide) {
    setProgram(code);
    clearMemories();
    bits[0] = 1;
    return;
  }
  benchProgram = programOf(code);
  benchInterpreter.emplace(benchProgram);
  cells = Memories{};
  cells.bits[0] = 1;
}

long executedEntries(const std::vector<Instruction>& code) {
  start(Road::values, code);
  return switchCycle<true>();
}

// Checks that `pass` leaves int16s as the interpreter's pass of `code` leaves them, over two
// passes (the second starts from the cells the first left); a benchmark of a wrong program
// measures nothing.
bool passesAsInterpreted(const std::vector<Instruction>& code, Road road, void (*pass)()) {
  Memories expected;
  expected.bits[0] = 1;
  Interpreter interpreter(programOf(code));
  static_cast<void>(interpreter.runPass(expected));
  static_cast<void>(interpreter.runPass(expected));
  start(road, code);
  pass();
  pass();
  const std::int16_t* const result = road == Road::processWide ? int16s : cells.int16s.data();
  return std::equal(expected.int16s.begin(), expected.int16s.end(), result);
}

void runPasses(benchmark::State& state, const std::vector<Instruction>& code, Road road,
               void (*pass)()) {
  const long executed = executedEntries(code);
  if (!passesAsInterpreted(code, road, pass)) {
    state.SkipWithError("the pass does not compute what the interpreter computes");
    return;
  }
  start(road, code);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    pass();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * executed);
  state.counters["entries/pass"] = static_cast<double>(executed);
}
// The references and the tools' interpreter, over benchProgram and `cells`.
void runPasses(benchmark::State& state, const std::vector<Instruction>& code, void (*pass)()) {
  runPasses(state, code, Road::values, pass);
}

// zqrun's pass: runCycle() over the process-wide tables.
void runCyclePass() { benchmark::DoNotOptimize(runCycle()); }
// The other tools' pass: an Interpreter over a Program and Memories.
void interpreted() { benchmark::DoNotOptimize(benchInterpreter->runPass(cells)); }
// zqcc's pass of bench/mixed.int, run on `cells`: its own cells are copied in before and out
// after, which costs a few nanoseconds of a pass of some hundred microseconds.
void compiledMixed() {
  std::memcpy(zqcc_mixed::int16s, cells.int16s.data(), sizeof zqcc_mixed::int16s);
  std::memcpy(zqcc_mixed::bits, cells.bits.data(), sizeof zqcc_mixed::bits);
  benchmark::DoNotOptimize(zqcc_mixed::pass());
  std::memcpy(cells.int16s.data(), zqcc_mixed::int16s, sizeof zqcc_mixed::int16s);
}
void switched() { benchmark::DoNotOptimize(switchCycle<false>()); }

void BM_RunCycle_Mixed(benchmark::State& state) {
  runPasses(state, mixedProgram(), Road::processWide, runCyclePass);
}
void BM_Interpreter_Mixed(benchmark::State& state) {
  runPasses(state, mixedProgram(), interpreted);
}
void BM_SwitchLoop_Mixed(benchmark::State& state) { runPasses(state, mixedProgram(), switched); }
void BM_Native_Mixed(benchmark::State& state) { runPasses(state, mixedProgram(), mixedNative); }
void BM_NativeInMemory_Mixed(benchmark::State& state) {
  runPasses(state, mixedProgram(), mixedNativeInMemory);
}
void BM_Compiled_Mixed(benchmark::State& state) { runPasses(state, mixedProgram(), compiledMixed); }
void BM_RunCycle_Straight(benchmark::State& state) {
  runPasses(state, straightProgram(), Road::processWide, runCyclePass);
}
void BM_SwitchLoop_Straight(benchmark::State& state) {
  runPasses(state, straightProgram(), switched);
}
void BM_RunCycle_Branchy(benchmark::State& state) {
  runPasses(state, branchyProgram(), Road::processWide, runCyclePass);
}
void BM_SwitchLoop_Branchy(benchmark::State& state) {
  runPasses(state, branchyProgram(), switched);
}

// On a shared machine other work only ever adds time, so the fastest of the repetitions is the
// figure that measures the code; the ratios below use it.
double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}
#define ZQ_PASS_BENCHMARK(name) BENCHMARK(name)->ComputeStatistics("min", fastest)
ZQ_PASS_BENCHMARK(BM_RunCycle_Mixed);
ZQ_PASS_BENCHMARK(BM_Interpreter_Mixed);
ZQ_PASS_BENCHMARK(BM_SwitchLoop_Mixed);
ZQ_PASS_BENCHMARK(BM_Native_Mixed);
ZQ_PASS_BENCHMARK(BM_NativeInMemory_Mixed);
ZQ_PASS_BENCHMARK(BM_Compiled_Mixed);
ZQ_PASS_BENCHMARK(BM_RunCycle_Straight);
ZQ_PASS_BENCHMARK(BM_SwitchLoop_Straight);
ZQ_PASS_BENCHMARK(BM_RunCycle_Branchy);
ZQ_PASS_BENCHMARK(BM_SwitchLoop_Branchy);

// Loading a program file of 1024 code lines from disk, as zqrun loads it (loadProgram()).
void BM_LoadProgram_1024Lines(benchmark::State& state) {
  std::string text = "$$ZQcode\n";
  for (int i = 0; i < programSize; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "0700%02x00%02x00%02x000000\n", i % 128, (i + 1) % 128,
                  (i + 2) % 128);
    text += line;
  }
  text += "$$bits\na,0\nXosc,0\n$$cycle 10000\n";
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "zq_bench_1024.int";
  if (std::FILE* file = std::fopen(path.string().c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    loadProgram(path.string().c_str());
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadProgram_1024Lines)->Unit(benchmark::kMicrosecond);

// zqrun's pause between cycles (pauseCycle()): how far past 10 ms it ends, on average.
void BM_PauseCycle(benchmark::State& state) {
  double overshoot = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    const auto start = std::chrono::steady_clock::now();
    pauseCycle();
    overshoot += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                           start - cyclePause)
                     .count();
  }
  state.counters["overshoot_us"] = overshoot / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PauseCycle)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

// `zqcc --build` of a whole table that a pass reaches entry by entry (tangledProgram()), with the
// compiler of $CXX (or c++) at -O2 as zqcc runs it: a build of any program takes at most this long.
void BM_ZqccBuild_1024Entries(benchmark::State& state) {
  std::string code;
  for (const Instruction& in : testing::tangledProgram()) {
    code += testing::codeLine(in.op, in.name1, in.name2, in.name3, in.literal) + "\n";
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string file = (folder / "zq_bench_tangled.int").string();
  const std::string executable = (folder / "zq_bench_tangled").string();
  if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
    const std::string text = testing::programFile(code);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    const platform::ProgramEnd end =
        platform::runProgram({ZQ_ZQCC, "--build", "-o", executable, file});
    if (!end.exited || end.code != 0) {
      state.SkipWithError(("zqcc --build: " + end.reason).c_str());
      break;
    }
  }
  std::filesystem::remove(file);
  std::filesystem::remove(executable);
}
BENCHMARK(BM_ZqccBuild_1024Entries)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond)
    ->ComputeStatistics("min", fastest);

// Keeps each benchmark's time per iteration, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the fastest run stands for the benchmark; otherwise its one
    // run.
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "min") {
          times[name] = run.GetAdjustedRealTime();
          fromAggregate[name] = true;
        }
      } else if (!fromAggregate[name]) {
        times[name] = run.GetAdjustedRealTime();
      }
      const auto entries = run.counters.find("entries/pass");
      if (entries != run.counters.end()) {
        entriesPerPass[name] = entries->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, bool> fromAggregate;
  std::map<std::string, double> entriesPerPass;
};

// Prints the ratio of the fastest times of benchmarks `a` and `b`, against its goal if it has one.
void printRatio(const RatioReporter& reporter, const char* what, const std::string& a,
                const std::string& b, double limit = 0) {
  const auto x = reporter.times.find(a);
  const auto y = reporter.times.find(b);
  if (x == reporter.times.end() || y == reporter.times.end()) {
    return;
  }
  const double ratio = x->second / y->second;
  if (limit == 0) {
    std::printf("%-52s %6.2f\n", what, ratio);
    return;
  }
  std::printf("%-52s %6.2f  (goal: at most %.1f) %s\n", what, ratio, limit,
              ratio <= limit ? "met" : "NOT MET");
}

// The fastest time of benchmark `name` in seconds against its goal, if it ran.
void printTime(const RatioReporter& reporter, const char* what, const std::string& name,
               double limit) {
  const auto time = reporter.times.find(name);
  if (time == reporter.times.end()) {
    return;
  }
  // The benchmark's unit is the second.
  std::printf("%-52s %6.2f s  (goal: under %.0f s) %s\n", what, time->second, limit,
              time->second < limit ? "met" : "NOT MET");
}

// Executed instructions per second of a pass benchmark, from its fastest time.
void printSpeed(const RatioReporter& reporter, const std::string& name) {
  const auto time = reporter.times.find(name);
  const auto entries = reporter.entriesPerPass.find(name);
  if (time == reporter.times.end() || entries == reporter.entriesPerPass.end()) {
    return;
  }
  // Times are in nanoseconds, the benchmarks' default unit.
  std::printf("%-28s %8.0f million instructions/s\n", name.c_str(),
              entries->second / time->second * 1e3);
}

}  // namespace
}  // namespace zq

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zq::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const char* name :
       {"BM_RunCycle_Mixed", "BM_Interpreter_Mixed", "BM_RunCycle_Straight", "BM_RunCycle_Branchy",
        "BM_SwitchLoop_Mixed", "BM_Native_Mixed", "BM_NativeInMemory_Mixed", "BM_Compiled_Mixed"}) {
    zq::printSpeed(reporter, name);
  }
  zq::printRatio(reporter, "mixed pass: runCycle / plain switch loop", "BM_RunCycle_Mixed",
                 "BM_SwitchLoop_Mixed", 0.5);
  zq::printRatio(reporter, "mixed pass: Interpreter / runCycle", "BM_Interpreter_Mixed",
                 "BM_RunCycle_Mixed");
  zq::printRatio(reporter, "mixed pass: runCycle / hand-written C++", "BM_RunCycle_Mixed",
                 "BM_Native_Mixed");
  zq::printRatio(reporter, "mixed pass: runCycle / C++ with the cells in memory",
                 "BM_RunCycle_Mixed", "BM_NativeInMemory_Mixed", 3.0);
  zq::printRatio(reporter, "mixed pass: zqcc's compiled pass / hand-written C++",
                 "BM_Compiled_Mixed", "BM_Native_Mixed", 1.3);
  zq::printRatio(reporter, "mixed pass: zqcc's compiled pass / runCycle", "BM_Compiled_Mixed",
                 "BM_RunCycle_Mixed");
  zq::printRatio(reporter, "straight pass: runCycle / plain switch loop", "BM_RunCycle_Straight",
                 "BM_SwitchLoop_Straight", 1.0);
  zq::printRatio(reporter, "branchy pass: runCycle / plain switch loop", "BM_RunCycle_Branchy",
                 "BM_SwitchLoop_Branchy", 1.0);
  zq::printTime(reporter, "zqcc --build of 1024 tangled entries", "BM_ZqccBuild_1024Entries", 10);
  benchmark::Shutdown();
  return 0;
}
