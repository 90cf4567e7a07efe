/*
 * Runs one Structured Text source in two ways and reports where they differ. A single compilation
 * yields both the checked tree, which the evaluator walks, and the machine program, which a
 * `ProgramRun` executes over its memories. Both are driven through `RoadRun`, so a test can set
 * inputs, run a cycle and read variables by name without knowing which road it is on. The
 * comparison steps the two roads in lockstep and stops at the first disagreement.
 */
#include "tests/structured_text/roads.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "execution/driver.h"
#include "machine/machine.h"
#include "streams/sink.h"
#include "structured_text_compiler/compiler.h"
#include "tests/structured_text/evaluator.h"

namespace zq::st {

std::vector<Road> roads() { return {Road::evaluated, Road::compiled}; }

std::string_view roadName(Road road) { return road == Road::evaluated ? "Evaluated" : "Compiled"; }

namespace {

constexpr std::string_view fileName = "test.st";

// The sizes are compared first because `std::equal` reads as many characters of `b` as `a` has.
// The casts keep a negative `char` out of `std::tolower`, where it would be undefined behaviour.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The source compiled: the checked program, kept where the evaluator's references stay valid,
// and the program, when both ends found no error; the diagnostics in `errors` when it is given.
std::shared_ptr<const stc::CompiledSource> compile(std::string_view source, std::string* errors) {
  auto compiled = std::make_shared<stc::CompiledSource>(stc::compileSource(fileName, source));
  // On success `errors` is left as it was, so a caller must judge by `program` and not by an empty
  // string.
  if (!compiled->program && errors != nullptr) {
    StringSink text;
    stc::writeCompilerDiagnostics(text, fileName, source, *compiled);
    *errors = text.text();
  }
  return compiled;
}

class EvaluatedRun final : public RoadRun {
 public:
  // The evaluator is built from the member `compiled_`, since the parameter has been moved from by
  // then. This needs `compiled_` declared before `evaluator_`, and a `front.program` that the
  // caller has already checked.
  explicit EvaluatedRun(std::shared_ptr<const stc::CompiledSource> compiled)
      : compiled_(std::move(compiled)), evaluator_(compiled_->front.program->tree) {}
  bool runCycle() override { return evaluator_.runCycle(); }
  [[nodiscard]] std::optional<int> value(std::string_view name) const override {
    return evaluator_.value(name);
  }
  bool set(std::string_view name, int value) override { return evaluator_.set(name, value); }
  // Not part of `RoadRun`: only the evaluated road can list its variables, so `compareRoads` holds
  // the concrete class.
  [[nodiscard]] std::vector<NamedValue> variables() const { return evaluator_.variables(); }

 private:
  std::shared_ptr<const stc::CompiledSource> compiled_;
  Evaluator evaluator_;
};

// The compiled program over memories cleared at the start, in zqrun's cycle.
class CompiledRun final : public RoadRun {
 public:
  explicit CompiledRun(const Program& program) : run_(program) {}
  bool runCycle() override {
    return run_.cycle([] {}, [] {});
  }
  [[nodiscard]] std::optional<int> value(std::string_view name) const override {
    const std::optional<Cell> cell = cellOf(name);
    if (!cell) {
      return std::nullopt;
    }
    const auto index = static_cast<std::size_t>(cell->index);
    const Memories& memories = run_.memories();
    return cell->memory == Memory::bits ? memories.bits.at(index) : memories.int16s.at(index);
  }
  bool set(std::string_view name, int value) override {
    const std::optional<Cell> cell = cellOf(name);
    if (!cell) {
      return false;
    }
    const auto index = static_cast<std::size_t>(cell->index);
    Memories& memories = run_.memories();
    if (cell->memory == Memory::bits) {
      // Any nonzero value is stored as 1, so setting 5 reads back as 1.
      memories.bits.at(index) = value != 0 ? 1 : 0;
    } else {
      memories.int16s.at(index) = wrap16(value);
    }
    return true;
  }

