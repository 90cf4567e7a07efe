#include "analysis/analysis.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "image/listing.h"
#include "image/names.h"
#include "machine/flow.h"
#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq {

namespace {

// Where a pass goes after the last entry, or after a jump whose target is past it: the pass ends
// there, and the stop is no executed entry.
constexpr int stop = pastTable;
// Rounds the counted-loop rule tries: after 65536 rounds a 16-bit counter has come back.
constexpr long long counterPeriod = 65536;

// Which memory, if any, an instruction writes at its name1.
Writes writes(const InstructionInfo* info) { return info == nullptr ? Writes::none : info->writes; }

int cell(std::uint16_t field) { return field % memorySize; }

// Whether `in` writes int16s[c].
bool writesInt16(const Instruction& in, int c) {
  return writes(findInstruction(in.op)) == Writes::int16 && cell(in.name1) == c;
}

// The table as a graph: the entries that can run after each entry (stop for the end of the
// table); an end instruction has none.
struct Graph {
  const Instruction* table = nullptr;  // the program's entries
  std::array<std::vector<int>, programSize> next;
  std::array<bool, programSize> reachable{};
};

Graph buildGraph(const Instruction* table) {
  Graph graph;
  graph.table = table;
  for (int i = 0; i < programSize; ++i) {
    for (const int n : successorsOf(table[i], i)) {
      graph.next[static_cast<std::size_t>(i)].push_back(n);
    }
  }
  const Reachability reach = reachableFrom000(table);
  std::copy_n(reach.reached.begin(), programSize, graph.reachable.begin());
  return graph;
}

// The value of one integer cell before each entry, as far as the table shows it.
struct CellValue {
  enum Kind : std::uint8_t { none, constant, unknown } kind = none;
  std::int16_t value = 0;
  bool operator==(const CellValue& other) const {
    return kind == other.kind && (kind != constant || value == other.value);
  }
};

CellValue join(CellValue a, CellValue b) {
  if (a.kind == CellValue::none) {
    return b;
  }
  if (b.kind == CellValue::none || a == b) {
    return a;
  }
  return {CellValue::unknown, 0};
}

// The value of int16s[c] after the entry holding `in` runs with `before`.
CellValue afterEntry(const Instruction& in, int c, CellValue before) {
  if (!writesInt16(in, c)) {
    return before;
  }
  if (in.op == OP_SET_INT16) {
    return {CellValue::constant, in.literal};
  }
  if (in.op == OP_INCREMENT && before.kind == CellValue::constant) {
    return {CellValue::constant, static_cast<std::int16_t>(before.value + 1)};
  }
  return {CellValue::unknown, 0};
}

// The value of int16s[c] before each entry on every path from entry 0. A pass starts with the
// memories as the pass before left them, so at entry 0 nothing is known.
std::vector<CellValue> cellValues(const Graph& graph, int c) {
  std::vector<CellValue> before(programSize);
  before[0] = {CellValue::unknown, 0};
  std::vector<int> work = {0};
  while (!work.empty()) {
    const int i = work.back();
    work.pop_back();
    const CellValue after = afterEntry(graph.table[i], c, before[static_cast<std::size_t>(i)]);
    for (const int n : graph.next[static_cast<std::size_t>(i)]) {
      if (n == stop) {
        continue;
      }
      const CellValue joined = join(before[static_cast<std::size_t>(n)], after);
      if (!(joined == before[static_cast<std::size_t>(n)])) {
        before[static_cast<std::size_t>(n)] = joined;
        work.push_back(n);
      }
    }
  }
  return before;
}

// Strongly connected parts of the reachable graph, each a sink before what leads to it.
std::vector<std::vector<int>> components(const Graph& graph) {
  std::vector<int> index(programSize, -1);
  std::vector<int> low(programSize, 0);
  std::vector<bool> onStack(programSize, false);
  std::vector<int> stack;
  std::vector<std::vector<int>> found;
  int counter = 0;
  const std::function<void(int)> visit = [&](int v) {
    const auto sv = static_cast<std::size_t>(v);
    index[sv] = low[sv] = counter++;
    stack.push_back(v);
    onStack[sv] = true;
    for (const int w : graph.next[sv]) {
      if (w == stop) {
        continue;
      }
      const auto sw = static_cast<std::size_t>(w);
      if (index[sw] < 0) {
        visit(w);
        low[sv] = std::min(low[sv], low[sw]);
      } else if (onStack[sw]) {
        low[sv] = std::min(low[sv], index[sw]);
      }
    }
    if (low[sv] == index[sv]) {
      std::vector<int> part;
      int w = -1;
      do {
        w = stack.back();
        stack.pop_back();
        onStack[static_cast<std::size_t>(w)] = false;
        part.push_back(w);
      } while (w != v);
      std::sort(part.begin(), part.end());
      found.push_back(std::move(part));
    }
  };
  visit(0);
  return found;
}

bool isCycle(const Graph& graph, const std::vector<int>& part) {
  if (part.size() > 1) {
    return true;
  }
  const auto& next = graph.next[static_cast<std::size_t>(part[0])];
  return std::find(next.begin(), next.end(), part[0]) != next.end();
}

// A condition on the value of the counter, as a test of the loop reads it.
using StayCondition = std::function<bool(std::int16_t)>;

// The counted-loop rule for one loop. Proves, where it can, how many full rounds (from the
// header back to it) one visit of the loop can run, and bounds the entries it executes then.
class CountedLoop {
 public:
  CountedLoop(const Graph& graph, const std::vector<int>& part, std::vector<bool> inLoop)
      : graph_(graph), part_(part), inLoop_(std::move(inLoop)) {}

