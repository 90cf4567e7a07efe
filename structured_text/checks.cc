/*
 * Resolves the names, settles the types and binds the call arguments of a parsed tree, in place,
 * and gathers errors and warnings on the way. Checker::run() makes its passes in a fixed order,
 * from unit names through declarations and bodies to the cycles of calls, and later passes read
 * what earlier ones stored. They share a current unit, set by enter(), which decides where names
 * are looked up and to which source a finding belongs. Errors go through report(), which throws
 * once the limit is reached; run() catches that and still returns the findings so far. A check of
 * an expression returns false when it cannot vouch for the type, and its caller then compares no
 * types.
 */
#include "structured_text/checks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/suggestion.h"
#include "image/names.h"
#include "machine/machine.h"
#include "structured_text/fold.h"
#include "structured_text/lexer.h"

namespace zq::st {

namespace {

// Thrown when the error limit is reached.
struct ErrorLimit {};

// The standard functions by name.
struct BuiltinName {
  // In capitals, because builtinNamed() compares it byte for byte with a name already put in upper
  // case.
  const char* name;
  Builtin builtin;
};
// Besides the lookup, checkCall() offers these names as suggestions for an unknown function, so a
// new entry becomes a candidate there too.
constexpr std::array builtinNames = {
    BuiltinName{"ABS", Builtin::abs},
    BuiltinName{"MIN", Builtin::min},
    BuiltinName{"MAX", Builtin::max},
    BuiltinName{"LIMIT", Builtin::limit},
    BuiltinName{"SEL", Builtin::sel},
    BuiltinName{"MUX", Builtin::mux},
    BuiltinName{"MOVE", Builtin::move},
    BuiltinName{"BOOL_TO_INT", Builtin::boolToInt},
    BuiltinName{"INT_TO_BOOL", Builtin::intToBool},
    BuiltinName{"TIME_TO_INT", Builtin::timeToInt},
    BuiltinName{"INT_TO_TIME", Builtin::intToTime},
};

// Expects `upper` in upper case: "ABS" is found, "abs" gives Builtin::none, which callers read as
// "no standard function".
Builtin builtinNamed(std::string_view upper) {
  for (const BuiltinName& entry : builtinNames) {
    if (upper == entry.name) {
      return entry.builtin;
    }
  }
  return Builtin::none;
}

// "a BOOL", "an INT", "a TIME".
std::string withArticle(Type type) {
  return (type == Type::intType ? "an " : "a ") + std::string(typeName(type));
}

// "an INT where a BOOL stands".
std::string mismatch(Type found, Type wanted) {
  return withArticle(found) + " where " + withArticle(wanted) + " stands";
}

// Gives the operator as the source spells it, for messages. The "?" at the end is reached only by
// a value that the switch does not list.
std::string operatorText(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::multiply:
      return "*";
    case BinaryOperator::divide:
      return "/";
    case BinaryOperator::modulo:
      return "MOD";
    case BinaryOperator::add:
      return "+";
    case BinaryOperator::subtract:
      return "-";
    case BinaryOperator::less:
      return "<";
    case BinaryOperator::greater:
      return ">";
    case BinaryOperator::lessOrEqual:
      return "<=";
    case BinaryOperator::greaterOrEqual:
      return ">=";
    case BinaryOperator::equal:
      return "=";
    case BinaryOperator::notEqual:
      return "<>";
    case BinaryOperator::logicalAnd:
      return "AND";
    case BinaryOperator::logicalXor:
      return "XOR";
    case BinaryOperator::logicalOr:
      return "OR";
  }
  return "?";
}

// A location as the source writes it: "%IX3", "%QW7", "%MX2.5".
std::string locationText(const Location& location) {
  std::string text = "%";
  text += location.area == Area::input ? 'I' : location.area == Area::output ? 'Q' : 'M';
  text += location.word ? 'W' : 'X';
  text += std::to_string(location.address);
  // A bitOfByte below 0 means that the address has no part after a dot, so 2 with bit 5 gives
  // "2.5" and 3 without one gives "3".
  if (location.bitOfByte >= 0) {
    text += "." + std::to_string(location.bitOfByte);
  }
  return text;
}

std::string unitKindName(UnitKind kind) {
  switch (kind) {
    case UnitKind::program:
      return "PROGRAM";
    case UnitKind::functionBlock:
      return "FUNCTION_BLOCK";
    case UnitKind::function:
      return "FUNCTION";
  }
  return "PROGRAM";
}

// "; did you mean 'Count'?" for the candidate closest to `word`, names compared whatever the
// case of their letters, the candidate shown as declared.
std::string suggestionFor(std::string_view word, const std::vector<std::string>& candidates) {
  // The comparison runs on lowered copies that keep the order of `candidates`, so that an index in
  // one list is valid in the other. Only the ASCII letters are changed, whatever the locale.
  std::vector<std::string> lowered;
  lowered.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    std::string lower(candidate);
    for (char& c : lower) {
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    lowered.push_back(std::move(lower));
  }
  std::string lowerWord(word);
  for (char& c : lowerWord) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  // The views point into the strings of `lowered`, so that list must not change from here on.
  const std::vector<std::string_view> views(lowered.begin(), lowered.end());
  std::string found = suggestion(lowerWord, views);
  if (found.empty()) {
    return found;
  }
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    // suggestion() returns a finished phrase with the lowered name, not an index. Building the
    // same phrase for each candidate finds the one it meant: "; did you mean 'count'?" then comes
    // back with 'Count' as declared. Of candidates that differ only in case, the first is shown.
    if (found == "; did you mean '" + lowered[i] + "'?") {
      return "; did you mean '" + candidates[i] + "'?";
    }
  }
  return found;
}

// What a variable's use has been in its unit's statements.
struct Usage {
  // Set by a plain name in an expression and for FOR's counter. Reading `t.Q` sets only `used` of
  // the instance t.
  bool read = false;
  bool written = false;
  bool used = false;  // read, written or called
};

// The variables a piece of code reads or writes (indexes in its unit); an instance that is
// called or whose outputs are read counts as the instance.
using VariableSet = std::set<int>;

// Holds the state of one pass over one tree. An object is good for a single run(): the findings
// are moved out at its end, and the indexes and counts are not reset.
class Checker {
 public:
  // The limit counts errors of earlier stages too: with maxErrors 5 and errorsBefore 3, the second
  // error found here stops the check.
  Checker(CompilationUnit& tree, int maxErrors, int errorsBefore)
      : tree_(tree), maxErrors_(maxErrors), errors_(errorsBefore) {}