 private:
  struct Cell {
    Memory memory;
    int index;
  };
  // `a` and `Xosc` by their own lines, every other name by its #name line.
  [[nodiscard]] std::optional<Cell> cellOf(std::string_view name) const {
    const Program& program = run_.program();
    // A negative address means that the program has no such cell; the name is then looked up among
    // the others, where case matters: `T1.ET` does not find `t1.ET`.
    if (sameName(name, "a") && program.addressOfA >= 0) {
      return Cell{Memory::int16s, program.addressOfA};
    }
    if (sameName(name, "Xosc") && program.addressOfXosc >= 0) {
      return Cell{Memory::bits, program.addressOfXosc};
    }
    for (const CellName& named : program.names) {
      if (named.name == name) {
        return Cell{named.memory, named.cell};
      }
    }
    return std::nullopt;
  }

  // zqrun's cycle: the pass, then Xosc's inversion.
  ProgramRun run_;
};

}  // namespace

std::unique_ptr<RoadRun> startRun(Road road, std::string_view source, std::string* errors) {
  std::shared_ptr<const stc::CompiledSource> compiled = compile(source, errors);
  // This holds for the evaluated road too: a source that passes the front end but gives no machine
  // program starts on neither road.
  if (!compiled->program) {
    return nullptr;
  }
  if (road == Road::evaluated) {
    return std::make_unique<EvaluatedRun>(compiled);
  }
  return std::make_unique<CompiledRun>(*compiled->program);
}

std::string compareRoads(std::string_view source, int cycles) {
  std::string errors;
  std::shared_ptr<const stc::CompiledSource> compiled = compile(source, &errors);
  // The front end's result is tested first, so that an error in the source and a program too big
  // for the machine get different messages.
  if (!compiled->front.program) {
    return "the program does not compile:\n" + errors;
  }
  if (!compiled->program) {
    return "the program does not fit the machine:\n" + errors;
  }
  EvaluatedRun evaluated(compiled);
  CompiledRun compiledRun(*compiled->program);
  // The program file names no variable that the program does not declare.
  const std::vector<NamedValue> declared = evaluated.variables();
  // This checks names from the compiled side; the loop over the evaluator's variables below checks
  // the other direction. It runs before the first cycle, so it applies even when `cycles` is 0.
  for (const CellName& named : compiled->program->names) {
    if (std::none_of(declared.begin(), declared.end(),
                     [&](const NamedValue& v) { return v.name == named.name; })) {
      return "the compiled program names '" + named.name + "', which the program does not declare";
    }
  }
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const bool evaluatedEnded = evaluated.runCycle();
    const bool compiledEnded = compiledRun.runCycle();
    const std::string when = "cycle " + std::to_string(cycle) + ": ";
    if (evaluatedEnded != compiledEnded) {
      return when + (evaluatedEnded ? "the compiled program hung, the evaluator did not"
                                    : "the evaluator hung, the compiled program did not");
    }
    // Hanging together is not agreement: it ends the comparison with a message, before any
    // variable of that cycle is read.
    if (!evaluatedEnded) {
      return when + "the pass hung on both roads";
    }
    for (const NamedValue& variable : evaluated.variables()) {
      const std::optional<int> value = compiledRun.value(variable.name);
      if (!value) {
        return when + "the compiled program has no variable '" + variable.name + "'";
      }
      // If `t.ET` were 2 in the evaluator and 3 in the compiled program after the fourth cycle,
      // the text would be "cycle 3: 't.ET' is 2 in the evaluator, 3 in the compiled program".
      if (*value != variable.value) {
        return when + "'" + variable.name + "' is " + std::to_string(variable.value) +
               " in the evaluator, " + std::to_string(*value) + " in the compiled program";
      }
    }
  }
  return "";
}

}  // namespace zq::st