  // Finds the header; false when the loop has more than one way in or a loop inside it.
  bool prepare();
  int header() const { return header_; }
  // Entries of the longest way from the header out of the loop, for a loop with no way out.
  bool hasWayOut() const { return longestExit_ > 0; }
  // The most full rounds of one visit, when some test of the loop proves it; then runs() is the
  // most runs of the body.
  std::optional<long long> rounds();
  [[nodiscard]] std::optional<long long> runs() const { return runs_; }
  // The most entries one visit executes after `rounds` full rounds at most.
  long long entries(long long rounds) const { return rounds * longestRound_ + longestExit_; }

 private:
  bool in(int i) const { return i != stop && inLoop_[static_cast<std::size_t>(i)]; }
  // Offsets of int16s[c] before each entry of the body from its value at the header, or none.
  std::vector<std::optional<int>> offsets(int c) const;
  // The value of int16s[c] when the loop is entered, if it is a constant.
  std::optional<std::int16_t> entryValue(int c) const;
  std::optional<std::int16_t> findEntryValue(int c) const;
  bool writtenInLoop(int c) const;
  // A constant that int16s[c] holds all through the loop.
  std::optional<std::int16_t> loopConstant(int c) const;
  std::optional<long long> roundsBy(int test);

  const Graph& graph_;
  const std::vector<int>& part_;
  std::vector<bool> inLoop_;
  int header_ = -1;
  std::vector<int> order_;   // the body from the header, each entry after all that lead to it
  std::vector<int> rounds_;  // entries of the loop that jump back to the header
  long long longestRound_ = 0;
  long long longestExit_ = 0;
  std::optional<long long> runs_;
  // entryValue() and loopConstant() of each cell once found: every test and every step of the
  // loop asks for them again, and each answer walks the whole table.
  using Known = std::optional<std::optional<std::int16_t>>;
  mutable std::array<Known, memorySize> entryValues_;
  mutable std::array<Known, memorySize> loopConstants_;
};

bool CountedLoop::prepare() {
  // Every way into the loop must come to one entry, the header.
  for (int i = 0; i < programSize; ++i) {
    if (!graph_.reachable[static_cast<std::size_t>(i)] || in(i)) {
      continue;
    }
    for (const int n : graph_.next[static_cast<std::size_t>(i)]) {
      if (in(n)) {
        if (header_ >= 0 && header_ != n) {
          return false;
        }
        header_ = n;
      }
    }
  }
  if (header_ < 0) {
    return false;
  }
  // Without the jumps back to the header the body must hold no loop: order it.
  std::vector<int> incoming(programSize, 0);
  for (const int i : part_) {
    for (const int n : graph_.next[static_cast<std::size_t>(i)]) {
      if (in(n) && n != header_) {
        ++incoming[static_cast<std::size_t>(n)];
      }
    }
  }
  std::vector<int> ready = {header_};
  while (!ready.empty()) {
    const int i = ready.back();
    ready.pop_back();
    order_.push_back(i);
    for (const int n : graph_.next[static_cast<std::size_t>(i)]) {
      if (in(n) && n != header_ && --incoming[static_cast<std::size_t>(n)] == 0) {
        ready.push_back(n);
      }
    }
  }
  if (order_.size() != part_.size()) {
    return false;
  }
  // The longest way from the header to each entry, in entries, both ends included.
  std::vector<long long> longest(programSize, 0);
  longest[static_cast<std::size_t>(header_)] = 1;
  for (const int i : order_) {
    const long long here = longest[static_cast<std::size_t>(i)];
    for (const int n : graph_.next[static_cast<std::size_t>(i)]) {
      if (n == header_) {
        rounds_.push_back(i);
        longestRound_ = std::max(longestRound_, here);
      } else if (in(n)) {
        auto& there = longest[static_cast<std::size_t>(n)];
        there = std::max(there, here + 1);
      } else {
        longestExit_ = std::max(longestExit_, here);
      }
    }
  }
  return true;
}

std::vector<std::optional<int>> CountedLoop::offsets(int c) const {
  std::vector<std::optional<int>> before(programSize);
  std::vector<bool> seen(programSize, false);
  // The header starts at offset 0; no way into it from the body is followed (its slot is the
  // round's, set below).
  before[static_cast<std::size_t>(header_)] = 0;
  const auto after = [&](int i) -> std::optional<int> {
    const std::optional<int> offset = before[static_cast<std::size_t>(i)];
    const Instruction& in = graph_.table[i];
    if (!offset || !writesInt16(in, c)) {
      return offset;
    }
    const int b = cell(in.name2);
    const int d = cell(in.name3);
    std::optional<std::int16_t> step;
    if (in.op == OP_INCREMENT) {
      step = 1;
    } else if (in.op == OP_ADD && b == c && d != c) {
      step = loopConstant(d);
    } else if (in.op == OP_ADD && d == c && b != c) {
      step = loopConstant(b);
    } else if (in.op == OP_SUBTRACT && b == c && d != c) {
      if (const auto k = loopConstant(d)) {
        step = static_cast<std::int16_t>(-*k);
      }
    }
    if (!step) {
      return std::nullopt;
    }
    return (*offset + *step) & 0xffff;
  };
  for (const int i : order_) {
    const std::optional<int> out = after(i);
    for (const int n : graph_.next[static_cast<std::size_t>(i)]) {
      if (!in(n) || n == header_) {
        continue;
      }
      auto& there = before[static_cast<std::size_t>(n)];
      if (!seen[static_cast<std::size_t>(n)]) {
        seen[static_cast<std::size_t>(n)] = true;
        there = out;
      } else if (there != out) {
        there = std::nullopt;
      }
    }
  }
  // What a full round adds, stored at the header's slot of the entries that jump back.
  std::optional<int> round;
  bool first = true;
  for (const int i : rounds_) {
    const std::optional<int> out = after(i);
    if (first) {
      round = out;
      first = false;
    } else if (round != out) {
      round = std::nullopt;
    }
  }
  before[static_cast<std::size_t>(header_)] = round;  // the header starts at 0 by definition
  return before;
}

std::optional<std::int16_t> CountedLoop::entryValue(int c) const {
  Known& known = entryValues_.at(static_cast<std::size_t>(c));
  if (!known) {
    known = findEntryValue(c);
  }
  return *known;
}

std::optional<std::int16_t> CountedLoop::findEntryValue(int c) const {
  const std::vector<CellValue> values = cellValues(graph_, c);
  CellValue entering;
  for (int i = 0; i < programSize; ++i) {
    if (!graph_.reachable[static_cast<std::size_t>(i)] || in(i)) {
      continue;
    }
    for (const int n : graph_.next[static_cast<std::size_t>(i)]) {
      if (n == header_) {
        entering =
            join(entering, afterEntry(graph_.table[i], c, values[static_cast<std::size_t>(i)]));
      }
    }
  }
  if (entering.kind != CellValue::constant) {
    return std::nullopt;
  }
  return entering.value;
}

bool CountedLoop::writtenInLoop(int c) const {
  return std::any_of(part_.begin(), part_.end(),
                     [this, c](int i) { return writesInt16(graph_.table[i], c); });
}

std::optional<std::int16_t> CountedLoop::loopConstant(int c) const {
  Known& known = loopConstants_.at(static_cast<std::size_t>(c));
  if (!known) {
    known = writtenInLoop(c) ? std::nullopt : entryValue(c);
  }
  return *known;
}

std::optional<long long> CountedLoop::roundsBy(int test) {
  const Instruction& ins = graph_.table[test];
  const auto& next = graph_.next[static_cast<std::size_t>(test)];
  if (next.size() != 2 || in(next[0]) == in(next[1])) {
    return std::nullopt;  // no way out at this test
  }
  // The condition holds when the pass goes on at the next entry.
  const bool stayWhenHolds = in(test + 1);
  // Every full round must pass the test: no way from the header back to it may avoid it.
  if (test != header_) {
    std::vector<bool> reached(programSize, false);
    // The header itself is never taken again: a way back to it ends at it.
    std::vector<int> work = {header_};
    while (!work.empty()) {
      const int i = work.back();
      work.pop_back();
      for (const int n : graph_.next[static_cast<std::size_t>(i)]) {
        if (n == header_ && i != test) {
          return std::nullopt;
        }
        if (in(n) && n != header_ && n != test && !reached[static_cast<std::size_t>(n)]) {
          reached[static_cast<std::size_t>(n)] = true;
          work.push_back(n);
        }
      }
    }
  }
  // The counter and the condition on it.
  int counter = -1;
  StayCondition holds;
  const int x = cell(ins.name1);
  const int y = cell(ins.name2);
  if (ins.op == OP_IF_LESS) {
    counter = x;
    const std::int16_t limit = ins.literal;
    holds = [limit](std::int16_t v) { return v < limit; };
  } else if ((ins.op == OP_IF_EQUAL || ins.op == OP_IF_GREATER) && x != y) {
    std::optional<std::int16_t> k;
    bool counterFirst = true;
    if ((k = loopConstant(y))) {
      counter = x;
    } else if ((k = loopConstant(x))) {
      counter = y;
      counterFirst = false;
    }
    if (counter >= 0) {
      const std::int16_t limit = *k;
      if (ins.op == OP_IF_EQUAL) {
        holds = [limit](std::int16_t v) { return v == limit; };
      } else if (counterFirst) {
        holds = [limit](std::int16_t v) { return v > limit; };
      } else {
        holds = [limit](std::int16_t v) { return limit > v; };
      }
    }
  }
  if (counter < 0) {
    return std::nullopt;
  }
  const std::optional<std::int16_t> start = entryValue(counter);
  if (!start) {
    return std::nullopt;
  }
  const std::vector<std::optional<int>> offset = offsets(counter);
  const std::optional<int> atTest =
      test == header_ ? std::optional<int>(0) : offset[static_cast<std::size_t>(test)];
  const std::optional<int> step = offset[static_cast<std::size_t>(header_)];
  if (!atTest || !step) {
    return std::nullopt;
  }
  // Round r meets the test with the counter at start + r * step + offset, in 16 bits.
  for (long long r = 0; r < counterPeriod; ++r) {
    const auto value = static_cast<std::int16_t>(
        static_cast<std::uint16_t>((*start + r * *step + *atTest) & 0xffff));
    if (holds(value) != stayWhenHolds) {
      return r;
    }
  }
  return std::nullopt;
}

std::optional<long long> CountedLoop::rounds() {
  std::optional<long long> best;
  for (const int i : part_) {
    const std::optional<long long> r = roundsBy(i);
    if (r && (!best || *r < *best)) {
      best = r;
    }
    // A loop that leaves at its header has run its body once a round; one that leaves at a
    // later test has begun it once more, in the round it leaves.
    const std::optional<long long> runs =
        r ? std::optional<long long>(*r + (i == header_ ? 0 : 1)) : std::nullopt;
    if (runs && (!runs_ || *runs < *runs_)) {
      runs_ = runs;
    }
  }
  return best;
}

// The cells that the tests of the loop `part` read, when no entry of the loop writes any of them
// ("int16s[001]", "bits[000] and int16s[002]"); "" when it writes one. With none written, every
// round takes the way the round before took: a pass that goes round the loop once goes round it
// for ever.
std::string cellsOfAStuckLoop(const Instruction* table, const std::vector<int>& part) {
  std::array<bool, memorySize> bitWritten{};
  std::array<bool, memorySize> int16Written{};
  for (const int i : part) {
    const Instruction& in = table[i];
    switch (writes(findInstruction(in.op))) {
      case Writes::bit:
        bitWritten[static_cast<std::size_t>(cell(in.name1))] = true;
        break;
      case Writes::int16:
        int16Written[static_cast<std::size_t>(cell(in.name1))] = true;
        break;
      case Writes::none:
        break;
    }
  }
  std::vector<std::string> read;
  for (const int i : part) {
    const Instruction& in = table[i];
    const InstructionInfo* info = findInstruction(in.op);
    if (info == nullptr || info->flow != Flow::branch) {
      continue;
    }
    const std::array<std::uint16_t, 3> fields = {in.name1, in.name2, in.name3};
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const bool bit = info->fields[f] == FieldUse::bitAddress;
      if (!bit && info->fields[f] != FieldUse::int16Address) {
        continue;
      }
      const auto c = static_cast<std::size_t>(cell(fields[f]));
      if (bit ? bitWritten[c] : int16Written[c]) {
        return {};
      }
      std::string name = cellText(bit ? Memory::bits : Memory::int16s, static_cast<int>(c));
      if (std::find(read.begin(), read.end(), name) == read.end()) {
        read.push_back(std::move(name));
      }
    }
  }
  std::string text;
  for (std::size_t k = 0; k < read.size(); ++k) {
    text += (k == 0 ? "" : k + 1 == read.size() ? " and " : ", ") + read[k];
  }
  return text;
}

}  // namespace

