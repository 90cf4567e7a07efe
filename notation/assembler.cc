#include "notation/assembler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "image/listing.h"
#include "image/loader.h"
#include "image/names.h"
#include "machine/instructions.h"
#include "notation/advice.h"
#include "notation/definitions.h"
#include "notation/scan.h"
#include "notation/statements.h"
#include "streams/file.h"

namespace zq {

using namespace notation;

namespace {

// Reads a source text into the entries of a program, line by line, telling each error with its
// note as soon as its place is final: the errors of a line once the line is read, in the order of
// their columns. The definitions of names are read first, silently, so that a name may stand
// before its definition; their errors are told at their lines, where the definitions are read
// again. A jump to a label that is defined further down is checked against the labels of the
// whole source, which a first reading that tells nothing finds once one is needed.
class Assembler {
 public:
  // A label: the entry it names, and where it is defined.
  struct Label {
    std::size_t entry = 0;
    SourcePlace place;
  };
  using Labels = std::map<std::string, Label, std::less<>>;

  Assembler(const SourceLines& lines, int maxErrors, const DiagnosticSink& sink)
      : lines_(lines), maxErrors_(maxErrors), sink_(sink) {}
  // Fills `layout`, if given, when there is no error.
  std::optional<Program> run(FileLayout* layout);

 private:
  // An interface line: its cell, and where it stands.
  struct Interface {
    int cell = 0;
    SourcePlace place;
  };
  // An error of the line being read, with its note if it has one.
  struct Finding {
    Diagnostic error;
    std::optional<Diagnostic> note;
    bool late = false;  // about a label, which comes after the others at its column
  };

  void error(SourcePlace place, std::string text,
             std::optional<SourcePlace> notePlace = std::nullopt, std::string note = {},
             bool late = false);
  // Tells the findings of the line just read, in the order of their columns, up to the limit.
  void tellFindings();
  [[nodiscard]] bool limitReached() const { return maxErrors_ > 0 && told_ >= maxErrors_; }
  // Whether an undefined name or label may still get a suggestion: each looks through every name
  // or label, so only the first ones do, or a source of thousands of them with --max-errors 0
  // would take minutes.
  [[nodiscard]] bool mayStillSuggest() const { return suggestionsLeft_ > 0; }
  // Reads the definitions of every line, telling nothing.
  void readDefinitions();
  // The labels of the whole source.
  const Labels& allLabels();
  // The entry before the one that the label `name`, used at `place`, names; 0 after an error.
  std::uint16_t labelTarget(const std::string& name, SourcePlace place);
  std::size_t skipLabels(int number, std::string_view line, bool define);
  bool readDefinition(int number, bool assigned = false);
  Definition readDefinedValue(int number, std::string_view line, std::size_t at);
  void defineFrom(int number, std::string_view line, std::size_t nameAt, std::string_view name,
                  std::size_t valueAt);
  void define(std::string_view name, const Definition& definition);
  void readLine(int number);
  // Reads the directive that begins at `at` of line `number`.
  void readDirective(int number, std::string_view line, std::size_t at);
  void readHidden(int number, std::string_view line, std::size_t at);
  // The name of a cell that a directive `directive` names at `at`, its definition, and where the
  // name ends; nothing after an error (or for a name whose definition has one).
  std::optional<std::pair<std::string_view, const Definition*>> directiveName(
      int number, std::string_view line, std::size_t at, std::string_view directive);
  // Reports what stands after a directive, at `at`, unless it is the end of the line; false then.
  bool requireLineEnd(int number, std::string_view line, std::size_t at);
  void readStatement(int number, std::string_view line, std::size_t start, bool numbered);
  bool reportMisfit(int number, const std::vector<Mismatch>& found);
  void readInstruction(int number, const Pattern& pattern, const Reading& reading,
                       std::string_view line);
  void readWith(int number, std::string_view line, std::size_t at, const Pattern& pattern,
                Instruction& in);
  std::uint16_t cell(int number, const Piece& piece);
  std::int16_t literal(int number, const Piece& piece, const Piece* hex = nullptr);
  void defineLabel(std::string_view name, SourcePlace place);
  void addEntry(int number, std::size_t at, const Instruction& in);
  void requireInterface(const std::optional<Interface>& line, std::string_view text);

