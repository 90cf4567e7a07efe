#include "notation/assembler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

#include "image/listing.h"
#include "image/loader.h"
#include "machine/failure.h"
#include "machine/instructions.h"

namespace zq {

namespace {

constexpr std::size_t noPlace = std::string_view::npos;
// A run of digits longer than this many reads as too large, whatever its digits.
constexpr std::size_t longestNumber = 12;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

std::size_t skipWhile(std::string_view line, std::size_t at, bool (*accepts)(char)) {
  while (at < line.size() && accepts(line[at])) {
    ++at;
  }
  return at;
}
std::size_t skipBlanks(std::string_view line, std::size_t at) {
  return skipWhile(line, at, isBlank);
}

// The end of a decimal number with an optional '-' that begins at `at`, or `at` when none does.
std::size_t decimalEnd(std::string_view line, std::size_t at) {
  const std::size_t digits = at < line.size() && line[at] == '-' ? at + 1 : at;
  const std::size_t end = skipWhile(line, digits, isDigit);
  return end == digits ? at : end;
}

// The value of a run of digits in `base` (10 or 16); a run too long to be any field's value
// gives the largest value.
std::int64_t numberValue(std::string_view digits, int base) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) {
    return 0;
  }
  const std::string_view significant = digits.substr(first);
  if (significant.size() > longestNumber) {
    return std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t value = 0;
  for (const char c : significant) {
    const int digit = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + digit;
  }
  return value;
}

// What a statement is.
enum class Statement { instruction, raw, interfaceA, interfaceXosc };

// One statement that the assembler reads: the listing text of an instruction, the raw form of
// an instruction number that does nothing, or an interface line. Its placeholders are those of
// the instruction set, and {op} for an instruction number.
struct Pattern {
  Statement kind;
  std::string_view text;
  const InstructionInfo* info;  // for an instruction
  std::array<FieldUse, 3> fields;

  // Whether the statement is an entry of the table.
  [[nodiscard]] bool isEntry() const {
    return kind == Statement::instruction || kind == Statement::raw;
  }
};

constexpr std::string_view rawText = "op {op}";
constexpr std::string_view interfaceAText = "a = int16s[{name1}]";
constexpr std::string_view interfaceXoscText = "Xosc = bits[{name1}]";
// The part of a listing text that may be left out: the literal in hexadecimal.
constexpr std::string_view literalHexGroup = " (0x{literal:x})";
// The word that begins the raw form of fields an instruction does not use.
constexpr std::string_view withWord = "with";
constexpr std::array<std::string_view, 4> fieldNames = {"name1", "name2", "name3", "literal"};
// What some editors write at the start of a UTF-8 file.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> all = [] {
    constexpr FieldUse unused = FieldUse::unused;
    std::vector<Pattern> list;
    for (const InstructionInfo& info : instructionSet) {
      list.push_back({Statement::instruction, info.text, &info, info.fields});
    }
    list.push_back({Statement::raw, rawText, nullptr, {unused, unused, unused}});
    list.push_back(
        {Statement::interfaceA, interfaceAText, nullptr, {FieldUse::int16Address, unused, unused}});
    list.push_back({Statement::interfaceXosc,
                    interfaceXoscText,
                    nullptr,
                    {FieldUse::bitAddress, unused, unused}});
    return list;
  }();
  return all;
}

// A piece of a line that a placeholder took, and the byte it begins at.
struct Piece {
  std::string_view text;
  std::size_t at = noPlace;
  [[nodiscard]] bool given() const { return at != noPlace; }
};

// What a pattern found in a line.
struct Reading {
  std::array<Piece, 3> names;  // name1, name2, name3
  Piece literal;
  Piece literalHex;
  Piece op;
  bool jumpToLabel = false;    // names[2] is a label
  std::size_t start = 0;       // where the statement begins
  std::size_t end = 0;         // just past the pattern
  std::size_t with = noPlace;  // where the word "with" begins, if it stands there
};

// Where a pattern stopped matching a line, and what it expected there.
struct Mismatch {
  std::size_t at = 0;
  std::string_view expected;
  bool quoted = false;  // `expected` is text to write, shown in quotes

