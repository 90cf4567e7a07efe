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
#include "execution/interpreter.h"
#include "image/listing.h"
#include "image/names.h"
#include "machine/failure.h"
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
  bool jumpedTo = false;  // the target of a reachable jump: it gets a label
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

// Marks the entries that a pass can reach from entry 0, and the targets of reachable jumps.
std::vector<Entry> analyse(const Program& program) {
  std::vector<Entry> entries(pastTable + 1);
  const Reachability reach = reachableFrom000(program.table.data());
  for (int i = 0; i <= pastTable; ++i) {
    if (i < programSize) {
      entries[i].in = program.table[i];
      entries[i].info = findInstruction(entries[i].in.op);
    }
    entries[i].reachable = reach.reached[static_cast<std::size_t>(i)];
    entries[i].jumpedTo = reach.jumpedTo[static_cast<std::size_t>(i)];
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

// After the runtime: the program's memories and limit, then its two passes.
constexpr const char* programHead = R"(
namespace ZQCC_NAMESPACE {

// The two memories: bits hold 0 or 1, int16s signed 16-bit numbers that wrap around.
std::uint8_t bits[@CELLS@];
std::int16_t int16s[@CELLS@];
// A pass that executes more entries than this has hung.
const long stepLimit = @LIMIT@L;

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

// The two forms of the pass. The quick one counts only a bound: at a jump back, the entries from
// its target to the jump, as if no jump forward had skipped any, so that the count is the same on
// every way through a loop and costs the loop nothing but its own check; as long as the bound
// stays within the limit, so do the entries executed. Once the bound exceeds the limit, the
// quick pass gives way to the counted one, which runs the pass again from the start (the quick
// pass has changed only its local variables) and counts every skip as well: exact, but with a
// count on both ways of every skip.
enum class Form : std::uint8_t { quick, counted };

// The jump from entry `from` to entry `to`, as statements indented by `indent`: with the counted
// form's budget, the pass has executed to + stepLimit - budget entries when it arrives; with the
// quick form's, at most that. A jump forward checks nothing: the next jump back or end does,
// within programSize entries, and as the entries executed only grow, its verdict is the same.
std::string jumpCode(Form form, int from, int to, const std::string& indent) {
  std::string code;
  if (to > from + 1 && form == Form::counted) {
    code += indent + "budget += " + std::to_string(to - from - 1) + ";\n";
  } else if (to <= from) {
    code += indent + "budget -= " + std::to_string(from + 1 - to) + ";\n" + indent +
            "if (budget < " + std::to_string(to) + ") goto " +
            (form == Form::quick ? "recount" : "hung") + ";\n";
  }
  return code + indent + "goto " + label(to) + ";\n";
}

// The end of a pass at entry `next` - 1, or at the stop past the table (`next` = programSize).
std::string endCode(Form form, int next) {
  return "  if (budget < " + std::to_string(next) + ") goto " +
         (form == Form::quick ? "recount" : "hung") + ";\n  goto finish;\n";
}

// The cells that the reachable entries use, and those they change.
struct Cells {
  std::array<bool, memorySize> usesBit{};
  std::array<bool, memorySize> usesInt16{};
  std::array<bool, memorySize> writesBit{};
  std::array<bool, memorySize> writesInt16{};
};

Cells cellsOf(const std::vector<Entry>& entries) {
  Cells cells;
  for (int i = 0; i < programSize; ++i) {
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

// The body of one form of the pass, from its local variables to its last return. The comments
// call the cells by their names.
std::string passBody(const std::vector<Entry>& entries, const Cells& cells, Form form,
                     const CellNameTable& names) {
  if (form == Form::quick && !canEnd(entries)) {
    return "  // The pass never ends: it hangs, and only the counted pass says when.\n"
           "  return countedPass();\n}\n";
  }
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
  body += "  long budget = stepLimit;\n";

  bool ends = false;
  for (int i = 0; i < programSize; ++i) {
    const Entry& entry = entries[i];
    if (!entry.reachable) {
      continue;
    }
    if (entry.jumpedTo) {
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
      body += endCode(form, i + 1);
      ends = true;
    } else if (info.flow == Flow::jump) {
      body += jumpCode(form, i, jumpTarget(in), "  ");
    } else if (jumps(in)) {
      body += "  if (" + fillIn(translation.jumpWhen, info, in) + ") {\n" +
              jumpCode(form, i, jumpTarget(in), "    ") + "  }\n";
    } else {
      const std::string statement = fillIn(translation.statement, info, in);
      // A cell copied onto itself: nothing to do, and a warning to write it.
      const std::size_t equals = statement.find(" = ");
      const bool selfCopy = equals != std::string::npos &&
                            statement.substr(0, equals) + ";" == statement.substr(equals + 3);
      body += selfCopy ? "  // (" + statement + " does nothing)\n" : "  " + statement + "\n";
    }
  }
  if (entries[pastTable].reachable) {
    if (entries[pastTable].jumpedTo) {
      body += label(pastTable) + ":\n";
    }
    body += "  // past the last entry: the pass ends as at an end instruction\n" +
            endCode(form, pastTable);
    ends = true;
  }
  if (ends) {
    body += "finish:\n" + storeBack + "  return true;\n";
  }
  // Every pass has an end or a jump back, so this label always has its goto.
  if (form == Form::quick) {
    body += "recount:\n  return countedPass();\n";
  } else {
    body += "hung:\n" + storeBack + "  return false;\n";
  }
  return body + "}\n";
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
  const Cells cells = cellsOf(entries);
  CellNameTable table(program.names);
  table.give(Memory::int16s, program.addressOfA % memorySize, nameOfA);
  table.give(Memory::bits, program.addressOfXosc % memorySize, nameOfXosc);
  return filledIn(header) + embedded::cycleSteps + embedded::runtime + filledIn(programHead) +
         passBody(entries, cells, Form::counted, table) + quickPassHead +
         passBody(entries, cells, Form::quick, table) + filledIn(programTail);
}

std::string buildCompiler() {
  const char* cxx = std::getenv("CXX");
  return cxx != nullptr && cxx[0] != '\0' ? cxx : "c++";
}

void buildExecutable(const std::string& text, const std::string& compiler, OutputFile& executable) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    fail(("zqcc: no folder for temporary files: " + error.message() + "\n").c_str());
  }
  platform::TemporaryFile source;
  std::string reason = source.create(folder.string(), ".cc", false);
  if (reason.empty()) {
    reason = source.write(text);
  }
  if (reason.empty()) {
    reason = source.finish();
  }
  if (!reason.empty()) {
    const std::string name = source.path().empty() ? folder.string() : source.path();
    source.remove();
    fail(("zqcc: couldn't write '" + name + "': " + reason + "\n").c_str());
  }
  const std::string made = executable.fileForProgram();
  const platform::ProgramEnd end =
      platform::runProgram({compiler, "-O2", "-o", made, source.path()});
  source.remove();
  if (!end.started || !end.exited || end.code != 0) {
    executable.discardFileOfProgram();
  }
  if (!end.started) {
    fail(("zqcc: cannot run '" + compiler + "': " + end.reason + "\n").c_str());
  }
  if (!end.exited || end.code != 0) {
    fail(("zqcc: '" + compiler + "' did not build '" + executable.path() + "' (" + end.reason +
          ")\n")
             .c_str());
  }
  executable.takeFileOfProgram();
}

}  // namespace zq
