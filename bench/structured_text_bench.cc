// The programs that zqst compiles from the examples, beside programs written by hand in zqasm's
// notation that keep every variable the Structured Text program names (bench/structured_text/,
// checked against the evaluator by tests/structured_text_figures_test.cc): the time of a pass,
// and as counters the entries, the cells and the instructions a pass executes, on average and at
// the most, over 10,000 cycles.
#include <benchmark/benchmark.h>

#include <string>

#include "execution/interpreter.h"
#include "machine/machine.h"
#include "notation/assembler.h"
#include "structured_text_compiler/compiler.h"
#include "tests/program_runs.h"
#include "tests/support.h"

#ifndef ZQ_EXAMPLES_DIR
#define ZQ_EXAMPLES_DIR "examples"
#endif
#ifndef ZQ_BENCH_DIR
#define ZQ_BENCH_DIR "bench"
#endif

namespace zq {
namespace {

// The program of the example `name`: compiled by zqst's compiler, or written by hand.
std::optional<Program> exampleProgram(const std::string& name, bool compiled) {
  if (compiled) {
    return stc::compiledProgram(
        testing::fileContents(std::string(ZQ_EXAMPLES_DIR) + "/" + name + ".st"));
  }
  const Assembly hand = assemble(
      testing::fileContents(std::string(ZQ_BENCH_DIR) + "/structured_text/" + name + ".zqs"));
  return hand.succeeded() ? std::optional<Program>(hand.program) : std::nullopt;
}

void BM_StructuredText(benchmark::State& state, const std::string& name, bool compiled) {
  const std::optional<Program> program = exampleProgram(name, compiled);
  if (!program) {
    state.SkipWithError("the program does not compile");
    return;
  }
  const testing::PassFigures figures = testing::passFigures(*program, 10'000);
  Interpreter interpreter(*program);
  Memories memories;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(interpreter.runPass(memories));
    testing::feedXosc(*program, memories);
  }
  state.counters["entries"] = figures.entries;
  state.counters["int16s"] = figures.int16Cells;
  state.counters["bits"] = figures.bits;
  state.counters["mean/pass"] = figures.meanExecuted;
  state.counters["most/pass"] = static_cast<double>(figures.mostExecuted);
}

#define ZQ_ST_BENCHMARK(example)                                            \
  BENCHMARK_CAPTURE(BM_StructuredText, example##_compiled, #example, true); \
  BENCHMARK_CAPTURE(BM_StructuredText, example##_by_hand, #example, false)
ZQ_ST_BENCHMARK(traffic_light);
ZQ_ST_BENCHMARK(conveyor_counter);
ZQ_ST_BENCHMARK(tank_level);

}  // namespace
}  // namespace zq
