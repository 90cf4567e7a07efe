// The instruction set, in one place. The reader's checks, the listing, the assembler, the source
// listing, the interpreter, the control flow (machine/flow.h), the analysis and zqcc all read this
// table; nothing else spells out an instruction number or text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zq {

// One line per instruction: its number, its name, its listing text, which is also its effect in
// the listing's notation, the memory whose cell name1 it writes, and how execution goes on after
// it. In a text, {name1}, {name2} and {name3} stand for the address fields (printed "%03x"),
// {literal} for the signed literal ("%d") and {literal:x} for the literal widened to 32 bits in
// hexadecimal ("%04x"). A conditional reads "unless (condition) jump": when the condition fails,
// execution goes on at entry name3 + 1. Every other number is an instruction that does nothing.
//
// Writes: none, bit (bits[name1]) or int16 (int16s[name1]). Flow: next (the entry after it),
// jump (always the jump target name3 + 1, capped at the end of the table), branch (either of the
// two) or end (the pass ends). machine/flow.h turns the flow into entries.
#define ZQ_INSTRUCTION_SET(X)                                                                     \
  X(1, OP_SET_BIT, "bits[{name1}] := 1", bit, next)                                               \
  X(2, OP_CLEAR_BIT, "bits[{name1}] := 0", bit, next)                                             \
  X(3, OP_COPY_BIT, "bits[{name1}] := bits[{name2}]", bit, next)                                  \
  X(4, OP_SET_INT16, "int16s[{name1}] := {literal} (0x{literal:x})", int16, next)                 \
  X(5, OP_COPY_INT16, "int16s[{name1}] := int16s[{name2}]", int16, next)                          \
  X(6, OP_INCREMENT, "(int16s[{name1}])++", int16, next)                                          \
  X(7, OP_ADD, "int16s[{name1}] := int16s[{name2}] + int16s[{name3}]", int16, next)               \
  X(8, OP_SUBTRACT, "int16s[{name1}] := int16s[{name2}] - int16s[{name3}]", int16, next)          \
  X(9, OP_MULTIPLY, "int16s[{name1}] := int16s[{name2}] * int16s[{name3}]", int16, next)          \
  X(10, OP_DIVIDE, "int16s[{name1}] := int16s[{name2}] / int16s[{name3}]", int16, next)           \
  X(50, OP_IF_BIT_SET, "unless (bits[{name1}] set) jump {name3}+1", none, branch)                 \
  X(51, OP_IF_BIT_CLEAR, "unless (bits[{name1}] clear) jump {name3}+1", none, branch)             \
  X(52, OP_IF_LESS, "unless (int16s[{name1}] < {literal}) jump {name3}+1", none, branch)          \
  X(53, OP_IF_EQUAL, "unless (int16s[{name1}] == int16s[{name2}]) jump {name3}+1", none, branch)  \
  X(54, OP_IF_GREATER, "unless (int16s[{name1}] > int16s[{name2}]) jump {name3}+1", none, branch) \
  X(60, OP_JUMP, "jump {name3}+1", none, jump)                                                    \
  X(255, OP_END, "<end of program>", none, end)

// Instruction numbers as they stand in the `op` field.
enum Opcode : std::uint16_t {
#define ZQ_OPCODE(number, name, text, writes, flow) name = (number),
  ZQ_INSTRUCTION_SET(ZQ_OPCODE)
#undef ZQ_OPCODE
};

// What an instruction does with one of its address fields.
enum class FieldUse : std::uint8_t {
  unused,        // ignored, whatever it holds
  bitAddress,    // a cell of bits
  int16Address,  // a cell of int16s
  jumpTarget,    // the entry before the one that runs after a jump
};

// The memory whose cell name1 an instruction writes, if any.
enum class Writes : std::uint8_t { none, bit, int16 };

// How execution goes on after an instruction.
enum class Flow : std::uint8_t {
  next,    // to the next entry
  jump,    // to the jump target
  branch,  // to the next entry or to the jump target
  end,     // nowhere: the pass ends
};

// One row of the instruction set, with the use of each address field read off its text.
struct InstructionInfo {
  std::string_view name;
  std::string_view text;
  std::uint16_t op;
  std::array<FieldUse, 3> fields;  // name1, name2, name3
  Writes writes;
  Flow flow;
};

