#include "tests/structured_text/roads.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "machine/machine.h"
#include "streams/sink.h"
#include "structured_text/checked.h"
#include "tests/structured_text/evaluator.h"

namespace zq::st {

std::vector<Road> roads() { return {Road::evaluated}; }

std::string_view roadName(Road road) { return road == Road::evaluated ? "Evaluated" : "Compiled"; }

namespace {

constexpr std::string_view fileName = "test.st";

// The source compiled: the checked program, kept where the evaluator's references stay valid.
std::shared_ptr<const Compilation> compile(std::string_view source, std::string* errors) {
  auto compilation = std::make_shared<Compilation>(compileStructuredText(fileName, source));
  if (!compilation->program && errors != nullptr) {
    StringSink text;
    writeDiagnostics(text, DiagnosticFormat::text, *compilation, source);
    *errors = text.text();
  }
  return compilation;
}

class EvaluatedRun final : public ProgramRun {
 public:
  explicit EvaluatedRun(std::shared_ptr<const Compilation> compilation)
      : compilation_(std::move(compilation)), evaluator_(compilation_->program->tree) {}
  bool runCycle() override { return evaluator_.runCycle(); }
  [[nodiscard]] std::optional<int> value(std::string_view name) const override {
    return evaluator_.value(name);
  }
  bool set(std::string_view name, int value) override { return evaluator_.set(name, value); }
  [[nodiscard]] std::vector<NamedValue> variables() const { return evaluator_.variables(); }

 private:
  std::shared_ptr<const Compilation> compilation_;
  Evaluator evaluator_;
};

}  // namespace

std::unique_ptr<ProgramRun> startRun(Road road, std::string_view source, std::string* errors) {
  std::shared_ptr<const Compilation> compilation = compile(source, errors);
  if (!compilation->program) {
    return nullptr;
  }
  if (road == Road::evaluated) {
    return std::make_unique<EvaluatedRun>(compilation);
  }
  return nullptr;
}

std::string compareRoads(std::string_view source, int /*cycles*/) {
  std::string errors;
  std::shared_ptr<const Compilation> compilation = compile(source, &errors);
  if (!compilation->program) {
    return "the program does not compile:\n" + errors;
  }
  return "no compiled road yet";
}

}  // namespace zq::st
