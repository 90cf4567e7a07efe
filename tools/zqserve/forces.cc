/*
 * Turns the text of a request into a cell and a value, tells which cells may not be written, and
 * keeps the table of forces. For a new force, parseWhat finds the cell, refusedCell gives the
 * reason against it, if there is one, and parseValue reads the value for that cell's memory; put
 * checks none of this, so the caller has to do it first. A force acts only when apply writes it
 * over the memories, so apply must run again after whatever else writes them. After a change of
 * program, follow brings the table in line with the new names and cells, using the same lookup and
 * refusal.
 */
#include "tools/zqserve/forces.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <utility>

namespace zq {

namespace {

// cellOfText reads these words and cellText writes them, so a cell's text can be read back as the
// same cell.
const char* memoryName(Memory memory) { return memory == Memory::bits ? "bits" : "int16s"; }

// The names of `program` with their cells: its names, then `a` and `Xosc`.
std::vector<CellName> allNames(const Program& program) {
  std::vector<CellName> names = program.names;
  // A negative address means that the program has no such variable. Cell 0 is a real cell, hence
  // the test for zero or more.
  if (program.addressOfA >= 0) {
    names.push_back({"a", Memory::int16s, program.addressOfA});
  }
  if (program.addressOfXosc >= 0) {
    names.push_back({"Xosc", Memory::bits, program.addressOfXosc});
  }
  return names;
}

std::optional<CellAddress> cellOfName(std::string_view name, const Program& program) {
  // The first match wins, so an entry of program.names comes before the `a` or `Xosc` added after
  // it. Case counts.
  for (const CellName& cellName : allNames(program)) {
    if (cellName.name == name) {
      return CellAddress{cellName.memory, cellName.cell};
    }
  }
  return std::nullopt;
}

// "bits[003]" or "int16s[010]": the memory and the cell in hexadecimal, within the memory.
std::optional<CellAddress> cellOfText(std::string_view text) {
  for (const Memory memory : {Memory::bits, Memory::int16s}) {
    const std::string_view prefix = memoryName(memory);
    // The 3 stands for the two brackets and at least one digit. The length is tested first, which
    // keeps the index of the bracket within the text; "bits[]" has 6 characters where 7 are
    // needed.
    if (text.size() < prefix.size() + 3 || text.substr(0, prefix.size()) != prefix ||
        text[prefix.size()] != '[' || text.back() != ']') {
      continue;
    }
    const std::string_view digits = text.substr(prefix.size() + 1, text.size() - prefix.size() - 2);
    int cell = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), cell, 16);
    // from_chars would take a minus sign, so the first character must be a digit: that refuses
    // "-01". It also stops quietly at a bad character, so `end` must be the end of the digits:
    // that refuses "0g1". One or two digits will do: "bits[3]" is bits[003].
    if (digits.empty() || digits.size() > 3 ||
        !std::isxdigit(static_cast<unsigned char>(digits[0])) || error != std::errc() ||
        end != digits.data() + digits.size() || cell >= memorySize) {
      return std::nullopt;
    }
    return CellAddress{memory, cell};
  }
  return std::nullopt;
}

// Skips spaces, tabs and line ends.
void skipSpace(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
}

// Takes `word` at the start of `text` (after spaces); false when it is not there.
bool take(std::string_view& text, std::string_view word) {
  skipSpace(text);
  // After a failed match only the spaces are gone, so the caller can try another word at the same
  // place. The word may be the start of a longer one: the "x" of "truex" stays in the text for the
  // next step to refuse.
  if (text.substr(0, word.size()) != word) {
    return false;
  }
  text.remove_prefix(word.size());
  return true;
}

// The line of a force lifted at a change.
std::string liftedLine(const std::string& shown, const std::string& why) {
  return "lifted the force of " + shown + ": " + why;
}

}  // namespace

std::string cellText(const CellAddress& address) {
  // The longest text of a cell in range, "int16s[07f]", takes 12 bytes with its ending null.
  char text[16];
  std::snprintf(text, sizeof text, "%s[%03x]", memoryName(address.memory),
                static_cast<unsigned>(address.cell));
  return text;
}

std::string nameOf(const CellAddress& address, const Program& program) {
  for (const CellName& cellName : allNames(program)) {
    if (cellName.memory == address.memory && cellName.cell == address.cell) {
      return cellName.name;
    }
  }
  return "";
}

std::optional<CellAddress> parseWhat(std::string_view what, const Program& program,
                                     std::string& reason) {
  // Names are tried first, so a name spelled like a cell would win over the cell. On success
  // `reason` keeps what it held.
  if (const std::optional<CellAddress> named = cellOfName(what, program)) {
    return named;
  }
  if (const std::optional<CellAddress> cell = cellOfText(what)) {
    return cell;
  }
  const std::string shown(what);
  // A bracket shows that a cell was meant: "words[001]" is told the ranges, "lmap" that the name
  // is unknown.
  std::string why = shown.find('[') != std::string::npos
                        ? "'" + shown +
                              "' is no cell: bits[000] to bits[07f] or int16s[000] to "
                              "int16s[07f]"
                        : "the program has no name '" + shown + "'";
  reason.swap(why);
  return std::nullopt;
}

