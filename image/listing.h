// The program listing: `program` in readable form, one line per instruction.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "machine/instructions.h"
#include "machine/machine.h"

namespace zq {

// `text` with each placeholder "{field}" replaced by fill("field"), as the instruction set's texts
// write them.
std::string fillPlaceholders(std::string_view text,
                             const std::function<std::string(std::string_view field)>& fill);

// The listing text of `in`, whose row is `info`: the row's text with its placeholders filled in.
std::string listingText(const InstructionInfo& info, const Instruction& in);

// Prints `program` on standard output from entry 0 up to its first OP_END, or to the end of the
// table when it holds none. An entry whose instruction the listing does not know ends the
// process with "Bad program format." once its entry number has been written.
void listProgram();

}  // namespace zq
