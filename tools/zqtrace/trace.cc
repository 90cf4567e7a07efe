#include "tools/zqtrace/trace.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/input.h"
#include "diagnostics/suggestion.h"
#include "execution/driver.h"
#include "image/names.h"
#include "machine/machine.h"

namespace zq {

namespace {
// The synopsis of zqtrace's command line, after its name.
constexpr const char* traceUsage =
    "[--cycles N] [--format csv|vcd] [--all | --cells NAME,...] [-o FILE] FILE.int";

// The entries of a comma-separated list; an empty entry is none.
std::optional<std::vector<std::string>> commaSeparated(std::string_view text) {
  std::vector<std::string> entries;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    if (entry.empty()) {
      return std::nullopt;
    }
    entries.emplace_back(entry);
    if (comma == std::string_view::npos) {
      return entries;
    }
    text.remove_prefix(comma + 1);
  }
}
}  // namespace

std::optional<int> readTraceCommandLine(int argc, char* argv[], TraceOptions& options) {
  CommandLine commandLine("zqtrace", traceUsage,
                          "Runs FILE.int as zqrun does, without the pauses, and writes what it did "
                          "on standard\noutput or into FILE.\n");
  int format = 0;
  std::vector<std::string> paths;
  commandLine.number("--cycles", "N",
                     "cycles to run, 1 to " + std::to_string(maxTraceCycles) + " (default " +
                         std::to_string(cycleCount) + ")",
                     options.cycles, 1, maxTraceCycles);
  commandLine.choice("--format",
                     "comma-separated values (default), or a value change dump\nfor a waveform "
                     "viewer",
                     {"csv", "vcd"}, format);
  commandLine.flag("--all", options.all, "every cell of bits and int16s as well");
  commandLine.option("--cells", "NAME,...",
                     "the cells to trace, in this order: a, Xosc, names of the\nprogram's cells, "
                     "or cells such as int16s[00a] and bits[003]",
                     [&options](std::string_view text) -> std::string {
                       std::optional<std::vector<std::string>> cells = commaSeparated(text);
                       if (!cells) {
                         return "a comma-separated list of cells";
                       }
                       options.cells = std::move(*cells);
                       return "";
                     });
  commandLine.option("-o, --output", "FILE",
                     "write the trace into FILE, which it replaces once whole\n(default, and "
                     "for -: standard output)",
                     [&options](std::string_view text) -> std::string {
                       options.output = text;
                       return text.empty() ? "a file name" : "";
                     });
  commandLine.files(paths, 1, 1, "program file");
  if (const std::optional<int> status = commandLine.parse(argc, argv)) {
    return status;
  }
  if (options.all && !options.cells.empty()) {
    return commandLine.complain("--all and --cells both choose the cells; give one of them");
  }
  options.format = format == 0 ? TraceFormat::csv : TraceFormat::vcd;
  options.path = paths[0];
  if (options.output.empty()) {
    options.output = std::string(standardOutputName);
  }
  return std::nullopt;
}

int complainOfTraceCommandLine(const std::string& what) {
  return CommandLine("zqtrace", traceUsage, "").complain(what);
}

namespace {

// The cells of a program and what a trace calls them.
class CellsOfProgram {
 public:
  explicit CellsOfProgram(const Program& program) : program_(program), names_(program.names) {}

  // The name of the cell's column: `a`, `Xosc`, the cell's first name, or "" without one.
  [[nodiscard]] std::string columnName(Memory memory, int cell) const {
    if (memory == Memory::int16s && cell == program_.addressOfA) {
      return std::string(nameOfA);
    }
    if (memory == Memory::bits && cell == program_.addressOfXosc) {
      return std::string(nameOfXosc);
    }
    return names_.of(memory, cell);
  }

  // The cell as a trace shows it.
  [[nodiscard]] TracedCell traced(Memory memory, int cell) const {
    TracedCell traced{memory, cell, columnName(memory, cell), {}};
    if (!traced.column.empty()) {
      traced.reference = traced.column;
      return traced;
    }
    traced.column = cellText(memory, cell);
    // "int16s[00a]" -> "int16s_00a"
    traced.reference = traced.column;
    traced.reference.pop_back();
    traced.reference[memoryName(memory).size()] = '_';
    while (isAName(traced.reference)) {
      traced.reference += '_';
    }
    return traced;
  }