  [[nodiscard]] std::string shown() const {
    std::string text;
    if (quoted) {
      text += '\'';
    }
    text += expected;
    if (quoted) {
      text += '\'';
    }
    return text;
  }
};

// Matches `pattern` against `line` from `start`. A blank in a pattern stands for one or more
// blanks (spaces or tabs) in the line.
bool matchPattern(const Pattern& pattern, std::string_view line, std::size_t start,
                  Reading& reading, Mismatch& mismatch) {
  const std::string_view text = pattern.text;
  const std::size_t group = text.find(literalHexGroup);
  std::size_t t = 0;
  std::size_t s = start;
  // The word of the pattern being matched, where a mismatch is reported with its whole text.
  std::size_t wordInText = 0;
  std::size_t wordInLine = start;
  const auto fail = [&mismatch](std::size_t at, std::string_view expected, bool quoted = false) {
    mismatch = {at, expected, quoted};
    return false;
  };
  while (t < text.size()) {
    if (t == group) {
      const std::size_t next = skipBlanks(line, s);
      if (next == s || next == line.size() || line[next] != '(') {
        t += literalHexGroup.size();
        continue;
      }
    }
    const char c = text[t];
    if (c == ' ') {
      if (s == line.size() || !isBlank(line[s])) {
        return fail(s, "a blank");
      }
      s = skipBlanks(line, s);
      ++t;
      wordInText = t;
      wordInLine = s;
      continue;
    }
    if (c != '{') {
      if (s == line.size() || line[s] != c) {
        const std::size_t end = text.find_first_of(" {", wordInText);
        return fail(wordInLine, text.substr(wordInText, end - wordInText), true);
      }
      ++s;
      ++t;
      continue;
    }
    const std::size_t close = text.find('}', t);
    const std::string_view name = text.substr(t + 1, close - t - 1);
    t = close + 1;
    if (name == "literal") {
      const std::size_t end = decimalEnd(line, s);
      if (end == s) {
        return fail(s, "a number from -32768 to 32767");
      }
      reading.literal = {line.substr(s, end - s), s};
      s = end;
    } else if (name == "literal:x" || name == "op") {
      const bool hex = name == "literal:x";
      const std::size_t end = skipWhile(line, s, hex ? isHexDigit : isDigit);
      if (end == s) {
        return fail(s, hex ? "hexadecimal digits" : "an instruction number in decimal");
      }
      Piece& piece = hex ? reading.literalHex : reading.op;
      piece = {line.substr(s, end - s), s};
      s = end;
    } else {
      const auto field = static_cast<std::size_t>(name.back() - '1');
      if (pattern.fields.at(field) == FieldUse::jumpTarget) {
        const std::size_t end = skipWhile(line, s, isNameChar);
        const std::string_view word = line.substr(s, end - s);
        const bool numbered = !word.empty() && std::all_of(word.begin(), word.end(), isHexDigit) &&
                              line.substr(end).starts_with(jumpTargetSuffix);
        if (numbered) {
          reading.names[field] = {word, s};
          s = end + jumpTargetSuffix.size();
        } else if (!word.empty() && isNameStart(word[0])) {
          reading.names[field] = {word, s};
          reading.jumpToLabel = true;
          s = end;
        } else {
          return fail(s, "a label or a jump target 'NNN+1'");
        }
        // The pattern's suffix stands for both forms.
        t += jumpTargetSuffix.size();
      } else {
        const std::size_t end = skipWhile(line, s, isHexDigit);
        if (end == s) {
          return fail(s, "a cell in hexadecimal");
        }
        reading.names[field] = {line.substr(s, end - s), s};
        s = end;
      }
    }
    wordInText = t;
    wordInLine = s;
  }
  reading.start = start;
  reading.end = s;
  return true;
}

