// Random programs of the whole subset, each compiled and run by the interpreter beside the
// evaluator: every named variable agrees after every cycle. The seed comes from the commit the
// build was configured at (ZQ_ST_DIFFERENTIAL_SEED) unless the environment gives one
// (ZQ_ST_SEED), and is printed, so that a failure can be repeated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/structured_text/random_programs.h"
#include "tests/structured_text/roads.h"

#ifndef ZQ_ST_DIFFERENTIAL_SEED
#define ZQ_ST_DIFFERENTIAL_SEED 1
#endif

namespace zq::st {
namespace {

// Programs, and cycles each, within the time budget of docs/developing.md.
constexpr int programs = 500;
constexpr int cyclesEach = 200;

std::uint64_t baseSeed() {
  const char* given = std::getenv("ZQ_ST_SEED");
  if (given != nullptr && *given != '\0') {
    return std::strtoull(given, nullptr, 10);
  }
  return ZQ_ST_DIFFERENTIAL_SEED;
}

TEST(StructuredTextDifferential, RandomProgramsAgreeWithTheEvaluator) {
  const std::uint64_t base = baseSeed();
  std::printf("seed %llu (ZQ_ST_SEED=%llu repeats it)\n", static_cast<unsigned long long>(base),
              static_cast<unsigned long long>(base));
  int tooBig = 0;
  for (int i = 0; i < programs; ++i) {
    const std::uint64_t seed = base + static_cast<std::uint64_t>(i);
    const std::string source = randomProgram(seed);
    const std::string difference = compareRoads(source, cyclesEach);
    if (difference.rfind("the program does not fit", 0) == 0) {
      ++tooBig;
      continue;
    }
    ASSERT_EQ(difference, "") << "program " << seed << " (ZQ_ST_SEED=" << seed
                              << " gives it first):\n"
                              << source;
  }
  // The generator keeps its programs small enough for the machine, mostly.
  EXPECT_LT(tooBig, programs / 5);
}

}  // namespace
}  // namespace zq::st
