// The program listing: a loaded program in readable form, one line per instruction.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "image/names.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "streams/sink.h"

namespace zq {

// What follows the jump target {name3} in every listing text of a jump: execution goes on at
// entry name3 + 1.
inline constexpr std::string_view jumpTargetSuffix = "+1";

// A cell, jump target or entry number as the listing writes it: "%03x".
std::string hex3(unsigned value);

// Whether an instruction's listing text holds its literal.
constexpr bool usesLiteral(std::string_view text) {
  return text.find("{literal}") != std::string_view::npos;
}

// `text` with each placeholder "{field}" replaced by fill("field"), as the instruction set's texts
// write them.
std::string fillPlaceholders(std::string_view text,
                             const std::function<std::string(std::string_view field)>& fill);

// The listing text of `info` for `in`, its placeholders filled in. Given `jumpLabel`, a jump
// target is written as that name instead of "NNN+1"; given `names`, a cell that has a name is
// written as its name instead of "MEMORY[NNN]".
std::string instructionText(const InstructionInfo& info, const Instruction& in,
                            std::string_view jumpLabel = {}, const CellNameTable* names = nullptr);

// The listing text of `info` as a person writes it: NNN for a cell or a jump target, L for the
// literal and HHHH for its hexadecimal form ("int16s[NNN] := L (0xHHHH)").
std::string instructionShape(const InstructionInfo& info);

// Writes the listing of `program` to `out`, from entry 0 up to its first OP_END, or to the end of
// the table when it holds none. Returns false at an entry whose instruction the listing does not
// know, once it has written that entry's number: the listing stops there, and the caller says
// what it makes of that.
[[nodiscard]] bool writeListing(const Program& program, Sink& out);

// writeListing(), as the system lists a program: an entry whose instruction the listing does not
// know ends the process with "Bad program format." once its entry number has been written and
// `out` flushed.
void listProgram(const Program& program, Sink& out);

// The system's own listing, of the process-wide program, on standard output, as listProgram()
// above. No tool lists the process-wide table: they list the Program they loaded.
void listProgram();

}  // namespace zq