// Whether the statement that `pattern` matched ends there: the end of the line, a comment, or
// for an instruction the word "with" and the raw form of its unused fields.
bool statementEnds(const Pattern& pattern, std::string_view line, Reading& reading,
                   Mismatch& mismatch) {
  const std::size_t s = skipBlanks(line, reading.end);
  if (s == line.size() || line[s] == '#') {
    return true;
  }
  const std::size_t wordEnd = skipWhile(line, s, isNameChar);
  if (pattern.isEntry() && s > reading.end && line.substr(s, wordEnd - s) == withWord) {
    reading.with = s;
    return true;
  }
  mismatch = {s, "the end of the line"};
  return false;
}

// Reads a source text into the entries of a program, collecting every error on the way.
class Assembler {
 public:
  explicit Assembler(std::string_view source) : lines_(source) {}
  Assembly run();

 private:
  // A place in the source: its line and the byte in that line.
  struct Place {
    int line = 0;
    std::size_t at = 0;
  };
  // A label: the entry it names, and where it is defined.
  struct Label {
    std::size_t entry = 0;
    Place place;
  };
  // A jump that names a label, to be filled in once every label is known.
  struct LabelUse {
    std::size_t entry = 0;
    std::string name;
    Place place;
  };
  // An interface line: its cell, and where it stands.
  struct Interface {
    int cell = 0;
    Place place;
  };

  void error(Place place, std::string text, std::optional<Place> notePlace = std::nullopt,
             std::string note = {});
  void readLine(int number);
  void readStatement(int number, std::string_view line, std::size_t start, bool numbered);
  void readInstruction(int number, const Pattern& pattern, const Reading& reading,
                       std::string_view line);
  void readInterface(int number, const Pattern& pattern, const Reading& reading);
  void readWith(int number, std::string_view line, std::size_t at, const Pattern& pattern,
                Instruction& in);
  std::uint16_t cell(int number, const Piece& piece);
  std::int16_t literal(int number, const Reading& reading);
  void defineLabel(std::string_view name, Place place);
  void addEntry(int number, std::size_t at, const Instruction& in);
  void resolveLabels();
  void requireInterface(const std::optional<Interface>& line, std::string_view text);

  SourceLines lines_;
  std::vector<Instruction> code_;
  std::map<std::string, Label, std::less<>> labels_;
  std::vector<LabelUse> labelUses_;
  std::optional<Interface> a_;
  std::optional<Interface> xosc_;
  bool tooLong_ = false;
  // Each error with its notes.
  std::vector<std::vector<Diagnostic>> findings_;
};

void Assembler::error(Place place, std::string text, std::optional<Place> notePlace,
                      std::string note) {
  std::vector<Diagnostic> finding;
  finding.push_back({Severity::error, place.line, static_cast<int>(place.at) + 1, std::move(text)});
  if (notePlace) {
    finding.push_back(
        {Severity::note, notePlace->line, static_cast<int>(notePlace->at) + 1, std::move(note)});
  }
  findings_.push_back(std::move(finding));
}

void Assembler::readLine(int number) {
  const std::string_view line = lines_.line(number);
  std::size_t s = 0;
  if (number == 1 && line.starts_with(byteOrderMark)) {
    // Some editors begin a file with one; the rest of the line is read all the same.
    error({number, 0},
          "the source begins with a byte order mark (EF BB BF): save it as plain text without one");
    s = byteOrderMark.size();
  }
  s = skipBlanks(line, s);
  for (;;) {
    const std::size_t end = skipWhile(line, s, isNameChar);
    if (end == s || !isNameStart(line[s]) || end == line.size() || line[end] != ':') {
      break;
    }
    defineLabel(line.substr(s, end - s), {number, s});
    s = skipBlanks(line, end + 1);
  }
  bool numbered = false;
  const std::size_t end = skipWhile(line, s, isHexDigit);
  if (end > s && isDigit(line[s]) && end < line.size() && line[end] == ':') {
    numbered = true;
    const std::string_view digits = line.substr(s, end - s);
    if (numberValue(digits, 16) != static_cast<std::int64_t>(code_.size())) {
      error({number, s}, "entry number " + std::string(digits) +
                             " does not match: this line is entry " +
                             hex3(static_cast<unsigned>(code_.size())));
    }
    s = skipBlanks(line, end + 1);
  }
  if (s == line.size() || line[s] == '#') {
    if (numbered) {
      error({number, s}, "expected an instruction after the entry number");
      addEntry(number, s, Instruction{});
    }
    return;
  }
  readStatement(number, line, s, numbered);
}

