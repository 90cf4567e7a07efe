#include "image/listing.h"

#include <cstdio>
#include <string_view>

#include "image/loader.h"
#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq {

namespace {

// Prints the listing text of `info` for `in`, filling in its placeholders.
void printText(const InstructionInfo& info, const Instruction& in) {
  const std::string_view text = info.text;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) {
      std::fwrite(text.data() + at, 1, text.size() - at, stdout);
      return;
    }
    std::fwrite(text.data() + at, 1, open - at, stdout);
    const std::size_t close = text.find('}', open);
    const std::string_view field = text.substr(open + 1, close - open - 1);
    if (field == "name1") {
      std::printf("%03x", in.name1);
    } else if (field == "name2") {
      std::printf("%03x", in.name2);
    } else if (field == "name3") {
      std::printf("%03x", in.name3);
    } else if (field == "literal") {
      std::printf("%d", in.literal);
    } else if (field == "literal:x") {
      std::printf("%04x", static_cast<unsigned>(static_cast<int>(in.literal)));
    }
    at = close + 1;
  }
}

}  // namespace

void listProgram() {
  for (int i = 0; i < programSize; ++i) {
    std::printf("%03x: ", static_cast<unsigned>(i));
    const Instruction& in = program[i];
    const InstructionInfo* info = findInstruction(in.op);
    if (info == nullptr) {
      std::fflush(stdout);
      badFormat();
    }
    printText(*info, in);
    std::fputc('\n', stdout);
    if (in.op == OP_END) {
      return;
    }
  }
}

}  // namespace zq
