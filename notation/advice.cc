/*
 * Builds the extra text that error messages carry when a source shows a familiar slip: a
 * hexadecimal literal or cell, a word from another language, a label without its colon, a bit's
 * name run into its test, or an operator that the machine lacks. The functions work on text alone
 * and answer with an empty string, false or nullopt when the slip is not there, so a caller can go
 * on to its general message. What the machine does have is parsed once from the texts of
 * instructionSet and shared through machineNotation(). missingOperator() splits a statement into
 * operands with operandAt(), finds the operators between them with operatorAt(), and compares
 * these with the parsed lists.
 */
#include "notation/advice.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "image/listing.h"
#include "image/names.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "notation/scan.h"

namespace zq::notation {

namespace {

// An operand as the diagnosis of a missing operator reads it.
struct Operand {
  // `none` means that no operand was read; `unknown` means a name that is undefined or whose
  // definition is broken. missingOperator() gives no advice about either.
  enum class Kind : std::uint8_t { none, bitCell, int16Cell, literal, unknown };
  Kind kind = Kind::none;
  std::size_t at = 0;
  // One past the operand's last character, and equal to `at` when nothing was read, so that
  // substr(at, end - at) is the operand as written.
  std::size_t end = 0;
};

// The operand that begins at `at` (blanks before it skipped), with what its name stands for.
Operand operandAt(std::string_view line, std::size_t at, const Definitions& names) {
  using Kind = Operand::Kind;
  const std::size_t s = skipBlanks(line, at);
  Operand operand{Kind::none, s, s};
  const std::size_t wordEnd = nameEnd(line, s);
  const std::string_view word = line.substr(s, wordEnd - s);
  if (word == memoryName(Memory::bits) || word == memoryName(Memory::int16s)) {
    // Blanks may stand before '['. The operand runs to the first ']' and what lies between is not
    // checked here. Without both brackets the kind stays `none` and `end` stays at the start.
    const std::size_t open = skipBlanks(line, wordEnd);
    const std::size_t close = line.find(']', open);
    if (open < line.size() && line[open] == '[' && close != noPlace) {
      operand.kind = word == memoryName(Memory::bits) ? Kind::bitCell : Kind::int16Cell;
      operand.end = close + 1;
    }
    return operand;
  }
  if (isNameWord(word) || isDottedName(word)) {
    operand.end = wordEnd;
    operand.kind = Kind::unknown;
    // A broken name stays `unknown` like an undefined one, so that no advice rests on a kind which
    // its definition failed to give.
    if (const auto found = names.find(word); found != names.end()) {
      switch (found->second.kind) {
        case NameKind::bitCell:
          operand.kind = Kind::bitCell;
          break;
        case NameKind::int16Cell:
          operand.kind = Kind::int16Cell;
          break;
        case NameKind::constant:
          operand.kind = Kind::literal;
          break;
        case NameKind::broken:
          break;
      }
    }
    return operand;
  }
  // Neither a memory nor a name: a decimal number, or nothing at all, and then `end` equals `s`
  // and the kind stays `none`.
  const std::size_t end = decimalEnd(line, s);
  if (end > s) {
    operand.kind = Kind::literal;
    operand.end = end;
  }
  return operand;
}

// What the instruction set has for the cells, read off its listing texts: the tests of a bit,
// the comparisons of a cell of int16s with a literal and between two cells, the values a bit is
// set to, the operators between cells, and the form that counts a cell up.
struct MachineNotation {
  std::vector<std::string_view> bitTests;            // "set", "clear"
  std::vector<std::string_view> literalComparisons;  // "<"
  std::vector<std::string_view> cellComparisons;     // "==", ">"
  std::vector<std::string> bitValues;                // "1", "0", "another bit"
  std::vector<std::string_view> cellOperators;       // "+", "-", "*", "/"
  std::string_view increment;                        // "(int16s[{name1}])++"
  std::string_view incrementOperator;                // "++"
  std::string_view bitTest;  // "unless (bits[{name1}] set) jump {name3}+1", the first test of a bit
};

// Parsed on the first call and kept for the rest of the run; later calls return the same object.
// Its string_views point into the texts of instructionSet, which must therefore outlive every use
// of them.
const MachineNotation& machineNotation() {
  static const MachineNotation notation = [] {
    MachineNotation found;
    // The prefixes that the texts are matched against: the first 5 characters of a bit's text are
    // "bits[", the first 7 of an int16's are "int16s[". Each of these two ends in a blank, so what
    // follows it starts right at the test or the operator.
    const std::string bit = cellText(Memory::bits, 0).substr(0, 5) + "{name1}] ";
    const std::string int16 = cellText(Memory::int16s, 0).substr(0, 7) + "{name1}] ";
    const std::string otherInt16 = cellText(Memory::int16s, 0).substr(0, 7) + "{name2}]";
    // The start of an operation between two cells: "int16s[{name1}] := int16s[{name2}]".
    const std::string operation = std::string(int16).append(":= ").append(otherInt16);
    for (const InstructionInfo& info : instructionSet) {
      const std::string_view text = info.text;
      constexpr std::string_view unless = "unless (";
      if (text.starts_with(unless) && text.find(')') != std::string_view::npos) {
        // The condition is what stands up to the first ')': "unless (bits[{name1}] set) jump
        // {name3}+1" gives "bits[{name1}] set", and without its prefix the test "set".
        const std::string_view condition =
            text.substr(unless.size(), text.find(')') - unless.size());
        if (condition.starts_with(bit)) {
          found.bitTests.push_back(condition.substr(bit.size()));
          // Keeps the first test found, since bitTested() needs a single whole text to fill in.
          found.bitTest = found.bitTest.empty() ? text : found.bitTest;
        } else if (condition.starts_with(int16)) {
          // The rest is an operator, a blank and the right side, as in "< {literal}". The operator
          // goes up to the blank, and the right side decides which of the two lists takes it.
          const std::string_view rest = condition.substr(int16.size());
          const std::string_view op = rest.substr(0, rest.find(' '));
          (rest.ends_with("{literal}") ? found.literalComparisons : found.cellComparisons)
              .push_back(op);
        }
      } else if (info.writes == Writes::bit && text.starts_with(bit + ":= ")) {
        // The 3 skips ":= ". A value that is itself a cell of bits is listed as the phrase
        // "another bit", because its placeholder would mean nothing in a message.
        const std::string_view value = text.substr(bit.size() + 3);
        found.bitValues.emplace_back(value.starts_with(memoryName(Memory::bits)) ? "another bit"
                                                                                 : value);
      } else if (info.writes == Writes::int16 && text.starts_with(operation)) {
        const std::string_view rest = text.substr(operation.size());
        // A text that ends right after the second cell has no operator and adds nothing. For " +
        // int16s[...]" the second blank is at 2, so one character from 1 on is taken: "+".
        if (rest.starts_with(' ') && rest.find(' ', 1) != std::string_view::npos) {
          found.cellOperators.push_back(rest.substr(1, rest.find(' ', 1) - 1));
        }
      } else if (info.writes == Writes::int16 && text.starts_with('(')) {
        // A text that begins with '(' and writes an int16 is the counting form; what follows its
        // last ')' is the operator.
        found.increment = text;
        found.incrementOperator = text.substr(text.rfind(')') + 1);
      }
    }
    return found;
  }();
  return notation;
}

// `items` quoted, joined with ", " and, before the last, `last`: "'+', '-', '*' and '/'".
template <typename Item>
std::string quotedList(const std::vector<Item>& items, std::string_view last, bool quoted = true) {
  // An empty list gives "" and a single item stands without any joining word.
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Appended piece by piece: GCC 12 warns of an overlap in "'" + std::string(...) (-Wrestrict)
    // that is none.
    if (i > 0) {
      text.append(i + 1 == items.size() ? " " : ", ");
      if (i + 1 == items.size()) {
        text.append(last).append(" ");
      }
    }
    if (quoted) {
      text.append("'");
    }
    text.append(items[i]);
    if (quoted) {
      text.append("'");
    }
  }
  return text;
}

// `text` with `placeholder` replaced by `by`.
std::string replaced(std::string_view text, std::string_view placeholder, std::string_view by) {
  std::string result(text);
  // Replaces the first occurrence alone; a text without the placeholder comes back unchanged.
  if (const std::size_t at = result.find(placeholder); at != std::string::npos) {
    result.replace(at, placeholder.size(), by);
  }
  return result;
}

// The form that counts `cell` up, "(count)++".
std::string incremented(std::string_view cell) {
  return replaced(machineNotation().increment, "int16s[{name1}]", cell);
}

// The test of the bit `cell` whose jump goes on elsewhere: "unless (lamp set) jump ...".
std::string bitTested(std::string_view cell) {
  return replaced(replaced(machineNotation().bitTest, "bits[{name1}]", cell), "{name3}+1", "...");
}

}  // namespace

