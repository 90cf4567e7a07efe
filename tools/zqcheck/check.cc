#include "tools/zqcheck/check.h"

#include <memory>
#include <utility>

#include "analysis/analysis.h"
#include "cli/command_line.h"
#include "cli/input.h"

namespace zq {

namespace {

// Keeps every finding of the reader's walk, up to the error limit.
class CollectingReporter final : public ReadReporter {
 public:
  CollectingReporter(FileCheck& check, int maxErrors) : check_(check), maxErrors_(maxErrors) {}

  void report(Refusal refusal, const Diagnostic& diagnostic) override {
    // Some checks come in a row without asking enough() in between (the fields of one code
    // line, the two interface cells): what comes after the limit is not shown.
    if (enough()) {
      stopped_ = true;
      return;
    }
    if (refusal != Refusal::none) {
      if (check_.errors == 0) {
        check_.firstRefusal = refusal;
      }
      ++check_.errors;
    }
    check_.diagnostics.push_back(diagnostic);
  }
  [[nodiscard]] bool enough() const override {
    const bool reached = maxErrors_ > 0 && check_.errors >= maxErrors_;
    stopped_ = stopped_ || reached;
    return reached;
  }
  // Whether the limit left something unchecked: the walk was told to stop, or a finding after
  // the limit was left out.
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  FileCheck& check_;
  int maxErrors_;
  mutable bool stopped_ = false;
};

// The place of what a finding of the analysis is about.
Place placeOf(const Finding& finding, const FileLayout& layout) {
  switch (finding.subject) {
    case Finding::Subject::aLine:
      return layout.aLine;
    case Finding::Subject::codeEnd:
      return layout.codeEnd;
    case Finding::Subject::entry:
      break;
  }
  const auto entry = static_cast<std::size_t>(finding.entry);
  if (entry >= layout.entries.size()) {
    return layout.codeEnd;
  }
  Place place = layout.entries[entry];
  place.column += 4 * finding.field;
  return place;
}

}  // namespace

FileCheck checkProgramFile(ByteSource& bytes, int maxErrors) {
  FileCheck check;
  CollectingReporter reporter(check, maxErrors);
  FileLayout layout;
  Program loaded;
  check.loaded = readProgramFile(bytes, reporter, loaded, &layout);
  if (check.loaded) {
    installProgram(loaded);
  }
  if (reporter.stopped()) {
    const Diagnostic& last = check.diagnostics.back();
    check.diagnostics.push_back({Severity::note, last.line, last.column,
                                 "stopping after " + std::to_string(maxErrors) +
                                     (maxErrors == 1 ? " error" : " errors") +
                                     " (--max-errors): the rest is not checked"});
  }
  if (check.loaded) {
    const ProgramAnalysis analysis =
        analyzeProgram(loaded, static_cast<int>(layout.entries.size()));
    for (const Finding& finding : analysis.findings) {
      const Place place = placeOf(finding, layout);
      check.diagnostics.push_back({finding.severity, place.line, place.column, finding.text});
      check.warnings += finding.severity == Severity::warning ? 1 : 0;
    }
    check.bound = analysis.bound;
  }
  return check;
}

std::optional<int> readCheckCommandLine(int argc, char* argv[], CheckOptions& options) {
  CommandLine commandLine(
      "zqcheck", "[--werror] [--format text|json] [--max-errors N] FILE.int...",
      "Reads each FILE.int as zqrun does and shows every problem with its place; for a file\n"
      "that loads, what its program does: unreached entries, hangs, interface cells, loops,\n"
      "and the most instructions a pass can execute. Exit status 0 when every file loads,\n"
      "1 when one does not (or, with --werror, has a warning), 2 for a malformed command line.\n");
  commandLine.flag("--werror", options.werror, "a warning fails the check as well");
  int format = 0;
  commandLine.choice("--format", "diagnostics as text (the default) or one JSON object a line",
                     {"text", "json"}, format);
  commandLine.number("--max-errors", "N",
                     "errors shown of one file before its check stops\n(default 20; 0 for no "
                     "limit)",
                     options.maxErrors, 0, 1'000'000);
  commandLine.files(options.paths, 1, static_cast<std::size_t>(-1), "program file");
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return status;
  }
  options.format = format == 1 ? DiagnosticFormat::json : DiagnosticFormat::text;
  return std::nullopt;
}

int runCheck(const CheckOptions& options, Sink& out) {
  int status = 0;
  for (const std::string& path : options.paths) {
    std::string reason;
    const std::string name = shownName(path);
    const InputFile file = openToolInput(path, reason);
    if (!file) {
      writeDiagnostic(out, options.format, name, SourceLines(""),
                      {Severity::error, 0, 0, "couldn't open the file: " + reason});
      status = checkFailedStatus;
      continue;
    }
    const std::string bytes = readAll(file.get());
    // A pipe cannot be read a second time: the check then reads a copy of what came.
    std::FILE* input = file.get();
    InputFile copy;
    if (std::fseek(input, 0, SEEK_SET) != 0) {
      copy.reset(std::tmpfile());
      if (!copy || std::fwrite(bytes.data(), 1, bytes.size(), copy.get()) != bytes.size() ||
          std::fseek(copy.get(), 0, SEEK_SET) != 0) {
        writeDiagnostic(out, options.format, name, SourceLines(""),
                        {Severity::error, 0, 0,
                         "couldn't open the file: it cannot be read twice, and no temporary copy "
                         "of it can be made"});
        status = checkFailedStatus;
        continue;
      }
      input = copy.get();
    }
    StreamSource source(input);
    const FileCheck check = checkProgramFile(source, options.maxErrors);
    const SourceLines lines(bytes);
    for (const Diagnostic& diagnostic : check.diagnostics) {
      writeDiagnostic(out, options.format, name, lines, diagnostic);
    }
    if (!check.loaded || (options.werror && check.warnings > 0)) {
      status = checkFailedStatus;
    }
  }
  return status;
}

}  // namespace zq
