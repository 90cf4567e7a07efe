#include "tools/zqcc/compiler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/output.h"
#include "execution/driver.h"
#include "image/listing.h"
#include "image/names.h"
#include "machine/flow.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime_text.h"

namespace zq {

namespace {

// The C++ of one instruction. In `statement`, {name1}, {name2} and {name3} stand for the local
// variable of the cell that the field addresses and {literal} for the literal; a field written
// "{nameK} = " is a cell that the instruction changes. `jumpWhen` is the condition under which a
// conditional jumps (the negation of its listing's condition; the comparisons are functions, so
// that a cell compared with itself or with a literal at the end of its range is no warning); for
// OP_JUMP it is empty, for the others unused.
struct Translation {
  std::uint16_t op;
  std::string_view statement;
  std::string_view jumpWhen;
};

constexpr Translation translations[] = {
    {OP_SET_BIT, "{name1} = 1;", ""},
    {OP_CLEAR_BIT, "{name1} = 0;", ""},
    {OP_COPY_BIT, "{name1} = {name2};", ""},
    {OP_SET_INT16, "{name1} = {literal};", ""},
    {OP_COPY_INT16, "{name1} = {name2};", ""},
    {OP_INCREMENT, "{name1} = add({name1}, 1);", ""},
    {OP_ADD, "{name1} = add({name2}, {name3});", ""},
    {OP_SUBTRACT, "{name1} = subtract({name2}, {name3});", ""},
    {OP_MULTIPLY, "{name1} = multiply({name2}, {name3});", ""},
    {OP_DIVIDE, "if ({name3} != 0) {name1} = divide({name2}, {name3});", ""},
    {OP_IF_BIT_SET, "", "{name1} == 0"},
    {OP_IF_BIT_CLEAR, "", "{name1} != 0"},
    {OP_IF_LESS, "", "!less({name1}, {literal})"},
    {OP_IF_EQUAL, "", "!equal({name1}, {name2})"},
    {OP_IF_GREATER, "", "!greater({name1}, {name2})"},
    {OP_JUMP, "", ""},
    {OP_END, "", ""},
};

// Every instruction of the set has its translation, in the set's order.
constexpr bool everyInstructionTranslated() {
  if (std::size(translations) != static_cast<std::size_t>(instructionCount)) {
    return false;
  }
  for (int i = 0; i < instructionCount; ++i) {
    if (translations[i].op != instructionSet[i].op) {
      return false;
    }
  }
  return true;
}
static_assert(everyInstructionTranslated(), "an instruction lacks its C++ translation");

const Translation& translationOf(const InstructionInfo& info) {
  return translations[&info - instructionSet];
}

// What the compiler needs to know of one entry of the table; entry pastTable stands for the stop
// after the table.
struct Entry {
  Instruction in{};                       // the entry's instruction
  const InstructionInfo* info = nullptr;  // nullptr: does nothing
  bool reachable = false;
};

// The cell that field `field` (0 for name1) of `in` addresses. The loader has checked it; the
// mask keeps a table that did not come through it inside the memories all the same, as the
// interpreter does.
int cellOf(const Instruction& in, int field) {
  const std::uint16_t fields[] = {in.name1, in.name2, in.name3};
  return fields[field] % memorySize;
}

std::string label(int entry) { return entry == pastTable ? "past_table" : "entry_" + hex3(entry); }

std::string cellVariable(FieldUse use, int cell) {
  std::string name(1, use == FieldUse::bitAddress ? 'b' : 'n');
  return name.append(hex3(static_cast<unsigned>(cell)));
}

// The translation's text for `in` with its placeholders filled in.
std::string fillIn(std::string_view text, const InstructionInfo& info, const Instruction& in) {
  return fillPlaceholders(text, [&info, &in](std::string_view field) {
    if (field == "literal") {
      return std::to_string(in.literal);
    }
    const int k = field.back() - '1';
    return cellVariable(info.fields[k], cellOf(in, k));
  });
}

// Whether `info` changes the cell of field `k`: only name1 is ever written.
bool writesField(const InstructionInfo& info, int k) {
  return k == 0 && info.writes != Writes::none;
}

// Marks the entries that a pass can reach from entry 0.
std::vector<Entry> analyse(const Program& program) {
  std::vector<Entry> entries(pastTable + 1);
  const Reachability reach = reachableFrom000(program.table.data());
  for (int i = 0; i <= pastTable; ++i) {
    if (i < programSize) {
      entries[i].in = program.table[i];
      entries[i].info = findInstruction(entries[i].in.op);
    }
    entries[i].reachable = reach.reached[static_cast<std::size_t>(i)];
  }
  return entries;
}

// A file name as the generated comments and strings show it: every byte but letters, digits and
// ". _ + -" shown as '_', so that no name can end a comment or a string, or form a trigraph.
std::string plainName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '+' || c == '-';
    if (!plain) {
      c = '_';
    }
  }
  return out;
}

