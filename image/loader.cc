#include "image/loader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "image/names.h"
#include "image/text_reader.h"
#include "machine/failure.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "streams/file.h"
#include "streams/source.h"

namespace zq {

namespace {

// Characters of a code line: 20 hexadecimal digits and the line end.
constexpr std::size_t codeLineLength = 21;
constexpr std::size_t codeDigits = 20;
// Digits of one field of a code line.
constexpr int fieldDigits = 4;

const char* const header = "$$ZQcode\n";
const char* const codeEndLine = "$$bits\n";

bool beginsWith(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// The value of a hexadecimal digit, or -1.
int digitValue(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= '0' && byte <= '9') {
    return byte - '0';
  }
  if (byte >= 'a' && byte <= 'f') {
    return byte - 'a' + 10;
  }
  if (byte >= 'A' && byte <= 'F') {
    return byte - 'A' + 10;
  }
  return -1;
}

// Byte k of a code line, from its digits 2k and 2k+1.
unsigned codeByte(const char* line, std::size_t k) {
  return static_cast<unsigned>(hexDigitValue(line[2 * k]) * 16 + hexDigitValue(line[2 * k + 1]));
}

// Field f of a code line: two bytes, low byte first.
std::uint16_t codeField(const char* line, std::size_t f) {
  return static_cast<std::uint16_t>(codeByte(line, 2 * f) | codeByte(line, 2 * f + 1) << 8);
}

// Whether `value` is a valid cell or target for a field used as `use`.
bool fieldFits(FieldUse use, std::uint16_t value) {
  switch (use) {
    case FieldUse::bitAddress:
    case FieldUse::int16Address:
      return value < memorySize;
    case FieldUse::jumpTarget:
      return value < programSize;
    case FieldUse::unused:
      break;
  }
  return true;
}

// The number of the last cell of a memory, as the messages name it.
std::string lastCell() { return std::to_string(memorySize - 1); }

// What a field holding too large a value overruns.
std::string overrun(FieldUse use) {
  switch (use) {
    case FieldUse::bitAddress:
      return "past the last cell of bits (" + lastCell() + ")";
    case FieldUse::int16Address:
      return "past the last cell of int16s (" + lastCell() + ")";
    case FieldUse::jumpTarget:
      return "a jump target past the last entry of the table (" + std::to_string(programSize - 1) +
             ")";
    case FieldUse::unused:
      break;
  }
  return "";
}

// A byte as a diagnostic names it: 'x' when printable, otherwise by its value.
std::string describeByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) {
    return std::string("'") + c + "'";
  }
  return "byte 0x" + hexByte(byte);
}

// The text of a piece as a diagnostic quotes it: without its line end, control bytes escaped.
std::string quoted(const char* piece) {
  std::string text = "'";
  for (const char* p = piece; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (*p == '\n' && p[1] == '\0') {
      break;
    }
    if (*p == '\r') {
      text += "\\r";
    } else if (*p == '\t') {
      text += "\\t";
    } else if (*p == '\n') {
      text += "\\n";
    } else if (byte < 0x20 || byte >= 0x7f) {
      text += "\\x" + hexByte(byte);
    } else {
      text += *p;
    }
  }
  return text + "'";
}

bool containsIgnoringCase(const char* text, const char* word) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower.find(word) != std::string::npos;
}

// Ends the process at the first error with its one-line message; notes go unsaid.
class FailingReporter final : public ReadReporter {
 public:
  void report(Refusal refusal, const Diagnostic& /*diagnostic*/) override {
    if (refusal != Refusal::none) {
      fail(refusalMessage(refusal));
    }
  }
};

// One walk over a program file: the text rules, the checks in their order, each problem
// reported with its place.
class Walk {
 public:
  Walk(ByteSource& bytes, ReadReporter& reporter, Program& out, FileLayout* layout,
       LineListener* lines)
      : reader_(bytes, lines), reporter_(reporter), out_(out), layout_(layout) {}

  bool run();
  // Once the walk is over: the listener told the line it stopped in.
  void finish() { reader_.finishLine(); }

