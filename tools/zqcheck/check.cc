#include "tools/zqcheck/check.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "cli/command_line.h"
#include "cli/input.h"
#include "notation/assembler.h"
#include "structured_text/checked.h"
#include "structured_text_compiler/compiler.h"

namespace zq {

namespace {

// The most notes of one kind that the check of a file shows; the others are counted, and told
// in one note "... and N more like it" once the walk is over.
constexpr int notesOfOneKind = 10;

// The kind of a note: its text with its numbers left out.
std::string kindOf(std::string_view text) {
  std::string kind;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit || kind.empty() || kind.back() != '#') {
      kind += digit ? '#' : c;
    }
  }
  return kind;
}

// Tells each finding of the reader's walk as soon as the text of its line is read, up to the
// error limit, in memory that does not grow with the file: it keeps the text of the line last
// read, and of the lines that the analysis may speak of (the code lines, '$$bits' and the
// interface lines that count).
class StreamingReporter final : public ReadReporter, public LineListener {
 public:
  StreamingReporter(FileCheck& check, int maxErrors, const FileLayout& layout,
                    const BoundedSource& bytes, const DiagnosticSink& sink)
      : check_(check), maxErrors_(maxErrors), layout_(layout), bytes_(bytes), sink_(sink) {}

  void report(Refusal refusal, const Diagnostic& diagnostic) override {
    // Past the bound the file is not read: what the walk finds at the end it was given is not
    // in the file.
    if (bytes_.exceeded()) {
      return;
    }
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
    } else if (diagnostic.severity == Severity::note && folded(diagnostic)) {
      return;
    }
    tell(diagnostic);
  }
  [[nodiscard]] bool enough() const override {
    if (bytes_.exceeded()) {
      return true;
    }
    const bool reached = maxErrors_ > 0 && check_.errors >= maxErrors_;
    stopped_ = stopped_ || reached;
    return reached;
  }
  void lineEnded(int number, std::string_view text) override {
    keepLaidOut();
    lastLine_ = number;
    lastText_ = text;
    for (Fold& fold : folds_) {
      if (!fold.lineKnown && fold.first.line == number) {
        fold.line = text;
        fold.lineKnown = true;
      }
    }
    while (!waiting_.empty() && waiting_.front().line <= number) {
      show(waiting_.front());
      waiting_.pop_front();
    }
  }

  // Once the walk is over: what still waits, the notes of each kind left out, and the note of a
  // stop at the error limit.
  void finish() {
    keepLaidOut();
    for (; !waiting_.empty(); waiting_.pop_front()) {
      show(waiting_.front());
    }
    for (const Fold& fold : folds_) {
      sink_({Severity::note, fold.first.line, fold.first.column,
             "... and " + std::to_string(fold.more) + " more like it"},
            fold.line);
    }
    if (stopped_) {
      sink_({Severity::note, last_.line, last_.column, stoppingText(maxErrors_)}, lastShownText_);
    }
  }

  // The text of line `number` as far as it is kept; "" for any other.
  [[nodiscard]] std::string_view textOf(int number) const {
    if (number == lastLine_) {
      return lastText_;
    }
    if (const auto kept = kept_.find(number); kept != kept_.end()) {
      return kept->second;
    }
    if (number == aLine_) {
      return aText_;
    }
    return number == xoscLine_ ? std::string_view(xoscText_) : std::string_view();
  }

 private:
  // The notes of one kind past the first few, counted.
  struct Fold {
    std::string kind;
    Diagnostic first;  // the first one left out: the place of the note that tells them
    std::string line;
    bool lineKnown = false;
    int more = 0;
  };

  // Whether `note` is one too many of its kind, and counted instead of shown.
  bool folded(const Diagnostic& note) {
    std::string kind = kindOf(note.text);
    if (++notesOfKind_[kind] <= notesOfOneKind) {
      return false;
    }
    auto fold = std::find_if(folds_.begin(), folds_.end(),
                             [&kind](const Fold& f) { return f.kind == kind; });
    if (fold == folds_.end()) {
      Fold first{std::move(kind), note, {}, note.line <= lastLine_, 0};
      if (first.lineKnown) {
        first.line = textOf(note.line);
      }
      folds_.push_back(std::move(first));
      fold = folds_.end() - 1;
    }
    ++fold->more;
    return true;
  }

  // Shows `diagnostic` now when its line is read, otherwise once it is.
  void tell(const Diagnostic& diagnostic) {
    if (waiting_.empty() && diagnostic.line <= lastLine_) {
      show(diagnostic);
    } else {
      waiting_.push_back(diagnostic);
    }
  }
  void show(const Diagnostic& diagnostic) {
    const std::string_view text = textOf(diagnostic.line);
    sink_(diagnostic, text);
    last_ = diagnostic;
    lastShownText_ = text;
  }

  // Keeps the text of the line last read when the layout has a place on it.
  void keepLaidOut() {
    if ((!layout_.entries.empty() && layout_.entries.back().line == lastLine_) ||
        layout_.codeEnd.line == lastLine_) {
      kept_[lastLine_] = lastText_;
    }
    if (layout_.aLine.line == lastLine_) {
      aLine_ = lastLine_;
      aText_ = lastText_;
    }
    if (layout_.xoscLine.line == lastLine_) {
      xoscLine_ = lastLine_;
      xoscText_ = lastText_;
    }
  }

  FileCheck& check_;
  int maxErrors_;
  const FileLayout& layout_;
  const BoundedSource& bytes_;
  const DiagnosticSink& sink_;
  mutable bool stopped_ = false;
  int lastLine_ = 0;
  std::string lastText_;
  std::map<int, std::string> kept_;  // the code lines and '$$bits'
  int aLine_ = 0;
  std::string aText_;
  int xoscLine_ = 0;
  std::string xoscText_;
  std::deque<Diagnostic> waiting_;  // for the text of their line
  std::map<std::string, int> notesOfKind_;
  std::vector<Fold> folds_;
  Diagnostic last_;  // the last diagnostic shown, and its line's text
  std::string lastShownText_;
};