// The first lines of a program: where it comes from, what it does and how to build it.
constexpr const char* header =
    R"(// Built from @FILE@ by zqcc @VERSION@. This program runs as `zqrun @FILE@` does:
// @CYCLES@ cycles of @PAUSE@ ms, with the status line of `a` and the square wave on `Xosc`; with
// --no-pause, the same cycles without the pauses.
//
// Build: c++ -O2 -o @NAME@ THIS_FILE.cc (any C++17 compiler; the program needs the standard
// library and, for the terminal test and the pause, the platform's own headers).
// Defined before this file, ZQCC_NO_MAIN leaves out main(), and ZQCC_NAMESPACE names the
// namespace that holds the program (zqcc_program by default): pass() runs one pass, run() the
// whole program, so that several programs can share one executable. The steps that the program
// shares with zqrun are in namespace zq.

)";

// After the runtime: the program's memories and limit, then its pass (passCode()).
constexpr const char* programHead = R"(
namespace ZQCC_NAMESPACE {

// The two memories: bits hold 0 or 1, int16s signed 16-bit numbers that wrap around.
std::uint8_t bits[@CELLS@];
std::int16_t int16s[@CELLS@];
// A pass that executes more entries than this has hung.
const long stepLimit = @LIMIT@L;
)";

constexpr const char* countedPassHead = R"(
// One pass with an exact count of the entries it executes; see pass().
bool countedPass() {
)";

constexpr const char* quickPassHead = R"(
// One pass, from entry 0 to the end of the program. Returns false, with the memories as the pass
// left them, when it has executed more than stepLimit entries without reaching its end.
//
// Each cell the program uses is a local variable (n00a for int16s[0x00a], b001 for bits[0x001]),
// so that the compiler can keep it in a register; the cells that change go back to memory at the
// end. The watchdog counts only at the jumps that are taken. This form counts at a jump back the
// entries from its target to the jump, which is the exact count when no jump forward has skipped
// any and more than it otherwise: when this bound exceeds stepLimit, the pass may have hung, and
// countedPass() runs it again from the start (nothing has changed but local variables) with the
// exact count. Thus a loop's count is the same whichever way the loop goes, and it costs what the
// loop's own counter would.
bool pass() {
)";

constexpr const char* piecesHead = R"(
// The pass in pieces: one function for each block of @PIECE@ entries that a pass can reach, so that
// a compiler optimizes many small functions instead of one that would take it minutes. A piece
// runs the pass from entry `at`, one of its own, until the pass leaves its entries; it returns the
// entry where the pass goes on, or passEnded or passHung. Within a piece, each cell it uses is a
// local variable (n00a for int16s[0x00a], b001 for bits[0x001]) that the compiler can keep in a
// register; the cells that change go back to memory when the pass leaves the piece. `remaining`
// carries the watchdog's budget from piece to piece: the pass has executed at + stepLimit -
// remaining entries when it arrives at entry `at`. The count is exact: a jump forward adds the
// entries it skips, a jump back takes off those it repeats and checks the budget, and so does the
// end of the pass.
const int passEnded = -1;
const int passHung = -2;
)";

// The end of a program: its run, the runtime's run of its parts.
constexpr const char* programTail = R"(
// The whole program; returns its exit status.
int run(int argc, char* argv[]) {
  return runProgram(argc, argv, {"@NAME@", pass, bits, int16s, @CELLS@, @A@, @XOSC@, stepLimit});
}

}  // namespace ZQCC_NAMESPACE
)";