 private:
  // Reads the next piece into line_, noting where the text rules hide part of the file.
  bool next();
  // Checks code line `entry` (line_) and keeps what it holds in `loaded`.
  void codeLine(int entry, Instruction* loaded);
  void lengthProblem(std::size_t length);
  bool readSymbols();
  // Keeps what the line of a declaration says, when it is about a name given before it (or `a`
  // or `Xosc`) and its value fits the name's memory, and no earlier line gave the initial value.
  void declare(const DeclarationLine& line);
  // The hidden cells of the lines read, each once, but those that a name holds.
  [[nodiscard]] std::vector<HiddenCell> hiddenCells() const;

  void refuse(Refusal refusal, Place place, std::string text) {
    ++errors_;
    lastErrorLine_ = place.line;
    reporter_.report(refusal, {Severity::error, place.line, place.column, std::move(text)});
  }
  void note(Place place, std::string text) {
    reporter_.report(Refusal::none, {Severity::note, place.line, place.column, std::move(text)});
  }
  // The place of character `index` of the piece read last.
  [[nodiscard]] Place at(std::size_t index) const {
    const Place start = reader_.pieceStart();
    const long long column = static_cast<long long>(start.column) + static_cast<long long>(index);
    return {start.line, static_cast<int>(std::min<long long>(column, INT_MAX))};
  }
  // A piece that goes on a long line and is read as a line of its own.
  void notePiece(const char* what) {
    if (reader_.continuesLine()) {
      note(reader_.pieceStart(),
           std::string("a line longer than 79 characters is read in pieces: this piece, from "
                       "column ") +
               std::to_string(reader_.pieceStart().column) + ", reads as " + what);
    }
  }

  TextReader reader_;
  ReadReporter& reporter_;
  Program& out_;
  FileLayout* layout_;
  char line_[lineBufferSize] = {};
  int errors_ = 0;
  int lastErrorLine_ = 0;
  bool markNoted_ = false;
  int a_ = -1;
  int xosc_ = -1;
  std::vector<CellName> names_;
  // The names in names_ with their places there, to find a name given again at once and the name
  // of a declaration's line: a file may hold a great many.
  std::unordered_map<std::string, std::size_t> namesSeen_;
  // Whether an "#initial" line has given the initial value of names_[i], of `a`, of `Xosc`.
  // slot 0 for `a`, 1 for `Xosc`, 2 + i for names_[i].
  std::vector<bool> initialGiven_ = {false, false};
  Declaration declaredA_;
  Declaration declaredXosc_;
  std::vector<HiddenCell> hidden_;
  // Everything is read into this first, so that a failure leaves `out_` as it was.
  Program staged_;
};

bool Walk::next() {
  const bool read = reader_.readLine(line_);
  if (read && reader_.nulColumn() != 0) {
    note(at(static_cast<std::size_t>(reader_.nulColumn() - reader_.pieceStart().column)),
         "a NUL byte hides the rest of this line from the reader");
  }
  if (reader_.markHidesBytes() && !markNoted_) {
    markNoted_ = true;
    note(reader_.markPlace(), "a byte 0x1A ends the file here: what follows it is not read");
  }
  return read;
}

void Walk::lengthProblem(std::size_t length) {
  const bool lineFeed = length > 0 && line_[length - 1] == '\n';
  const std::size_t characters = lineFeed ? length - 1 : length;
  const std::string count = std::to_string(characters);
  if (lineFeed && characters == 0) {
    refuse(Refusal::badFormat, at(0),
           "empty line among the code lines: a code line is 20 hexadecimal digits");
  } else if (lineFeed) {
    refuse(
        Refusal::badFormat, at(std::min(characters, codeDigits)),
        "code line has " + count + " characters, not the 20 hexadecimal digits of an instruction");
  } else if (reader_.nulColumn() != 0) {
    refuse(Refusal::badFormat, at(characters),
           "code line has " + count +
               " characters before a NUL byte, not 20 hexadecimal digits "
               "and a line end");
  } else if (reader_.continuesLine() || characters == lineBufferSize - 1) {
    refuse(Refusal::badFormat, at(codeDigits),
           "code line is longer than 78 characters, not the 20 hexadecimal digits of an "
           "instruction");
  } else if (characters == codeDigits) {
    refuse(Refusal::badFormat, at(characters), "code line has no line end");
  } else {
    refuse(Refusal::badFormat, at(std::min(characters, codeDigits)),
           "code line has " + count +
               " characters and no line end, not the 20 hexadecimal digits of an instruction");
  }
}