  // The cell that `entry` of --cells names: `a`, `Xosc`, a name of the program or a cell as the
  // listing writes it.
  [[nodiscard]] std::optional<TracedCell> named(std::string_view entry) const {
    if (entry == nameOfA) {
      return traced(Memory::int16s, program_.addressOfA);
    }
    if (entry == nameOfXosc) {
      return traced(Memory::bits, program_.addressOfXosc);
    }
    for (const CellName& name : program_.names) {
      if (name.name == entry) {
        return traced(name.memory, name.cell);
      }
    }
    // The listing writes a cell's digits in lower case; upper-case ones name it too, as they do
    // in a source.
    std::string cellEntry(entry);
    if (const std::size_t open = cellEntry.find('['); open != std::string::npos) {
      std::transform(cellEntry.begin() + static_cast<std::ptrdiff_t>(open), cellEntry.end(),
                     cellEntry.begin() + static_cast<std::ptrdiff_t>(open), [](char c) {
                       return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                     });
    }
    for (const Memory memory : {Memory::bits, Memory::int16s}) {
      for (int cell = 0; cell < memorySize; ++cell) {
        if (cellText(memory, cell) == cellEntry) {
          return traced(memory, cell);
        }
      }
    }
    return std::nullopt;
  }

  // What is wrong with `entry`, which names no cell.
  [[nodiscard]] std::string namesNone(std::string_view entry) const {
    for (const Memory memory : {Memory::bits, Memory::int16s}) {
      if (entry.starts_with(std::string(memoryName(memory)) + "[")) {
        return "--cells: '" + std::string(entry) + "' is no cell; they go from " +
               cellText(memory, 0) + " to " + cellText(memory, memorySize - 1);
      }
    }
    std::vector<std::string_view> candidates{nameOfA, nameOfXosc};
    for (const CellName& name : program_.names) {
      candidates.emplace_back(name.name);
    }
    return "--cells: no cell is named '" + std::string(entry) + "'" + suggestion(entry, candidates);
  }

 private:
  [[nodiscard]] bool isAName(std::string_view word) const {
    return std::any_of(program_.names.begin(), program_.names.end(),
                       [word](const CellName& name) { return name.name == word; });
  }

  const Program& program_;
  CellNameTable names_;
};

}  // namespace

std::optional<std::vector<TracedCell>> tracedCells(const TraceOptions& options,
                                                   const Program& program, std::string& wrong) {
  const CellsOfProgram cells(program);
  std::vector<TracedCell> traced;
  if (!options.cells.empty()) {
    for (const std::string& entry : options.cells) {
      std::optional<TracedCell> cell = cells.named(entry);
      if (!cell) {
        wrong = cells.namesNone(entry);
        return std::nullopt;
      }
      for (std::size_t before = 0; before < traced.size(); ++before) {
        if (traced[before].memory == cell->memory && traced[before].cell == cell->cell) {
          wrong = "--cells names one cell twice: '";
          wrong.append(options.cells[before]).append("' and '").append(entry).append("'");
          return std::nullopt;
        }
      }
      traced.push_back(std::move(*cell));
    }
    return traced;
  }
  // The value change dump has always declared Xosc first, the CSV a.
  if (options.format == TraceFormat::vcd) {
    traced.push_back(cells.traced(Memory::bits, program.addressOfXosc));
    traced.push_back(cells.traced(Memory::int16s, program.addressOfA));
  } else {
    traced.push_back(cells.traced(Memory::int16s, program.addressOfA));
    traced.push_back(cells.traced(Memory::bits, program.addressOfXosc));
  }
  if (options.all) {
    for (const Memory memory : {Memory::bits, Memory::int16s}) {
      const int interfaceCell = memory == Memory::bits ? program.addressOfXosc : program.addressOfA;
      for (int cell = 0; cell < memorySize; ++cell) {
        if (cell != interfaceCell) {
          traced.push_back(cells.traced(memory, cell));
        }
      }
    }
  }
  return traced;
}

// The trace in progress. Each cycle is formatted into `buffer` and handed to the sink in one
// write.
struct TraceWriter::State {
  TraceOptions options;
  std::vector<TracedCell> cells;
  Sink* out = nullptr;
  std::string buffer;
  // Values last dumped, for the value change dump: one per cell.
  std::vector<std::int16_t> last;

  static constexpr std::size_t bufferSize = 1 << 16;