std::string hexLiteralError(std::string_view line, std::size_t at) {
  const std::size_t end = hexLiteralEnd(line, at);
  if (end == at) {
    return {};
  }
  const std::string_view written = line.substr(at, end - at);
  const bool negative = written.front() == '-';
  // The digits begin after "0x", or after "-0x" when there is a sign. The range is checked on the
  // signed value in 64 bits, so 0x8000 (32768) is refused while -0x8000 (-32768) still gets its
  // decimal form.
  const std::int64_t magnitude = numberValue(written.substr(negative ? 3 : 2), 16);
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    return "a literal is decimal, from -32768 to 32767, not " + shownNumber(written);
  }
  return "a literal is decimal: write " + std::to_string(value) + " for " + shownNumber(written);
}

std::string hexCellError(std::string_view line, std::size_t at) {
  // A cell has no sign, so a '-' here counts as no match and the caller reports it in its own way.
  // That also makes the fixed skip of two characters below right, since the text then begins with
  // "0x".
  const std::size_t end = at < line.size() && line[at] == '-' ? at : hexLiteralEnd(line, at);
  if (end == at) {
    return {};
  }
  const std::string_view written = line.substr(at, end - at);
  const std::int64_t value = numberValue(written.substr(2), 16);
  if (value >= memorySize) {
    return "a cell is 000 to 07f in hexadecimal, without '0x', not " + shownNumber(written);
  }
  return "a cell is hexadecimal without '0x': write " + hex3(static_cast<int>(value)) + " for " +
         shownNumber(written);
}