void Walk::codeLine(int entry, Instruction* loaded) {
  const std::size_t length = std::strlen(line_);
  if (length != codeLineLength) {
    lengthProblem(length);
    return;
  }
  for (std::size_t i = 0; i < codeDigits; ++i) {
    if (digitValue(line_[i]) < 0) {
      refuse(Refusal::badFormat, at(i), describeByte(line_[i]) + " is not a hexadecimal digit");
      return;
    }
  }
  const Instruction instruction = {codeField(line_, 0), codeField(line_, 1), codeField(line_, 2),
                                   codeField(line_, 3),
                                   static_cast<std::int16_t>(codeField(line_, 4))};
  bool fits = true;
  // A known instruction must keep every field it uses inside its table.
  if (const InstructionInfo* info = findInstruction(instruction.op)) {
    const std::uint16_t names[] = {instruction.name1, instruction.name2, instruction.name3};
    for (std::size_t f = 0; f < 3; ++f) {
      if (!fieldFits(info->fields[f], names[f])) {
        fits = false;
        refuse(Refusal::badFormat, at((f + 1) * fieldDigits),
               "name" + std::to_string(f + 1) + " is " + std::to_string(names[f]) + ", " +
                   overrun(info->fields[f]));
      }
    }
  }
  if (fits && entry < programSize) {
    loaded[entry] = instruction;
  }
}

void Walk::declare(const DeclarationLine& line) {
  Declaration* declared = nullptr;
  Memory memory = Memory::int16s;
  std::size_t slot = 0;  // in initialGiven_
  if (line.name == nameOfA) {
    declared = &declaredA_;
  } else if (line.name == nameOfXosc) {
    declared = &declaredXosc_;
    memory = Memory::bits;
    slot = 1;
  } else {
    const auto found = namesSeen_.find(line.name);
    if (found == namesSeen_.end()) {
      return;
    }
    CellName& name = names_[found->second];
    declared = &name.declared;
    memory = name.memory;
    slot = 2 + found->second;
  }
  switch (line.kind) {
    case DeclarationLine::Kind::initial:
      if (initialGiven_[slot] || (memory == Memory::bits && line.value != 0 && line.value != 1)) {
        return;
      }
      initialGiven_[slot] = true;
      declared->initial = line.value;
      break;
    case DeclarationLine::Kind::retain:
      declared->retain = true;
      break;
    case DeclarationLine::Kind::constant:
      declared->constant = true;
      break;
  }
}

std::vector<HiddenCell> Walk::hiddenCells() const {
  std::vector<bool> taken(cellSlots, false);
  for (const CellName& name : names_) {
    taken[cellSlot(name.memory, name.cell)] = true;
  }
  taken[cellSlot(Memory::int16s, a_)] = true;
  taken[cellSlot(Memory::bits, xosc_)] = true;
  std::vector<HiddenCell> cells;
  for (const HiddenCell& cell : hidden_) {
    if (!taken[cellSlot(cell.memory, cell.cell)]) {
      taken[cellSlot(cell.memory, cell.cell)] = true;
      cells.push_back(cell);
    }
  }
  return cells;
}

