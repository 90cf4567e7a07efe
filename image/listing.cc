#include "image/listing.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "image/loader.h"
#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq {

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

std::string listingText(const InstructionInfo& info, const Instruction& in) {
  return fillPlaceholders(info.text, [&in](std::string_view field) {
    char number[16] = "";
    if (field == "name1") {
      std::snprintf(number, sizeof number, "%03x", in.name1);
    } else if (field == "name2") {
      std::snprintf(number, sizeof number, "%03x", in.name2);
    } else if (field == "name3") {
      std::snprintf(number, sizeof number, "%03x", in.name3);
    } else if (field == "literal") {
      std::snprintf(number, sizeof number, "%d", in.literal);
    } else if (field == "literal:x") {
      std::snprintf(number, sizeof number, "%04x",
                    static_cast<unsigned>(static_cast<int>(in.literal)));
    }
    return std::string(number);
  });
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
    const std::string text = listingText(*info, in);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (in.op == OP_END) {
      return;
    }
  }
}

}  // namespace zq