std::string firstWordHint(std::string_view word) {
  // "end" is the one word of the end instruction, which is written in angle brackets; "if" and
  // "goto" are the words of other languages for what the notation has.
  if (sameButForCase(word, "end")) {
    return "; did you mean '<end of program>'?";
  }
  if (sameButForCase(word, "if")) {
    return "; the notation has no 'if': 'unless (CONDITION) jump LABEL' goes on at LABEL unless "
           "CONDITION holds";
  }
  if (sameButForCase(word, "goto")) {
    return "; did you mean 'jump'?";
  }
  // Tried last, so that the three words above get their own advice instead of a guess by likeness.
  // Each hint begins with "; " because it is appended to a finished message.
  return suggestion(word, {firstWords.begin(), firstWords.end()});
}

bool isWordOfAnotherLanguage(std::string_view word) {
  // isLabelWithoutColon() consults this list just for words that no jump names: a label that is
  // the target of a jump may be called "stop" or "exit".
  static constexpr std::string_view words[] = {"if",    "goto",   "end", "else", "then",
                                               "while", "do",     "for", "halt", "stop",
                                               "exit",  "return", "nop"};
  return std::any_of(std::begin(words), std::end(words),
                     [word](std::string_view other) { return sameButForCase(word, other); });
}

bool isLabelWithoutColon(std::string_view line, std::size_t s, std::size_t end,
                         const LabelWords& words, const Definitions& names) {
  const std::string_view word = line.substr(s, end - s);
  const std::size_t next = skipBlanks(line, end);
  if (!isNameWord(word) || isDefinitionWithoutEquals(line, s, end)) {
    return false;
  }
  if (words.withColon.contains(word)) {
    return false;  // a label already: the word alone is more likely a jump without 'jump'
  }
  const bool jumpedTo = words.jumpedTo.contains(word);
  // A jump to the word is evidence enough when it stands alone or before a comment; no statement
  // need follow it.
  if (jumpedTo && (next == line.size() || line[next] == '#')) {
    // But "end" alone is the end instruction without its brackets.
    return !sameButForCase(word, "end");
  }
  // Without a blank after it the word is part of something else, and alone on its line, with no
  // jump to it, it proves nothing. Past this point `rest` has at least one character, which
  // rest[0] below relies on.
  if (next == end || next == line.size()) {
    return false;
  }
  // With no jump as evidence the word must not be explainable in another way. "unles (lamp set)
  // ..." has to get its spelling hint, not a complaint about a missing ':'.
  if (!jumpedTo) {
    // Nor are the words that begin a statement in other languages.
    if (isNotationWord(word) || names.contains(word) || isWordOfAnotherLanguage(word) ||
        !suggestion(word, {firstWords.begin(), firstWords.end()}).empty()) {
      return false;
    }
  }
  const std::string_view rest = line.substr(next);
  // The search for ")++" stops at '#', so that a comment holding it does not turn the line into a
  // statement.
  if (rest.starts_with("<end") ||
      (rest[0] == '(' && rest.substr(0, rest.find('#')).find(")++") != std::string_view::npos)) {
    return true;
  }
  const std::size_t restWordEnd = nameEnd(rest, 0);
  const std::string_view restWord = rest.substr(0, restWordEnd);
  const std::size_t after = skipBlanks(rest, restWordEnd);
  if (restWord == memoryName(Memory::bits) || restWord == memoryName(Memory::int16s)) {
    return after < rest.size() && rest[after] == '[';
  }
  // A name with a broken definition counts as a cell here; a constant does not, since nothing can
  // be assigned to it.
  if (const auto named = names.find(restWord);
      named != names.end() && named->second.kind != NameKind::constant) {
    return rest.substr(after).starts_with(":=");  // "toggle lamp := 0"
  }
  // The other words that begin a statement: "jump", "unless", "op".
  return std::find(firstWords.begin(), firstWords.end(), restWord) != firstWords.end() &&
         (after == rest.size() || after > restWordEnd || rest[after] == '(');
}