// Tells what the analysis finds in `program`, which loaded (assembled) from the file of
// `layout`, each finding with the text of its line.
void tellAnalysis(FileCheck& check, const Program& program, const FileLayout& layout,
                  const std::function<std::string_view(int)>& textOf, const DiagnosticSink& sink) {
  const ProgramAnalysis analysis = analyzeProgram(program, static_cast<int>(layout.entries.size()));
  for (const Diagnostic& diagnostic : placedFindings(analysis, layout)) {
    sink(diagnostic, textOf(diagnostic.line));
    check.warnings += diagnostic.severity == Severity::warning ? 1 : 0;
  }
  check.bound = analysis.bound;
}

// A check that collects what `check` tells its sink.
FileCheck collected(const std::function<FileCheck(const DiagnosticSink&)>& check) {
  std::vector<Diagnostic> diagnostics;
  FileCheck result = check([&diagnostics](const Diagnostic& diagnostic, std::string_view /*line*/) {
    diagnostics.push_back(diagnostic);
  });
  result.diagnostics = std::move(diagnostics);
  return result;
}

}  // namespace

FileCheck checkProgramFile(ByteSource& bytes, int maxErrors, const DiagnosticSink& sink) {
  FileCheck check;
  BoundedSource bounded(bytes, maxProgramFileSize);
  LookaheadSource file(bounded, sourceLookahead);
  if (looksLikeSource(file.ahead())) {
    // The reader would refuse it at its first line, and then every line after it.
    std::string_view first = file.ahead().substr(0, file.ahead().find('\n'));
    if (first.ends_with('\r')) {
      first.remove_suffix(1);
    }
    check.firstRefusal = Refusal::badFormat;
    check.errors = 1;
    sink({Severity::error, 1, 1,
          "the file looks like a source, not a program file: zqasm assembles it, and zqcheck "
          "checks a source whose name ends in '" +
              std::string(sourceExtension) + "', or any file under --source"},
         first.substr(0, shownLineLength + 1));
    return check;
  }
  FileLayout layout;
  StreamingReporter reporter(check, maxErrors, layout, bounded, sink);
  Program loaded;
  check.loaded = readProgramFile(file, reporter, loaded, &layout, &reporter) && !bounded.exceeded();
  reporter.finish();
  if (bounded.exceeded()) {
    ++check.errors;
    sink(programFileTooLong(), "");
  }
  if (check.loaded) {
    tellAnalysis(
        check, loaded, layout, [&reporter](int line) { return reporter.textOf(line); }, sink);
  }
  return check;
}

FileCheck checkProgramFile(ByteSource& bytes, int maxErrors) {
  return collected(
      [&](const DiagnosticSink& sink) { return checkProgramFile(bytes, maxErrors, sink); });
}

FileCheck checkSource(std::string_view source, int maxErrors, const DiagnosticSink& sink) {
  FileCheck check;
  FileLayout layout;
  const std::optional<Program> program = assemble(
      source, maxErrors,
      [&](const Diagnostic& diagnostic, std::string_view line) {
        check.errors += diagnostic.severity == Severity::error ? 1 : 0;
        sink(diagnostic, line);
      },
      &layout);
  check.loaded = program.has_value();
  if (program) {
    const SourceLines lines(source);
    tellAnalysis(
        check, *program, layout, [&lines](int line) { return lines.line(line); }, sink);
  }
  return check;
}

FileCheck checkSource(std::string_view source, int maxErrors) {
  return collected(
      [&](const DiagnosticSink& sink) { return checkSource(source, maxErrors, sink); });
}

Diagnostic programFileTooLong() {
  return {Severity::error, 0, 0,
          "the file goes on past " + std::to_string(maxProgramFileSize) +
              " bytes, more than any program file holds (1024 code lines and a symbol section of " +
              std::to_string(maxSymbolSectionSize) + " bytes): the rest is not read"};
}