bool Walk::readSymbols() {
  std::optional<Place> aPlace;
  std::optional<Place> xoscPlace;
  while (!reporter_.enough() && next()) {
    if (beginsWith(line_, "a,")) {
      notePiece("an 'a,' line");
      a_ = readNumber(line_ + 2);
      aPlace = at(2);
      if (layout_ != nullptr) {
        layout_->aLine = *aPlace;
      }
    } else if (beginsWith(line_, "Xosc,")) {
      notePiece("an 'Xosc,' line");
      xosc_ = readNumber(line_ + 5);
      xoscPlace = at(5);
      if (layout_ != nullptr) {
        layout_->xoscLine = *xoscPlace;
      }
    } else if (beginsWith(line_, "$$cycle")) {
      notePiece("a '$$cycle' line");
      const std::int32_t cycle = readNumber(line_ + 7);
      if (cycle != requiredCycleTime) {
        refuse(Refusal::cycleTime, at(7),
               "the program was compiled for a cycle of " + std::to_string(cycle) +
                   " microseconds; the machine runs only programs compiled for " +
                   std::to_string(requiredCycleTime) + " (" +
                   std::to_string(requiredCycleTime / 1000) + " ms)");
      }
    } else if (reader_.continuesLine()) {
      // The rest of a long line is no line of a name, whatever it reads as.
    } else if (std::optional<CellName> name = readCellNameLine(line_)) {
      // A name given twice keeps its first line; every other line is skipped.
      if (namesSeen_.emplace(name->name, names_.size()).second) {
        names_.push_back(std::move(*name));
        initialGiven_.push_back(false);
      }
    } else if (const std::optional<DeclarationLine> declaration = readDeclarationLine(line_)) {
      declare(*declaration);
    } else if (const std::optional<HiddenCell> cell = readHiddenCellLine(line_)) {
      hidden_.push_back(*cell);
    }
  }
  if (reporter_.enough()) {
    return false;
  }
  const Place end = reader_.place();
  const auto missingOrNegative = [&](int cell, const std::optional<Place>& place,
                                     const char* name) {
    if (!place) {
      refuse(Refusal::interfaceVariables, end,
             std::string("no line '") + name + ",N' names the cell of " + name);
    } else if (cell < 0) {
      refuse(Refusal::interfaceVariables, *place,
             std::string("the cell of ") + name + " is " + std::to_string(cell) + " (the last '" +
                 name + ",' line counts): it must be 0 to " + lastCell());
    }
  };
  missingOrNegative(a_, aPlace, "a");
  missingOrNegative(xosc_, xoscPlace, "Xosc");
  if (a_ >= memorySize) {
    refuse(Refusal::badFormat, *aPlace,
           "the cell of a is " + std::to_string(a_) + ", past the last cell of int16s (" +
               lastCell() + ")");
  }
  if (xosc_ >= memorySize) {
    refuse(Refusal::badFormat, *xoscPlace,
           "the cell of Xosc is " + std::to_string(xosc_) + ", past the last cell of bits (" +
               lastCell() + ")");
  }
  return true;
}

bool Walk::run() {
  if (!next()) {
    refuse(Refusal::badFormat, reader_.place(),
           "the file is empty: it must begin with the line '$$ZQcode'");
    return false;
  }
  // After a wrong header, a first line that looks like none is read as the first code line.
  bool firstIsCode = false;
  if (std::strcmp(line_, header) != 0) {
    std::size_t differs = 0;
    while (line_[differs] == header[differs]) {
      ++differs;
    }
    if (std::strcmp(line_, "$$ZQcode") == 0) {
      refuse(Refusal::badFormat, at(differs), "the header line '$$ZQcode' has no line end");
    } else if (beginsWith(line_, "\xEF\xBB\xBF")) {
      refuse(Refusal::badFormat, at(0),
             "the file begins with a byte order mark (EF BB BF): its first line must be "
             "exactly '$$ZQcode'");
    } else {
      refuse(Refusal::badFormat, at(differs),
             "the first line must be exactly '$$ZQcode', not " + quoted(line_));
      firstIsCode = !(beginsWith(line_, "$$") && std::strcmp(line_, codeEndLine) != 0) &&
                    !containsIgnoringCase(line_, "zqcode");
    }
  }

  Instruction* const loaded = staged_.table.data();
  int count = 0;  // code lines so far
  bool codeEnded = false;
  while (!reporter_.enough()) {
    if (!firstIsCode && !next()) {
      break;
    }
    firstIsCode = false;
    if (std::strcmp(line_, codeEndLine) == 0) {
      notePiece("the line '$$bits'");
      codeEnded = true;
      if (layout_ != nullptr) {
        layout_->codeEnd = reader_.pieceStart();
      }
      break;
    }
    if (count == programSize) {
      refuse(Refusal::badFormat, at(0),
             "a " + std::to_string(programSize + 1) + "th code line: the table holds at most " +
                 std::to_string(programSize) + " instructions");
    }
    if (reader_.continuesLine() && lastErrorLine_ == reader_.pieceStart().line) {
      // The rest of a line already reported; past the table, only that it is past counts.
      count = std::min(count + 1, programSize + 1);
      continue;
    }
    notePiece("a code line of its own");
    if (beginsWith(line_, "$$bits")) {
      refuse(Refusal::badFormat, at(0),
             quoted(line_) + " does not end the code: that line must be exactly '$$bits'");
      codeEnded = true;
      break;
    }
    if (layout_ != nullptr && count < programSize) {
      layout_->entries.push_back(reader_.pieceStart());
    }
    codeLine(count, loaded);
    count = std::min(count + 1, programSize + 1);
  }
  if (reporter_.enough()) {
    return false;
  }
  if (!codeEnded) {
    refuse(Refusal::badFormat, reader_.place(), "no line '$$bits' ends the code");
    return false;
  }
  if (!readSymbols() || errors_ > 0) {
    return false;
  }
  staged_.addressOfA = a_;
  staged_.addressOfXosc = xosc_;
  staged_.hidden = hiddenCells();
  staged_.names = std::move(names_);
  staged_.declaredA = declaredA_;
  staged_.declaredXosc = declaredXosc_;
  out_ = std::move(staged_);
  return true;
}

}  // namespace