std::string runTogetherTestHint(std::string_view line, std::size_t at, std::string_view word,
                                const Definitions& names) {
  // Walks back from the word over blanks to '(' and from there over blanks to "unless". In "unless
  // (lampset)" the word is at 8, '(' at 7, and the text before 6 is "unless". Labels may stand
  // before it, since just the ending is compared.
  std::size_t before = at;
  while (before > 0 && isBlank(line[before - 1])) {
    --before;
  }
  std::size_t unlessEnd = before > 0 ? before - 1 : 0;
  while (unlessEnd > 0 && isBlank(line[unlessEnd - 1])) {
    --unlessEnd;
  }
  const bool inCondition =
      before > 0 && line[before - 1] == '(' && line.substr(0, unlessEnd).ends_with("unless");
  std::string hint;
  for (const std::string_view test : machineNotation().bitTests) {
    // "lampset" less the 3 characters of "set" leaves "lamp". The min() keeps the subtraction from
    // wrapping around when the word is shorter than the test.
    const std::string_view name = word.substr(0, word.size() - std::min(word.size(), test.size()));
    const auto bit = names.find(name);
    if (inCondition && word.ends_with(test) && bit != names.end() &&
        bit->second.kind == NameKind::bitCell) {
      hint = "; did you mean '" + std::string(name) + " " + std::string(test) + "'?";
    }
  }
  return hint;
}