  const SourceLines& lines_;
  int maxErrors_;
  const DiagnosticSink& sink_;
  // Telling nothing: the first readings (the definitions, or the labels of the whole source).
  bool silent_ = false;
  // The definitions read again at their lines: against what was defined up to there, in
  // `seen_`, so that they give their errors as the first reading found them.
  bool again_ = false;
  std::optional<Labels> allLabels_;
  int suggestionsLeft_ = 100;
  std::vector<Instruction> code_;  // the entries that fit in the table
  FileLayout layout_;              // where they stand
  std::size_t entries_ = 0;        // all entries so far
  Labels labels_;                  // the labels defined so far
  Definitions names_;
  Definitions seen_;
  std::vector<CellName> cellNames_;
  // What the directives say of a name, and where each of them stands.
  struct Declared {
    Declaration declaration;
    std::optional<SourcePlace> initial;
    std::optional<SourcePlace> retain;
    std::optional<SourcePlace> constant;
  };
  std::map<std::string, Declared, std::less<>> declared_;
  // The hidden cells in the order of their directives, and where each stands, by cell (bits, then
  // int16s).
  std::vector<HiddenCell> hidden_;
  std::array<std::optional<SourcePlace>, cellSlots> hiddenAt_{};
  // The first name of each cell (by cellSlot()), made at the first ".hidden".
  std::optional<std::array<std::string_view, cellSlots>> holders_;
  // Which lines are definitions: none, "NAME = ...", or "NAME := int16s[NNN]" of a name that is
  // defined nowhere (read as the definition it was meant to be, with its error).
  enum class DefinitionLine : std::uint8_t { none, defined, assigned };
  std::vector<DefinitionLine> definitionLines_;
  // The words that jumps name anywhere in the source, and the labels written with their ':'.
  LabelWords labelWords_;
  std::optional<Interface> a_;
  std::optional<Interface> xosc_;
  std::optional<Interface> seenA_;
  std::optional<Interface> seenXosc_;
  bool tooLong_ = false;
  int errors_ = 0;                 // found so far, told or not
  std::vector<Finding> findings_;  // those of the line being read
  int told_ = 0;                   // errors told so far
  bool stopped_ = false;           // the limit left something unread or untold
  Diagnostic last_;                // the last diagnostic told
};

void Assembler::error(SourcePlace place, std::string text, std::optional<SourcePlace> notePlace,
                      std::string note, bool late) {
  ++errors_;
  if (silent_) {
    return;
  }
  // An error where a comment in the form of another language begins.
  if (const std::string_view line = lines_.line(place.line); place.at < line.size()) {
    if (const std::string_view rest = line.substr(place.at);
        rest.starts_with("//") || rest.starts_with(";")) {
      text += "; a comment begins with '#'";
    }
  }
  Finding finding;
  finding.error = {Severity::error, place.line, static_cast<int>(place.at) + 1, std::move(text)};
  if (notePlace) {
    finding.note = {Severity::note, notePlace->line, static_cast<int>(notePlace->at) + 1,
                    std::move(note)};
  }
  finding.late = late;
  findings_.push_back(std::move(finding));
}

void Assembler::tellFindings() {
  std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& x, const Finding& y) {
    return std::pair(x.error.column, x.late) < std::pair(y.error.column, y.late);
  });
  for (const Finding& finding : findings_) {
    if (limitReached()) {
      stopped_ = true;
      break;
    }
    ++told_;
    sink_(finding.error, lines_.line(finding.error.line));
    last_ = finding.error;
    if (finding.note) {
      sink_(*finding.note, lines_.line(finding.note->line));
      last_ = *finding.note;
    }
  }
  findings_.clear();
}

void Assembler::readDefinitions() {
  const bool wasSilent = std::exchange(silent_, true);
  // The words that jumps name, before a '#': a word alone or before a statement is the label
  // it was meant to be when a jump names it, unless it is a label with its ':' already.
  for (int number = 1; number <= lines_.count(); ++number) {
    std::string_view line = lines_.line(number);
    line = line.substr(0, line.find('#'));
    for (std::size_t at = line.find(jumpWord); at != std::string_view::npos;
         at = line.find(jumpWord, at + 1)) {
      const std::size_t wordAt = skipBlanks(line, at + jumpWord.size());
      const std::size_t wordEnd = skipWhile(line, wordAt, isNameChar);
      // "jump abc+1" names entry abc+1, not a label.
      const bool numbered =
          skipBlanks(line, wordEnd) < line.size() && line[skipBlanks(line, wordEnd)] == '+';
      if ((at == 0 || !isNameChar(line[at - 1])) && wordAt > at + jumpWord.size() &&
          wordEnd > wordAt && isNameStart(line[wordAt]) && !numbered) {
        labelWords_.jumpedTo.emplace(line.substr(wordAt, wordEnd - wordAt));
      }
    }
    const std::size_t first =
        number == 1 && line.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    for (std::size_t at = skipBlanks(line, first);;) {
      const std::size_t wordEnd = skipWhile(line, at, isNameChar);
      if (!isLabelWithColon(line, at, wordEnd)) {
        break;
      }
      labelWords_.withColon.emplace(line.substr(at, wordEnd - at));
      at = skipBlanks(line, wordEnd + 1);
    }
  }
  definitionLines_.assign(static_cast<std::size_t>(lines_.count()) + 1, DefinitionLine::none);
  for (int number = 1; number <= lines_.count(); ++number) {
    if (readDefinition(number)) {
      definitionLines_[static_cast<std::size_t>(number)] = DefinitionLine::defined;
    }
  }
  // Then the definitions written with ':=' among the lines before the first statement (among
  // the statements, such a line is more likely an instruction), each judged against the names of
  // '=' alone, so that two of one name are one name defined twice. One is taken only when a
  // definition with '=' follows it there (it stands among the definitions), or when it names
  // 'a' or 'Xosc', which must be defined anyway: "tmp := int16s[005]" just before the code may
  // be a copy meant as its first instruction.
  std::vector<int> assigned;
  std::vector<int> pending;
  for (int number = 1; number <= lines_.count(); ++number) {
    if (definitionLines_[static_cast<std::size_t>(number)] != DefinitionLine::none) {
      assigned.insert(assigned.end(), pending.begin(), pending.end());
      pending.clear();
      continue;
    }
    const std::string_view line = lines_.line(number);
    if (const auto form = assignedValue(number, line); form && !names_.contains(form->first)) {
      (form->first == nameOfA || form->first == nameOfXosc ? assigned : pending).push_back(number);
      continue;
    }
    const std::size_t s = skipLabels(number, line, false);
    if (s < line.size() && line[s] != '#' && line[s] != '.') {
      break;
    }
  }
  for (const int number : assigned) {
    definitionLines_[static_cast<std::size_t>(number)] = DefinitionLine::assigned;
    readDefinition(number, true);
  }
  silent_ = wasSilent;
}

const Assembler::Labels& Assembler::allLabels() {
  if (!allLabels_) {
    Assembler first(lines_, 0, sink_);
    first.silent_ = true;
    first.readDefinitions();
    for (int number = 1; number <= lines_.count(); ++number) {
      first.readLine(number);
    }
    allLabels_ = std::move(first.labels_);
  }
  return *allLabels_;
}

