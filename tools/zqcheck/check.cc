#include "tools/zqcheck/check.h"

#include <memory>
#include <utility>

#include "analysis/analysis.h"
#include "cli/command_line.h"
#include "notation/assembler.h"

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

// The bytes of a program file that are looked at before it is read, for a source given as one:
// a source's first line that is not blank stands well within them.
constexpr std::size_t lookedAhead = 4096;

// The note after the last diagnostic shown when the error limit left something unchecked.
void noteStop(FileCheck& check, int maxErrors) {
  const Diagnostic& last = check.diagnostics.back();
  check.diagnostics.push_back({Severity::note, last.line, last.column,
                               "stopping after " + std::to_string(maxErrors) +
                                   (maxErrors == 1 ? " error" : " errors") +
                                   " (--max-errors): the rest is not checked"});
}

// What the analysis finds in `program`, which loaded (assembled) from the file of `layout`.
void addAnalysis(FileCheck& check, const Program& program, const FileLayout& layout) {
  const ProgramAnalysis analysis = analyzeProgram(program, static_cast<int>(layout.entries.size()));
  for (const Diagnostic& diagnostic : placedFindings(analysis, layout)) {
    check.diagnostics.push_back(diagnostic);
    check.warnings += diagnostic.severity == Severity::warning ? 1 : 0;
  }
  check.bound = analysis.bound;
}

}  // namespace

FileCheck checkProgramFile(ByteSource& bytes, int maxErrors) {
  FileCheck check;
  LookaheadSource file(bytes, lookedAhead);
  if (looksLikeSource(file.ahead())) {
    // The reader would refuse it at its first line, and then every line after it.
    check.firstRefusal = Refusal::badFormat;
    check.errors = 1;
    check.diagnostics.push_back(
        {Severity::error, 1, 1,
         "the file looks like a source, not a program file: zqasm assembles it, and zqcheck "
         "checks a source whose name ends in '" +
             std::string(sourceExtension) + "'"});
    return check;
  }
  CollectingReporter reporter(check, maxErrors);
  FileLayout layout;
  Program loaded;
  check.loaded = readProgramFile(file, reporter, loaded, &layout);
  if (check.loaded) {
    installProgram(loaded);
  }
  if (reporter.stopped()) {
    noteStop(check, maxErrors);
  }
  if (check.loaded) {
    addAnalysis(check, loaded, layout);
  }
  return check;
}

FileCheck checkSource(std::string_view source, int maxErrors) {
  FileCheck check;
  const Assembly assembly = assemble(source);
  for (const Diagnostic& diagnostic : assembly.diagnostics) {
    if (diagnostic.severity == Severity::error) {
      if (maxErrors > 0 && check.errors == maxErrors) {
        noteStop(check, maxErrors);
        break;
      }
      ++check.errors;
    }
    check.diagnostics.push_back(diagnostic);
  }
  check.loaded = assembly.succeeded();
  if (check.loaded) {
    addAnalysis(check, assembly.program, assembly.layout);
  }
  return check;
}

bool isSourcePath(std::string_view path) { return path.ends_with(sourceExtension); }

std::optional<int> readCheckCommandLine(int argc, char* argv[], CheckOptions& options) {
  CommandLine commandLine(
      "zqcheck", "[--werror] [--format text|json] [--max-errors N] FILE...",
      "Reads each FILE as zqrun does, or as zqasm does when its name ends in .zqs (a source),\n"
      "and shows every problem with its place; for a file that loads, what its program does:\n"
      "unreached entries, hangs, interface cells, loops, and the most instructions a pass can\n"
      "execute, at the file's lines. Exit status 0 when every file loads, 1 when one does not\n"
      "(or, with --werror, has a warning), 2 for a malformed command line.\n");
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
  const auto show = [&](const std::string& path, const std::string& bytes, const FileCheck& check) {
    const SourceLines lines(bytes);
    for (const Diagnostic& diagnostic : check.diagnostics) {
      writeDiagnostic(out, options.format, path, lines, diagnostic);
    }
    if (!check.loaded || (options.werror && check.warnings > 0)) {
      status = checkFailedStatus;
    }
  };
  for (const std::string& path : options.paths) {
    std::string reason;
    const InputFile file(openProgramFile(path.c_str(), reason));
    if (!file) {
      writeDiagnostic(out, options.format, path, SourceLines(""),
                      {Severity::error, 0, 0, "couldn't open the file: " + reason});
      status = checkFailedStatus;
      continue;
    }
    const std::string bytes = readAll(file.get());
    if (isSourcePath(path)) {
      show(path, bytes, checkSource(bytes, options.maxErrors));
      continue;
    }
    // A pipe cannot be read a second time: the check then reads a copy of what came.
    std::FILE* input = file.get();
    InputFile copy;
    if (std::fseek(input, 0, SEEK_SET) != 0) {
      copy.reset(std::tmpfile());
      if (!copy || std::fwrite(bytes.data(), 1, bytes.size(), copy.get()) != bytes.size() ||
          std::fseek(copy.get(), 0, SEEK_SET) != 0) {
        writeDiagnostic(out, options.format, path, SourceLines(""),
                        {Severity::error, 0, 0,
                         "couldn't open the file: it cannot be read twice, and no temporary copy "
                         "of it can be made"});
        status = checkFailedStatus;
        continue;
      }
      input = copy.get();
    }
    StreamSource source(input);
    show(path, bytes, checkProgramFile(source, options.maxErrors));
  }
  return status;
}

}  // namespace zq