FileCheck checkStructuredText(std::string_view source, std::string_view name, int maxErrors,
                              const DiagnosticSink& sink) {
  FileCheck check;
  st::CompileOptions options;
  options.maxErrors = maxErrors;
  const stc::CompiledSource compiled = stc::compileSource(name, source, options);
  const SourceLines lines(source);
  const SourceLines standard(st::standardBlocksSource());
  const auto tell = [&](const Diagnostic& diagnostic, const SourceLines& of) {
    check.errors += diagnostic.severity == Severity::error ? 1 : 0;
    check.warnings += diagnostic.severity == Severity::warning ? 1 : 0;
    sink(diagnostic, of.line(diagnostic.line));
  };
  for (const st::FileDiagnostic& diagnostic : compiled.front.diagnostics) {
    tell(diagnostic.diagnostic, diagnostic.file == name ? lines : standard);
  }
  for (const Diagnostic& diagnostic : compiled.backEnd) {
    tell(diagnostic, lines);
  }
  check.loaded = compiled.program.has_value();
  if (!compiled.program) {
    return check;
  }
  const FileLayout layout = stc::fileLayoutOf(compiled);
  ProgramAnalysis analysis =
      analyzeProgram(*compiled.program, static_cast<int>(layout.entries.size()));
  if (compiled.front.program->variableOfA < 0) {
    // The compiler placed `a` for a program that has no use for it.
    std::erase_if(analysis.findings, [](const Finding& finding) {
      return finding.subject == Finding::Subject::aLine;
    });
  }
  for (const Diagnostic& diagnostic : placedFindings(analysis, layout)) {
    tell(diagnostic, lines);
  }
  check.bound = analysis.bound;
  return check;
}

bool isSourcePath(std::string_view path) { return path.ends_with(sourceExtension); }

bool isStructuredTextPath(std::string_view path) { return path.ends_with(".st"); }

std::optional<int> readCheckCommandLine(int argc, char* argv[], CheckOptions& options) {
  CommandLine commandLine(
      "zqcheck", "[--werror] [--format text|json] [--max-errors N] [--source] FILE...",
      "Reads each FILE as zqrun does, or as zqasm does when its name ends in .zqs or with\n"
      "--source (a source), or as zqst does when it ends in .st (Structured Text), and\n"
      "shows every problem with its place; for a file that loads,\n"
      "what its program does: unreached entries, hangs, interface cells, loops, and the most\n"
      "instructions a pass can execute, at the file's lines. Exit status 0 when every file\n"
      "loads, 1 when one does not (or, with --werror, has a warning), 2 for a malformed\n"
      "command line.\n");
  commandLine.flag("--werror", options.werror, "a warning fails the check as well");
  int format = 0;
  commandLine.choice("--format", "diagnostics as text (the default) or one JSON object a line",
                     {"text", "json"}, format);
  commandLine.number("--max-errors", "N",
                     "errors shown of one file before its check stops\n(default 20; 0 for no "
                     "limit)",
                     options.maxErrors, 0, 1'000'000);
  commandLine.flag(
      "--source", options.source,
      "read every FILE as a source, whatever its name\n(--source - reads a source from "
      "standard input)");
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
    if (out.failed()) {
      break;  // the output is lost: the sink's failure is the tool's
    }
    // Each diagnostic goes out at once: what was found stays found whatever comes later.
    const DiagnosticSink sink = [&](const Diagnostic& diagnostic, std::string_view line) {
      out.write(diagnosticText(options.format, shownName(path), line, diagnostic));
      out.flush();
    };
    std::string reason;
    const InputFile file = openToolInput(path, reason);
    if (!file) {
      sink({Severity::error, 0, 0, "couldn't open the file: " + reason}, "");
      status = checkFailedStatus;
      continue;
    }
    FileCheck check;
    const bool structuredText = !options.source && isStructuredTextPath(path);
    if (options.source || isSourcePath(path) || structuredText) {
      // A source is read whole, as zqasm reads it, up to the most a source may hold; one whose
      // read fails is not checked in part.
      std::string failure;
      const std::optional<std::string> read = readSource(file.get(), path, failure);
      if (!read) {
        sink({Severity::error, 0, 0, "couldn't read the file"}, "");
        status = checkFailedStatus;
        continue;
      }
      const std::string& bytes = *read;
      if (bytes.size() > maxSourceSize) {
        sink(sourceTooLong(), "");
        status = checkFailedStatus;
        continue;
      }
      check = structuredText ? checkStructuredText(bytes, shownName(path), options.maxErrors, sink)
                             : checkSource(bytes, options.maxErrors, sink);
    } else {
      // One reading, as zqrun's: a pipe is read as a file is.
      StreamSource source(file.get());
      check = checkProgramFile(source, options.maxErrors, sink);
    }
    if (!check.loaded || (options.werror && check.warnings > 0)) {
      status = checkFailedStatus;
    }
  }
  return status;
}

}  // namespace zq