std::string entryRuns(const std::vector<int>& entries) {
  std::string text;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j + 1 < entries.size() && entries[j + 1] == entries[j] + 1) {
      ++j;
    }
    if (!text.empty()) {
      text += ", ";
    }
    text += hex3(entries[i]);
    if (j > i) {
      text += '-';
      text += hex3(entries[j]);
    }
    i = j + 1;
  }
  return text;
}

const Finding* firstHangFinding(const std::vector<Finding>& findings) {
  const auto found = std::find_if(findings.begin(), findings.end(), [](const Finding& finding) {
    return finding.hang != Finding::Hang::none;
  });
  return found == findings.end() ? nullptr : &*found;
}

std::vector<Diagnostic> placedFindings(const ProgramAnalysis& analysis, const FileLayout& layout) {
  std::vector<Diagnostic> placed;
  for (const Finding& finding : analysis.findings) {
    Place place = layout.codeEnd;
    if (finding.subject == Finding::Subject::aLine) {
      place = layout.aLine;
    } else if (finding.subject == Finding::Subject::entry &&
               static_cast<std::size_t>(finding.entry) < layout.entries.size()) {
      place = layout.entries[static_cast<std::size_t>(finding.entry)];
      place.column += layout.fieldWidth * finding.field;
    }
    placed.push_back({finding.severity, place.line, place.column, finding.text});
  }
  return placed;
}