  void flushBuffer() {
    out->write(buffer);
    buffer.clear();
  }

  void put(std::string_view text) {
    if (buffer.size() + text.size() > bufferSize) {
      flushBuffer();
    }
    if (text.size() > bufferSize) {
      out->write(text);
      return;
    }
    buffer.append(text);
  }

  void putChar(char c) {
    if (buffer.size() == bufferSize) {
      flushBuffer();
    }
    buffer.push_back(c);
  }

  void putNumber(long value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    put(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }

  // The value of `cell` in `memories`: a bit as 0 or 1.
  static std::int16_t valueOf(const TracedCell& cell, const Memories& memories) {
    const auto at = static_cast<std::size_t>(cell.cell);
    if (cell.memory == Memory::bits) {
      return memories.bits[at] != 0 ? 1 : 0;
    }
    return memories.int16s[at];
  }

  // --- CSV ---

  void startCsv() {
    put("cycle");
    for (const TracedCell& cell : cells) {
      putChar(',');
      put(cell.column);
    }
    putChar('\n');
  }

  void csvCycle(int cycle, const Memories& memories) {
    putNumber(cycle);
    for (const TracedCell& cell : cells) {
      putChar(',');
      putNumber(valueOf(cell, memories));
    }
    putChar('\n');
  }

  // --- Value change dump ---

  // Short identifiers from the printable characters '!' to '~', one per cell in the order of
  // `cells`.
  void putIdentifier(std::size_t index) {
    constexpr std::size_t base = '~' - '!' + 1;
    do {
      putChar(static_cast<char>('!' + index % base));
      index /= base;
    } while (index > 0);
  }

  void dumpBit(std::size_t id, std::int16_t value) {
    putChar(value != 0 ? '1' : '0');
    putIdentifier(id);
    putChar('\n');
  }

  // A 16-bit vector in binary, two's complement, without leading zeros.
  void dumpVector(std::size_t id, std::int16_t value) {
    const auto bitsOf = static_cast<std::uint16_t>(value);
    putChar('b');
    int top = 15;
    while (top > 0 && ((bitsOf >> top) & 1) == 0) {
      --top;
    }
    for (int bit = top; bit >= 0; --bit) {
      putChar(((bitsOf >> bit) & 1) != 0 ? '1' : '0');
    }
    putChar(' ');
    putIdentifier(id);
    putChar('\n');
  }

  void startVcd() {
    put("$version zqtrace $end\n");
    put("$comment ");
    // The path as written, but for the characters that could end the comment early or break
    // its line: "$" (which begins "$end") and line ends.
    for (const char c : shownName(options.path)) {
      putChar(c == '$' || c == '\n' || c == '\r' ? '_' : c);
    }
    put(": one scan cycle every ");
    putNumber(static_cast<long>(cyclePause.count()));
    put(" ms $end\n");
    put("$timescale 1ms $end\n");
    put("$scope module program $end\n");
    putScope(scopesOfCells(), 0);
    put("$upscope $end\n");
    put("$enddefinitions $end\n");
  }

  // A scope of the dump, for the parts of the dotted names before the last: `t1.ET` is the
  // variable ET in scope t1, `line.count.CV` CV in count in line. What is in it, in the order of
  // the cells that first stand there: a variable (the cell's index, and its name in the scope),
  // or a scope (its index among the scopes, and its name).
  struct Scope {
    struct Member {
      bool isScope = false;
      std::size_t index = 0;
      std::string_view name;
    };
    std::vector<Member> members;
  };

  // The scopes of `cells`, the outermost (the program's) first.
  [[nodiscard]] std::vector<Scope> scopesOfCells() const {
    std::vector<Scope> scopes(1);
    for (std::size_t id = 0; id < cells.size(); ++id) {
      std::string_view rest = cells[id].reference;
      std::size_t scope = 0;
      for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
        const std::string_view part = rest.substr(0, dot);
        const std::vector<Scope::Member>& members = scopes[scope].members;
        const auto found = std::find_if(members.begin(), members.end(), [part](const auto& m) {
          return m.isScope && m.name == part;
        });
        if (found != members.end()) {
          scope = found->index;
        } else {
          scopes[scope].members.push_back({true, scopes.size(), part});
          scope = scopes.size();
          scopes.emplace_back();
        }
        rest.remove_prefix(dot + 1);
      }
      scopes[scope].members.push_back({false, id, rest});
    }
    return scopes;
  }