void Assembler::readStatement(int number, std::string_view line, std::size_t start, bool numbered) {
  std::size_t farthest = start;
  std::vector<Mismatch> found;  // what the patterns that got farthest expected there
  for (const Pattern& pattern : patterns()) {
    if (numbered && !pattern.isEntry()) {
      continue;
    }
    Reading reading;
    Mismatch mismatch;
    if (matchPattern(pattern, line, start, reading, mismatch) &&
        statementEnds(pattern, line, reading, mismatch)) {
      if (pattern.isEntry()) {
        readInstruction(number, pattern, reading, line);
      } else {
        readInterface(number, pattern, reading);
      }
      return;
    }
    if (mismatch.at > farthest) {
      farthest = mismatch.at;
      found.clear();
    }
    if (mismatch.at == farthest) {
      found.push_back(mismatch);
    }
  }
  std::vector<std::string> expected;
  for (const Mismatch& mismatch : found) {
    const std::string shown = mismatch.shown();
    if (std::find(expected.begin(), expected.end(), shown) == expected.end()) {
      expected.push_back(shown);
    }
  }
  if (farthest == start) {
    expected = {numbered ? "an instruction in the listing's notation or 'op N'"
                         : "an instruction in the listing's notation, 'op N', a label 'NAME:', "
                           "'a = int16s[NNN]' or 'Xosc = bits[NNN]'"};
  }
  error({number, farthest}, "expected " + joinAlternatives(expected));
  if (numbered) {
    // The line stands for its entry all the same, so that the entry numbers after it still
    // match and the one mistake is reported once.
    addEntry(number, start, Instruction{});
  }
}

std::uint16_t Assembler::cell(int number, const Piece& piece) {
  const std::int64_t value = numberValue(piece.text, 16);
  if (piece.text.size() > 3) {
    error({number, piece.at},
          "a cell has one to three hexadecimal digits, not '" + std::string(piece.text) + "'");
  } else if (value >= memorySize) {
    error({number, piece.at}, "cell " + std::string(piece.text) + " is past " +
                                  hex3(memorySize - 1) + ", the last cell of a memory");
  } else {
    return static_cast<std::uint16_t>(value);
  }
  return 0;
}

std::int16_t Assembler::literal(int number, const Reading& reading) {
  const std::string_view text = reading.literal.text;
  const bool negative = text.front() == '-';
  const std::int64_t magnitude = numberValue(negative ? text.substr(1) : text, 10);
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    error({number, reading.literal.at},
          "literal " + std::string(text) + " is outside -32768 to 32767");
    return 0;
  }
  const auto literal = static_cast<std::int16_t>(value);
  if (reading.literalHex.given()) {
    // The listing writes the literal widened to 32 bits.
    const auto widened = static_cast<std::uint32_t>(static_cast<std::int32_t>(literal));
    if (numberValue(reading.literalHex.text, 16) != static_cast<std::int64_t>(widened)) {
      char form[16];
      std::snprintf(form, sizeof form, "%04x", static_cast<unsigned>(widened));
      error({number, reading.literalHex.at},
            "0x" + std::string(reading.literalHex.text) + " does not agree with the literal " +
                std::string(text) + ": its hexadecimal form is 0x" + form);
    }
  }
  return literal;
}