  TreeCheck run() {
    TreeCheck result;
    try {
      // All unit names are indexed before anything is resolved, so a declaration or a call may
      // name a unit that stands later in the source.
      indexUnits();
      for (std::size_t i = 0; i < tree_.units.size(); ++i) {
        checkDeclarations(static_cast<int>(i));
      }
      // Needs Variable::block of every unit, hence after the loop over all declarations.
      // checkProgramVariables() in turn needs the order of blocks and the cycle flag that this
      // leaves behind.
      findCycles();
      if (program_ >= 0) {
        checkProgramVariables();
      }
      for (std::size_t i = 0; i < tree_.units.size(); ++i) {
        checkUnitBody(static_cast<int>(i));
      }
      // Comes last because the edges of calls are taken from Expression::unit, which checkCall()
      // fills in while the bodies are checked.
      findCalledCycles();
    } catch (const ErrorLimit&) {
      result.stopped = true;
    }
    // The passes find things in their own order, so the findings are sorted here: the standard
    // blocks' first, then by line and column. The sort is stable, which keeps several findings at
    // one place in the order in which they were made.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const CheckFinding& x, const CheckFinding& y) {
                       if (x.standard != y.standard) {
                         return x.standard;
                       }
                       const Diagnostic& p = x.diagnostic;
                       const Diagnostic& q = y.diagnostic;
                       return p.line != q.line ? p.line < q.line : p.column < q.column;
                     });
    result.findings = std::move(findings_);
    // Counts only the errors found here, not errorsBefore, since compileStructuredText() adds this
    // number to its own.
    result.errors = ownErrors_;
    result.program = program_;
    result.variableOfA = variableOfA_;
    result.variableOfXosc = variableOfXosc_;
    // Empty when the error limit stopped the check, as order_ is assigned only once
    // findCalledCycles() has walked the whole graph.
    result.order = order_;
    return result;
  }

 private:
  // An edge of the graph of units: the unit `to` used at `place`.
  struct Edge {
    int to = -1;
    Place place;
  };

  // Findings --------------------------------------------------------------------------------

  void report(Severity severity, Place where, std::string text) {
    // Whether the finding belongs to the standard blocks is read from the current unit, so enter()
    // must have been called for the unit that `where` lies in.
    findings_.push_back({unit_ != nullptr && unit_->standard,
                         {severity, where.line, where.column, std::move(text)}});
    if (severity == Severity::error) {
      ++errors_;
      ++ownErrors_;
      // The error is stored and counted before the throw, so the one that reaches the limit is
      // still shown. A limit of 0 means none, and warnings do not count towards it.
      if (maxErrors_ > 0 && errors_ >= maxErrors_) {
        throw ErrorLimit{};
      }
    }
  }
  void error(Place where, std::string text) { report(Severity::error, where, std::move(text)); }
  void warning(Place where, std::string text) { report(Severity::warning, where, std::move(text)); }

  // unit_ points into tree_.units, so that vector must not grow or be reordered while the check
  // runs.
  void enter(int unit) {
    unitIndex_ = unit;
    unit_ = &tree_.units[static_cast<std::size_t>(unit)];
  }

  // The index is one in the current unit and must not be -1, so look at the result of
  // variableNamed() first. Although the method is const, the variable it gives can be changed,
  // because unit_ points to a Unit that is not const.
  [[nodiscard]] Variable& variable(int index) const {
    return unit_->variables[static_cast<std::size_t>(index)];
  }

  // Units ------------------------------------------------------------------------------------

  void indexUnits() {
    for (std::size_t i = 0; i < tree_.units.size(); ++i) {
      enter(static_cast<int>(i));
      const std::string upper = upperCase(unit_->name);
      if (unit_->kind == UnitKind::program) {
        // With more than one PROGRAM in the tree, the last one's index stays.
        program_ = static_cast<int>(i);
      }
      if (builtinNamed(upper) != Builtin::none) {
        error(unit_->place, "'" + unit_->name + "' is a standard function: give the " +
                                unitKindName(unit_->kind) + " another name");
        // Such a unit is left out of the index, but its declarations and body are still checked,
        // and calls by that name go to the standard function.
        continue;
      }
      // emplace() keeps the entry that is there, so after a double definition the name goes on
      // meaning the first unit. The standard blocks are parsed ahead of the file, so a clash with
      // one of them is reported at the user's unit.
      const auto [at, inserted] = unitsByName_.emplace(upper, static_cast<int>(i));
      if (!inserted) {
        const Unit& first = tree_.units[static_cast<std::size_t>(at->second)];
        error(unit_->place, first.standard
                                ? "'" + unit_->name + "' is a standard function block: give the " +
                                      unitKindName(unit_->kind) + " another name"
                                : "'" + unit_->name + "' is defined twice: first as the " +
                                      unitKindName(first.kind) + " of line " +
                                      std::to_string(first.place.line));
      }
    }
  }

  // The unit named `name` (any case), or -1.
  [[nodiscard]] int unitNamed(std::string_view name) const {
    const auto found = unitsByName_.find(upperCase(name));
    return found == unitsByName_.end() ? -1 : found->second;
  }

  // Gives the names as declared, for suggestions. It walks the index, so a unit that was refused
  // there is not suggested either.
  [[nodiscard]] std::vector<std::string> namesOfUnits(UnitKind kind) const {
    std::vector<std::string> names;
    for (const auto& [upper, index] : unitsByName_) {
      const Unit& unit = tree_.units[static_cast<std::size_t>(index)];
      if (unit.kind == kind) {
        names.push_back(unit.name);
      }
    }
    return names;
  }

  // Declarations -----------------------------------------------------------------------------

  void checkDeclarations(int unitIndex) {
    enter(unitIndex);
    // Creates the unit's table even when it declares nothing; variableNamed() looks it up with
    // at(), which would throw without the entry.
    auto& byName = variablesByName_[unitIndex];
    for (std::size_t i = 0; i < unit_->variables.size(); ++i) {
      Variable& declared = unit_->variables[i];
      const std::string upper = upperCase(declared.name);
      // As with units, the first declaration keeps the name. The second stays in the unit's list
      // and is still checked below, but no name leads to it.
      const auto [at, inserted] = byName.emplace(upper, static_cast<int>(i));
      if (!inserted) {
        // A FUNCTION's result is itself one of the unit's variables, so a variable that clashes
        // with it gets its own wording instead of a line number.
        const Variable& first = variable(at->second);
        error(declared.place, first.section == Section::result
                                  ? "'" + declared.name + "' is the FUNCTION's result"
                                  : "'" + declared.name + "' is declared twice: first at line " +
                                        std::to_string(first.place.line));
      }
      // The result is exempt from this rule; the other variables must not be named like a word of
      // the notation.
      if (declared.section != Section::result && isNotationWord(declared.name)) {
        error(declared.place, "'" + declared.name +
                                  "' is a word of the machine's notation, which names no "
                                  "variable in a program file: rename it");
      }
      if (declared.type == Type::block) {
        checkInstanceDeclaration(declared);
      }
      if (declared.located) {
        checkLocation(declared);
      }
    }
    if (unit_->kind == UnitKind::program) {
      checkInterface(byName);
    }
  }

  // Finds the function block that the declaration names and checks whether an instance may stand
  // there. At most one of these errors is given for a declaration.
  void checkInstanceDeclaration(Variable& declared) {
    const int block = unitNamed(declared.blockName);
    if (block < 0 || tree_.units[static_cast<std::size_t>(block)].kind != UnitKind::functionBlock) {
      // The two returns below leave declared.block unset. Later checks take a variable of
      // Type::block with a block below 0 as one whose type is reported already, and say nothing
      // more about it.
      if (block >= 0) {
        const Unit& named = tree_.units[static_cast<std::size_t>(block)];
        error(declared.typePlace, "'" + declared.blockName + "' is a " + unitKindName(named.kind) +
                                      ", not a function block");
        return;
      }
      std::vector<std::string> candidates = namesOfUnits(UnitKind::functionBlock);
      // The elementary types join the candidates because a misspelt INT also arrives here as an
      // unknown block name.
      for (const char* type : {"BOOL", "INT", "TIME"}) {
        candidates.emplace_back(type);
      }
      error(declared.typePlace, "unknown type '" + declared.blockName + "'" +
                                    suggestionFor(declared.blockName, candidates) +
                                    ": the types are BOOL, INT, TIME and the function blocks");
      return;
    }
    // Set before the placement rules below, so that the uses of a misplaced instance still resolve
    // and only its declaration is reported.
    declared.block = block;
    if (unit_->kind == UnitKind::function) {
      error(declared.typePlace,
            "a FUNCTION keeps nothing from one call to the next: no instance of '" +
                declared.blockName + "' in it");
    } else if (declared.section != Section::var) {
      error(declared.typePlace, "an instance of a function block is declared in VAR");
    } else if (declared.constant) {
      error(declared.typePlace, "an instance of a function block is no CONSTANT");
    } else if (!declared.initial.empty()) {
      error(declared.initial.front().place,
            "an instance of a function block has no initial value: its inputs have theirs");
    }
  }

  void checkLocation(const Variable& declared) {
    const Location& location = declared.location;
    const std::string text = locationText(location);
    // The check is made on the cell, not on the address as written: the bit %IX15.7 is number 127
    // and still fits, although its address is only 15. When the cell is out of range, the type is
    // not looked at.
    if (location.cell >= memorySize) {
      error(location.place,
            location.word ? text +
                                " is past the last cell of int16s, 127: the cells are "
                                "0 to 127"
                          : text + " is past the last bit, 127: the bits are 0 to 127" +
                                std::string(location.bitOfByte >= 0 ? " (%IX15.7 is 127)" : ""));
      return;
    }
    // A cell of int16s may hold an INT or a TIME; a bit holds only a BOOL.
    if (location.word && declared.type != Type::intType && declared.type != Type::timeType) {
      error(declared.typePlace, "'" + declared.name + "' at " + text +
                                    " is a cell of int16s: an INT, not " +
                                    std::string(typeName(declared.type)));
    } else if (!location.word && declared.type != Type::boolType) {
      error(declared.typePlace, "'" + declared.name + "' at " + text + " is a bit: a BOOL, not " +
                                    std::string(typeName(declared.type)));
    }
  }

  // Looks for the two variables through which the running program is shown and fed. The keys of
  // `byName` are in upper case, so `xosc` and `Xosc` are both found under "XOSC".
  void checkInterface(const std::map<std::string, int>& byName) {
    const auto interface = [&](std::string_view upper, Type wanted, std::string_view shown,
                               const char* role) {
      const auto found = byName.find(std::string(upper));
      if (found == byName.end()) {
        // Leaving the variable out is no error. One of the wrong type or a CONSTANT also gives -1,
        // but after an error.
        return -1;
      }
      const Variable& declared = variable(found->second);
      if (declared.type != wanted) {
        error(declared.typePlace, "'" + declared.name + "' is the interface's '" +
                                      std::string(shown) + "', " + role + ": " +
                                      withArticle(wanted) + ", not " + withArticle(declared.type));
        // With -1 the variable loses its special standing: the later passes check its name length
        // and its use as they do for other variables.
        return -1;
      }
      if (declared.constant) {
        error(declared.place, "'" + declared.name + "' is the interface's '" + std::string(shown) +
                                  "', " + role + ": no CONSTANT");
        return -1;
      }
      return found->second;
    };
    variableOfA_ = interface("A", Type::intType, nameOfA, "the cell that zqrun shows");
    variableOfXosc_ = interface("XOSC", Type::boolType, nameOfXosc, "the bit that zqrun feeds");
  }

  // The cycles of instances (a function block that holds an instance of itself, maybe through
  // others), found before anything walks the instances; and the order of the instances' blocks.
  void findCycles() {
    // The graph has an edge from each unit to the block of each instance it declares, so a block
    // that declares an instance of itself is a cycle of length one.
    std::vector<std::vector<Edge>> edges(tree_.units.size());
    for (std::size_t i = 0; i < tree_.units.size(); ++i) {
      for (const Variable& declared : tree_.units[i].variables) {
        if (declared.block >= 0) {
          edges[i].push_back({declared.block, declared.typePlace});
        }
      }
    }
    instanceOrder_ =
        depthFirst(edges, [this](int unit, const Edge& edge, const std::vector<int>& path) {
          reportCycle(unit, edge, path, "a cycle of instances: ",
                      " (an instance holds its block's variables: no block holds itself)");
          // Remembered for two later passes: checkProgramVariables() then skips the name lengths,
          // which need an order without cycles, and findCalledCycles() reports no cycles, as it
          // would meet this one again.
          instanceCycle_ = true;
        });
  }

  // The cycles of calls of FUNCTIONs and instances, once the calls are resolved; and the order
  // of the units.
  void findCalledCycles() {
    // The declared instances are edges here again, so that one order covers both blocks and
    // FUNCTIONs. A call statement of an instance needs no edge of its own, since its declaration
    // has given one.
    std::vector<std::vector<Edge>> edges(tree_.units.size());
    for (std::size_t i = 0; i < tree_.units.size(); ++i) {
      const Unit& unit = tree_.units[i];
      for (const Variable& declared : unit.variables) {
        if (declared.block >= 0) {
          edges[i].push_back({declared.block, declared.typePlace});
        }
      }
      for (const Statement& statement : unit.body) {
        collectCalls(statement, edges[i]);
      }
    }
    order_ = depthFirst(edges, [this](int unit, const Edge& edge, const std::vector<int>& path) {
      // The walk is still made for its order, but once a cycle of instances is known, no back edge
      // is reported here.
      if (!instanceCycle_) {
        reportCycle(unit, edge, path,
                    "a cycle of calls: ", " (a call is expanded at its place: no recursion)");
      }
    });
  }

  // Walks `edges` depth first from each unit in turn, without recursion (a file may chain many
  // units): `backEdge(unit, edge, path)` for each edge to a unit on the path from the root.
  // Returns the units in post-order, each after those it reaches.
  template <typename BackEdge>
  static std::vector<int> depthFirst(const std::vector<std::vector<Edge>>& edges,
                                     BackEdge backEdge) {
    // A unit on the path (1) that is reached again closes a cycle; one that is done (2) is merely
    // shared and needs no second visit. With edges 0 to 2 and 1 to 0, the walk from 0 finishes 2,
    // then 0, and the walk from 1 finds 0 done, so the order is 2, 0, 1.
    std::vector<int> state(edges.size(), 0);  // 0 new, 1 on the path, 2 done
    std::vector<int> order;
    std::vector<int> path;
    std::vector<std::size_t> nextEdge;  // of each unit of the path
    for (std::size_t root = 0; root < edges.size(); ++root) {
      if (state[root] != 0) {
        continue;
      }
      state[root] = 1;
      path.push_back(static_cast<int>(root));
      nextEdge.push_back(0);
      while (!path.empty()) {
        const int unit = path.back();
        const std::vector<Edge>& out = edges[static_cast<std::size_t>(unit)];
        if (nextEdge.back() < out.size()) {
          // The position moves on before a new unit is pushed, so when the walk comes back to this
          // unit it goes on with the next edge. Each edge is looked at once, and a cycle is
          // reported once for each edge that closes it.
          const Edge& edge = out[nextEdge.back()++];
          int& to = state[static_cast<std::size_t>(edge.to)];
          if (to == 1) {
            // The edge is not followed, which is what keeps the walk finite when there is a cycle.
            backEdge(unit, edge, path);
          } else if (to == 0) {
            to = 1;
            path.push_back(edge.to);
            nextEdge.push_back(0);
          }
        } else {
          state[static_cast<std::size_t>(unit)] = 2;
          // A unit is added when its last edge is used up, so the units it reaches are in the list
          // before it, except across a cycle.
          order.push_back(unit);
          path.pop_back();
          nextEdge.pop_back();
        }
      }
    }
    return order;
  }

  // Reports the cycle that `edge` of `unit` closes on `path`.
  void reportCycle(int unit, const Edge& edge, const std::vector<int>& path, const char* what,
                   const char* why) {
    std::string text = what;
    // The edge leads to a unit on the path, so find() succeeds. What lies before that unit on the
    // path is not part of the cycle: with the path A, B, C and an edge from C to B, the text reads
    // 'B' -> 'C' -> 'B'.
    const auto from = std::find(path.begin(), path.end(), edge.to);
    for (auto at = from; at != path.end(); ++at) {
      text += "'" + tree_.units[static_cast<std::size_t>(*at)].name + "' -> ";
    }
    text += "'" + tree_.units[static_cast<std::size_t>(edge.to)].name + "'";
    text += why;
    // The place lies in the unit that holds the edge, so that unit must be current for report() to
    // name the right source. The unit is not restored, and each later pass enters its own.
    enter(unit);
    error(edge.place, text);
  }

  static void collectCalls(const Expression& expression, std::vector<Edge>& edges) {
    // Only a call that checkCall() has resolved to a FUNCTION gives an edge. A standard function
    // or a call with an unknown name has no unit.
    if (expression.kind == ExpressionKind::call && expression.unit >= 0) {
      edges.push_back({expression.unit, expression.place});
    }
    // The walk goes on into operands and arguments, so in `f(g(x))` the calls of both f and g are
    // found.
    for (const Expression& operand : expression.operands) {
      collectCalls(operand, edges);
    }
    for (const Argument& argument : expression.arguments) {
      for (const Expression& value : argument.value) {
        collectCalls(value, edges);
      }
    }
  }

  static void collectCalls(const Statement& statement, std::vector<Edge>& edges) {
    const auto expressions = [&edges](const std::vector<Expression>& list) {
      for (const Expression& expression : list) {
        collectCalls(expression, edges);
      }
    };
    const auto statements = [&edges](const std::vector<Statement>& list) {
      for (const Statement& inner : list) {
        collectCalls(inner, edges);
      }
    };
    // A part that a kind of statement does not have is an empty list, so one walk serves every
    // kind. Targets are not walked: checkTarget() admits only a name or a member there, and
    // neither holds a call.
    expressions(statement.value);
    expressions(statement.to);
    expressions(statement.by);
    for (const Argument& argument : statement.arguments) {
      expressions(argument.value);
    }
    for (const Branch& branch : statement.branches) {
      expressions(branch.condition);
      statements(branch.body);
    }
    for (const CaseBranch& branch : statement.cases) {
      statements(branch.body);
    }
    statements(statement.elseBody);
    statements(statement.body);
  }

  // The PROGRAM's variables: two at one location, and the dotted names of the instances'
  // variables that the file keeps.
  void checkProgramVariables() {
    enter(program_);
    // The key is the kind of memory and the cell: bit 5 and int16 cell 5 are two places. The area
    // and the spelling play no part, so two different spellings of one cell clash.
    std::map<std::pair<bool, int>, int> atCell;
    for (std::size_t i = 0; i < unit_->variables.size(); ++i) {
      const Variable& declared = unit_->variables[i];
      // A cell past the end has its error from checkLocation() already.
      if (declared.located && declared.location.cell < memorySize) {
        const auto [at, inserted] = atCell.emplace(
            std::pair{declared.location.word, declared.location.cell}, static_cast<int>(i));
        if (!inserted) {
          const Variable& first = variable(at->second);
          error(declared.location.place,
                "'" + declared.name + "' at " + locationText(declared.location) + " is at " +
                    cellText(declared.location.word ? Memory::int16s : Memory::bits,
                             declared.location.cell) +
                    " of '" + first.name + "' (" + locationText(first.location) + ", line " +
                    std::to_string(first.place.line) + "): two variables at one location");
        }
      }
      // The interface's two variables are exempt from the limit on the length of names.
      if (static_cast<int>(i) == variableOfA_ || static_cast<int>(i) == variableOfXosc_) {
        continue;
      }
      // With a cycle of instances, the dotted names would have no end and instanceOrder_ would not
      // put each block after those it holds.
      if (!instanceCycle_) {
        const std::string tooLong = longestName(declared);
        if (tooLong.size() > longestCellName) {
          error(declared.place, "the name '" + tooLong + "' is longer than the " +
                                    std::to_string(longestCellName) +
                                    " characters that a program file keeps of a name");
        }
      }
    }
  }

  // The longest name that `declared` gives in a program file: its own, or of an instance the
  // dotted name of its block's variable (and so on) that is longest; past longestCellName it
  // is cut soon after. The blocks' longest suffixes are found once each, in the order of the
  // instances (no cycle among them).
  std::string longestName(const Variable& declared) {
    // Filled at the first call and kept for the rest. In instanceOrder_ a block comes after the
    // blocks of its instances, so the entries that suffixLength() reads are already final.
    if (longestSuffix_.empty()) {
      longestSuffix_.assign(tree_.units.size(), 0);
      for (const int unit : instanceOrder_) {
        std::size_t longest = 0;
        for (const Variable& inner : tree_.units[static_cast<std::size_t>(unit)].variables) {
          longest = std::max(longest, suffixLength(inner));
        }
        longestSuffix_[static_cast<std::size_t>(unit)] = longest;
      }
    }
    std::string name = declared.name;
    const Variable* at = &declared;
    // Follows the longest variable down from block to block, adding one name at a time. Stopping
    // once the name is too long bounds both the walk and the text of the error, however deep the
    // instances are nested.
    while (at->block >= 0 && name.size() <= longestCellName) {
      const Unit& block = tree_.units[static_cast<std::size_t>(at->block)];
      const Variable* longest = nullptr;
      for (const Variable& inner : block.variables) {
        if (longest == nullptr || suffixLength(inner) > suffixLength(*longest)) {
          longest = &inner;
        }
      }
      // A block without variables adds nothing to the name.
      if (longest == nullptr) {
        break;
      }
      name += "." + longest->name;
      at = longest;
    }
    return name;
  }

  // The length of the longest name under `inner`, a variable of a block: its name and, for an
  // instance, the longest under its block after a '.'; capped far past any name kept.
  [[nodiscard]] std::size_t suffixLength(const Variable& inner) const {
    // For a variable `timer` whose block has START as its longest name, this gives 5 + 1 + 5 = 11,
    // the length of "timer.START".
    std::size_t length = inner.name.size();
    if (inner.block >= 0) {
      const std::size_t under = longestSuffix_[static_cast<std::size_t>(inner.block)];
      length += under > 0 ? 1 + under : 0;
    }
    // The cap keeps the sums from growing without bound in long chains of blocks. It changes no
    // verdict, since anything above longestCellName is already too long.
    return std::min<std::size_t>(length, 4 * longestCellName);
  }

  // Bodies -----------------------------------------------------------------------------------

  void checkUnitBody(int unitIndex) {
    enter(unitIndex);
    // One entry for each variable of this unit, at the same index, and starting afresh so that
    // nothing carries over from the unit before.
    usage_.assign(unit_->variables.size(), Usage{});
    for (std::size_t i = 0; i < unit_->variables.size(); ++i) {
      Variable& declared = unit_->variables[i];
      if (!declared.initial.empty()) {
        // Initial values are checked in the same pass as the statements, so that a CONSTANT read
        // only by another's initial value counts as used.
        checkInitial(static_cast<int>(i));
      }
    }
    loops_ = 0;
    checkStatements(unit_->body);
    // Both kinds of warning read what checkStatements() has left behind, the resolved variables
    // and the usage, and so must follow it.
    warnOfDoubleCalls();
    warnOfUsage();
  }

  void checkInitial(int index) {
    Variable& declared = variable(index);
    Expression& initial = declared.initial.front();
    // While this is set, checkName(), checkMember() and checkCall() apply the stricter rules for
    // constants. It must be back at -1 before the statements are checked, or ordinary variables
    // would be refused there.
    initialOf_ = index;
    const bool typed = checkExpression(initial);
    initialOf_ = -1;
    if (!typed || declared.type == Type::block) {
      return;
    }
    if (initial.type != declared.type) {
      error(initial.place, "type error: " + mismatch(initial.type, declared.type) +
                               " (the initial value of '" + declared.name + "')");
      return;
    }
    // The names in the expression have passed as CONSTANTs, but the whole must also fold to a
    // value.
    if (!foldedValue(initial, *unit_)) {
      error(initial.place, "an initial value is a constant: literals and CONSTANTs");
    }
  }

  // The variable `name` of the unit, or -1.
  [[nodiscard]] int variableNamed(std::string_view name) const {
    const auto& byName = variablesByName_.at(unitIndex_);
    const auto found = byName.find(upperCase(name));
    return found == byName.end() ? -1 : found->second;
  }

  // Suggests from the current unit alone, since that is where variableNamed() looks.
  void unknownName(const Expression& expression) {
    std::vector<std::string> candidates;
    for (const Variable& declared : unit_->variables) {
      candidates.push_back(declared.name);
    }
    error(expression.place,
          "unknown name '" + expression.name + "'" + suggestionFor(expression.name, candidates));
  }

  // Types `expression` and resolves its names; false after an error (reported).
  bool checkExpression(Expression& expression) {
    switch (expression.kind) {
      case ExpressionKind::literal:
        // The type of a literal is not set here: callers use the one it came with from the parser.
        return true;
      case ExpressionKind::name:
        return checkName(expression);
      case ExpressionKind::member:
        return checkMember(expression, false);
      case ExpressionKind::unary:
        return checkUnary(expression);
      case ExpressionKind::binary:
        return checkBinary(expression);
      case ExpressionKind::call:
        return checkCall(expression);
    }
    return false;
  }

  bool checkName(Expression& expression) {
    const int index = variableNamed(expression.name);
    if (index < 0) {
      unknownName(expression);
      return false;
    }
    Variable& declared = variable(index);
    // Noted even if an error follows, so the later walks over the tree can still see which
    // variable was meant.
    expression.variable = index;
    // The variable must be a CONSTANT with a smaller index than the one being initialised.
    // Variable 2 may use the CONSTANTs 0 and 1, but neither itself nor anything after it, so
    // initial values cannot depend on each other in a circle.
    if (initialOf_ >= 0 && (!declared.constant || index >= initialOf_)) {
      error(expression.place, "an initial value is a constant: '" + declared.name +
                                  "' is no CONSTANT declared before it");
      return false;
    }
    // A bare instance name is no value, so it is turned away before it is counted as read.
    if (declared.type == Type::block) {
      error(expression.place, "'" + declared.name + "' is an instance of " + declared.blockName +
                                  ", no value: read its outputs as '" + declared.name + ".OUTPUT'");
      return false;
    }
    expression.type = declared.type;
    usage_[static_cast<std::size_t>(index)].read = true;
    usage_[static_cast<std::size_t>(index)].used = true;
    return true;
  }

  // `t1.Q`: an output or input of an instance (as a target: an input).
  bool checkMember(Expression& expression, bool target) {
    const int index = variableNamed(expression.name);
    if (index < 0) {
      unknownName(expression);
      return false;
    }
    Variable& instance = variable(index);
    expression.variable = index;
    if (initialOf_ >= 0) {
      error(expression.place, "an initial value is a constant: literals and CONSTANTs");
      return false;
    }
    if (instance.block < 0) {
      if (instance.type == Type::block) {
        return false;  // its unknown type is reported
      }
      error(expression.place, "'" + instance.name + "' is no instance of a function block: '" +
                                  expression.name + "." + expression.member + "' names nothing");
      return false;
    }
    // Marked before the member is looked up, so that a misspelt output does not also bring the
    // warning that the instance is never used.
    usage_[static_cast<std::size_t>(index)].used = true;
    const Unit& block = tree_.units[static_cast<std::size_t>(instance.block)];
    int member = -1;
    std::vector<std::string> candidates;
    for (std::size_t i = 0; i < block.variables.size(); ++i) {
      // All variables are compared, but only inputs and outputs are offered as suggestions. This
      // way an internal variable is recognised and gets its own message below instead of "has no
      // input or output".
      const Variable& inner = block.variables[i];
      if (inner.section == Section::input || inner.section == Section::output) {
        candidates.push_back(inner.name);
      }
      if (upperCase(inner.name) == upperCase(expression.member)) {
        member = static_cast<int>(i);
      }
    }
    if (member < 0) {
      error(expression.place, "'" + block.name + "' has no input or output '" + expression.member +
                                  "'" + suggestionFor(expression.member, candidates));
      return false;
    }
    const Variable& inner = block.variables[static_cast<std::size_t>(member)];
    expression.memberVariable = member;
    if (inner.section != Section::input && inner.section != Section::output) {
      error(expression.place, "'" + inner.name + "' is internal to '" + block.name +
                                  "': only its inputs and outputs are reached from outside");
      return false;
    }
    // Reading is allowed for both inputs and outputs; writing from outside is allowed for inputs
    // only.
    if (target && inner.section == Section::output) {
      error(expression.place, "'" + expression.name + "." + inner.name + "' is an output of '" +
                                  block.name + "': the block writes it");
      return false;
    }
    // An input or output that is itself an instance was reported at its declaration, where only
    // VAR is admitted.
    if (inner.type == Type::block) {
      return false;
    }
    expression.type = inner.type;
    return true;
  }

  bool checkUnary(Expression& expression) {
    Expression& operand = expression.operands.front();
    if (!checkExpression(operand)) {
      return false;
    }
    if (expression.unary == UnaryOperator::logicalNot) {
      if (operand.type != Type::boolType) {
        error(operand.place,
              "type error: " + mismatch(operand.type, Type::boolType) + " (NOT takes a BOOL)");
        return false;
      }
      expression.type = Type::boolType;
      return true;
    }
    // Minus takes an INT only, so neither a BOOL nor a TIME can be negated.
    if (operand.type != Type::intType) {
      error(expression.place,
            "type error: " + mismatch(operand.type, Type::intType) + " (unary '-' takes an INT)");
      return false;
    }
    expression.type = Type::intType;
    return true;
  }

  bool checkBinary(Expression& expression) {
    Expression& left = expression.operands[0];
    Expression& right = expression.operands[1];
    // Both sides are checked before either result is tested, so that errors on the right are
    // reported even when the left is wrong.
    const bool leftTyped = checkExpression(left);
    const bool rightTyped = checkExpression(right);
    if (!leftTyped || !rightTyped) {
      return false;
    }
    const BinaryOperator op = expression.binary;
    const std::string shown = "'" + operatorText(op) + "'";
    const Type x = left.type;
    const Type y = right.type;
    switch (op) {
      case BinaryOperator::logicalAnd:
      case BinaryOperator::logicalXor:
      case BinaryOperator::logicalOr: {
        // The error stands at the operand that is no BOOL. If neither is one, only the left is
        // reported.
        for (const Expression* operand : {&left, &right}) {
          if (operand->type != Type::boolType) {
            error(operand->place, "type error: " + mismatch(operand->type, Type::boolType) + " (" +
                                      shown + " takes BOOLs)");
            return false;
          }
        }
        expression.type = Type::boolType;
        return true;
      }
      case BinaryOperator::equal:
      case BinaryOperator::notEqual:
        // Any two values of one type can be tested for equality, BOOLs included; the ordering
        // comparisons below refuse BOOLs.
        if (x != y) {
          error(expression.place, "type error: " + shown + " of " + withArticle(x) + " and " +
                                      withArticle(y) + ": it compares values of one type");
          return false;
        }
        expression.type = Type::boolType;
        return true;
      case BinaryOperator::less:
      case BinaryOperator::greater:
      case BinaryOperator::lessOrEqual:
      case BinaryOperator::greaterOrEqual:
        if (x != y || x == Type::boolType) {
          error(expression.place, "type error: " + shown + " of " + withArticle(x) + " and " +
                                      withArticle(y) + ": it compares two INTs or two TIMEs");
          return false;
        }
        expression.type = Type::boolType;
        return true;
      case BinaryOperator::add:
      case BinaryOperator::subtract:
        if (x != y || x == Type::boolType) {
          error(expression.place, "type error: " + shown + " of " + withArticle(x) + " and " +
                                      withArticle(y) +
                                      ": it takes two INTs or two TIMEs (INT_TO_TIME and "
                                      "TIME_TO_INT convert)");
          return false;
        }
        // The result has the operands' type: INT + INT gives an INT and TIME + TIME a TIME.
        expression.type = x;
        return true;
      case BinaryOperator::multiply:
        // Scaling a TIME works with the factor on either side, but a TIME times a TIME is refused.
        if (x == Type::intType && y == Type::intType) {
          expression.type = Type::intType;
        } else if ((x == Type::timeType && y == Type::intType) ||
                   (x == Type::intType && y == Type::timeType)) {
          expression.type = Type::timeType;
        } else {
          error(expression.place, "type error: '*' of " + withArticle(x) + " and " +
                                      withArticle(y) + ": it takes INTs, or a TIME and an INT");
          return false;
        }
        break;
      case BinaryOperator::divide:
      case BinaryOperator::modulo:
        if (x == Type::intType && y == Type::intType) {
          expression.type = Type::intType;
        } else if (op == BinaryOperator::divide && x == Type::timeType && y == Type::intType) {
          expression.type = Type::timeType;
        } else {
          error(expression.place,
                "type error: " + shown + " of " + withArticle(x) + " and " + withArticle(y) +
                    (op == BinaryOperator::divide ? ": it takes INTs, or a TIME by an INT"
                                                  : ": it takes INTs"));
          return false;
        }
        // An empty optional does not equal 0, so a divisor that does not fold passes here and only
        // a constant one is refused.
        if (const std::optional<int> divisor = foldedValue(right, *unit_); divisor == 0) {
          error(right.place, std::string(op == BinaryOperator::divide ? "division" : "MOD") +
                                 " by 0: the divisor is always 0 (x / 0 and x MOD 0 give 0)");
          return false;
        }
        break;
    }
    return true;
  }

  // The name is looked for first among the standard functions, then among the units, and last
  // among the variables, where it is an error in any case but earns a more helpful message.
  bool checkCall(Expression& call) {
    const std::string upper = upperCase(call.name);
    const Builtin builtin = builtinNamed(upper);
    // An initial value may call a standard function, but not a FUNCTION of the source.
    if (initialOf_ >= 0 && builtin == Builtin::none) {
      error(call.place, "an initial value is a constant: literals and CONSTANTs");
      return false;
    }
    if (builtin != Builtin::none) {
      call.builtin = builtin;
      return checkBuiltinCall(call);
    }
    const int unit = unitNamed(call.name);
    if (unit < 0) {
      if (variableNamed(call.name) >= 0) {
        const Variable& declared = variable(variableNamed(call.name));
        error(call.place, declared.type == Type::block
                              ? "a call of the instance '" + declared.name +
                                    "' is a statement, not a value: call it, then read its "
                                    "outputs"
                              : "'" + declared.name + "' is a variable, not a function");
        return false;
      }
      std::vector<std::string> candidates = namesOfUnits(UnitKind::function);
      for (const BuiltinName& entry : builtinNames) {
        candidates.emplace_back(entry.name);
      }
      error(call.place,
            "unknown function '" + call.name + "'" + suggestionFor(call.name, candidates));
      return false;
    }
    const Unit& function = tree_.units[static_cast<std::size_t>(unit)];
    if (function.kind != UnitKind::function) {
      error(call.place, "'" + function.name + "' is a " + unitKindName(function.kind) +
                            (function.kind == UnitKind::functionBlock
                                 ? ": declare an instance of it and call the instance"
                                 : ", not a function"));
      return false;
    }
    // Set even if the arguments turn out wrong, so the call still counts as an edge when
    // findCalledCycles() looks for recursion.
    call.unit = unit;
    call.type = function.resultType;
    return bindArguments(call.arguments, function, call.place, "'" + function.name + "'", true);
  }

  // Binds `arguments` to the inputs of `callee` (and, for an instance, `=>` to its outputs).
  // A function may take its inputs in order.
  bool bindArguments(std::vector<Argument>& arguments, const Unit& callee, Place where,
                     const std::string& shown, bool function) {
    // The inputs in the order of their declaration, which is the order that arguments without
    // names follow.
    std::vector<int> inputs;
    for (std::size_t i = 0; i < callee.variables.size(); ++i) {
      if (callee.variables[i].section == Section::input) {
        inputs.push_back(static_cast<int>(i));
      }
    }
    // The first argument settles the form for the whole call; the loop below refuses any that
    // differs from it.
    const bool positional = !arguments.empty() && arguments.front().formal.empty();
    if (positional && !function) {
      error(arguments.front().place,
            "a call of an instance names its inputs: " + shown + "(IN := value, ...)");
      return false;
    }
    // Arguments in order must be complete, and the loop relies on this when it takes inputs[i].
    // With names, an input may be left out.
    if (positional && arguments.size() != inputs.size()) {
      error(where, shown + " takes " + std::to_string(inputs.size()) +
                       (inputs.size() == 1 ? " input" : " inputs") + ", not " +
                       std::to_string(arguments.size()));
      return false;
    }
    bool fine = true;
    std::set<int> bound;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      Argument& argument = arguments[i];
      Expression& value = argument.value.front();
      // True when the argument's form is not that of the first: in `f(1, IN := 2)` the call counts
      // as in order, and the second argument is refused.
      if (positional != argument.formal.empty()) {
        error(argument.place, "the arguments of a call are all named or all in order");
        fine = false;
        continue;
      }
      int parameter = positional ? inputs[i] : -1;
      if (!positional) {
        std::vector<std::string> candidates;
        for (std::size_t j = 0; j < callee.variables.size(); ++j) {
          const Variable& inner = callee.variables[j];
          // `=>` is matched with outputs only and `:=` with inputs only, so the right name with
          // the wrong sign is reported as missing.
          const bool fits =
              argument.output ? inner.section == Section::output : inner.section == Section::input;
          if (fits) {
            candidates.push_back(inner.name);
            if (upperCase(inner.name) == upperCase(argument.formal)) {
              parameter = static_cast<int>(j);
            }
          }
        }
        if (parameter < 0) {
          error(argument.place, shown + " has no " + (argument.output ? "output '" : "input '") +
                                    argument.formal + "'" +
                                    suggestionFor(argument.formal, candidates));
          fine = false;
          continue;
        }
        // insert() tells whether the parameter was new, so the second of two arguments for one
        // input is the one reported.
        if (!bound.insert(parameter).second) {
          error(argument.place, "'" + argument.formal + "' is given twice");
          fine = false;
          continue;
        }
      }
      argument.parameter = parameter;
      const Variable& inner = callee.variables[static_cast<std::size_t>(parameter)];
      if (argument.output) {
        // An output writes into the caller's variable, so it must pass the rules for targets, such
        // as not being a CONSTANT. The comparison of types that follows is the same for both
        // directions.
        if (!checkTarget(value, "the output's variable")) {
          fine = false;
          continue;
        }
      } else if (!checkExpression(value)) {
        fine = false;
        continue;
      }
      if (value.type != inner.type) {
        error(value.place, "type error: " + mismatch(value.type, inner.type) + " ('" + inner.name +
                               "' of " + shown + ")");
        fine = false;
      }
    }
    // Errors in single arguments do not end the loop, so one call can report several of them.
    return fine;
  }

  bool checkBuiltinCall(Expression& call) {
    const std::string name(builtinName(call.builtin));
    bool fine = true;
    for (Argument& argument : call.arguments) {
      if (!argument.formal.empty()) {
        error(argument.place, name + " takes its arguments in order, without names");
        return false;
      }
      // The check stands to the left of &&, so it also runs for the arguments after a faulty one.
      fine = checkExpression(argument.value.front()) && fine;
    }
    if (!fine) {
      return false;
    }
    const std::size_t count = call.arguments.size();
    const auto argumentType = [&call](std::size_t i) {
      return call.arguments[i].value.front().type;
    };
    // Returns false each time, so that the cases below can report and leave in one statement.
    const auto wrongCount = [&](const std::string& wanted) {
      error(call.place, name + " takes " + wanted + ", not " + std::to_string(count));
      return false;
    };
    // Counts arguments from 0 but shows them from 1, so `expect(0, ...)` speaks of argument 1.
    const auto expect = [&](std::size_t i, Type wanted) {
      if (argumentType(i) != wanted) {
        error(call.arguments[i].place, "type error: " + mismatch(argumentType(i), wanted) +
                                           " (argument " + std::to_string(i + 1) + " of " + name +
                                           ")");
        return false;
      }
      return true;
    };
    // Arguments from `first` on of one type, which `allowed` admits; the call's type is theirs.
    const auto sameType = [&](std::size_t first, bool boolAllowed) {
      // Needs at least one argument from `first` on, which is why the cases below test the count
      // before they call this. The first of them sets the type that the rest must have.
      const Type type = argumentType(first);
      if (type == Type::boolType && !boolAllowed) {
        error(call.arguments[first].place,
              "type error: a BOOL where an INT or a TIME stands (" + name + ")");
        return false;
      }
      for (std::size_t i = first + 1; i < count; ++i) {
        if (!expect(i, type)) {
          return false;
        }
      }
      call.type = type;
      return true;
    };
    switch (call.builtin) {
      case Builtin::none:
        return false;
      case Builtin::abs:
        if (count != 1) {
          return wrongCount("one argument");
        }
        call.type = Type::intType;
        return expect(0, Type::intType);
      case Builtin::min:
      case Builtin::max:
        if (count < 2) {
          return wrongCount("two arguments or more");
        }
        return sameType(0, false);
      case Builtin::limit:
        if (count != 3) {
          return wrongCount("three arguments (MN, IN, MX)");
        }
        return sameType(0, false);
      case Builtin::sel:
        if (count != 3) {
          return wrongCount("three arguments (G, IN0, IN1)");
        }
        // The selecting argument has a type of its own and is checked apart; the others must agree
        // among themselves and may be BOOLs here. MUX works the same way with an INT in front.
        return expect(0, Type::boolType) && sameType(1, true);
      case Builtin::mux:
        if (count < 2) {
          return wrongCount("K and one input or more");
        }
        return expect(0, Type::intType) && sameType(1, true);
      case Builtin::move:
        if (count != 1) {
          return wrongCount("one argument");
        }
        call.type = argumentType(0);
        return true;
      case Builtin::boolToInt:
        call.type = Type::intType;
        // The count is tested first, because expect() would otherwise reach for an argument that a
        // call without any does not have.
        return count == 1 ? expect(0, Type::boolType) : wrongCount("one argument");
      case Builtin::intToBool:
        call.type = Type::boolType;
        return count == 1 ? expect(0, Type::intType) : wrongCount("one argument");
      case Builtin::timeToInt:
        call.type = Type::intType;
        return count == 1 ? expect(0, Type::timeType) : wrongCount("one argument");
      case Builtin::intToTime:
        call.type = Type::timeType;
        return count == 1 ? expect(0, Type::intType) : wrongCount("one argument");
    }
    return false;
  }

  // A variable written: an assignment's target, FOR's counter, the variable of an output
  // (`Q => done`). Types it and notes the write.
  bool checkTarget(Expression& target, const std::string& role) {
    if (target.kind == ExpressionKind::member) {
      if (!checkMember(target, true)) {
        return false;
      }
      // A write to an input counts as a write to the whole instance, which has one entry in
      // usage_.
      usage_[static_cast<std::size_t>(target.variable)].written = true;
      return true;
    }
    if (target.kind != ExpressionKind::name) {
      error(target.place, role + " is a variable");
      return false;
    }
    const int index = variableNamed(target.name);
    if (index < 0) {
      unknownName(target);
      return false;
    }
    // The index is stored before the remaining rules are applied, so writesOf() sees the write
    // even when the target is refused.
    target.variable = index;
    const Variable& declared = variable(index);
    if (declared.type == Type::block) {
      error(target.place, "'" + declared.name + "' is an instance of " + declared.blockName +
                              ": assign its inputs (" + declared.name + ".IN := ...) or call it");
      return false;
    }
    if (declared.constant) {
      error(target.place, "'" + declared.name + "' is a CONSTANT: it is not written");
      return false;
    }
    target.type = declared.type;
    Usage& usage = usage_[static_cast<std::size_t>(index)];
    usage.written = true;
    usage.used = true;
    // Both cases are only warnings, since the write is legal and merely does not last. The first
    // applies to the PROGRAM's own interface variable, the second to any variable placed in the
    // input area.
    if (unit_->kind == UnitKind::program && index == variableOfXosc_) {
      warning(target.place, "a write to '" + declared.name +
                                "', which zqrun feeds: it is inverted after every cycle");
    } else if (declared.located && declared.location.area == Area::input) {
      warning(target.place, "a write to '" + declared.name + "' at the input " +
                                locationText(declared.location) +
                                ": the inputs overwrite it between cycles");
    }
    return true;
  }

  // Statements -------------------------------------------------------------------------------

  void checkStatements(std::vector<Statement>& statements) {
    // `ended` says that the next statement cannot be reached, and `endedBy` also serves as a mark
    // that the warning was given. In "EXIT; x := 1; y := 2;" the first assignment is reported and
    // `endedBy` becomes "-", so the second one brings nothing.
    bool ended = false;
    std::string endedBy;
    for (Statement& statement : statements) {
      if (ended && statement.kind != StatementKind::empty) {
        warning(statement.place, "code after " + endedBy + " is never run");
        ended = false;
        endedBy = "-";  // one warning for the list
      }
      // Statements that are never run are checked like the rest, so their errors still count.
      checkStatement(statement);
      // Only EXIT and RETURN standing directly in this list count. An IF whose branches all return
      // does not end it.
      if ((statement.kind == StatementKind::exitStatement ||
           statement.kind == StatementKind::returnStatement) &&
          endedBy.empty()) {
        ended = true;
        endedBy = statement.kind == StatementKind::exitStatement ? "EXIT" : "RETURN";
      }
    }
  }

  // Checks a condition: a BOOL; a constant one is a warning.
  void checkCondition(Expression& condition, const std::string& role) {
    if (!checkExpression(condition)) {
      return;
    }
    if (condition.type != Type::boolType) {
      error(condition.place,
            "type error: " + mismatch(condition.type, Type::boolType) + " (" + role + ")");
      return;
    }
    // A constant condition still compiles, so that a WHILE TRUE left by EXIT can be written.
    if (const std::optional<int> value = foldedValue(condition, *unit_)) {
      warning(condition.place, "the condition is always " +
                                   std::string(*value != 0 ? "TRUE" : "FALSE") + " (" + role + ")");
    }
  }

  void checkStatement(Statement& statement) {
    switch (statement.kind) {
      case StatementKind::empty:
        return;
      case StatementKind::assignment:
        checkAssignment(statement);
        return;
      case StatementKind::ifStatement:
        for (std::size_t i = 0; i < statement.branches.size(); ++i) {
          Branch& branch = statement.branches[i];
          checkCondition(branch.condition.front(), i == 0 ? "IF" : "ELSIF");
          checkStatements(branch.body);
        }
        checkStatements(statement.elseBody);
        return;
      case StatementKind::caseStatement:
        checkCase(statement);
        return;
      case StatementKind::forLoop:
        checkFor(statement);
        return;
      case StatementKind::whileLoop:
      case StatementKind::repeatLoop: {
        const bool isWhile = statement.kind == StatementKind::whileLoop;
        if (isWhile) {
          checkCondition(statement.value.front(), "WHILE");
        }
        // Counts the loops around the current statement; EXIT is an error when there is none. The
        // matching decrement must follow the body.
        ++loops_;
        checkStatements(statement.body);
        --loops_;
        if (!isWhile) {
          // UNTIL stands after the body in the source, so its condition is checked after it, and
          // with an error limit the earlier errors are found first.
          checkCondition(statement.value.front(), "UNTIL");
        }
        // Must come after both the condition and the body are checked, because it compares the
        // variable indexes that those checks fill in.
        warnOfUnchangedCondition(statement, isWhile ? "WHILE" : "REPEAT");
        return;
      }
      case StatementKind::exitStatement:
        if (loops_ == 0) {
          error(statement.place, "EXIT outside a loop: it leaves a FOR, WHILE or REPEAT");
        }
        return;
      case StatementKind::returnStatement:
        return;
      case StatementKind::blockCall:
        checkBlockCall(statement);
        return;
    }
  }

  void checkAssignment(Statement& statement) {
    Expression& target = statement.target.front();
    Expression& value = statement.value.front();
    const bool targetTyped = checkTarget(target, "an assignment's target");
    const bool valueTyped = checkExpression(value);
    // Types are compared only when both sides have one, so an unknown name does not bring a type
    // error as well. A target that passed has a valid index, which the message uses to show the
    // name as declared.
    if (targetTyped && valueTyped && target.type != value.type) {
      error(value.place,
            "type error: " + mismatch(value.type, target.type) + " (the value of '" +
                (target.kind == ExpressionKind::member ? target.name + "." + target.member
                                                       : variable(target.variable).name) +
                "')");
    }
  }

  void checkCase(Statement& statement) {
    Expression& selector = statement.value.front();
    if (checkExpression(selector) && selector.type != Type::intType) {
      error(selector.place,
            "type error: " + mismatch(selector.type, Type::intType) + " (CASE's selector)");
    }
    // The labels so far, as ranges, with where each stands.
    std::vector<std::pair<std::pair<int, int>, Place>> seen;
    for (CaseBranch& branch : statement.cases) {
      for (CaseLabel& label : branch.labels) {
        const std::optional<int> low = caseLabelValue(label.low.front());
        // A single label is treated as a range whose ends are equal. Both ends of a range are
        // evaluated before either is tested, so errors in both are reported.
        const std::optional<int> high = label.range ? caseLabelValue(label.high.front()) : low;
        if (!low || !high) {
          // A label without a value has its error already, and is neither stored nor compared with
          // the others.
          continue;
        }
        if (*low > *high) {
          error(label.place,
                "the range " + std::to_string(*low) + ".." + std::to_string(*high) + " is empty");
          continue;
        }
        label.lowValue = *low;
        label.highValue = *high;
        for (const auto& [range, where] : seen) {
          // Two ranges overlap when each starts no later than the other ends. For 4..8 after 1..5,
          // 4 <= 5 and 1 <= 8 hold, and the first shared value is the larger start, 4.
          if (*low <= range.second && range.first <= *high) {
            const int shared = std::max(*low, range.first);
            error(label.place, "the value " + std::to_string(shared) +
                                   " has a label already, at line " + std::to_string(where.line));
            // One clash is enough for a label. The label is still added to the list, so later ones
            // are compared with it too.
            break;
          }
        }
        seen.push_back({{*low, *high}, label.place});
      }
      checkStatements(branch.body);
    }
    checkStatements(statement.elseBody);
  }

  // Gives nothing when the label is unusable, and by then the reason has been reported.
  std::optional<int> caseLabelValue(Expression& label) {
    if (!checkExpression(label)) {
      return std::nullopt;
    }
    if (label.type != Type::intType) {
      error(label.place, "type error: " + mismatch(label.type, Type::intType) + " (a CASE label)");
      return std::nullopt;
    }
    const std::optional<int> value = foldedValue(label, *unit_);
    if (!value) {
      error(label.place, "a CASE label is a constant: an integer or a CONSTANT");
    }
    return value;
  }

  void checkFor(Statement& statement) {
    Expression& counter = statement.target.front();
    bool fine = checkTarget(counter, "FOR's counter");
    if (fine && counter.type != Type::intType) {
      error(counter.place, "FOR's counter is an INT, not " + withArticle(counter.type));
      fine = false;
    }
    if (fine) {
      usage_[static_cast<std::size_t>(counter.variable)].read = true;
    }
    // Checks one of the numbers in the loop's head. Callers put it to the left of &&, so each part
    // is checked even after another has failed.
    const auto intPart = [this](Expression& part, const char* role) {
      if (!checkExpression(part)) {
        return false;
      }
      if (part.type != Type::intType) {
        error(part.place, "type error: " + mismatch(part.type, Type::intType) + " (" + role + ")");
        return false;
      }
      return true;
    };
    fine = intPart(statement.value.front(), "FOR's initial value") && fine;
    fine = intPart(statement.to.front(), "FOR's bound") && fine;
    // Stands for a loop without BY, and also remains when BY is faulty.
    statement.step = 1;
    if (!statement.by.empty()) {
      Expression& by = statement.by.front();
      if (intPart(by, "FOR's step")) {
        const std::optional<int> step = foldedValue(by, *unit_);
        if (!step) {
          error(by.place, "FOR's BY is a constant: an integer or a CONSTANT");
          fine = false;
        } else if (*step == 0) {
          error(by.place, "FOR's BY is 0: the loop would never end");
          fine = false;
        } else {
          statement.step = *step;
        }
      } else {
        fine = false;
      }
    }
    ++loops_;
    // The body is checked even if the head is wrong, so that its errors are not hidden; only the
    // warning below depends on a good head.
    checkStatements(statement.body);
    --loops_;
    if (!fine) {
      return;
    }
    const std::optional<int> from = foldedValue(statement.value.front(), *unit_);
    const std::optional<int> to = foldedValue(statement.to.front(), *unit_);
    // The sign of the step decides the direction: 5 TO 1 never runs with step 1, and 1 TO 5 never
    // runs with step -1. Equal ends give no warning, as neither comparison is true.
    if (from && to && (statement.step > 0 ? *from > *to : *from < *to)) {
      warning(statement.place, "the FOR loop never runs: from " + std::to_string(*from) +
                                   (statement.step > 0 ? " up" : " down") + " to " +
                                   std::to_string(*to));
    }
  }

  // Checks a call that stands as a statement, which only an instance of a function block may do.
  void checkBlockCall(Statement& statement) {
    Expression& target = statement.target.front();
    const int index = variableNamed(target.name);
    if (index < 0) {
      const int unit = unitNamed(target.name);
      if (unit >= 0 || builtinNamed(upperCase(target.name)) != Builtin::none) {
        // Below 0 here means a standard function, since the test above has ruled out an entirely
        // unknown name. The message then speaks of the unused value, as it does for a FUNCTION of
        // the source.
        const bool function =
            unit < 0 || tree_.units[static_cast<std::size_t>(unit)].kind == UnitKind::function;
        error(target.place,
              function ? "the value of the function '" + target.name + "' is not used: assign it"
                       : "'" + target.name +
                             "' is a function block: declare an instance of it and "
                             "call the instance");
        return;
      }
      unknownName(target);
      return;
    }
    target.variable = index;
    Variable& instance = variable(index);
    if (instance.type != Type::block) {
      error(target.place, "'" + instance.name + "' is no instance of a function block");
      return;
    }
    if (instance.block < 0) {
      return;  // its unknown type is reported
    }
    Usage& usage = usage_[static_cast<std::size_t>(index)];
    usage.used = true;
    // A call changes the instance's variables, so it counts as a write as well as a use.
    usage.written = true;
    const Unit& block = tree_.units[static_cast<std::size_t>(instance.block)];
    // The result can be dropped: whatever is wrong has been reported, and nothing after this
    // depends on it.
    bindArguments(statement.arguments, block, target.place, "'" + instance.name + "'", false);
  }

  // Warnings ---------------------------------------------------------------------------------

  // The variables that `expression` reads (an instance for its outputs).
  static void readsOf(const Expression& expression, VariableSet& reads) {
    // For `t.Q` this is the index of t itself, the same index that a call of t gives in
    // writesOf(), so the two sets can be compared. Unresolved names have no index and are left
    // out.
    if ((expression.kind == ExpressionKind::name || expression.kind == ExpressionKind::member) &&
        expression.variable >= 0) {
      reads.insert(expression.variable);
    }
    for (const Expression& operand : expression.operands) {
      readsOf(operand, reads);
    }
    for (const Argument& argument : expression.arguments) {
      for (const Expression& value : argument.value) {
        readsOf(value, reads);
      }
    }
  }

  // The variables that `statements` write, and whether they may leave the loop they are in
  // (EXIT at their level, RETURN anywhere).
  static void writesOf(const std::vector<Statement>& statements, VariableSet& writes, bool& leaves,
                       bool nested) {
    for (const Statement& statement : statements) {
      // The target covers assignments, FOR's counter and the instance of a call alike.
      if (!statement.target.empty() && statement.target.front().variable >= 0) {
        writes.insert(statement.target.front().variable);
      }
      for (const Argument& argument : statement.arguments) {
        if (argument.output && argument.value.front().variable >= 0) {
          writes.insert(argument.value.front().variable);
        }
      }
      // An EXIT inside an inner loop leaves only that loop, so it does not count for the outer
      // one. RETURN counts at any depth.
      if (statement.kind == StatementKind::returnStatement ||
          (statement.kind == StatementKind::exitStatement && !nested)) {
        leaves = true;
      }
      const bool loop = statement.kind == StatementKind::forLoop ||
                        statement.kind == StatementKind::whileLoop ||
                        statement.kind == StatementKind::repeatLoop;
      for (const Branch& branch : statement.branches) {
        writesOf(branch.body, writes, leaves, nested);
      }
      for (const CaseBranch& branch : statement.cases) {
        writesOf(branch.body, writes, leaves, nested);
      }
      writesOf(statement.elseBody, writes, leaves, nested);
      // Only the body of a loop raises `nested`. IF and CASE pass it on as it is, because an EXIT
      // in them still leaves the loop around them.
      writesOf(statement.body, writes, leaves, nested || loop);
    }
  }

  void warnOfUnchangedCondition(const Statement& loop, const char* what) {
    const Expression& condition = loop.value.front();
    if (foldedValue(condition, *unit_)) {
      return;  // a constant condition has its own warning
    }
    VariableSet reads;
    readsOf(condition, reads);
    VariableSet writes;
    bool leaves = false;
    writesOf(loop.body, writes, leaves, false);
    // A loop with a way out may end whatever its condition does, so nothing is claimed about it.
    if (leaves) {
      return;
    }
    // One changed variable is enough to stay silent. In "WHILE x < 3 DO y := y + 1;" the reads are
    // x and the writes y, so the warning is given; a write to x would prevent it.
    for (const int read : reads) {
      if (writes.contains(read)) {
        return;
      }
    }
    warning(condition.place, std::string("nothing in the ") + what +
                                 " loop changes its condition: once it runs, it never ends");
  }

  // The calls of each instance in a pass through `statements`: 2 stands for more than one.
  static void callsOf(const std::vector<Statement>& statements, std::map<int, int>& calls,
                      std::map<int, Place>& lastCall) {
    const auto add = [&calls](const std::map<int, int>& more, int times) {
      for (const auto& [instance, count] : more) {
        // Counts stop at 2, since only "more than once" matters; this also keeps nested loops from
        // multiplying them up.
        calls[instance] = std::min(2, calls[instance] + count * times);
      }
    };
    for (const Statement& statement : statements) {
      if (statement.kind == StatementKind::blockCall && statement.target.front().variable >= 0) {
        const int instance = statement.target.front().variable;
        calls[instance] = std::min(2, calls[instance] + 1);
        // Overwritten by each further call in source order, so a warning ends up at the last one.
        lastCall[instance] = statement.place;
        continue;
      }
      // Of the branches, the one with the most calls.
      std::map<int, int> most;
      // The branches exclude each other, so the largest count among them is taken and not the sum.
      // A call in THEN and another in ELSE count as 1; one more after the IF makes 2.
      const auto branch = [&](const std::vector<Statement>& body) {
        std::map<int, int> inner;
        callsOf(body, inner, lastCall);
        for (const auto& [instance, count] : inner) {
          most[instance] = std::max(most[instance], count);
        }
      };
      for (const Branch& each : statement.branches) {
        branch(each.body);
      }
      for (const CaseBranch& each : statement.cases) {
        branch(each.body);
      }
      branch(statement.elseBody);
      add(most, 1);
      // A loop's body may run more than once.
      std::map<int, int> inner;
      callsOf(statement.body, inner, lastCall);
      // Counted twice, so a single call inside a loop is already enough for the warning.
      add(inner, 2);
    }
  }

  void warnOfDoubleCalls() {
    std::map<int, int> calls;
    std::map<int, Place> lastCall;
    callsOf(unit_->body, calls, lastCall);
    for (const auto& [instance, count] : calls) {
      if (count > 1) {
        // callsOf() fills both maps together, so an instance that was counted has a place here.
        warning(lastCall[instance], "'" + variable(instance).name +
                                        "' is called more than once in a pass: each call "
                                        "advances it");
      }
    }
  }

  void warnOfUsage() {
    for (std::size_t i = 0; i < unit_->variables.size(); ++i) {
      const Variable& declared = unit_->variables[i];
      const Usage& usage = usage_[i];
      const bool interface =
          unit_->kind == UnitKind::program &&
          (static_cast<int>(i) == variableOfA_ || static_cast<int>(i) == variableOfXosc_);
      // These two are shown and fed from outside the program, so their use in the body tells
      // nothing.
      if (interface) {
        continue;
      }
      if (declared.section == Section::result) {
        if (!usage.written) {
          warning(unit_->place,
                  "the FUNCTION '" + unit_->name + "' never assigns its result: it gives 0");
        }
        // The result is judged only by whether it is written, and the warnings below do not apply
        // to it.
        continue;
      }
      if (!usage.used) {
        warning(declared.place, "'" + declared.name + "' is never used");
      } else if (usage.read && !usage.written && !declared.located &&
                 declared.section != Section::input && !declared.constant &&
                 declared.type != Type::block) {
        warning(declared.place,
                "'" + declared.name + "' is read but never written" +
                    std::string(declared.initial.empty() ? ": it is always 0"
                                                         : ": declare it CONSTANT"));
      }
    }
  }

  // Belongs to the caller and is changed in place, so it must outlive the checker.
  CompilationUnit& tree_;
  int maxErrors_;
  // Starts at errorsBefore and is what the limit is compared with; ownErrors_ counts only what is
  // found here.
  int errors_;
  int ownErrors_ = 0;
  std::vector<CheckFinding> findings_;
  // Keyed by the name in upper case, so names match whatever their case; the value is an index in
  // tree_.units.
  std::map<std::string, int> unitsByName_;
  // For each unit's index, its variables by upper-case name. It is complete once every unit has
  // been through checkDeclarations().
  std::map<int, std::map<std::string, int>> variablesByName_;
  int program_ = -1;
  int variableOfA_ = -1;
  int variableOfXosc_ = -1;
  bool instanceCycle_ = false;
  std::vector<int> order_;
  std::vector<int> instanceOrder_;          // each block after the blocks of its instances
  std::vector<std::size_t> longestSuffix_;  // of each block: see suffixLength()
  int unitIndex_ = -1;
  Unit* unit_ = nullptr;
  // Runs parallel to unit_->variables and is valid only for the unit whose body is being checked.
  std::vector<Usage> usage_;
  int loops_ = 0;
  int initialOf_ = -1;  // the variable whose initial value is checked, or -1
};

}  // namespace

// Changes `tree` even when errors are found, so after a failed check it may be only partly
// resolved and typed.
TreeCheck checkTree(CompilationUnit& tree, int maxErrors, int errorsBefore) {
  return Checker(tree, maxErrors, errorsBefore).run();
}

}  // namespace zq::st