  // The declarations of scope `index` of `scopes`: its variables, and its scopes each within
  // $scope ... $upscope.
  void putScope(const std::vector<Scope>& scopes, std::size_t index) {
    for (const Scope::Member& member : scopes[index].members) {
      if (member.isScope) {
        put("$scope module ");
        put(member.name);
        put(" $end\n");
        putScope(scopes, member.index);
        put("$upscope $end\n");
        continue;
      }
      put("$var wire ");
      put(cells[member.index].memory == Memory::bits ? "1" : "16");
      putChar(' ');
      putIdentifier(member.index);
      putChar(' ');
      put(member.name);
      put(" $end\n");
    }
  }

  void vcdCycle(int cycle, const Memories& memories) {
    const bool first = cycle == 0;
    putChar('#');
    putNumber(static_cast<long>(cycle * cyclePause.count()));
    putChar('\n');
    if (first) {
      put("$dumpvars\n");
    }
    for (std::size_t id = 0; id < cells.size(); ++id) {
      const std::int16_t value = valueOf(cells[id], memories);
      if (first || value != last[id]) {
        if (cells[id].memory == Memory::bits) {
          dumpBit(id, value);
        } else {
          dumpVector(id, value);
        }
      }
      last[id] = value;
    }
    if (first) {
      put("$end\n");
    }
  }
};

TraceWriter::TraceWriter(const TraceOptions& options, std::vector<TracedCell> cells, Sink& out)
    : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->cells = std::move(cells);
  state_->out = &out;
  state_->buffer.reserve(State::bufferSize);
  state_->last.assign(state_->cells.size(), 0);
  if (options.format == TraceFormat::csv) {
    state_->startCsv();
  } else {
    state_->startVcd();
  }
  state_->flushBuffer();
}

TraceWriter::~TraceWriter() = default;

void TraceWriter::cycle(int cycle, const Memories& memories) {
  if (state_->options.format == TraceFormat::csv) {
    state_->csvCycle(cycle, memories);
  } else {
    state_->vcdCycle(cycle, memories);
  }
  // Every finished cycle goes on to the sink, so that a run that ends early (a hung pass)
  // still leaves the cycles before it in the output.
  state_->flushBuffer();
}

void TraceWriter::finish() {
  if (state_->options.format == TraceFormat::vcd) {
    // The time at which the last cycle ends, so that a viewer shows it for its full pause.
    state_->putChar('#');
    state_->putNumber(static_cast<long>(state_->options.cycles * cyclePause.count()));
    state_->putChar('\n');
  }
  state_->flushBuffer();
  state_->out->flush();
}

std::optional<int> traceRun(const TraceOptions& options, const Program& program,
                            std::vector<TracedCell> cells, Sink& out) {
  TraceWriter writer(options, std::move(cells), out);
  ProgramRun run(program);
  for (int cycle = 0; cycle < options.cycles; ++cycle) {
    if (out.failed()) {
      return std::nullopt;  // the output is lost: the sink's failure ends the run
    }
    if (!run.cycle([&] { writer.cycle(cycle, run.memories()); }, [] {})) {
      return cycle;
    }
  }
  writer.finish();
  return std::nullopt;
}

std::optional<TraceFailure> writeTrace(const TraceOptions& options, OutputFile& output) {
  // The output is opened only once the program has loaded and the cells are known: a file that
  // does not load, or a cell that it lacks, leaves the output as it was.
  const ProgramRead read = readToolProgram(options.path);
  if (!read.program) {
    return TraceFailure{false, read.message};
  }
  const std::optional<Program>& program = read.program;
  std::string wrong;
  std::optional<std::vector<TracedCell>> cells = tracedCells(options, *program, wrong);
  if (!cells) {
    return TraceFailure{true, wrong};
  }
  // On standard output the trace is text, as zqlist's listing is.
  const std::optional<int> hung = traceRun(options, *program, std::move(*cells),
                                           output.open(OutputFile::OnStandardOutput::text));
  // A write that failed is the failure of the run, before a hang that came after it.
  if (std::string failure = output.commit(); !failure.empty()) {
    return TraceFailure{false, std::move(failure)};
  }
  if (hung) {
    return TraceFailure{false, hangMessage(*hung)};
  }
  return std::nullopt;
}

}  // namespace zq
