/*
 * Writes instructions as text by filling the placeholders in the instruction set's own texts. For
 * each entry writeListing() looks up the op, and instructionText() swaps in cell names where
 * given, has fillPlaceholders() fill the rest and puts a jump label in last. listProgram() adds
 * the flush and the failure for an op that is not known. That a label can replace a whole jump
 * target rests on a check made at compile time.
 */
#include "image/listing.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "image/loader.h"

namespace zq {

namespace {

// Every jump target stands right before jumpTargetSuffix, where instructionText() and the
// assembler expect it.
constexpr bool everyJumpTargetHasItsSuffix() {
  for (const InstructionInfo& info : instructionSet) {
    constexpr std::string_view target = "{name3}";
    const std::size_t at = info.text.find(target);
    // Only a jump gets as far as substr(), so texts without {name3} do no harm. A jump added
    // without the suffix stops the build.
    if (info.fields[2] == FieldUse::jumpTarget &&
        !info.text.substr(at + target.size()).starts_with(jumpTargetSuffix)) {
      return false;
    }
  }
  return true;
}
static_assert(everyJumpTargetHasItsSuffix(), "a jump target is not followed by its suffix");

}  // namespace

// Pads to three digits but never cuts: 5 gives "005" and 0x1000 gives "1000".
std::string hex3(unsigned value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03x", value);
  return digits;
}

// Every '{' in `text` needs its '}'. What fill() returns is not scanned again, so braces in it
// would stay as they are.
std::string fillPlaceholders(std::string_view text,
                             const std::function<std::string(std::string_view field)>& fill) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, open - at);
    const std::size_t close = text.find('}', open);
    out += fill(text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out;
}

std::string instructionText(const InstructionInfo& info, const Instruction& in,
                            std::string_view jumpLabel, const CellNameTable* names) {
  // A label stands for the whole "NNN+1" of a jump: its place is marked, then the mark and the
  // suffix after it give way to the label.
  constexpr char labelMark = '\x01';
  const bool labelled = !jumpLabel.empty() && info.fields[2] == FieldUse::jumpTarget;
  // A name stands for the whole "MEMORY[{nameK}]" of its cell.
  std::string text(info.text);
  const std::uint16_t cells[] = {in.name1, in.name2, in.name3};
  for (int k = 0; k < 3 && names != nullptr; ++k) {
    const FieldUse use = info.fields[static_cast<std::size_t>(k)];
    if (use != FieldUse::bitAddress && use != FieldUse::int16Address) {
      continue;
    }
    const Memory memory = use == FieldUse::bitAddress ? Memory::bits : Memory::int16s;
    const std::string& name = names->of(memory, cells[k]);
    // For example "bits[{name1}]". Names go in before the placeholders are filled, while the
    // operand can still be told apart by its number.
    const std::string form =
        std::string(memoryName(memory)) + "[{name" + std::to_string(k + 1) + "}]";
    // An empty name means the cell has none. The search resumes behind the inserted name, so a
    // name is never searched itself.
    for (std::size_t at = text.find(form); !name.empty() && at != std::string::npos;
         at = text.find(form, at + name.size())) {
      text.replace(at, form.size(), name);
    }
  }
  std::string out = fillPlaceholders(text, [&](std::string_view field) -> std::string {
    if (field == "name1") {
      return hex3(in.name1);
    }
    if (field == "name2") {
      return hex3(in.name2);
    }
    if (field == "name3") {
      return labelled ? std::string(1, labelMark) : hex3(in.name3);
    }
    if (field == "literal") {
      return std::to_string(in.literal);
    }
    if (field == "literal:x") {
      // The literal is widened with its sign before printing, so 5 gives "0005" but -1 gives
      // "ffffffff", eight digits.
      char digits[16];
      std::snprintf(digits, sizeof digits, "%04x",
                    static_cast<unsigned>(static_cast<int>(in.literal)));
      return digits;
    }
    return "";
  });
  if (labelled) {
    // Replaces the mark and "+1" together: "jump \x01+1" with the label "loop" becomes "jump
    // loop".
    out.replace(out.find(labelMark), 1 + jumpTargetSuffix.size(), jumpLabel);
  }
  return out;
}

std::string instructionShape(const InstructionInfo& info) {
  return fillPlaceholders(info.text, [](std::string_view field) -> std::string {
    if (field == "literal") {
      return "L";
    }
    return field == "literal:x" ? "HHHH" : "NNN";
  });
}

bool writeListing(const Program& program, Sink& out) {
  for (int i = 0; i < programSize; ++i) {
    // Written before the lookup, so that the number of an unknown entry is already out when the
    // listing stops.
    out.write(hex3(static_cast<unsigned>(i)) + ": ");
    const Instruction& in = program.table[static_cast<std::size_t>(i)];
    const InstructionInfo* info = findInstruction(in.op);
    if (info == nullptr) {
      return false;
    }
    out.write(instructionText(*info, in) + "\n");
    if (in.op == OP_END) {
      break;
    }
  }
  return true;
}

void listProgram(const Program& program, Sink& out) {
  if (!writeListing(program, out)) {
    // badFormat() does not come back, so anything still buffered has to go out first.
    out.flush();
    badFormat();
  }
}

void listProgram() {
  StreamSink out(stdout);
  listProgram(installedProgram(), out);
}

}  // namespace zq