void replaceAll(std::string& text, std::string_view key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

// The forms of the pass. The quick one counts only a bound: at a jump back, the entries from
// its target to the jump, as if no jump forward had skipped any, so that the count is the same on
// every way through a loop and costs the loop nothing but its own check; as long as the bound
// stays within the limit, so do the entries executed. Once the bound exceeds the limit, the
// quick pass gives way to the counted one, which runs the pass again from the start (the quick
// pass has changed only its local variables) and counts every skip as well: exact, but with a
// count on both ways of every skip. A large program is written as a piece form instead: the
// counted form cut into functions of pieceSize entries (see piecesHead).
enum class Form : std::uint8_t { quick, counted, piece };

// The entries of one piece: a program whose pass reaches more instructions than this is written
// in pieces. The time that g++ and clang++ take to optimize a function grows much faster than its
// entries (each label joins every cell's value), so that one function of 1024 entries takes them
// minutes; pieces of this size keep a whole table's build to a few seconds, while a program of
// this size or smaller keeps the one function of its two forms, whose loops run fastest.
constexpr int pieceSize = 128;

// The piece of entry `entry`.
int pieceOf(int entry) { return entry / pieceSize; }

// The entries [first, end) whose code goes into one function, in one form.
struct PassPart {
  Form form;
  int first = 0;
  int end = pastTable;

  [[nodiscard]] bool holds(int entry) const { return entry >= first && entry < end; }
  // Whether the code of `entry` stands in this function: in the one-function forms, the stop
  // past the table is a place of its own; a piece never holds it (a jump there ends the pass).
  [[nodiscard]] bool placeOf(int entry) const {
    return form == Form::piece ? holds(entry) : entry <= pastTable;
  }
};

// Where the code of a part goes when the pass may have hung: the counted pass's label `hung`, or
// the quick pass's `recount`; and whether the code written so far goes there, as a piece needs
// the label only then.
class HungExit {
 public:
  explicit HungExit(Form form) : form_(form) {}
  // The statement that goes there, once it is written.
  std::string jump() {
    taken_ = true;
    return form_ == Form::quick ? "goto recount;\n" : "goto hung;\n";
  }
  [[nodiscard]] bool taken() const { return taken_; }

 private:
  Form form_;
  bool taken_ = false;
};

// The jump from entry `from` to entry `to`, as statements indented by `indent`: with the counted
// form's budget, the pass has executed to + stepLimit - budget entries when it arrives; with the
// quick form's, at most that. A jump forward checks nothing: the next jump back or end does,
// within programSize entries, and as the entries executed only grow, its verdict is the same.
std::string jumpCode(const PassPart& part, HungExit& hung, int from, int to,
                     const std::string& indent) {
  std::string code;
  if (to > from + 1 && part.form != Form::quick) {
    code += indent + "budget += " + std::to_string(to - from - 1) + ";\n";
  } else if (to <= from) {
    code += indent + "budget -= " + std::to_string(from + 1 - to) + ";\n" + indent +
            "if (budget < " + std::to_string(to) + ") " + hung.jump();
  }
  if (part.placeOf(to)) {
    return code + indent + "goto " + label(to) + ";\n";
  }
  if (to == pastTable) {
    // Past the table the pass ends, whichever piece it leaves.
    return code + indent + "if (budget < " + std::to_string(pastTable) + ") " + hung.jump() +
           indent + "goto finish;\n";
  }
  return code + indent + "next = " + std::to_string(to) + ";\n" + indent + "goto leave;\n";
}

// The end of a pass at entry `next` - 1, or at the stop past the table (`next` = programSize).
std::string endCode(HungExit& hung, int next) {
  return "  if (budget < " + std::to_string(next) + ") " + hung.jump() + "  goto finish;\n";
}

// The cells that the reachable entries of [first, end) use, and those they change.
struct Cells {
  std::array<bool, memorySize> usesBit{};
  std::array<bool, memorySize> usesInt16{};
  std::array<bool, memorySize> writesBit{};
  std::array<bool, memorySize> writesInt16{};
};

Cells cellsOf(const std::vector<Entry>& entries, const PassPart& part) {
  Cells cells;
  for (int i = part.first; i < std::min(part.end, programSize); ++i) {
    const InstructionInfo* info = entries[i].info;
    if (!entries[i].reachable || info == nullptr) {
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      const bool bit = info->fields[k] == FieldUse::bitAddress;
      if (!bit && info->fields[k] != FieldUse::int16Address) {
        continue;
      }
      const int cell = cellOf(entries[i].in, k);
      (bit ? cells.usesBit : cells.usesInt16)[cell] = true;
      if (writesField(*info, k)) {
        (bit ? cells.writesBit : cells.writesInt16)[cell] = true;
      }
    }
  }
  return cells;
}

// Whether a pass can end: an end instruction or the stop past the table is reachable.
bool canEnd(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.reachable && entry.info != nullptr && entry.info->flow == Flow::end) {
      return true;
    }
  }
  return entries[pastTable].reachable;
}

