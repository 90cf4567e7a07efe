#include "image/listing.h"

#include <cstdio>

#include "image/loader.h"

namespace zq {

namespace {

// Every jump target stands right before jumpTargetSuffix, where instructionText() and the
// assembler expect it.
constexpr bool everyJumpTargetHasItsSuffix() {
  for (const InstructionInfo& info : instructionSet) {
    constexpr std::string_view target = "{name3}";
    const std::size_t at = info.text.find(target);
    if (info.fields[2] == FieldUse::jumpTarget &&
        !info.text.substr(at + target.size()).starts_with(jumpTargetSuffix)) {
      return false;
    }
  }
  return true;
}
static_assert(everyJumpTargetHasItsSuffix(), "a jump target is not followed by its suffix");

}  // namespace

std::string hex3(unsigned value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03x", value);
  return digits;
}

std::string instructionText(const InstructionInfo& info, const Instruction& in,
                            std::string_view jumpLabel) {
  const std::string_view text = info.text;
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
    const std::string_view field = text.substr(open + 1, close - open - 1);
    at = close + 1;
    if (field == "name1") {
      out += hex3(in.name1);
    } else if (field == "name2") {
      out += hex3(in.name2);
    } else if (field == "name3" && !jumpLabel.empty() && info.fields[2] == FieldUse::jumpTarget) {
      out += jumpLabel;
      at += jumpTargetSuffix.size();
    } else if (field == "name3") {
      out += hex3(in.name3);
    } else if (field == "literal") {
      out += std::to_string(in.literal);
    } else if (field == "literal:x") {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%04x",
                    static_cast<unsigned>(static_cast<int>(in.literal)));
      out += digits;
    }
  }
  return out;
}

void listProgram() {
  for (int i = 0; i < programSize; ++i) {
    std::printf("%03x: ", static_cast<unsigned>(i));
    const Instruction& in = program[i];
    const InstructionInfo* info = findInstruction(in.op);
    if (info == nullptr) {
      std::fflush(stdout);
      badFormat();
    }
    const std::string line = instructionText(*info, in) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (in.op == OP_END) {
      return;
    }
  }
}

}  // namespace zq