std::uint16_t Assembler::labelTarget(const std::string& name, SourcePlace place) {
  if (silent_) {
    return 0;
  }
  // A label defined above is found as it stands; one further down only in the whole source.
  const Labels& labels = labels_.contains(name) ? labels_ : allLabels();
  const auto found = labels.find(name);
  if (found == labels.end()) {
    std::string text = "undefined label '" + name + "'";
    if (const auto defined = names_.find(name); defined != names_.end()) {
      text += ": '" + name + "' names " + meaning(defined->second) + ", not an entry";
    } else {
      if (mayStillSuggest()) {
        std::vector<std::string_view> candidates;
        for (const auto& label : labels) {
          candidates.emplace_back(label.first);
        }
        text += suggestion(name, candidates);
        --suggestionsLeft_;
      }
    }
    error(place, text, std::nullopt, {}, true);
    return 0;
  }
  const std::size_t entry = found->second.entry;
  if (entry == 0) {
    error(place,
          "a jump cannot go on at entry 000, where '" + name +
              "' stands: a jump goes on at name3+1 (put an instruction before '" + name + "')",
          std::nullopt, {}, true);
  } else if (entry > programSize) {
    error(
        place,
        "label '" + name + "' is entry " + hex3(static_cast<unsigned>(entry)) + ", past the table",
        std::nullopt, {}, true);
  } else {
    return static_cast<std::uint16_t>(entry - 1);
  }
  return 0;
}

// Where the statement of line `number` begins: past a byte order mark on the first line and
// past the labels, which `define` defines.
std::size_t Assembler::skipLabels(int number, std::string_view line, bool define) {
  std::size_t s = 0;
  if (number == 1 && line.starts_with(byteOrderMark)) {
    if (define) {
      // Some editors begin a file with one; the rest of the line is read all the same.
      error({number, 0},
            "the source begins with a byte order mark (EF BB BF): save it as plain text without "
            "one");
    }
    s = byteOrderMark.size();
  }
  s = skipBlanks(line, s);
  for (;;) {
    const std::size_t end = skipWhile(line, s, isNameChar);
    if (end != s && isNameStart(line[s]) &&
        isLabelWithoutColon(line, s, end, labelWords_, names_)) {
      // Read as the label it was meant to be, so that its jumps find it.
      if (define) {
        error({number, end},
              "expected ':' after the label '" + std::string(line.substr(s, end - s)) + "'");
        defineLabel(line.substr(s, end - s), {number, s});
      }
      return skipBlanks(line, end);
    }
    if (!isLabelWithColon(line, s, end)) {
      return s;
    }
    if (define) {
      defineLabel(line.substr(s, end - s), {number, s});
    }
    s = skipBlanks(line, end + 1);
  }
}

// Reads line `number` if it is a definition, "NAME = ...", and says whether it is one. An entry
// number before it is an error, and the line then takes its entry. With `assigned`, the line is
// one that readDefinitions() takes for a definition written with ':='.
bool Assembler::readDefinition(int number, bool assigned) {
  if (assigned) {
    const std::string_view line = lines_.line(number);
    const auto [name, value] = *assignedValue(number, line);
    const auto s = static_cast<std::size_t>(name.data() - line.data());
    error({number, s},
          "undefined name '" + std::string(name) + "'; a name is defined with '=', not ':='");
    defineFrom(number, line, s, name, value);
    return true;
  }
  const std::string_view line = lines_.line(number);
  std::size_t s = skipLabels(number, line, false);
  const std::size_t digitsEnd = skipWhile(line, s, isHexDigit);
  std::optional<std::size_t> entryNumber;
  if (digitsEnd > s && isDigit(line[s]) && digitsEnd < line.size() && line[digitsEnd] == ':') {
    entryNumber = s;
    s = skipBlanks(line, digitsEnd + 1);
  }
  const std::size_t wordEnd = nameEnd(line, s);
  const std::size_t equalsAt = skipBlanks(line, wordEnd);
  if (!entryNumber && wordEnd > s && isNameStart(line[s]) &&
      isDefinitionWithoutEquals(line, s, wordEnd)) {
    // "count int16s[001]": read as the definition it was meant to be.
    error({number, wordEnd},
          "expected '=' after the name '" + std::string(line.substr(s, wordEnd - s)) + "'");
    defineFrom(number, line, s, line.substr(s, wordEnd - s), equalsAt);
    return true;
  }
  if (wordEnd == s || !isNameStart(line[s]) || equalsAt == line.size() || line[equalsAt] != '=' ||
      (equalsAt + 1 < line.size() && line[equalsAt + 1] == '=')) {
    return false;
  }
  if (entryNumber) {
    error({number, *entryNumber}, "a definition 'NAME = ...' takes no entry number");
  }
  defineFrom(number, line, s, line.substr(s, wordEnd - s), skipBlanks(line, equalsAt + 1));
  return true;
}

// Defines `name`, standing at `nameAt` of line `number`, as the value that begins at `valueAt`.
void Assembler::defineFrom(int number, std::string_view line, std::size_t nameAt,
                           std::string_view name, std::size_t valueAt) {
  Definition definition = readDefinedValue(number, line, valueAt);
  definition.place = {number, nameAt};
  define(name, definition);
}