namespace {

// The first entry that holds an end instruction, or programSize.
int firstEndInstruction(const Instruction* table) {
  for (int i = 0; i < programSize; ++i) {
    if (flowOf(table[i]) == Flow::end) {
      return i;
    }
  }
  return programSize;
}

// The entries of the file's `codeLines` whose instruction does nothing, and a code without an
// end instruction.
void findWhatDoesNothing(const Instruction* table, int codeLines, std::vector<Finding>& findings) {
  const int firstEnd = firstEndInstruction(table);
  bool listingStops = false;
  for (int i = 0; i < codeLines; ++i) {
    const std::uint16_t op = table[i].op;
    if (findInstruction(op) != nullptr || (op == 0 && i > firstEnd)) {
      continue;
    }
    std::string text = op == 0 ? "op 0 before the first end instruction does nothing"
                               : "instruction number " + std::to_string(op) + " does nothing";
    if (i < firstEnd && !listingStops) {
      listingStops = true;
      text += "; the listing stops here";
    }
    findings.push_back({Severity::warning, Finding::Subject::entry, i, 0, text});
  }
  if (firstEnd >= codeLines && codeLines < programSize) {
    findings.push_back({Severity::warning, Finding::Subject::codeEnd, 0, 0,
                        "no end instruction: a pass runs on through the zero entries after the "
                        "code to the end of the table"});
  }
}

// The runs of the file's entries that no pass reaches.
void findUnreachedEntries(const Graph& graph, int codeLines, std::vector<Finding>& findings) {
  const auto reached = [&graph](int i) { return graph.reachable[static_cast<std::size_t>(i)]; };
  for (int i = 0; i < codeLines;) {
    if (reached(i)) {
      ++i;
      continue;
    }
    int last = i;
    while (last + 1 < codeLines && !reached(last + 1)) {
      ++last;
    }
    findings.push_back({Severity::warning, Finding::Subject::entry, i, 0,
                        (last == i ? "entry " + hex3(i) + " is"
                                   : "entries " + hex3(i) + " to " + hex3(last) + " are") +
                            " never reached from entry 000"});
    i = last + 1;
  }
}

// What a pass writes of the interface cells: Xosc's, which it should not, and a's, which it
// should.
void findInterfaceWrites(const Program& program, const Graph& graph,
                         std::vector<Finding>& findings) {
  bool writesA = false;
  for (int i = 0; i < programSize; ++i) {
    if (!graph.reachable[static_cast<std::size_t>(i)]) {
      continue;
    }
    const Instruction& in = graph.table[i];
    const Writes w = writes(findInstruction(in.op));
    if (w == Writes::bit && cell(in.name1) == program.addressOfXosc) {
      findings.push_back({Severity::warning, Finding::Subject::entry, i, 1,
                          "writes bits[" + hex3(program.addressOfXosc) +
                              "], the cell of Xosc: the driver's square wave is overwritten"});
    }
    writesA = writesA || (w == Writes::int16 && cell(in.name1) == program.addressOfA);
  }
  if (!writesA) {
    findings.push_back({Severity::warning, Finding::Subject::aLine, 0, 0,
                        "no instruction reached from entry 000 writes int16s[" +
                            hex3(program.addressOfA) +
                            "], the cell of a: the status line always shows 0"});
  }
}

// The loops that entry 0 reaches and what a pass costs.
struct PassShape {
  std::vector<Loop> loops;  // in the order of ProgramAnalysis::loops
  bool anyExit = false;     // some path from entry 0 reaches an end
  int firstLoopEntry = programSize;
  std::optional<long long> bound;  // as ProgramAnalysis::bound
};

// Finds the loops and the cost of a pass, from the sinks of the graph back to entry 0.
PassShape shapeOfAPass(const Graph& graph) {
  PassShape shape;
  const std::vector<std::vector<int>> parts = components(graph);
  constexpr long long unknown = -1;
  std::vector<long long> cost(programSize + 1, 0);  // from an entry to the end of the pass
  const auto costOf = [&cost](int n) { return cost[static_cast<std::size_t>(n)]; };
  bool& anyExit = shape.anyExit;
  for (const std::vector<int>& part : parts) {
    if (!isCycle(graph, part)) {
      const int i = part[0];
      long long most = 0;
      for (const int n : graph.next[static_cast<std::size_t>(i)]) {
        anyExit = anyExit || n == stop;
        most = costOf(n) == unknown || most == unknown ? unknown : std::max(most, costOf(n));
      }
      anyExit = anyExit || flowOf(graph.table[i]) == Flow::end;
      cost[static_cast<std::size_t>(i)] = most == unknown ? unknown : most + 1;
      continue;
    }
    shape.firstLoopEntry = std::min(shape.firstLoopEntry, part[0]);
    std::vector<bool> inLoop(programSize, false);
    for (const int i : part) {
      inLoop[static_cast<std::size_t>(i)] = true;
    }
    Loop loop;
    loop.entries = part;
    loop.header = part[0];
    for (const int i : part) {
      for (const int n : graph.next[static_cast<std::size_t>(i)]) {
        loop.wayOut = loop.wayOut || n == stop || !inLoop[static_cast<std::size_t>(n)];
      }
    }
    CountedLoop counted(graph, part, inLoop);
    long long visit = unknown;
    if (counted.prepare()) {
      loop.header = counted.header();
      if (counted.hasWayOut()) {
        loop.rounds = counted.rounds();
        loop.runs = counted.runs();
        if (loop.rounds) {
          visit = counted.entries(*loop.rounds);
        }
      }
    }
    // After the loop, the longest way on from where it is left.
    long long after = 0;
    for (const int i : part) {
      for (const int n : graph.next[static_cast<std::size_t>(i)]) {
        if (n == stop || !inLoop[static_cast<std::size_t>(n)]) {
          anyExit = anyExit || n == stop;
          after = costOf(n) == unknown || after == unknown ? unknown : std::max(after, costOf(n));
        }
      }
    }
    const long long total = visit == unknown || after == unknown ? unknown : visit + after;
    for (const int i : part) {
      cost[static_cast<std::size_t>(i)] = total;
    }
    shape.loops.push_back(loop);
  }
  std::reverse(shape.loops.begin(), shape.loops.end());
  if (costOf(0) != unknown) {
    shape.bound = costOf(0);
  }
  return shape;
}

// That every pass hangs, at the first entry of a loop.
void findEveryPassHangs(int firstLoopEntry, std::vector<Finding>& findings) {
  findings.push_back({Severity::warning, Finding::Subject::entry, firstLoopEntry, 0,
                      "every pass hangs: " + std::string(everyPassHangsReason), false,
                      Finding::Hang::everyPass});
  findings.push_back({Severity::note, Finding::Subject::entry, firstLoopEntry, 0,
                      "a run stops at cycle 0: the watchdog ends a pass after " +
                          std::to_string(stepLimit) + " instructions",
                      true});
}

// What each loop does: hang, stay for ever once entered, count, or depend on the data.
void findLoops(const Instruction* table, const std::vector<Loop>& loops,
               std::vector<Finding>& findings) {
  for (const Loop& loop : loops) {
    std::string text = "loop over entries " + entryRuns(loop.entries);
    if (!loop.wayOut) {
      findings.push_back({Severity::warning, Finding::Subject::entry, loop.header, 0,
                          text + " has no way out: a pass that comes to it hangs", false,
                          Finding::Hang::noWayOut});
      continue;
    }
    if (loop.runs) {
      text += ": a counted loop whose body runs at most " + std::to_string(*loop.runs) +
              (*loop.runs == 1 ? " time" : " times");
    } else if (const std::string cells = cellsOfAStuckLoop(table, loop.entries); !cells.empty()) {
      text += " changes nothing that its tests read (";
      text += cells;
      text += "): a pass that goes round it once goes round it for ever";
      findings.push_back({Severity::warning, Finding::Subject::entry, loop.header, 0, text, false,
                          Finding::Hang::stuckLoop});
      continue;
    } else {
      text += ": its rounds depend on the data";
    }
    findings.push_back({Severity::note, Finding::Subject::entry, loop.header, 0, text});
  }
}

// How many entries a pass executes at most, or that the data decide.
void findBound(const std::optional<long long>& bound, std::vector<Finding>& findings) {
  if (bound) {
    std::string text = "a pass executes at most " + std::to_string(*bound) +
                       (*bound == 1 ? " instruction" : " instructions");
    const bool hangs = *bound > stepLimit;
    if (hangs) {
      text += ", more than the watchdog's " + std::to_string(stepLimit) +
              ": such a pass would be stopped as hung";
    }
    findings.push_back({Severity::note, Finding::Subject::entry, 0, 0, text, hangs,
                        hangs ? Finding::Hang::pastWatchdog : Finding::Hang::none});
  } else {
    findings.push_back({Severity::note, Finding::Subject::entry, 0, 0,
                        "the instructions a pass executes depend on the data: the watchdog "
                        "stops a pass at " +
                            std::to_string(stepLimit)});
  }
}

}  // namespace

ProgramAnalysis analyzeProgram(const Program& program, int codeLines) {
  ProgramAnalysis result;
  const Graph graph = buildGraph(program.table.data());
  findWhatDoesNothing(graph.table, codeLines, result.findings);
  findUnreachedEntries(graph, codeLines, result.findings);
  findInterfaceWrites(program, graph, result.findings);
  PassShape shape = shapeOfAPass(graph);
  result.loops = std::move(shape.loops);
  if (!shape.anyExit) {
    result.everyPassHangs = true;
    findEveryPassHangs(shape.firstLoopEntry, result.findings);
    return result;
  }
  findLoops(graph.table, result.loops, result.findings);
  result.bound = shape.bound;
  findBound(shape.bound, result.findings);
  return result;
}

}  // namespace zq
