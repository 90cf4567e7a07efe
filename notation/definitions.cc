/*
 * Answers questions about names and lines from its arguments alone, keeping no state between
 * calls. One group compares what a name stands for with what a place takes and words both for
 * messages. The other tests the text of a line, with isCellAlone as the shared check of the value
 * behind both near-miss definition forms.
 */
#include "notation/definitions.h"

#include "image/names.h"
#include "machine/machine.h"
#include "notation/scan.h"

namespace zq::notation {

bool fits(NameKind kind, Want want) {
  switch (kind) {
    case NameKind::bitCell:
      return want == Want::bitCell;
    case NameKind::int16Cell:
      return want == Want::int16Cell;
    case NameKind::constant:
      return want == Want::constant;
    // A broken name leaves the switch and fits every place, so one bad definition causes no
    // further errors here.
    case NameKind::broken:
      break;
  }
  return true;
}

std::string wanted(Want want) {
  switch (want) {
    case Want::bitCell:
      return "a cell of bits";
    case Want::int16Cell:
      return "a cell of int16s";
    case Want::constant:
      break;
  }
  return "a constant";
}

std::string meaning(const Definition& definition) {
  switch (definition.kind) {
    case NameKind::bitCell:
      return cellText(Memory::bits, definition.value);
    case NameKind::int16Cell:
      return cellText(Memory::int16s, definition.value);
    case NameKind::constant:
      return "the constant " + std::to_string(definition.value);
    case NameKind::broken:
      break;
  }
  return "what its definition gives";
}

bool isLabelWithColon(std::string_view line, std::size_t s, std::size_t end) {
  return end > s && isNameStart(line[s]) && end < line.size() && line[end] == ':' &&
         !(end + 1 < line.size() && line[end + 1] == '=');
}

bool isCellAlone(std::string_view line, std::size_t at) {
  const std::size_t wordEnd = skipWhile(line, at, isNameChar);
  const std::string_view word = line.substr(at, wordEnd - at);
  const std::size_t open = skipBlanks(line, wordEnd);
  // The first ']' ends the cell; the text between the brackets is not examined, so a malformed
  // index still passes.
  const std::size_t close = line.find(']', wordEnd);
  if ((word != memoryName(Memory::bits) && word != memoryName(Memory::int16s)) ||
      open == line.size() || line[open] != '[' || close == std::string_view::npos) {
    return false;
  }
  const std::size_t end = skipBlanks(line, close + 1);
  return end == line.size() || line[end] == '#';
}

bool isDefinitionWithoutEquals(std::string_view line, std::size_t s, std::size_t end) {
  const std::size_t value = skipBlanks(line, end);
  const std::string_view word = line.substr(s, end - s);
  // At least one blank must part name and value: "count int16s[001]" has end 5 and value 6.
  return value > end && isDottedName(word) && isCellAlone(line, value);
}

std::optional<std::pair<std::string_view, std::size_t>> assignedValue(int number,
                                                                      std::string_view line) {
  const std::size_t s = number == 1 && line.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
  const std::size_t wordEnd = nameEnd(line, s);
  const std::string_view word = line.substr(s, wordEnd - s);
  const std::size_t assign = skipBlanks(line, wordEnd);
  // The empty-word test comes first, so line[s] is not read on an empty line. Leading blanks are
  // not skipped, so an indented line gives nullopt.
  if (wordEnd == s || !isNameStart(line[s]) || !isDottedName(word) ||
      !line.substr(assign).starts_with(":=")) {
    return std::nullopt;
  }
  const std::size_t value = skipBlanks(line, assign + 2);
  if (!isCellAlone(line, value)) {
    return std::nullopt;
  }
  // The name is a view into `line`, valid only while that text lives; "count := int16s[001]" gives
  // "count" and 9.
  return std::pair{word, value};
}

std::string assignHint(const Definition& definition) {
  return definition.kind == NameKind::constant ? "; a cell is assigned with ':='" : "";
}

}  // namespace zq::notation
