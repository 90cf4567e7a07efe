// The compiled examples against programs written by hand in zqasm's notation
// (bench/structured_text/): the hand-written one keeps every variable that the Structured Text
// program names and agrees with the evaluator on each after every cycle, as the compiled one
// does; the compiled one takes at most 1.5 times its entries and the instructions its passes
// execute (on average and at the most).
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "execution/interpreter.h"
#include "machine/machine.h"
#include "notation/assembler.h"
#include "structured_text_compiler/compiler.h"
#include "tests/program_runs.h"
#include "tests/structured_text/evaluator.h"
#include "tests/support.h"

namespace zq::stc {
namespace {

constexpr int cycles = 10'000;

using testing::feedXosc;
using testing::namedValue;

class HandWritten : public ::testing::TestWithParam<const char*> {};

TEST_P(HandWritten, AgreesAndTheCompiledOneTakesAtMostHalfAsMuchAgain) {
  const std::string name = GetParam();
  const std::string source = testing::fileContents(std::string(EXAMPLES_DIR) + "/" + name + ".st");
  const CompiledSource compiled = compileSource(name + ".st", source);
  ASSERT_TRUE(compiled.program.has_value());
  const Assembly hand =
      assemble(testing::fileContents(std::string(BENCH_DIR) + "/structured_text/" + name + ".zqs"));
  ASSERT_TRUE(hand.succeeded()) << hand.diagnostics[0].line << ": " << hand.diagnostics[0].text;

  st::Evaluator evaluator(compiled.front.program->tree);
  Interpreter compiledRun(*compiled.program);
  Interpreter handRun(hand.program);
  Memories compiledMemories;
  Memories handMemories;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    ASSERT_TRUE(evaluator.runCycle());
    ASSERT_TRUE(compiledRun.runPass(compiledMemories));
    ASSERT_TRUE(handRun.runPass(handMemories));
    // The evaluator's cycle ends with the inversion of Xosc, as the runner's does.
    feedXosc(*compiled.program, compiledMemories);
    feedXosc(hand.program, handMemories);
    for (const st::NamedValue& variable : evaluator.variables()) {
      ASSERT_EQ(namedValue(*compiled.program, compiledMemories, variable.name), variable.value)
          << "the compiled " << variable.name << " in cycle " << cycle;
      ASSERT_EQ(namedValue(hand.program, handMemories, variable.name), variable.value)
          << "the hand-written " << variable.name << " in cycle " << cycle;
    }
  }

  const testing::PassFigures ours = testing::passFigures(*compiled.program, cycles);
  const testing::PassFigures theirs = testing::passFigures(hand.program, cycles);
  EXPECT_LE(ours.entries, 1.5 * theirs.entries) << ours.entries << " against " << theirs.entries;
  EXPECT_LE(ours.meanExecuted, 1.5 * theirs.meanExecuted)
      << ours.meanExecuted << " against " << theirs.meanExecuted;
  EXPECT_LE(ours.mostExecuted, 1.5 * theirs.mostExecuted)
      << ours.mostExecuted << " against " << theirs.mostExecuted;
}

INSTANTIATE_TEST_SUITE_P(Examples, HandWritten,
                         ::testing::Values("traffic_light", "conveyor_counter", "tank_level"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace zq::stc