// The entries that need a label in `part`: the targets of its own reachable jumps, and in a
// piece the entries where the pass comes in from elsewhere (entry 0 from the start of the pass).
std::vector<bool> labelled(const std::vector<Entry>& entries, const PassPart& part,
                           std::vector<bool>& enteredFromElsewhere) {
  std::vector<bool> labels(pastTable + 1);
  enteredFromElsewhere.assign(pastTable + 1, false);
  if (part.form == Form::piece && part.holds(0)) {
    enteredFromElsewhere[0] = true;
  }
  for (int i = 0; i < programSize; ++i) {
    if (!entries[i].reachable) {
      continue;
    }
    const Instruction& in = entries[i].in;
    for (const int to : successorsOf(in, i)) {
      const bool jump = jumps(in) && to == jumpTarget(in);
      if (part.holds(i) && jump && part.placeOf(to)) {
        labels[static_cast<std::size_t>(to)] = true;
      } else if (part.form == Form::piece && !part.holds(i) && part.holds(to)) {
        enteredFromElsewhere[static_cast<std::size_t>(to)] = true;
      }
    }
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    labels[i] = labels[i] || enteredFromElsewhere[i];
  }
  return labels;
}

// Whether a pass goes on from reachable entry `entry` to the entry after it.
bool fallsThrough(const std::vector<Entry>& entries, int entry) {
  if (!entries[entry].reachable) {
    return false;
  }
  const Successors next = successorsOf(entries[entry].in, entry);
  return std::find(next.begin(), next.end(), entry + 1) != next.end();
}

