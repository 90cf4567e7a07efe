// The standard function blocks against sequences written from their timing diagrams, cycle by
// cycle: each sequence is a small program around one instance whose inputs the test sets before
// each cycle and whose outputs it reads after it, run by the evaluator and as compiled.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/structured_text/roads.h"

namespace zq::st {
namespace {

// A variable's value in each cycle, from cycle 0.
struct Track {
  std::string name;
  std::vector<int> values;
};

// A BOOL track written as a string of 0 and 1, one a cycle.
Track bools(std::string name, std::string_view cycles) {
  Track track{std::move(name), {}};
  for (const char c : cycles) {
    track.values.push_back(c == '1' ? 1 : 0);
  }
  return track;
}

Track ints(std::string name, std::vector<int> cycles) {
  return {std::move(name), std::move(cycles)};
}

// One sequence: the instance's declaration and the statements of the program, the inputs (BOOL
// variables of the program) and the outputs expected.
struct Sequence {
  std::string name;
  std::string declaration;
  std::string statements;
  std::vector<Track> inputs;
  std::vector<Track> outputs;
};

// The program: every input a variable whose initial value is its value in cycle 0, so that
// the first cycle sees it on every road.
std::string programOf(const Sequence& sequence) {
  std::ostringstream source;
  source << "PROGRAM sequence\nVAR\n";
  for (const Track& input : sequence.inputs) {
    source << "  " << input.name << " : BOOL := " << (input.values.front() != 0 ? "TRUE" : "FALSE")
           << ";\n";
  }
  source << "  " << sequence.declaration << "\nEND_VAR\n"
         << sequence.statements << "\nEND_PROGRAM\n";
  return source.str();
}

// The outputs of every cycle as a table, one line a track, for a message.
std::string tableOf(const std::vector<Track>& tracks) {
  std::ostringstream text;
  for (const Track& track : tracks) {
    text << "  " << track.name << ":";
    for (const int value : track.values) {
      text << ' ' << value;
    }
    text << '\n';
  }
  return text.str();
}

const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> all = {
      // TON, PT = 3 cycles: IN drops after two calls, before ET reaches PT; then stays.
      {"TonInDropsBeforePt",
       "t : TON;",
       "t(IN := start, PT := T#30ms);",
       {bools("start", "01101111101")},
       {ints("t.ET", {0, 0, 1, 0, 0, 1, 2, 3, 3, 0, 0}), bools("t.Q", "00000001100")}},
      {"TonNotCalledDoesNotAdvance",
       "t : TON;",
       "IF call THEN t(IN := start, PT := T#30ms); END_IF;",
       {bools("start", "1111111"), bools("call", "1100111")},
       {ints("t.ET", {0, 1, 1, 1, 2, 3, 3}), bools("t.Q", "0000011")}},
      {"TonCalledTwiceAdvancesTwice",
       "t : TON;",
       "t(IN := start, PT := T#50ms); t(IN := start);",
       {bools("start", "011110")},
       {ints("t.ET", {0, 1, 3, 5, 5, 0}), bools("t.Q", "000110")}},
      {"TonAtZeroFollowsIn",
       "t : TON;",
       "t(IN := start, PT := T#0s);",
       {bools("start", "011010")},
       {ints("t.ET", {0, 0, 0, 0, 0, 0}), bools("t.Q", "011010")}},
      // TP, PT = 4 cycles: rising edges during the pulse start nothing; ET stays at PT while IN
      // is still TRUE after it.
      {"TpRetriggeredWhileItRuns",
       "p : TP;",
       "p(IN := start, PT := T#40ms);",
       {bools("start", "01011001110101111110")},
       {bools("p.Q", "01111001111001111000"),
        ints("p.ET", {0, 0, 1, 2, 3, 0, 0, 0, 1, 2, 3, 4, 0, 0, 1, 2, 3, 4, 4, 0})}},
      {"TpAtZeroGivesNoPulse",
       "p : TP;",
       "p(IN := start, PT := T#0s);",
       {bools("start", "0110")},
       {bools("p.Q", "0000"), ints("p.ET", {0, 0, 0, 0})}},
      // TOF, PT = 3 cycles: Q falls PT after IN falls; IN back before PT keeps Q TRUE.
      {"TofHoldsQForPt",
       "f : TOF;",
       "f(IN := start, PT := T#30ms);",
       {bools("start", "01000001010")},
       {bools("f.Q", "01111001111"), ints("f.ET", {0, 0, 0, 1, 2, 3, 3, 0, 0, 0, 0})}},
      {"TofAtZeroFollowsIn",
       "f : TOF;",
       "f(IN := start, PT := T#0s);",
       {bools("start", "0101100")},
       {bools("f.Q", "0101100"), ints("f.ET", {0, 0, 0, 0, 0, 0, 0})}},
      {"RTrigOnRisingEdges",
       "e : R_TRIG;",
       "e(CLK := clk);",
       {bools("clk", "11010011")},
       {bools("e.Q", "10010010")}},
      {"FTrigOnFallingEdges",
       "e : F_TRIG;",
       "e(CLK := clk);",
       {bools("clk", "01100101")},
       {bools("e.Q", "00010010")}},
      {"FTrigOnAFirstCallThatFalls",
       "e : F_TRIG;",
       "e(CLK := clk);",
       {bools("clk", "100")},
       {bools("e.Q", "010")}},
      {"SrSetWins",
       "l : SR;",
       "l(S1 := s, R := r);",
       {bools("s", "0100101"), bools("r", "0001110")},
       {bools("l.Q1", "0110101")}},
      {"RsResetWins",
       "l : RS;",
       "l(S := s, R1 := r);",
       {bools("s", "0100101"), bools("r", "0001110")},
       {bools("l.Q1", "0110001")}},
      // CTU, PV = 2: a CU held TRUE counts once; R wins over a rising CU.
      {"CtuCountsRisingEdgesAndResetWins",
       "c : CTU;",
       "c(CU := up, R := reset, PV := 2);",
       {bools("up", "11010110"), bools("reset", "00001100")},
       {ints("c.CV", {1, 1, 1, 2, 0, 0, 0, 0}), bools("c.Q", "00010000")}},
      // CTD, PV = 2: LD loads PV and wins over a rising CD.
      {"CtdCountsDownAndLoadWins",
       "c : CTD;",
       "c(CD := down, LD := load, PV := 2);",
       {bools("down", "0010111"), bools("load", "0100001")},
       {ints("c.CV", {0, 2, 1, 1, 0, 0, 2}), bools("c.Q", "1000110")}},
      {"CtdStopsAtMinus32768",
       "c : CTD;",
       "c(CD := down, LD := load, PV := -32767);",
       {bools("down", "001010"), bools("load", "010000")},
       {ints("c.CV", {0, -32767, -32768, -32768, -32768, -32768}), bools("c.Q", "111111")}},
      // CTUD at its two limits, loaded next to them.
      {"CtudStopsAt32767",
       "c : CTUD;",
       "c(CU := up, CD := down, R := reset, LD := load, PV := 32766);",
       {bools("up", "001010110"), bools("down", "000000001"), bools("reset", "000000000"),
        bools("load", "010000000")},
       {ints("c.CV", {0, 32766, 32767, 32767, 32767, 32767, 32767, 32767, 32766}),
        bools("c.QU", "011111111"), bools("c.QD", "100000000")}},
      {"CtudStopsAtMinus32768",
       "c : CTUD;",
       "c(CU := up, CD := down, R := reset, LD := load, PV := -32767);",
       {bools("up", "0000001"), bools("down", "0010100"), bools("reset", "0000000"),
        bools("load", "0100000")},
       {ints("c.CV", {0, -32767, -32768, -32768, -32768, -32768, -32767}), bools("c.QU", "1100001"),
        bools("c.QD", "1111111")}},
      // Rising edges of CU and CD in one call change nothing; R wins over LD, LD over the edges.
      {"CtudBothEdgesAndPriorities",
       "c : CTUD;",
       "c(CU := up, CD := down, R := reset, LD := load, PV := 5);",
       {bools("up", "01011010001"), bools("down", "00010010100"), bools("reset", "00000001000"),
        bools("load", "00000001011")},
       {ints("c.CV", {0, 1, 1, 1, 1, 1, 1, 0, -1, 5, 5}), bools("c.QU", "00000000011"),
        bools("c.QD", "10000001100")}},
  };
  return all;
}

class BlockSequence : public ::testing::TestWithParam<std::tuple<std::size_t, Road>> {};

TEST_P(BlockSequence, FollowsTheTimingDiagram) {
  const Sequence& sequence = sequences().at(std::get<0>(GetParam()));
  const std::string source = programOf(sequence);
  std::string errors;
  std::unique_ptr<RoadRun> run = startRun(std::get<1>(GetParam()), source, &errors);
  ASSERT_TRUE(run) << errors << source;
  const std::size_t cycles = sequence.outputs.front().values.size();
  std::vector<Track> got;
  for (const Track& output : sequence.outputs) {
    got.push_back({output.name, {}});
  }
  for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
    for (const Track& input : sequence.inputs) {
      ASSERT_TRUE(run->set(input.name, input.values.at(cycle))) << input.name;
    }
    ASSERT_TRUE(run->runCycle());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::optional<int> value = run->value(got[i].name);
      ASSERT_TRUE(value) << "no variable " << got[i].name;
      got[i].values.push_back(*value);
    }
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].values, sequence.outputs[i].values) << got[i].name << " differs\nexpected:\n"
                                                         << tableOf(sequence.outputs) << "got:\n"
                                                         << tableOf(got) << "inputs:\n"
                                                         << tableOf(sequence.inputs) << source;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, BlockSequence,
                         ::testing::Combine(::testing::Range<std::size_t>(0, sequences().size()),
                                            ::testing::ValuesIn(roads())),
                         [](const ::testing::TestParamInfo<BlockSequence::ParamType>& info) {
                           return sequences().at(std::get<0>(info.param)).name + "_" +
                                  std::string(roadName(std::get<1>(info.param)));
                         });

// CTU has no load: it counts 32767 rising edges to its limit, and the next ones change nothing.
class CounterLimit : public ::testing::TestWithParam<Road> {};

TEST_P(CounterLimit, CtuStopsAt32767) {
  std::string errors;
  std::unique_ptr<RoadRun> run = startRun(GetParam(),
                                          "PROGRAM counting\nVAR up : BOOL; c : CTU; END_VAR\n"
                                          "c(CU := up, PV := 32767);\nEND_PROGRAM\n",
                                          &errors);
  ASSERT_TRUE(run) << errors;
  for (int edge = 0; edge < 32770; ++edge) {
    ASSERT_TRUE(run->set("up", 1));
    ASSERT_TRUE(run->runCycle());
    ASSERT_TRUE(run->set("up", 0));
    ASSERT_TRUE(run->runCycle());
    ASSERT_EQ(run->value("c.CV"), std::min(edge + 1, 32767)) << "after edge " << edge + 1;
  }
  EXPECT_EQ(run->value("c.Q"), 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, CounterLimit, ::testing::ValuesIn(roads()),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return std::string(roadName(info.param));
                         });

}  // namespace
}  // namespace zq::st
