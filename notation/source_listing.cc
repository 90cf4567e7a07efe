/*
 * Writes a loaded program back as assembler source. programSource() first settles how many entries
 * to print and which places need a label, then appends the interface lines, names, directives and
 * entries to one string. Labels are marked in a pass of their own because a jump may go to an
 * entry already written. The label line and the jump both take their spelling from labelOf(), so
 * they agree.
 */
#include "notation/source_listing.h"

#include <vector>

#include "image/listing.h"
#include "image/names.h"
#include "machine/flow.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "notation/definitions.h"

namespace zq {

namespace {

std::string labelOf(unsigned entry) { return "entry_" + hex3(entry); }

// The entry that the jump `in` goes on at, if it is one.
int jumpDestination(const Instruction& in) { return jumps(in) ? jumpTarget(in) : -1; }

// " with FIELD VALUE, ..." for the fields of `in` that `info` (nullptr: every field) does not
// use and that are not zero.
std::string unusedFields(const InstructionInfo* info, const Instruction& in) {
  static const char* const names[] = {"name1", "name2", "name3"};
  const std::uint16_t values[] = {in.name1, in.name2, in.name3};
  std::string text;
  const auto add = [&text](const std::string& field) {
    text += (text.empty() ? " with " : ", ") + field;
  };
  for (int f = 0; f < 3; ++f) {
    // With no `info` each field counts as unused, so an unknown instruction still shows its
    // nonzero values.
    if ((info == nullptr || info->fields[f] == FieldUse::unused) && values[f] != 0) {
      add(std::string(names[f]) + " " + hex3(values[f]));
    }
  }
  // Whether the literal is used is read off the listing text, not off `fields`.
  if ((info == nullptr || !usesLiteral(info->text)) && in.literal != 0) {
    add("literal " + std::to_string(in.literal));
  }
  return text;
}

}  // namespace

std::string sourceDirectives(const Program& program) {
  std::string text;
  for (const auto& [name, declared] : declaredVariables(program)) {
    if (declared->initial != 0) {
      text += std::string(notation::initialDirective) + " " + std::string(name) + " " +
              std::to_string(declared->initial) + "\n";
    }
    if (declared->retain) {
      text += std::string(notation::retainDirective) + " " + std::string(name) + "\n";
    }
    if (declared->constant) {
      text += std::string(notation::constantDirective) + " " + std::string(name) + "\n";
    }
  }
  for (const HiddenCell& cell : program.hidden) {
    text += std::string(notation::hiddenDirective) + " " + cellText(cell.memory, cell.cell) + "\n";
  }
  return text;
}

std::string programSource(const Program& program) {
  int count = programSize;
  // Only zero entries at the end are dropped. One between others stays, as "op 0", so that later
  // entries keep their numbers.
  while (count > 0 && program.table[static_cast<std::size_t>(count - 1)] == Instruction{}) {
    --count;
  }
  // Entries 1 to count can carry a label: count is the place just past the last entry.
  std::vector<bool> labelled(static_cast<std::size_t>(count) + 1, false);
  for (int i = 0; i < count; ++i) {
    const int destination = jumpDestination(program.table[static_cast<std::size_t>(i)]);
    // This also rejects the -1 of an instruction that is no jump. A destination beyond `count` has
    // no line to carry a label.
    if (destination > 0 && destination <= count) {
      labelled[static_cast<std::size_t>(destination)] = true;
    }
  }

  std::string text = "a = int16s[" + hex3(static_cast<unsigned>(program.addressOfA)) +
                     "]\nXosc = bits[" + hex3(static_cast<unsigned>(program.addressOfXosc)) + "]\n";
  CellNameTable table(program.names);
  // Given after the program's own names, so a cell that has both is written by its own name.
  table.give(Memory::int16s, program.addressOfA, nameOfA);
  table.give(Memory::bits, program.addressOfXosc, nameOfXosc);
  for (const CellName& name : program.names) {
    text += name.name + " = " + cellText(name.memory, name.cell) + "\n";
  }
  text += sourceDirectives(program);
  if (count > 0) {
    text += '\n';
  }
  // Runs one step past the last entry, so that a label at `count` is written before the loop
  // breaks off.
  for (int i = 0; i <= count; ++i) {
    if (labelled[static_cast<std::size_t>(i)]) {
      text += labelOf(static_cast<unsigned>(i)) + ":\n";
    }
    if (i == count) {
      break;
    }
    const Instruction& in = program.table[static_cast<std::size_t>(i)];
    text += hex3(static_cast<unsigned>(i)) + ": ";
    const InstructionInfo* info = findInstruction(in.op);
    if (info == nullptr) {
      text += "op " + std::to_string(in.op);
    } else {
      const int destination = jumpDestination(in);
      // Must match the test that marked the labels, or a jump could name a label that is not
      // written. Otherwise the empty label leaves the numeric form, such as "3ff+1".
      const bool named = destination > 0 && destination <= count;
      text += instructionText(
          *info, in, named ? labelOf(static_cast<unsigned>(destination)) : std::string(), &table);
    }
    text += unusedFields(info, in) + "\n";
  }
  return text;
}

}  // namespace zq
