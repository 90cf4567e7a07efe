#include "tools/zqtrace/trace.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/input.h"
#include "execution/driver.h"
#include "image/names.h"
#include "machine/failure.h"
#include "machine/machine.h"

namespace zq {

namespace {
// The synopsis of zqtrace's command line, after its name.
constexpr const char* traceUsage = "[--cycles N] [--format csv|vcd] [--all] [-o FILE] FILE.int";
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

// The trace in progress. A run is one trace, so its state is process-wide like the machine's.
// Each cycle is formatted into `buffer` and handed to the sink in one write.
struct Trace {
  TraceOptions options;
  CellNameTable names;
  Sink* out = nullptr;
  char buffer[1 << 16];
  std::size_t used = 0;
  // Values last dumped, for the value change dump.
  std::int16_t lastA = 0;
  std::uint8_t lastXosc = 0;
  std::uint8_t lastBits[memorySize] = {};
  std::int16_t lastInt16s[memorySize] = {};
};
Trace trace;

void flushBuffer() {
  trace.out->write(std::string_view(trace.buffer, trace.used));
  trace.used = 0;
}

void put(std::string_view text) {
  if (trace.used + text.size() > sizeof trace.buffer) {
    flushBuffer();
  }
  if (text.size() > sizeof trace.buffer) {
    trace.out->write(text);
    return;
  }
  std::memcpy(trace.buffer + trace.used, text.data(), text.size());
  trace.used += text.size();
}

void putChar(char c) {
  if (trace.used == sizeof trace.buffer) {
    flushBuffer();
  }
  trace.buffer[trace.used++] = c;
}

void putNumber(long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  put(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

// The name of a cell, or "MEMORY[NNN]" for one without a name.
void putCellName(Memory memory, int cell) {
  const std::string& name = trace.names.of(memory, cell);
  put(name.empty() ? cellText(memory, cell) : name);
}

// --- CSV ---

void startCsv() {
  put("cycle,a,Xosc");
  if (trace.options.all) {
    for (int cell = 0; cell < memorySize; ++cell) {
      putChar(',');
      putCellName(Memory::bits, cell);
    }
    for (int cell = 0; cell < memorySize; ++cell) {
      putChar(',');
      putCellName(Memory::int16s, cell);
    }
  }
  putChar('\n');
}

void csvCycle(int cycle) {
  putNumber(cycle);
  putChar(',');
  putNumber(int16s[addressOfA]);
  putChar(',');
  putNumber(bits[addressOfXosc]);
  if (trace.options.all) {
    for (const std::uint8_t bit : bits) {
      putChar(',');
      putNumber(bit);
    }
    for (const std::int16_t value : int16s) {
      putChar(',');
      putNumber(value);
    }
  }
  putChar('\n');
}

// --- Value change dump ---

// Short identifiers from the printable characters '!' to '~': 0 is Xosc, 1 is a, then the bit
// cells and the integer cells.
void putIdentifier(int index) {
  constexpr int base = '~' - '!' + 1;
  do {
    putChar(static_cast<char>('!' + index % base));
    index /= base;
  } while (index > 0);
}
constexpr int xoscId = 0;
constexpr int aId = 1;
constexpr int firstBitId = 2;
constexpr int firstInt16Id = firstBitId + memorySize;

// The head of a variable's definition, up to its name.
void putVarHead(int width, int id) {
  put("$var wire ");
  putNumber(width);
  putChar(' ');
  putIdentifier(id);
  putChar(' ');
}

void putVar(int width, int id, std::string_view name) {
  putVarHead(width, id);
  put(name);
  put(" $end\n");
}

void putCellVar(int width, int id, Memory memory, int cell) {
  putVarHead(width, id);
  putCellName(memory, cell);
  put(" $end\n");
}

void dumpBit(int id, std::uint8_t value) {
  putChar(value != 0 ? '1' : '0');
  putIdentifier(id);
  putChar('\n');
}

// A 16-bit vector in binary, two's complement, without leading zeros.
void dumpVector(int id, std::int16_t value) {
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
  for (const char c : shownName(trace.options.path)) {
    putChar(c == '$' || c == '\n' || c == '\r' ? '_' : c);
  }
  put(": one scan cycle every ");
  putNumber(static_cast<long>(cyclePause.count()));
  put(" ms $end\n");
  put("$timescale 1ms $end\n");
  put("$scope module program $end\n");
  putVar(1, xoscId, "Xosc");
  putVar(16, aId, "a");
  if (trace.options.all) {
    for (int cell = 0; cell < memorySize; ++cell) {
      putCellVar(1, firstBitId + cell, Memory::bits, cell);
    }
    for (int cell = 0; cell < memorySize; ++cell) {
      putCellVar(16, firstInt16Id + cell, Memory::int16s, cell);
    }
  }
  put("$upscope $end\n");
  put("$enddefinitions $end\n");
}

void vcdCycle(int cycle) {
  const std::int16_t a = int16s[addressOfA];
  const std::uint8_t xosc = bits[addressOfXosc] != 0 ? 1 : 0;
  const bool first = cycle == 0;
  putChar('#');
  putNumber(static_cast<long>(cycle * cyclePause.count()));
  putChar('\n');
  if (first) {
    put("$dumpvars\n");
  }
  if (first || xosc != trace.lastXosc) {
    dumpBit(xoscId, xosc);
  }
  if (first || a != trace.lastA) {
    dumpVector(aId, a);
  }
  trace.lastXosc = xosc;
  trace.lastA = a;
  if (trace.options.all) {
    for (int cell = 0; cell < memorySize; ++cell) {
      const std::uint8_t bit = bits[cell] != 0 ? 1 : 0;
      if (first || bit != trace.lastBits[cell]) {
        dumpBit(firstBitId + cell, bit);
      }
      trace.lastBits[cell] = bit;
    }
    for (int cell = 0; cell < memorySize; ++cell) {
      if (first || int16s[cell] != trace.lastInt16s[cell]) {
        dumpVector(firstInt16Id + cell, int16s[cell]);
      }
      trace.lastInt16s[cell] = int16s[cell];
    }
  }
  if (first) {
    put("$end\n");
  }
}

}  // namespace

void startTrace(const TraceOptions& options, Sink& out, const std::vector<CellName>& names) {
  trace.options = options;
  trace.names = CellNameTable(names);
  trace.out = &out;
  trace.used = 0;
  if (options.format == TraceFormat::csv) {
    startCsv();
  } else {
    startVcd();
  }
  // The header goes out at once: a pass that hangs in cycle 0 still leaves a trace that says
  // what it holds, with no cycle in it.
  flushBuffer();
}

void traceCycle(int cycle) {
  if (trace.options.format == TraceFormat::csv) {
    csvCycle(cycle);
  } else {
    vcdCycle(cycle);
  }
  // Every finished cycle goes on to the sink, so that a run that ends early (a hung pass)
  // still leaves the cycles before it in the output.
  flushBuffer();
}

void finishTrace() {
  if (trace.options.format == TraceFormat::vcd) {
    // The time at which the last cycle ends, so that a viewer shows it for its full pause.
    putChar('#');
    putNumber(static_cast<long>(trace.options.cycles * cyclePause.count()));
    putChar('\n');
  }
  flushBuffer();
  trace.out->flush();
}

std::string writeTrace(const TraceOptions& options, OutputFile& output) {
  // The output is opened only once the program has loaded: a file that does not load leaves the
  // output as it was.
  const ProgramRead read = readToolProgram(options.path);
  if (!read.program) {
    return read.message;
  }
  const Program& loaded = *read.program;
  // The trace runs the process-wide program.
  installProgram(loaded);
  // On standard output the trace is text, as zqlist's listing is.
  startTrace(options, output.open(OutputFile::OnStandardOutput::text), loaded.names);
  const std::optional<int> hung = runScanUntilHang(options.cycles, traceCycle, [] {});
  if (!hung) {
    finishTrace();
  }
  output.commit();
  if (hung) {
    fail(hangMessage(*hung).c_str());
  }
  return "";
}

}  // namespace zq