// The code of `part`: its local variables, its entries, and its ways out, up to its closing brace.
// The comments call the cells by their names.
std::string passBody(const std::vector<Entry>& entries, const PassPart& part,
                     const CellNameTable& names) {
  if (part.form == Form::quick && !canEnd(entries)) {
    return "  // The pass never ends: it hangs, and only the counted pass says when.\n"
           "  return countedPass();\n}\n";
  }
  const Cells cells = cellsOf(entries, part);
  std::string body;
  std::string storeBack;
  const struct {
    FieldUse use;
    Memory memory;
    const char* type;
    const std::array<bool, memorySize>& uses;
    const std::array<bool, memorySize>& writes;
  } memories[] = {
      {FieldUse::int16Address, Memory::int16s, "std::int16_t", cells.usesInt16, cells.writesInt16},
      {FieldUse::bitAddress, Memory::bits, "std::uint8_t", cells.usesBit, cells.writesBit},
  };
  for (const auto& m : memories) {
    for (int cell = 0; cell < memorySize; ++cell) {
      const std::string local = cellVariable(m.use, cell);
      const std::string global = std::string(memoryName(m.memory)) + "[0x" + hex3(cell) + "]";
      if (m.uses[cell]) {
        body.append("  ").append(m.type).append(" ").append(local).append(" = ").append(global);
        const std::string& name = names.of(m.memory, cell);
        body += name.empty() ? ";\n" : ";  // " + name + "\n";
      }
      if (m.writes[cell]) {
        storeBack.append("  ").append(global).append(" = ").append(local).append(";\n");
      }
    }
  }
  std::vector<bool> entered;
  const std::vector<bool> labels = labelled(entries, part, entered);
  if (part.form == Form::piece) {
    body += "  long budget = remaining;\n  int next = 0;\n  switch (at) {\n";
    std::string otherwise;
    for (int i = part.first; i < part.end; ++i) {
      if (entered[static_cast<std::size_t>(i)]) {
        body += otherwise;
        otherwise = "    case " + std::to_string(i) + ": goto " + label(i) + ";\n";
      }
    }
    body += "    default: goto " + otherwise.substr(otherwise.find("goto ") + 5) + "  }\n";
  } else {
    body += "  long budget = stepLimit;\n";
  }

  HungExit hung(part.form);
  bool ends = false;
  const int last = std::min(part.end, programSize);
  for (int i = part.first; i < last; ++i) {
    const Entry& entry = entries[i];
    if (!entry.reachable) {
      continue;
    }
    if (labels[static_cast<std::size_t>(i)]) {
      body += label(i) + ":\n";
    }
    const Instruction& in = entry.in;
    if (entry.info == nullptr) {
      char text[40];
      std::snprintf(text, sizeof text, "does nothing (op 0x%04x)", static_cast<unsigned>(in.op));
      body += "  // " + hex3(i) + ": " + text + "\n";
      continue;
    }
    const InstructionInfo& info = *entry.info;
    const Translation& translation = translationOf(info);
    body += "  // " + hex3(i) + ": " + instructionText(info, in, {}, &names) + "\n";
    if (info.flow == Flow::end) {
      body += endCode(hung, i + 1);
      ends = true;
    } else if (info.flow == Flow::jump) {
      body += jumpCode(part, hung, i, jumpTarget(in), "  ");
      ends = ends || jumpTarget(in) == pastTable;
    } else if (jumps(in)) {
      body += "  if (" + fillIn(translation.jumpWhen, info, in) + ") {\n" +
              jumpCode(part, hung, i, jumpTarget(in), "    ") + "  }\n";
      ends = ends || jumpTarget(in) == pastTable;
    } else {
      const std::string statement = fillIn(translation.statement, info, in);
      // A cell copied onto itself: nothing to do, and a warning to write it.
      const std::size_t equals = statement.find(" = ");
      const bool selfCopy = equals != std::string::npos &&
                            statement.substr(0, equals) + ";" == statement.substr(equals + 3);
      body += selfCopy ? "  // (" + statement + " does nothing)\n" : "  " + statement + "\n";
    }
  }
  if (last == programSize && fallsThrough(entries, programSize - 1)) {
    if (labels[pastTable]) {
      body += label(pastTable) + ":\n";
    }
    body += "  // past the last entry: the pass ends as at an end instruction\n" +
            endCode(hung, pastTable);
    ends = true;
  } else if (part.placeOf(pastTable) && entries[pastTable].reachable) {
    body += label(pastTable) +
            ":\n  // past the last entry: the pass ends as at an end instruction\n" +
            endCode(hung, pastTable);
    ends = true;
  }
  if (part.form == Form::piece) {
    // The ways out of a piece, each only where a jump or an entry leads to it.
    if (last < programSize && fallsThrough(entries, last - 1)) {
      body += "  next = " + std::to_string(last) + ";\n  goto leave;\n";
    }
    if (ends) {
      body += "finish:\n  next = passEnded;\n  goto leave;\n";
    }
    if (hung.taken()) {
      body += "hung:\n  next = passHung;\n  goto leave;\n";
    }
    return body + "leave:\n  remaining = budget;\n" + storeBack + "  return next;\n}\n";
  }
  if (ends) {
    body += "finish:\n" + storeBack + "  return true;\n";
  }
  // Every pass has an end or a jump back, so this label always has its goto.
  if (part.form == Form::quick) {
    body += "recount:\n  return countedPass();\n";
  } else {
    body += "hung:\n" + storeBack + "  return false;\n";
  }
  return body + "}\n";
}

// The pass written in pieces: a function for each piece that the pass reaches, and pass(), which
// runs the piece of the entry where the pass goes on until the pass ends or hangs.
std::string piecesCode(const std::vector<Entry>& entries, const CellNameTable& names) {
  std::string code = piecesHead;
  replaceAll(code, "@PIECE@", std::to_string(pieceSize));
  std::string table;
  const int pieces = pieceOf(programSize - 1) + 1;
  for (int piece = 0; piece < pieces; ++piece) {
    const PassPart part{Form::piece, piece * pieceSize, (piece + 1) * pieceSize};
    bool reached = false;
    for (int i = part.first; i < part.end; ++i) {
      reached = reached || entries[i].reachable;
    }
    if (!reached) {
      table += "    nullptr,  // no entry of " + hex3(part.first) + " to " + hex3(part.end - 1) +
               " is reached\n";
      continue;
    }
    const std::string name = "piece" + std::to_string(piece);
    code += "\n// Entries " + hex3(part.first) + " to " + hex3(part.end - 1) + ".\nint " + name +
            "(int at, long& remaining) {\n" + passBody(entries, part, names);
    table += "    " + name + ",\n";
  }
  return code +
         "\n// One pass, from entry 0 to the end of the program. Returns false, with the memories "
         "as the\n// pass left them, when it has executed more than stepLimit entries without "
         "reaching its end.\nbool pass() {\n  static int (*const pieces[])(int, long&) = {\n" +
         table +
         "  };\n  long budget = stepLimit;\n  int at = 0;\n  while (at >= 0) {\n"
         "    at = pieces[at / " +
         std::to_string(pieceSize) + "](at, budget);\n  }\n  return at == passEnded;\n}\n";
}