void Assembler::readInstruction(int number, const Pattern& pattern, const Reading& reading,
                                std::string_view line) {
  Instruction in{};
  if (pattern.kind == Statement::raw) {
    const std::int64_t op = numberValue(reading.op.text, 10);
    if (op > std::numeric_limits<std::uint16_t>::max()) {
      error({number, reading.op.at}, "op " + std::string(reading.op.text) + " is past 65535");
    } else if (const InstructionInfo* info = findInstruction(static_cast<std::uint16_t>(op))) {
      // The instruction as a person writes it: cells and targets NNN, the literal L.
      const std::string shape =
          fillPlaceholders(info->text, [](std::string_view field) -> std::string {
            if (field == "literal") {
              return "L";
            }
            return field == "literal:x" ? "HHHH" : "NNN";
          });
      error({number, reading.op.at}, "op " + std::string(reading.op.text) +
                                         " is the instruction '" + shape +
                                         "': write it in the listing's notation");
    } else {
      in.op = static_cast<std::uint16_t>(op);
    }
  } else {
    in.op = pattern.info->op;
  }
  std::uint16_t* names[] = {&in.name1, &in.name2, &in.name3};
  for (std::size_t f = 0; f < 3; ++f) {
    const Piece& piece = reading.names.at(f);
    if (!piece.given()) {
      continue;
    }
    if (pattern.fields.at(f) != FieldUse::jumpTarget) {
      *names[f] = cell(number, piece);
    } else if (reading.jumpToLabel) {
      labelUses_.push_back({code_.size(), std::string(piece.text), {number, piece.at}});
    } else if (piece.text.size() > 3) {
      error({number, piece.at}, "a jump target has one to three hexadecimal digits, not '" +
                                    std::string(piece.text) + "'");
    } else if (numberValue(piece.text, 16) >= programSize) {
      error({number, piece.at}, "jump target " + std::string(piece.text) + "+1 is past " +
                                    hex3(programSize - 1) + "+1, the last entry's");
    } else {
      *names[f] = static_cast<std::uint16_t>(numberValue(piece.text, 16));
    }
  }
  if (reading.literal.given()) {
    in.literal = literal(number, reading);
  }
  if (reading.with != noPlace) {
    readWith(number, line, reading.with, pattern, in);
  }
  addEntry(number, reading.start, in);
}

void Assembler::readWith(int number, std::string_view line, std::size_t at, const Pattern& pattern,
                         Instruction& in) {
  const std::array<FieldUse, 3>& fields = pattern.fields;
  std::uint16_t* names[] = {&in.name1, &in.name2, &in.name3};
  std::array<bool, 4> given{};
  std::size_t s = skipBlanks(line, at + withWord.size());
  for (;;) {
    const std::size_t end = skipWhile(line, s, isNameChar);
    const std::string_view word = line.substr(s, end - s);
    const auto* named = std::find(fieldNames.begin(), fieldNames.end(), word);
    if (word.empty() || named == fieldNames.end()) {
      error({number, s}, "expected name1, name2, name3 or literal");
      return;
    }
    const auto field = static_cast<std::size_t>(named - fieldNames.begin());
    if ((field < 3 && fields.at(field) != FieldUse::unused) ||
        (field == 3 && usesLiteral(pattern.text))) {
      error({number, s}, "the instruction uses " + std::string(word) +
                             ": it stands in the notation, not after 'with'");
    } else if (given.at(field)) {
      error({number, s}, std::string(word) + " is given twice");
    }
    given.at(field) = true;
    const std::size_t value = skipBlanks(line, end);
    if (value == end) {
      error({number, value}, "expected a blank");
      return;
    }
    const std::size_t valueEnd =
        field < 3 ? skipWhile(line, value, isHexDigit) : decimalEnd(line, value);
    if (field < 3) {
      const std::string_view digits = line.substr(value, valueEnd - value);
      if (digits.empty()) {
        error({number, value}, "expected hexadecimal digits");
        return;
      }
      if (digits.size() > 4 ||
          numberValue(digits, 16) > std::numeric_limits<std::uint16_t>::max()) {
        error({number, value}, std::string(word) + " " + std::string(digits) + " is past ffff");
      } else {
        *names[field] = static_cast<std::uint16_t>(numberValue(digits, 16));
      }
    } else {
      if (valueEnd == value) {
        error({number, value}, "expected a number from -32768 to 32767");
        return;
      }
      Reading reading;
      reading.literal = {line.substr(value, valueEnd - value), value};
      in.literal = literal(number, reading);
    }
    s = skipBlanks(line, valueEnd);
    if (s == line.size() || line[s] == '#') {
      return;
    }
    if (line[s] != ',') {
      error({number, s}, "expected ',' or the end of the line");
      return;
    }
    s = skipBlanks(line, s + 1);
  }
}

