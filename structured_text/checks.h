// The checks of a parsed Structured Text tree: names resolved (with a suggestion for a misspelt
// one), types, instances and the arguments of calls bound, locations, reserved and long names,
// the constants folded, the cycle of calls, and the compiler's warnings. They fill the
// "checks:" fields of the tree (syntax.h).
#pragma once

#include <vector>

#include "diagnostics/diagnostics.h"
#include "structured_text/syntax.h"

namespace zq::st {

// A finding of the checks and whether it is about a unit of the standard blocks' source.
struct CheckFinding {
  bool standard = false;
  Diagnostic diagnostic;
};

// What checking a tree gives.
struct TreeCheck {
  // The findings of each file in the order of their places, the standard blocks' first.
  std::vector<CheckFinding> findings;
  int errors = 0;
  bool stopped = false;  // at the error limit
  int program = -1;      // the PROGRAM's unit
  int variableOfA = -1;
  int variableOfXosc = -1;
  std::vector<int> order;  // each unit after those it uses
};

// Checks `tree`, a parse without errors (the standard blocks' units first, the PROGRAM last).
// With `maxErrors` above 0 the checks stop once `errorsBefore` and their own errors reach it.
TreeCheck checkTree(CompilationUnit& tree, int maxErrors = 0, int errorsBefore = 0);

}  // namespace zq::st