// The pass: one function of each of the two forms, or for a large program the pieces.
std::string passCode(const std::vector<Entry>& entries, const CellNameTable& names) {
  // Entries that do nothing cost the compiler nothing: they are comments.
  const auto instructions =
      std::count_if(entries.begin(), entries.begin() + programSize,
                    [](const Entry& entry) { return entry.reachable && entry.info != nullptr; });
  if (instructions > pieceSize) {
    return piecesCode(entries, names);
  }
  return countedPassHead + passBody(entries, {Form::counted}, names) + quickPassHead +
         passBody(entries, {Form::quick}, names);
}

}  // namespace

std::string compileProgram(const Program& program, std::string_view sourcePath) {
  const std::filesystem::path path{std::string(sourcePath)};
  // This file's parts of the text with their placeholders filled in; the runtime has none.
  const auto filledIn = [&path, &program](std::string part) {
    replaceAll(part, "@FILE@", plainName(path.filename().string()));
    replaceAll(part, "@NAME@", plainName(path.stem().string()));
    replaceAll(part, "@VERSION@", toolVersion);
    replaceAll(part, "@CYCLES@", std::to_string(cycleCount));
    replaceAll(part, "@PAUSE@", std::to_string(cyclePause.count()));
    replaceAll(part, "@CELLS@", std::to_string(memorySize));
    replaceAll(part, "@A@", std::to_string(program.addressOfA % memorySize));
    replaceAll(part, "@XOSC@", std::to_string(program.addressOfXosc % memorySize));
    replaceAll(part, "@LIMIT@", std::to_string(stepLimit));
    return part;
  };
  const std::vector<Entry> entries = analyse(program);
  CellNameTable table(program.names);
  table.give(Memory::int16s, program.addressOfA % memorySize, nameOfA);
  table.give(Memory::bits, program.addressOfXosc % memorySize, nameOfXosc);
  return filledIn(header) + embedded::cycleTime + embedded::cycleSteps + embedded::runtime +
         filledIn(programHead) + passCode(entries, table) + filledIn(programTail);
}

std::vector<std::string> splitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string BuildCommand::name() const {
  std::string text;
  for (const std::string& word : compiler) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

BuildCommand buildCommand(const char* cxx, const char* cxxflags) {
  BuildCommand command;
  command.compiler = splitAtBlanks(cxx != nullptr ? cxx : "");
  if (command.compiler.empty()) {
    command.compiler = {"c++"};
  }
  command.flags = splitAtBlanks(cxxflags != nullptr ? cxxflags : "");
  return command;
}

std::string buildExecutable(const std::string& text, const BuildCommand& command,
                            OutputFile& executable) {
  std::string missing;
  const std::string folder = temporaryFolder(missing);
  if (!missing.empty()) {
    return missing;
  }
  platform::TemporaryFile source;
  std::string reason = source.create(folder, ".cc", false);
  if (reason.empty()) {
    reason = source.write(text);
  }
  if (reason.empty()) {
    reason = source.finish();
  }
  if (!reason.empty()) {
    const std::string name = source.path().empty() ? folder : source.path();
    source.remove();
    return "couldn't write '" + name + "': " + reason;
  }
  const std::string made = executable.fileForProgram();
  if (made.empty()) {
    return executable.whatFailed();
  }
  // Its own flags first, so that CXXFLAGS can override them (-O3 after -O2).
  std::vector<std::string> arguments = command.compiler;
  arguments.emplace_back("-O2");
  arguments.insert(arguments.end(), command.flags.begin(), command.flags.end());
  arguments.insert(arguments.end(), {"-o", made, source.path()});
  const platform::ProgramEnd end = platform::runProgram(arguments);
  source.remove();
  if (!end.started || !end.exited || end.code != 0) {
    executable.discardFileOfProgram();
  }
  if (!end.started) {
    return "cannot run '" + command.name() + "': " + end.reason;
  }
  if (!end.exited || end.code != 0) {
    return "'" + command.name() + "' did not build '" + executable.path() + "' (" + end.reason +
           ")";
  }
  if (!executable.takeFileOfProgram().empty()) {
    return executable.whatFailed();
  }
  return {};
}

}  // namespace zq
