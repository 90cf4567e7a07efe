// The two roads of a Structured Text program in the tests: the evaluator of its checked tree,
// and its compiled program run by the interpreter over memories of its own. Both run cycle by
// cycle as zqrun runs a program (Xosc 0 in cycle 0 and inverted after each cycle) and show and
// take the program's variables by the names the program file gives them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::st {

enum class Road { evaluated, compiled };

// Both roads, the evaluator's first.
std::vector<Road> roads();

// "Evaluated" or "Compiled", for the names of test cases.
std::string_view roadName(Road road);

// A program running on one road.
class RoadRun {
 public:
  RoadRun() = default;
  RoadRun(const RoadRun&) = delete;
  RoadRun& operator=(const RoadRun&) = delete;
  virtual ~RoadRun() = default;

  // Runs one cycle; false when it hung (the watchdog's limit, or the evaluator's).
  virtual bool runCycle() = 0;
  // The value of a variable after the last cycle, by its name in the program file (`t1.ET`;
  // `a` and `Xosc` in any case); none for no such variable.
  [[nodiscard]] virtual std::optional<int> value(std::string_view name) const = 0;
  // Sets a variable between two cycles, as the surroundings would; false for no such name.
  virtual bool set(std::string_view name, int value) = 0;
};

// `source` compiled (with the standard blocks) and started on `road`; none, with the
// diagnostics in `errors` when it is given, when it does not compile.
std::unique_ptr<RoadRun> startRun(Road road, std::string_view source,
                                  std::string* errors = nullptr);

// Runs `source` on both roads for `cycles` cycles, and compares every variable that the
// evaluator names, after every cycle, with the compiled program's cell of that name. Returns ""
// when all agree; otherwise the first difference (the cycle, the variable and both values), or
// why the program did not compile, hung, or lacks a name or has one of no variable.
std::string compareRoads(std::string_view source, int cycles);

}  // namespace zq::st