// The value of a definition, from `at` past its '=': "int16s[NNN]", "bits[NNN]" or a number.
Definition Assembler::readDefinedValue(int number, std::string_view line, std::size_t at) {
  Definition definition;
  const std::size_t wordEnd = skipWhile(line, at, isNameChar);
  const std::string_view word = line.substr(at, wordEnd - at);
  std::size_t end = at;
  if (word == memoryName(Memory::bits) || word == memoryName(Memory::int16s)) {
    const NameKind kind =
        word == memoryName(Memory::bits) ? NameKind::bitCell : NameKind::int16Cell;
    const std::size_t open = skipBlanks(line, wordEnd);
    if (open == line.size() || line[open] != '[') {
      error({number, open}, "expected '['");
      return definition;
    }
    const std::size_t digits = skipBlanks(line, open + 1);
    if (std::string hex = hexCellError(line, digits); !hex.empty()) {
      error({number, digits}, std::move(hex));
      return definition;
    }
    const std::size_t digitsEnd = skipWhile(line, digits, isHexDigit);
    if (digitsEnd == digits) {
      error({number, digits}, "expected a cell in hexadecimal");
      return definition;
    }
    const int errors = errors_;
    definition.value =
        cell(number, {line.substr(digits, digitsEnd - digits), digits, std::nullopt});
    const std::size_t close = skipBlanks(line, digitsEnd);
    if (close == line.size() || line[close] != ']') {
      error({number, close}, "expected ']'");
      return definition;
    }
    if (errors_ == errors) {
      definition.kind = kind;
    }
    end = close + 1;
  } else {
    if (std::string hex = hexLiteralError(line, at); !hex.empty()) {
      error({number, at}, std::move(hex));
      return definition;
    }
    end = decimalEnd(line, at);
    if (end == at) {
      error({number, at}, "expected 'int16s[', 'bits[' or a number from -32768 to 32767");
      return definition;
    }
    const int errors = errors_;
    definition.value = literal(number, {line.substr(at, end - at), at, std::nullopt});
    if (errors_ == errors) {
      definition.kind = NameKind::constant;
    }
  }
  end = skipBlanks(line, end);
  if (end < line.size() && line[end] != '#') {
    error({number, end}, "expected the end of the line");
  }
  return definition;
}

// The first part of the dotted `name` that is a word of the notation, or "" when none is.
std::string_view notationWordPart(std::string_view name) {
  for (;;) {
    const std::size_t dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    if (isNotationWord(part)) {
      return part;
    }
    if (dot == std::string_view::npos) {
      return {};
    }
    name.remove_prefix(dot + 1);
  }
}

void Assembler::define(std::string_view name, const Definition& definition) {
  const SourcePlace place = definition.place;
  if (name == nameOfA || name == nameOfXosc) {
    const bool isA = name == nameOfA;
    const NameKind kind = isA ? NameKind::int16Cell : NameKind::bitCell;
    std::optional<Interface>& slot = isA ? (again_ ? seenA_ : a_) : (again_ ? seenXosc_ : xosc_);
    if (slot) {
      error(place,
            "a second interface line for '" + std::string(name) + "'" + assignHint(definition),
            slot->place, "the first one is here");
      return;
    }
    Definition interface = definition;
    if (definition.kind != kind && definition.kind != NameKind::broken) {
      error(place, (isA ? "'a' is the interface's cell in int16s: write 'a = int16s[NNN]'"
                        : "'Xosc' is the interface's cell in bits: write 'Xosc = bits[NNN]'") +
                       assignHint(definition));
      interface.kind = NameKind::broken;
    }
    slot = Interface{interface.value, place};
    (again_ ? seen_ : names_).emplace(std::string(name), interface);
    return;
  }
  if (isNotationWord(name)) {
    error(place, "'" + std::string(name) + "' is a word of the notation: it cannot be a name");
    return;
  }
  if (const std::string_view part = notationWordPart(name); !part.empty()) {
    error(place, "'" + std::string(part) +
                     "' is a word of the notation: it cannot be a part of "
                     "the name '" +
                     std::string(name) + "'");
    return;
  }
  Definitions& defined = again_ ? seen_ : names_;
  const auto found = defined.find(name);
  if (found != defined.end()) {
    const NameKind first = found->second.kind;
    error(place,
          "name '" + std::string(name) + "' is defined twice" +
              (first == NameKind::bitCell || first == NameKind::int16Cell ? assignHint(definition)
                                                                          : ""),
          found->second.place, "'" + std::string(name) + "' is first defined here");
    return;
  }
  Definition kept = definition;
  const bool isCell = kept.kind == NameKind::bitCell || kept.kind == NameKind::int16Cell;
  if (isCell && name.size() > longestCellName) {
    error(place, "name '" + std::string(name) + "' is longer than " +
                     std::to_string(longestCellName) +
                     " characters, the most that a program file keeps for a cell");
    kept.kind = NameKind::broken;
  } else if (isCell && !again_) {
    cellNames_.push_back({std::string(name),
                          kept.kind == NameKind::bitCell ? Memory::bits : Memory::int16s,
                          kept.value});
  }
  defined.emplace(std::string(name), kept);
}