const char* refusalMessage(Refusal refusal) {
  switch (refusal) {
    case Refusal::badFormat:
      return "Bad program format.\n";
    case Refusal::cycleTime:
      static_assert(cycleTime == std::chrono::milliseconds(10), "the message names the cycle time");
      return "cycle time was not 10 ms when compiled; please fix that.\n";
    case Refusal::interfaceVariables:
      return "special interface variables 'a' or 'Xosc' not used in prog.\n";
    case Refusal::none:
      break;
  }
  return "";
}

void badFormat() { fail(refusalMessage(Refusal::badFormat)); }

int hexDigitValue(char c) {
  const int value = digitValue(c);
  if (value < 0) {
    badFormat();
  }
  return value;
}
std::int32_t readNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
    ++text;
  }
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') {
    ++text;
  }
  // Accumulated as a negative number, whose range reaches the 32-bit minimum.
  constexpr std::int64_t limit =
      -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min());
  std::int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (magnitude <= limit) {
      magnitude = magnitude * 10 + (*text - '0');
    }
  }
  if (negative) {
    return static_cast<std::int32_t>(-std::min(magnitude, limit));
  }
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(magnitude, std::numeric_limits<std::int32_t>::max()));
}

bool readProgramFile(ByteSource& bytes, ReadReporter& reporter, Program& out, FileLayout* layout,
                     LineListener* lines) {
  if (layout != nullptr) {
    *layout = FileLayout{};
    layout->fieldWidth = fieldDigits;
  }
  Walk walk(bytes, reporter, out, layout, lines);
  const bool loaded = walk.run();
  walk.finish();
  return loaded;
}

bool beginsAsProgramFile(std::string_view bytes) {
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  if (bytes.starts_with(byteOrderMark)) {
    bytes.remove_prefix(byteOrderMark.size());
  }
  return bytes.starts_with(std::string_view(header).substr(0, std::strlen(header) - 1));
}

namespace {

// Keeps the first refusal's one-line message and stops the walk there, as zqrun would stop.
class FirstRefusal final : public ReadReporter {
 public:
  void report(Refusal refusal, const Diagnostic& /*diagnostic*/) override {
    if (refusal != Refusal::none && message.empty()) {
      message = refusalMessage(refusal);
    }
  }
  [[nodiscard]] bool enough() const override { return !message.empty(); }

  std::string message;
};

}  // namespace

ProgramRead readProgram(ByteSource& bytes) {
  FirstRefusal reporter;
  Program loaded;
  if (!readProgramFile(bytes, reporter, loaded)) {
    return {std::nullopt, reporter.message};
  }
  return {std::move(loaded), ""};
}

ProgramRead readProgram(const char* path) {
  std::string reason;
  const InputFile file = openInputFile(path, reason);
  if (!file) {
    return {std::nullopt, couldNotOpenMessage(path)};
  }
  StreamSource bytes(file.get());
  return readProgram(bytes);
}

std::string tooLongMessage(const std::string& name) {
  return "'" + name + "' is longer than any program file can be: more than " +
         std::to_string(maxProgramFileSize) + " bytes\n";
}

void loadProgram(const char* path) {
  std::string reason;
  const InputFile file = openInputFile(path, reason);
  if (!file) {
    fail(couldNotOpenMessage(path).c_str());
  }
  StreamSource bytes(file.get());
  loadProgram(bytes);
}

void loadProgram(ByteSource& bytes) {
  FailingReporter reporter;
  Program loaded;
  if (readProgramFile(bytes, reporter, loaded)) {
    installProgram(loaded);
  }
}

}  // namespace zq