std::optional<std::pair<std::size_t, std::string>> missingOperator(std::string_view line,
                                                                   std::size_t start,
                                                                   const Definitions& names) {
  using Kind = Operand::Kind;
  // An undefined or broken name gives nullopt further down, which leaves the line to the caller's
  // message about the name itself.
  const auto known = [](const Operand& operand) {
    return operand.kind != Kind::none && operand.kind != Kind::unknown;
  };
  // Not "'" + std::string(text): GCC 12 warns of an overlap there (-Wrestrict) that is none.
  const auto quote = [](std::string_view text) {
    return std::string("'").append(text).append("'");
  };
  const MachineNotation& notation = machineNotation();
  const auto has = [](const std::vector<std::string_view>& ops, std::string_view op) {
    return std::find(ops.begin(), ops.end(), op) != ops.end();
  };
  const std::size_t wordEnd = skipWhile(line, start, isNameChar);
  // `start` must be inside the line, since line[start] is read below without a check.
  if (line.substr(start, wordEnd - start) == "unless") {
    const std::size_t open = skipBlanks(line, wordEnd);
    if (open == line.size() || line[open] != '(') {
      return std::nullopt;
    }
    const Operand left = operandAt(line, open + 1, names);
    const auto [opAt, op] = operatorAt(line, left.end);
    if (!known(left) || op.empty()) {
      return std::nullopt;
    }
    // A bit is tested, not compared, so whatever operator follows it is refused before the right
    // side is read.
    if (left.kind == Kind::bitCell) {
      return std::pair(opAt, "no comparison " + quote(op) +
                                 " of a bit: the machine tests a bit with " +
                                 quotedList(notation.bitTests, "or"));
    }
    const Operand right = operandAt(line, opAt + op.size(), names);
    if (!known(right) || right.kind == Kind::bitCell) {
      return std::nullopt;
    }
    const bool leftCell = left.kind == Kind::int16Cell;
    const bool rightCell = right.kind == Kind::int16Cell;
    // The machine has this comparison, so the mistake lies elsewhere in the statement and the
    // caller's general message is the better one.
    if ((leftCell && !rightCell && has(notation.literalComparisons, op)) ||
        (leftCell && rightCell && has(notation.cellComparisons, op))) {
      return std::nullopt;
    }
    const char* between = leftCell && rightCell     ? "between cells"
                          : !leftCell && !rightCell ? "between literals"
                          : leftCell                ? "with a literal"
                                                    : "with a literal before the cell";
    return std::pair(opAt, "no comparison " + quote(op) + " " + between + ": the machine has " +
                               quotedList(notation.literalComparisons, "and") +
                               " with a literal, and " +
                               quotedList(notation.cellComparisons, "and") + " between cells");
  }
  // "(CELL)OP": the machine counts up with "++" only.
  if (line[start] == '(') {
    const Operand cell = operandAt(line, start + 1, names);
    const std::size_t close = skipBlanks(line, cell.end);
    if (cell.kind != Kind::int16Cell || close == line.size() || line[close] != ')') {
      return std::nullopt;
    }
    const auto [opAt, op] = operatorAt(line, close + 1);
    // With the right operator the form is sound up to here, and something after it must be wrong.
    if (op.empty() || op == notation.incrementOperator) {
      return std::nullopt;
    }
    return std::pair(opAt, "no operator " + quote(op) +
                               " after a cell: the machine counts up with " +
                               quote(incremented(line.substr(cell.at, cell.end - cell.at))));
  }
  const Operand target = operandAt(line, start, names);
  if (target.kind != Kind::bitCell && target.kind != Kind::int16Cell) {
    return std::nullopt;
  }
  const std::string cell(line.substr(target.at, target.end - target.at));
  const auto [opAt, op] = operatorAt(line, target.end);
  if (op.empty()) {
    return std::nullopt;
  }
  if (op != ":=") {
    return std::pair(
        opAt,
        "no operator " + quote(op) + " after a cell: write " + quote(cell + " := ...") +
            (target.kind == Kind::int16Cell ? " or " + quote(incremented(cell)) : std::string()));
  }
  // Unquoted, because the values include the phrase "another bit": "1, 0 or another bit".
  const std::string onBits =
      " on bits: the machine sets a bit to " + quotedList(notation.bitValues, "or", false);
  if (target.kind == Kind::bitCell) {
    // "lamp := !lamp": the opposite of a bit is a test of it and two assignments.
    const auto [notAt, negation] = operatorAt(line, opAt + op.size());
    const Operand inverted = operandAt(line, notAt + negation.size(), names);
    if (!negation.empty() && inverted.kind == Kind::bitCell && !notation.bitTest.empty()) {
      const std::string_view bit = line.substr(inverted.at, inverted.end - inverted.at);
      return std::pair(notAt, "no operator " + quote(negation) + onBits + "; for the opposite of " +
                                  quote(bit) + ", " + quote(bitTested(bit)) +
                                  " and two assignments, " + quote(cell + " := 0") +
                                  " where it is set and " + quote(cell + " := 1") +
                                  " where it is not");
    }
  }
  const Operand first = operandAt(line, opAt + op.size(), names);
  const auto [secondAt, second] = operatorAt(line, first.end);
  if (!known(first) || second.empty()) {
    return std::nullopt;
  }
  if (target.kind == Kind::bitCell) {
    return std::pair(secondAt, "no operator " + quote(second) + onBits);
  }
  const std::string between =
      ": the machine has " + quotedList(notation.cellOperators, "and") + " between cells";
  // Reported before the last operand is read, so "count := count && total" is answered whatever
  // stands on the right.
  if (!has(notation.cellOperators, second)) {
    return std::pair(secondAt, "no operator " + quote(second) + between);
  }
  const Operand last = operandAt(line, secondAt + second.size(), names);
  // The operator exists by now. Between two cells of int16s that is a form the machine has, and a
  // bit among the operands is a misfit of names, not of operators. What remains has a literal on
  // at least one side.
  if (!known(last) || first.kind == Kind::bitCell || last.kind == Kind::bitCell ||
      (first.kind == Kind::int16Cell && last.kind == Kind::int16Cell)) {
    return std::nullopt;
  }
  std::string text = "no operator " + quote(second) + " with a literal" + between;
  // Compares the texts as written, so "count := count + 1" gets the shorter form but "total :=
  // count + 1" and "count := 1 + count" do not. For "total" it would be wrong advice, since
  // counting up changes the cell it names.
  if (second == "+" && line.substr(last.at, last.end - last.at) == "1" &&
      line.substr(first.at, first.end - first.at) == cell && !notation.increment.empty()) {
    text += "; " + quote(incremented(cell)) + " adds 1";
  }
  return std::pair(secondAt, text);
}

}  // namespace zq::notation