namespace detail {

// The use of the field whose placeholder is `placeholder`, from what stands before it.
constexpr FieldUse fieldUse(std::string_view text, std::string_view placeholder) {
  const std::size_t at = text.find(placeholder);
  if (at == std::string_view::npos) {
    return FieldUse::unused;
  }
  const std::string_view before = text.substr(0, at);
  if (before.ends_with("int16s[")) {
    return FieldUse::int16Address;
  }
  if (before.ends_with("bits[")) {
    return FieldUse::bitAddress;
  }
  if (before.ends_with("jump ")) {
    return FieldUse::jumpTarget;
  }
  return FieldUse::unused;  // unreachable for the rows above; checked below
}

constexpr InstructionInfo makeInfo(std::uint16_t op, std::string_view name, std::string_view text,
                                   Writes writes, Flow flow) {
  return {name,   text,
          op,     {fieldUse(text, "{name1}"), fieldUse(text, "{name2}"), fieldUse(text, "{name3}")},
          writes, flow};
}

}  // namespace detail

// The instruction set as a table, in the order of ZQ_INSTRUCTION_SET.
inline constexpr InstructionInfo instructionSet[] = {
#define ZQ_INFO(number, name, text, writes, flow) \
  detail::makeInfo(number, #name, text, Writes::writes, Flow::flow),
    ZQ_INSTRUCTION_SET(ZQ_INFO)
#undef ZQ_INFO
};
inline constexpr int instructionCount = sizeof(instructionSet) / sizeof(instructionSet[0]);

namespace detail {
constexpr std::array<std::int8_t, 256> makeIndexByOp() {
  std::array<std::int8_t, 256> index{};
  for (auto& slot : index) {
    slot = -1;
  }
  for (int i = 0; i < instructionCount; ++i) {
    index[instructionSet[i].op] = static_cast<std::int8_t>(i);
  }
  return index;
}
inline constexpr std::array<std::int8_t, 256> indexByOp = makeIndexByOp();

// Every placeholder of a field must sit where its use can be read off.
constexpr bool everyFieldHasAUse() {
  for (const InstructionInfo& info : instructionSet) {
    for (int field = 0; field < 3; ++field) {
      const char placeholder[] = {'{', 'n', 'a', 'm', 'e', static_cast<char>('1' + field), '}'};
      const bool mentioned = info.text.find(std::string_view(placeholder, sizeof placeholder)) !=
                             std::string_view::npos;
      if (mentioned && info.fields[field] == FieldUse::unused) {
        return false;
      }
    }
  }
  return true;
}
static_assert(everyFieldHasAUse(), "a field placeholder stands where its use cannot be read");

// Every placeholder must be one that the listing fills in.
constexpr bool everyPlaceholderIsKnown() {
  for (const InstructionInfo& info : instructionSet) {
    for (std::size_t open = info.text.find('{'); open != std::string_view::npos;
         open = info.text.find('{', open + 1)) {
      const std::size_t close = info.text.find('}', open);
      if (close == std::string_view::npos) {
        return false;
      }
      const std::string_view field = info.text.substr(open + 1, close - open - 1);
      if (field != "name1" && field != "name2" && field != "name3" && field != "literal" &&
          field != "literal:x") {
        return false;
      }
    }
  }
  return true;
}
static_assert(everyPlaceholderIsKnown(), "a listing text holds a placeholder the listing lacks");

// The property columns agree with the texts: an instruction that jumps has a jump target in
// name3, and one that writes a cell is written "MEMORY[{name1}] := ..." or "(MEMORY[{name1}])++".
constexpr bool columnsAgreeWithTexts() {
  for (const InstructionInfo& info : instructionSet) {
    const bool jumps = info.flow == Flow::jump || info.flow == Flow::branch;
    if (jumps != (info.fields[2] == FieldUse::jumpTarget)) {
      return false;
    }
    const bool writesBit = info.text.starts_with("bits[{name1}] :=");
    const bool writesInt16 =
        info.text.starts_with("int16s[{name1}] :=") || info.text.starts_with("(int16s[{name1}])++");
    if (writesBit != (info.writes == Writes::bit) ||
        writesInt16 != (info.writes == Writes::int16)) {
      return false;
    }
  }
  return true;
}
static_assert(columnsAgreeWithTexts(), "a property column disagrees with its listing text");
}  // namespace detail

// The row of instruction `op`, or nullptr for a number that does nothing.
constexpr const InstructionInfo* findInstruction(std::uint16_t op) {
  if (op >= detail::indexByOp.size() || detail::indexByOp[op] < 0) {
    return nullptr;
  }
  return &instructionSet[detail::indexByOp[op]];
}

}  // namespace zq