std::string refusedCell(const CellAddress& address, const Program& program) {
  if (address.memory == Memory::bits && address.cell == program.addressOfXosc) {
    return "Xosc belongs to the runtime: it cannot be forced or set";
  }
  const std::string cannot = ": it cannot be forced or set";
  for (const HiddenCell& hidden : program.hidden) {
    if (hidden.memory == address.memory && hidden.cell == address.cell) {
      return cellText(address) + " is a cell of the compiler's own" + cannot;
    }
  }
  // The declaration of `a` is kept apart from program.names, so the loop below does not cover it.
  if (address.memory == Memory::int16s && address.cell == program.addressOfA &&
      program.declaredA.constant) {
    return "a is CONSTANT" + cannot;
  }
  // A cell can have several names; one CONSTANT name among them is enough to refuse it.
  for (const CellName& name : program.names) {
    if (name.declared.constant && name.memory == address.memory && name.cell == address.cell) {
      return name.name + " is CONSTANT" + cannot;
    }
  }
  return "";
}

std::optional<std::int16_t> parseValue(std::string_view body, Memory memory, std::string& reason) {
  const bool bit = memory == Memory::bits;
  const std::string expected =
      bit ? "the body is {\"value\": V} with V 0 or 1"
          : "the body is {\"value\": V} with V a whole number from -32768 to 32767";
  std::string_view text = body;
  if (!take(text, "{") || !take(text, "\"value\"") || !take(text, ":")) {
    reason = expected;
    return std::nullopt;
  }
  skipSpace(text);
  // Wider than the cell, so that 32768 is read whole and refused by the range test instead of
  // wrapping to -32768. A number too long even for this type makes from_chars return an error.
  long long value = 0;
  // Only a bit takes the words; for an int16s cell "true" goes on to from_chars, which finds no
  // number.
  if (bit && take(text, "true")) {
    value = 1;
  } else if (bit && take(text, "false")) {
    value = 0;
  } else {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
      reason = expected;
      return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  // This also refuses a fraction: from 1.5 the number taken is 1, and ".5" stands where the brace
  // should be.
  if (!take(text, "}")) {
    reason = expected;
    return std::nullopt;
  }
  skipSpace(text);
  if (!text.empty() || (bit && value != 0 && value != 1) || value < -32768 || value > 32767) {
    reason = expected;
    return std::nullopt;
  }
  return static_cast<std::int16_t>(value);
}

void ForceTable::put(const Force& force) {
  const auto same = std::find_if(forces_.begin(), forces_.end(), [&force](const Force& held) {
    return held.address == force.address;
  });
  // A replaced force keeps its place in the list, and its name is replaced along with its value.
  if (same != forces_.end()) {
    *same = force;
  } else {
    forces_.push_back(force);
  }
}

bool ForceTable::lift(const CellAddress& address) {
  return std::erase_if(forces_, [&address](const Force& held) { return held.address == address; }) >
         0;
}

std::size_t ForceTable::liftAll() { return std::exchange(forces_, {}).size(); }

// The cell must lie within its memory, as it is used as an index unchecked.
void writeCell(Memories& memories, const CellAddress& address, std::int16_t value) {
  if (address.memory == Memory::bits) {
    memories.bits[static_cast<std::size_t>(address.cell)] = static_cast<std::uint8_t>(value);
  } else {
    memories.int16s[static_cast<std::size_t>(address.cell)] = value;
  }
}

void ForceTable::apply(Memories& memories) const {
  for (const Force& force : forces_) {
    writeCell(memories, force.address, force.value);
  }
}

std::vector<std::string> ForceTable::follow(const Program& program,
                                            const modbus::WriteMask* writable) {
  std::vector<std::string> lines;
  std::vector<Force> kept;
  // A copy, since the address may change below while forces_ stays whole until the end.
  for (Force force : forces_) {
    if (!force.name.empty()) {
      const std::optional<CellAddress> moved = cellOfName(force.name, program);
      if (!moved) {
        lines.push_back(liftedLine(force.name, "the program has it no more"));
        continue;
      }
      // The value was checked for the old memory: 300 fits an int16s cell but not a bit.
      if (moved->memory != force.address.memory) {
        lines.push_back(liftedLine(
            force.name, std::string("it is now a cell of ") + memoryName(moved->memory)));
        continue;
      }
      force.address = *moved;
    }
    const std::string shown = force.name.empty() ? cellText(force.address) : force.name;
    // Runs after the move, so it judges the new cell under the new program's rules.
    if (const std::string refused = refusedCell(force.address, program); !refused.empty()) {
      lines.push_back(liftedLine(shown, refused));
      continue;
    }
    if (writable != nullptr && !writable->allows(force.address.memory, force.address.cell, 1)) {
      lines.push_back(liftedLine(shown, "--writable does not name it in this program"));
      continue;
    }
    // Two forces on one cell after the change: the one put last holds.
    std::erase_if(kept, [&force](const Force& held) { return held.address == force.address; });
    kept.push_back(force);
  }
  forces_ = std::move(kept);
  return lines;
}

bool ForceTable::forced(const CellAddress& address) const {
  return std::any_of(forces_.begin(), forces_.end(),
                     [&address](const Force& held) { return held.address == address; });
}

}  // namespace zq