void Assembler::readLine(int number) {
  const DefinitionLine definitionLine = definitionLines_[static_cast<std::size_t>(number)];
  if (definitionLine != DefinitionLine::none && !silent_) {
    // Its errors, told at its place.
    again_ = true;
    readDefinition(number, definitionLine == DefinitionLine::assigned);
    again_ = false;
  }
  const std::string_view line = lines_.line(number);
  std::size_t s = skipLabels(number, line, true);
  bool numbered = false;
  const std::size_t end = skipWhile(line, s, isHexDigit);
  if (end > s && isDigit(line[s]) && end < line.size() && line[end] == ':') {
    numbered = true;
    const std::string_view digits = line.substr(s, end - s);
    if (numberValue(digits, 16) != static_cast<std::int64_t>(entries_)) {
      error({number, s}, "entry number " + shownNumber(digits) +
                             " does not match: this line is entry " +
                             hex3(static_cast<unsigned>(entries_)));
    }
    s = skipBlanks(line, end + 1);
  }
  if (definitionLine != DefinitionLine::none) {
    if (numbered) {
      addEntry(number, s, Instruction{});
    }
    return;
  }
  if (s < line.size() && line[s] == '.') {
    const std::size_t first =
        number == 1 && line.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    if (s != skipBlanks(line, first)) {
      error({number, s},
            "a directive stands on a line of its own, without a label or an entry number");
      if (numbered) {
        addEntry(number, s, Instruction{});
      }
      return;
    }
    readDirective(number, line, s);
    return;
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

void Assembler::readDirective(int number, std::string_view line, std::size_t at) {
  const std::size_t wordEnd = skipWhile(line, at + 1, isNameChar);
  const std::string_view word = line.substr(at, wordEnd - at);
  if (std::find(directives.begin(), directives.end(), word) == directives.end()) {
    error({number, at}, "unknown directive '" + std::string(word) +
                            "': the directives are '.initial', '.retain', '.constant' and "
                            "'.hidden'" +
                            suggestion(word, {directives.begin(), directives.end()}));
    return;
  }
  const std::size_t s = skipBlanks(line, wordEnd);
  if (s == wordEnd && s < line.size() && line[s] != '#') {
    error({number, s}, "expected a blank");
    return;
  }
  if (word == hiddenDirective) {
    readHidden(number, line, s);
    return;
  }
  const auto named = directiveName(number, line, s, word);
  if (!named) {
    return;
  }
  const auto [name, definition] = *named;
  std::size_t end = s + name.size();
  Declared& declared = declared_[std::string(name)];
  std::optional<SourcePlace>& given = word == initialDirective  ? declared.initial
                                      : word == retainDirective ? declared.retain
                                                                : declared.constant;
  std::int16_t declaredInitial = 0;
  if (word == initialDirective) {
    const std::size_t value = skipBlanks(line, end);
    if (value == end && value < line.size() && line[value] != '#') {
      error({number, value}, "expected a blank");
      return;
    }
    if (std::string hex = hexLiteralError(line, value); !hex.empty()) {
      error({number, value}, std::move(hex));
      return;
    }
    end = decimalEnd(line, value);
    if (end == value) {
      error({number, value}, "expected the initial value, a number from -32768 to 32767");
      return;
    }
    const int errors = errors_;
    const std::int16_t initial =
        literal(number, {line.substr(value, end - value), value, std::nullopt});
    if (errors_ != errors) {
      return;
    }
    if (definition->kind == NameKind::bitCell && initial != 0 && initial != 1) {
      error({number, value}, "the initial value of a bit is 0 or 1, not " +
                                 std::string(line.substr(value, end - value)));
      return;
    }
    declaredInitial = initial;
  }
  // A line with an error says nothing: the line that corrects it below is no second one.
  if (!requireLineEnd(number, line, end)) {
    return;
  }
  const std::string directive = std::string(word) + " " + std::string(name);
  if (given) {
    error({number, at}, "'" + directive + "' is given twice", given,
          "'" + directive + "' is first given here");
    return;
  }
  given = SourcePlace{number, at};
  if (word == initialDirective) {
    declared.declaration.initial = declaredInitial;
  } else if (word == retainDirective) {
    declared.declaration.retain = true;
  } else {
    declared.declaration.constant = true;
  }
}

std::optional<std::pair<std::string_view, const Definition*>> Assembler::directiveName(
    int number, std::string_view line, std::size_t at, std::string_view directive) {
  const std::string_view name = line.substr(at, nameEnd(line, at) - at);
  if (name.empty() || !isNameStart(name.front())) {
    error({number, at}, "expected a name after '" + std::string(directive) + "'");
    return std::nullopt;
  }
  const auto found = names_.find(name);
  if (found == names_.end()) {
    std::string text = "undefined name '" + std::string(name) + "'";
    if (mayStillSuggest()) {
      std::vector<std::string_view> candidates;
      for (const auto& [defined, definition] : names_) {
        if (definition.kind == NameKind::bitCell || definition.kind == NameKind::int16Cell) {
          candidates.emplace_back(defined);
        }
      }
      text += suggestion(name, candidates);
      --suggestionsLeft_;
    }
    error({number, at}, text);
    return std::nullopt;
  }
  if (found->second.kind == NameKind::constant) {
    error({number, at}, "'" + std::string(name) + "' names " + meaning(found->second) + ": '" +
                            std::string(directive) + "' takes the name of a cell");
    return std::nullopt;
  }
  if (found->second.kind == NameKind::broken) {
    return std::nullopt;
  }
  return std::pair{name, &found->second};
}

void Assembler::readHidden(int number, std::string_view line, std::size_t at) {
  const std::string_view word = line.substr(at, skipWhile(line, at, isNameChar) - at);
  if (word != memoryName(Memory::bits) && word != memoryName(Memory::int16s)) {
    error({number, at},
          word.empty() || !isNameStart(word.front())
              ? std::string("expected 'int16s[' or 'bits['")
              : "'.hidden' takes a cell, 'int16s[NNN]' or 'bits[NNN]', not a name: a hidden cell "
                "is one that no name holds");
    return;
  }
  const int errors = errors_;
  const Definition definition = readDefinedValue(number, line, at);
  // Something after the cell is an error too: the line hides nothing.
  if (definition.kind == NameKind::broken || errors_ != errors) {
    return;
  }
  const HiddenCell cell{definition.kind == NameKind::bitCell ? Memory::bits : Memory::int16s,
                        definition.value};
  const std::size_t slot = cellSlot(cell.memory, cell.cell);
  if (!holders_) {
    holders_.emplace();
    const auto hold = [this](Memory memory, int held, std::string_view name) {
      // An interface line in error (`Xosc = -5`) holds no cell.
      if (held < 0 || held >= memorySize) {
        return;
      }
      std::string_view& holder = (*holders_)[cellSlot(memory, held)];
      if (holder.empty()) {
        holder = name;
      }
    };
    for (const CellName& name : cellNames_) {
      hold(name.memory, name.cell, name.name);
    }
    if (a_) {
      hold(Memory::int16s, a_->cell, nameOfA);
    }
    if (xosc_) {
      hold(Memory::bits, xosc_->cell, nameOfXosc);
    }
  }
  const std::string shown = cellText(cell.memory, cell.cell);
  if (const std::string_view holder = (*holders_)[slot]; !holder.empty()) {
    error({number, at}, shown + " is hidden, but '" + std::string(holder) + "' names it",
          names_.find(holder)->second.place, "'" + std::string(holder) + "' is defined here");
    return;
  }
  if (const std::optional<SourcePlace>& given = hiddenAt_[slot]) {
    error({number, at}, shown + " is hidden twice", given, shown + " is first hidden here");
    return;
  }
  hiddenAt_[slot] = SourcePlace{number, at};
  hidden_.push_back(cell);
}

bool Assembler::requireLineEnd(int number, std::string_view line, std::size_t at) {
  const std::size_t end = skipBlanks(line, at);
  if (end < line.size() && line[end] != '#') {
    error({number, end}, "expected the end of the line");
    return false;
  }
  return true;
}

void Assembler::readStatement(int number, std::string_view line, std::size_t start, bool numbered) {
  std::size_t farthest = start;
  std::vector<Mismatch> found;  // what the patterns that got farthest expected there
  for (const Pattern& pattern : patterns()) {
    Reading reading;
    Mismatch mismatch;
    if (matchPattern(pattern, line, start, names_, reading, mismatch) &&
        statementEnds(line, reading, mismatch)) {
      readInstruction(number, pattern, reading, line);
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
  // The line stands for its entry all the same, so that the entry numbers after it still match
  // and the one mistake is reported once.
  addEntry(number, start, Instruction{});
  if (const auto own = std::find_if(found.begin(), found.end(),
                                    [](const Mismatch& m) { return !m.error.empty(); });
      own != found.end()) {
    error({number, own->at}, own->error);
    return;
  }
  if (const auto missing = missingOperator(line, start, names_)) {
    error({number, missing->first}, missing->second);
    return;
  }
  // A word at the start of a statement is a name only when an operator follows it: otherwise
  // it is no instruction.
  const std::size_t afterWord = skipBlanks(line, nameEnd(line, start));
  const bool nameFirst = afterWord < line.size() && isOperatorChar(line[afterWord]);
  if ((farthest > start || nameFirst) && reportMisfit(number, found)) {
    return;
  }
  std::vector<std::string> expected;
  bool orName = false;
  // A name may stand where a cell does, so where the notation has '(' and a cell, '(' and a name.
  bool orNameInBracket = false;
  for (const Mismatch& mismatch : found) {
    if (mismatch.want) {
      continue;
    }
    const std::string shown = mismatch.shown();
    if (std::find(expected.begin(), expected.end(), shown) == expected.end()) {
      expected.push_back(shown);
    }
    const bool bracket = mismatch.expected.starts_with('(');
    orName = orName || (mismatch.orName && !bracket);
    orNameInBracket = orNameInBracket || (mismatch.orName && bracket);
  }
  if (orNameInBracket) {
    expected.emplace_back("'(' and a name");
  }
  if (orName) {
    expected.emplace_back("a name");
  }
  std::string text;
  if (farthest == start) {
    text = numbered ? "expected an instruction in the listing's notation or 'op N'"
                    : "expected an instruction in the listing's notation, 'op N', a label 'NAME:' "
                      "or a definition 'NAME = ...'";
    // A word that is no name may be a slip in a word of the notation ("jmp", "unles").
    const std::string_view word = line.substr(start, skipWhile(line, start, isNameChar) - start);
    if (isNameWord(word) && !names_.contains(word)) {
      text += firstWordHint(word);
    }
  } else {
    text = "expected " + joinAlternatives(expected);
  }
  error({number, farthest}, text);
}

// Reports a name that stands where it does not fit, if the patterns that got farthest met one.
bool Assembler::reportMisfit(int number, const std::vector<Mismatch>& found) {
  const auto misfit = std::find_if(found.begin(), found.end(),
                                   [](const Mismatch& m) { return m.want.has_value(); });
  if (misfit == found.end()) {
    return false;
  }
  const std::string_view word = misfit->word;
  if ((word == nameOfA || word == nameOfXosc) && !names_.contains(word)) {
    return true;  // the one error is the missing interface line, told at the end
  }
  std::vector<Want> wants;
  std::vector<std::string> expected;
  for (const Mismatch& mismatch : found) {
    std::string shown = mismatch.want ? wanted(*mismatch.want) : mismatch.shown();
    if (mismatch.want && std::find(wants.begin(), wants.end(), *mismatch.want) == wants.end()) {
      wants.push_back(*mismatch.want);
    }
    if (std::find(expected.begin(), expected.end(), shown) == expected.end()) {
      expected.push_back(std::move(shown));
    }
  }
  const auto definition = names_.find(word);
  if (definition == names_.end()) {
    std::vector<std::string_view> candidates;
    if (mayStillSuggest()) {
      for (const auto& entry : names_) {
        const NameKind kind = entry.second.kind;
        if (std::any_of(wants.begin(), wants.end(),
                        [kind](Want want) { return fits(kind, want); })) {
          candidates.emplace_back(entry.first);
        }
      }
    }
    std::string hint = runTogetherTestHint(lines_.line(number), misfit->at, word, names_);
    if (hint.empty() && !candidates.empty()) {
      hint = suggestion(word, candidates);
      --suggestionsLeft_;
    }
    error({number, misfit->at}, "undefined name '" + std::string(word) + "'" + hint);
  } else if (const std::string_view line = lines_.line(number);
             definition->second.kind == NameKind::constant &&
             line.substr(skipBlanks(line, misfit->at + word.size())).starts_with(":=")) {
    error({number, misfit->at}, "'" + std::string(word) + "' names " + meaning(definition->second) +
                                    ": a constant cannot be assigned, only a cell");
  } else {
    error({number, misfit->at}, "'" + std::string(word) + "' names " + meaning(definition->second) +
                                    ": expected " + joinAlternatives(expected));
  }
  return true;
}

std::uint16_t Assembler::cell(int number, const Piece& piece) {
  if (piece.value) {
    return static_cast<std::uint16_t>(*piece.value);
  }
  const std::int64_t value = numberValue(piece.text, 16);
  if (piece.text.size() > 3) {
    error({number, piece.at},
          "a cell has one to three hexadecimal digits, not '" + shownNumber(piece.text) + "'");
  } else if (value >= memorySize) {
    error({number, piece.at}, "cell " + std::string(piece.text) + " is past " +
                                  hex3(memorySize - 1) + ", the last cell of a memory");
  } else {
    return static_cast<std::uint16_t>(value);
  }
  return 0;
}

std::int16_t Assembler::literal(int number, const Piece& piece, const Piece* hex) {
  const std::string_view text = piece.text;
  std::int64_t value = 0;
  if (piece.value) {
    value = *piece.value;
  } else {
    const bool negative = text.front() == '-';
    const std::int64_t magnitude = numberValue(negative ? text.substr(1) : text, 10);
    value = negative ? -magnitude : magnitude;
  }
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    error({number, piece.at}, "literal " + shownNumber(text) + " is outside -32768 to 32767");
    return 0;
  }
  const auto literal = static_cast<std::int16_t>(value);
  if (hex != nullptr && hex->given()) {
    // The listing writes the literal widened to 32 bits.
    const auto widened = static_cast<std::uint32_t>(static_cast<std::int32_t>(literal));
    if (numberValue(hex->text, 16) != static_cast<std::int64_t>(widened)) {
      char form[16];
      std::snprintf(form, sizeof form, "%04x", static_cast<unsigned>(widened));
      const std::string literalText =
          piece.value ? "'" + std::string(text) + "', the constant " + std::to_string(value)
                      : "the literal " + std::string(text);
      error({number, hex->at}, shownNumber("0x" + std::string(hex->text)) +
                                   " does not agree with " + literalText +
                                   ": its hexadecimal form is 0x" + form);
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
      error({number, reading.op.at}, "op " + shownNumber(reading.op.text) + " is past 65535");
    } else if (const InstructionInfo* info = findInstruction(static_cast<std::uint16_t>(op))) {
      error({number, reading.op.at}, "op " + std::string(reading.op.text) +
                                         " is the instruction '" + instructionShape(*info) +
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
      *names[f] = labelTarget(std::string(piece.text), {number, piece.at});
    } else if (piece.text.size() > 3) {
      error({number, piece.at}, "a jump target has one to three hexadecimal digits, not '" +
                                    shownNumber(piece.text) + "'");
    } else if (numberValue(piece.text, 16) >= programSize) {
      error({number, piece.at}, "jump target " + std::string(piece.text) + "+1 is past " +
                                    hex3(programSize - 1) + "+1, the last entry's");
    } else {
      *names[f] = static_cast<std::uint16_t>(numberValue(piece.text, 16));
    }
  }
  if (reading.literal.given()) {
    in.literal = literal(number, reading.literal, &reading.literalHex);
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
        error({number, value}, std::string(word) + " " + shownNumber(digits) + " is past ffff");
      } else {
        *names[field] = static_cast<std::uint16_t>(numberValue(digits, 16));
      }
    } else {
      if (std::string hex = hexLiteralError(line, value); !hex.empty()) {
        error({number, value}, std::move(hex));
        return;
      }
      if (valueEnd == value) {
        error({number, value}, "expected a number from -32768 to 32767");
        return;
      }
      in.literal = literal(number, {line.substr(value, valueEnd - value), value, std::nullopt});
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

void Assembler::defineLabel(std::string_view name, SourcePlace place) {
  const auto found = labels_.find(name);
  if (found != labels_.end()) {
    error(place, "label '" + std::string(name) + "' is defined twice", found->second.place,
          // Not "'" + std::string(name): GCC 12 warns of an overlap there (-Wrestrict) that
          // is none.
          std::string("'").append(name).append("' is first defined here"));
    return;
  }
  labels_.emplace(std::string(name), Label{entries_, place});
}

void Assembler::addEntry(int number, std::size_t at, const Instruction& in) {
  if (entries_ == programSize && !tooLong_) {
    tooLong_ = true;
    error({number, at}, "more than " + std::to_string(programSize) +
                            " entries: the table ends at entry " + hex3(programSize - 1));
  }
  if (entries_ < programSize) {
    code_.push_back(in);
    layout_.entries.push_back({number, static_cast<int>(at) + 1});
  }
  ++entries_;
}

void Assembler::requireInterface(const std::optional<Interface>& line, std::string_view text) {
  if (line) {
    return;
  }
  const SourcePlace end{lines_.count() + 1, 0};
  std::string message = "missing the interface line '" + std::string(text) + "'";
  // A definition of the name in another case ("A = int16s[000]") is the likely slip.
  const std::string_view name = text.substr(0, text.find(' '));
  for (const auto& [defined, definition] : names_) {
    if (sameButForCase(defined, name)) {
      error(end, std::move(message), definition.place,
            "'" + defined + "' is defined here: names are case-sensitive");
      return;
    }
  }
  // Or one close to it ("Xsoc = bits[000]"), a slip of the keyboard.
  for (const auto& [defined, definition] : names_) {
    if (std::string hint = suggestion(defined, {name}); !hint.empty()) {
      error(end, std::move(message), definition.place,
            "'" + defined + "' is defined here" + std::move(hint));
      return;
    }
  }
  error(end, std::move(message));
}

std::optional<Program> Assembler::run(FileLayout* layout) {
  // The names first, so that a name may stand before its definition as a label may.
  readDefinitions();
  for (int number = 1; number <= lines_.count() && !stopped_; ++number) {
    if (limitReached()) {
      stopped_ = true;
      break;
    }
    readLine(number);
    tellFindings();
  }
  if (!stopped_) {
    requireInterface(a_, "a = int16s[NNN]");
    requireInterface(xosc_, "Xosc = bits[NNN]");
    tellFindings();
  }
  if (stopped_) {
    sink_({Severity::note, last_.line, last_.column, stoppingText(maxErrors_)},
          lines_.line(last_.line));
  }
  if (told_ > 0 || stopped_) {
    return std::nullopt;
  }
  Program program;
  // More entries than the table holds are an error above.
  std::copy(code_.begin(), code_.end(), program.table.begin());
  program.addressOfA = a_->cell;
  program.addressOfXosc = xosc_->cell;
  for (CellName& name : cellNames_) {
    if (const auto found = declared_.find(name.name); found != declared_.end()) {
      name.declared = found->second.declaration;
    }
  }
  program.names = std::move(cellNames_);
  if (const auto found = declared_.find(nameOfA); found != declared_.end()) {
    program.declaredA = found->second.declaration;
  }
  if (const auto found = declared_.find(nameOfXosc); found != declared_.end()) {
    program.declaredXosc = found->second.declaration;
  }
  program.hidden = std::move(hidden_);
  if (layout != nullptr) {
    *layout = std::move(layout_);
    layout->codeEnd =
        layout->entries.empty() ? Place{lines_.count() + 1, 1} : layout->entries.back();
    layout->aLine = {a_->place.line, static_cast<int>(a_->place.at) + 1};
    layout->xoscLine = {xosc_->place.line, static_cast<int>(xosc_->place.at) + 1};
  }
  return program;
}

}  // namespace

std::optional<Program> assemble(std::string_view source, int maxErrors, const DiagnosticSink& sink,
                                FileLayout* layout) {
  const SourceLines lines(source);
  if (beginsAsProgramFile(source)) {
    // Read as a source, every line of a program file is an error: one error says what it is.
    sink({Severity::error, 1, 1,
          "the file begins with '$$ZQcode': it is a program file, not a source; zqrun runs it, "
          "zqcheck checks it and 'zqlist --source' turns it into a source"},
         lines.line(1));
    return std::nullopt;
  }
  // A file in UTF-16, or one whose lines end in CR alone, reads as nonsense from its first line
  // on (the second is one long line): one error says what to save it as instead.
  if (source.starts_with("\xFF\xFE") || source.starts_with("\xFE\xFF")) {
    sink({Severity::error, 1, 1,
          "the file is in UTF-16 (it begins with " +
              std::string(source[0] == '\xFF' ? "FF FE" : "FE FF") +
              "): save it as plain text in UTF-8 or ASCII"},
         lines.line(1));
    return std::nullopt;
  }
  // Lines end in CR alone when there are more CRs without a line feed after them than line feeds
  // (an editor may still end the last line with one).
  std::size_t loneCarriageReturns = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r' && (i + 1 == source.size() || source[i + 1] != '\n')) {
      ++loneCarriageReturns;
    }
  }
  const auto lineFeeds = static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n'));
  if (loneCarriageReturns > lineFeeds) {
    sink({Severity::error, 1, static_cast<int>(source.find('\r')) + 1,
          "the lines end with CR alone: save the file with LF or CR LF line ends"},
         lines.line(1));
    return std::nullopt;
  }
  // A NUL byte is no text: read on, it would give an error that makes no sense at its place.
  if (const std::size_t nul = source.find('\0'); nul != std::string_view::npos) {
    const std::size_t lineStart = source.rfind('\n', nul) + 1;  // 0 on the first line
    const int line = static_cast<int>(std::count(source.begin(), source.begin() + nul, '\n')) + 1;
    sink({Severity::error, line, static_cast<int>(nul - lineStart) + 1,
          "a NUL byte, which no text holds: save the file as plain text in UTF-8 or ASCII"},
         lines.line(line));
    return std::nullopt;
  }
  return Assembler(lines, maxErrors, sink).run(layout);
}

Assembly assemble(std::string_view source) {
  Assembly assembly;
  const std::optional<Program> program = assemble(
      source, 0,
      [&assembly](const Diagnostic& diagnostic, std::string_view /*line*/) {
        assembly.diagnostics.push_back(diagnostic);
      },
      &assembly.layout);
  if (program) {
    assembly.program = *program;
  }
  return assembly;
}

Diagnostic sourceTooLong() {
  return {Severity::error, 0, 0,
          "the source is longer than " + std::to_string(maxSourceSize) +
              " bytes, far more than a program of 1024 entries needs: it is not read"};
}

Diagnostic warningsMadeErrors() {
  return {Severity::error, 0, 0, "--werror makes the warnings above errors: nothing is written"};
}

bool looksLikeSource(std::string_view start) {
  if (start.starts_with(byteOrderMark)) {
    start.remove_prefix(byteOrderMark.size());
  }
  const auto isLineBlank = [](char c) { return isBlank(c) || c == '\r' || c == '\n'; };
  const std::size_t s = skipWhile(start, 0, isLineBlank);
  const std::string_view line = start.substr(s, start.find('\n', s) - s);
  if (line.empty()) {
    return false;
  }
  if (line.front() == '#' || line.front() == '(' || line.starts_with("<end")) {
    return true;
  }
  if (std::any_of(directives.begin(), directives.end(), [line](std::string_view directive) {
        return line.starts_with(directive) &&
               (line.size() == directive.size() || isBlank(line[directive.size()]));
      })) {
    return true;
  }
  const std::size_t wordEnd = nameEnd(line, 0);
  const std::string_view word = line.substr(0, wordEnd);
  const std::size_t after = skipBlanks(line, wordEnd);
  const char next = after < line.size() ? line[after] : '\0';
  if (isNameWord(word) || isDottedName(word)) {
    // A statement's first word, or a name before an operator or a ':': a definition, a label or
    // the cell that an instruction writes.
    return std::find(firstWords.begin(), firstWords.end(), word) != firstWords.end() ||
           isOperatorChar(next);
  }
  // An entry number.
  return wordEnd > 0 && isDigit(word.front()) &&
         std::all_of(word.begin(), word.end(), isHexDigit) && next == ':';
}

std::optional<std::string> readSourceFile(const char* path, std::string& message,
                                          std::size_t most) {
  std::string reason;
  const InputFile file = openInputFile(path, reason);
  if (!file) {
    message = couldNotOpenMessage(path);
    return std::nullopt;
  }
  return readSource(file.get(), path, message, most);
}

std::optional<std::string> readSource(std::FILE* file, const std::string& name,
                                      std::string& message, std::size_t most) {
  std::string bytes = readAll(file, most);
  if (std::ferror(file) != 0) {
    message = "couldn't read '" + name + "'\n";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace zq