void Assembler::readInterface(int number, const Pattern& pattern, const Reading& reading) {
  const bool isA = pattern.kind == Statement::interfaceA;
  std::optional<Interface>& slot = isA ? a_ : xosc_;
  const Place place{number, reading.start};
  const int value = cell(number, reading.names[0]);
  if (slot) {
    error(place, std::string("a second interface line for '") + (isA ? "a" : "Xosc") + "'",
          slot->place, "the first one is here");
    return;
  }
  slot = Interface{value, place};
}

void Assembler::defineLabel(std::string_view name, Place place) {
  const auto found = labels_.find(name);
  if (found != labels_.end()) {
    error(place, "label '" + std::string(name) + "' is defined twice", found->second.place,
          // Not "'" + std::string(name): GCC 12 warns of an overlap there (-Wrestrict) that
          // is none.
          std::string("'").append(name).append("' is first defined here"));
    return;
  }
  labels_.emplace(std::string(name), Label{code_.size(), place});
}

void Assembler::addEntry(int number, std::size_t at, const Instruction& in) {
  if (code_.size() == programSize && !tooLong_) {
    tooLong_ = true;
    error({number, at}, "more than " + std::to_string(programSize) +
                            " entries: the table ends at entry " + hex3(programSize - 1));
  }
  code_.push_back(in);
}

void Assembler::resolveLabels() {
  for (const LabelUse& use : labelUses_) {
    const auto found = labels_.find(use.name);
    if (found == labels_.end()) {
      error(use.place, "undefined label '" + use.name + "'");
    } else if (found->second.entry == 0) {
      error(use.place, "a jump cannot go on at entry 000, where '" + use.name +
                           "' stands: a jump goes on at name3+1");
    } else if (found->second.entry > programSize) {
      error(use.place, "label '" + use.name + "' is entry " +
                           hex3(static_cast<unsigned>(found->second.entry)) + ", past the table");
    } else {
      code_[use.entry].name3 = static_cast<std::uint16_t>(found->second.entry - 1);
    }
  }
}

void Assembler::requireInterface(const std::optional<Interface>& line, std::string_view text) {
  if (!line) {
    error({lines_.count() + 1, 0}, "missing the interface line '" + std::string(text) + "'");
  }
}

Assembly Assembler::run() {
  for (int number = 1; number <= lines_.count(); ++number) {
    readLine(number);
  }
  resolveLabels();
  requireInterface(a_, "a = int16s[NNN]");
  requireInterface(xosc_, "Xosc = bits[NNN]");

  Assembly assembly;
  if (findings_.empty()) {
    // More entries than the table holds are an error above.
    std::copy_n(code_.begin(), std::min(code_.size(), assembly.program.table.size()),
                assembly.program.table.begin());
    assembly.program.addressOfA = a_->cell;
    assembly.program.addressOfXosc = xosc_->cell;
    return assembly;
  }
  std::stable_sort(findings_.begin(), findings_.end(), [](const auto& x, const auto& y) {
    return std::pair(x.front().line, x.front().column) <
           std::pair(y.front().line, y.front().column);
  });
  for (std::vector<Diagnostic>& finding : findings_) {
    for (Diagnostic& diagnostic : finding) {
      assembly.diagnostics.push_back(std::move(diagnostic));
    }
  }
  return assembly;
}

}  // namespace

Assembly assemble(std::string_view source) { return Assembler(source).run(); }

std::string readSourceFile(const char* path) { return readSource(openInput(path).get(), path); }

std::string readSource(std::FILE* file, const std::string& name) {
  std::string bytes = readAll(file);
  if (std::ferror(file) != 0) {
    fail(("couldn't read '" + name + "'\n").c_str());
  }
  return bytes;
}

}  // namespace zq
