/*
 * Joins two parses and one check over a single tree: the standard blocks' source goes in first,
 * then the user's, and checkTree() runs over both. A later stage starts only if the earlier ones
 * were finished, and the check only when neither parse gave an error. The findings of all stages
 * are then merged into one list, each with its file name. The tree moves into the result only when
 * the error count is zero.
 */
#include "structured_text/checked.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "structured_text/checks.h"
#include "structured_text/parser.h"
#include "structured_text/standard_blocks_text.h"

namespace zq::st {

std::string_view standardBlocksSource() { return embedded::standardBlocks; }

namespace {

int errorsIn(const std::vector<Diagnostic>& diagnostics) {
  int errors = 0;
  for (const Diagnostic& diagnostic : diagnostics) {
    errors += diagnostic.severity == Severity::error ? 1 : 0;
  }
  return errors;
}

}  // namespace

Compilation compileStructuredText(std::string_view fileName, std::string_view source,
                                  const CompileOptions& options) {
  const std::string_view standard =
      options.standardBlocks.empty() ? standardBlocksSource() : options.standardBlocks;
  CompilationUnit tree;
  std::vector<Diagnostic> standardFound;
  ParseOptions parsing;
  parsing.standard = true;
  parsing.needsProgram = false;
  parsing.maxErrors = options.maxErrors;
  bool finished = parseSource(standard, parsing, tree, standardFound);
  std::vector<Diagnostic> userFound;
  if (finished) {
    parsing.standard = false;
    parsing.needsProgram = true;
    // The error limit is for the whole compilation, so the second parse is told how many errors
    // the first one found.
    parsing.errorsBefore = errorsIn(standardFound);
    finished = parseSource(source, parsing, tree, userFound);
  }
  int errors = errorsIn(standardFound) + errorsIn(userFound);
  std::vector<CheckFinding> checkFound;
  TreeCheck check;
  // The checks take operands and conditions with front() and by index, so they are given only a
  // tree that parsed without an error.
  if (finished && errors == 0) {
    check = checkTree(tree, options.maxErrors, errors);
    finished = !check.stopped;
    errors += check.errors;
    checkFound = std::move(check.findings);
  }
  Compilation compilation;
  const auto add = [&compilation](std::string_view file, Diagnostic diagnostic) {
    if (diagnostic.severity == Severity::warning) {
      ++compilation.warnings;
    }
    compilation.diagnostics.push_back({std::string(file), std::move(diagnostic)});
  };
  // The two finding lists are each walked once per file, so that whatever concerns the standard
  // blocks comes before whatever concerns the user's file.
  for (Diagnostic& diagnostic : standardFound) {
    add(standardBlocksFileName, std::move(diagnostic));
  }
  for (CheckFinding& finding : checkFound) {
    if (finding.standard) {
      add(standardBlocksFileName, std::move(finding.diagnostic));
    }
  }
  for (Diagnostic& diagnostic : userFound) {
    add(fileName, std::move(diagnostic));
  }
  for (CheckFinding& finding : checkFound) {
    if (!finding.standard) {
      add(fileName, std::move(finding.diagnostic));
    }
  }
  if (!finished) {
    // The note is about no place in the source, so its line and column are 0.
    compilation.diagnostics.push_back(
        {std::string(fileName), {Severity::note, 0, 0, stoppingText(options.maxErrors)}});
  }
  compilation.errors = errors;
  if (errors == 0) {
    CheckedProgram program;
    program.tree = std::move(tree);
    program.program = check.program;
    program.variableOfA = check.variableOfA;
    program.variableOfXosc = check.variableOfXosc;
    program.order = std::move(check.order);
    compilation.program = std::move(program);
  }
  return compilation;
}

void writeDiagnostics(Sink& out, DiagnosticFormat format, const Compilation& compilation,
                      std::string_view source, const CompileOptions& options) {
  const SourceLines user(source);
  const SourceLines standard(options.standardBlocks.empty() ? standardBlocksSource()
                                                            : options.standardBlocks);
  for (const FileDiagnostic& finding : compilation.diagnostics) {
    // Both sources are split into lines once, and the file name alone picks which of them the
    // quoted line comes from.
    writeDiagnostic(out, format, finding.file,
                    finding.file == standardBlocksFileName ? standard : user, finding.diagnostic);
  }
}

}  // namespace zq::st
