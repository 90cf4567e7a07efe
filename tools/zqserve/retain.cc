#include "tools/zqserve/retain.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <unordered_set>

#include "cli/input.h"
#include "cli/output.h"
#include "image/listing.h"
#include "image/names.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "tools/zqserve/moves.h"

namespace zq {

namespace {

constexpr std::string_view magic = "ZQRETAIN";
constexpr std::size_t headerSize = 16;
// The header and the memories, which every version begins with.
constexpr std::size_t fixedSize = headerSize + std::size_t{3} * memorySize;
static_assert(fixedSize + 4 == retainFileSize);
// The shortest file of version 2: no file name, no named cells.
constexpr std::size_t minimalSize = 426;
// The last second of the year 9999.
constexpr std::int64_t latestTime = 253402300799;

// The longest name a file system takes for one entry of a folder.
constexpr std::size_t longestName = 255;
constexpr std::string_view temporaryMark = ".zqserve-save-";
constexpr std::size_t suffixLength = 6;
constexpr std::string_view suffixCharacters =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Lowest byte first: 258 in two bytes is appended as 02 01.
void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xffU);
  }
}

// Sets the four bytes at `offset` of `out` to `value`.
void setLittleEndian(std::string& out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xffU);
  }
}

// Whether `name` can be a named cell of a retain file: 1 to longestCellName letters, digits, `_`
// and `.` (the dots of names of parts).
bool isSavedName(std::string_view name) {
  return !name.empty() && name.size() <= longestCellName &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.';
         });
}

// Goes from the highest byte down: 02 01 gives 1, then 1 * 256 + 2 = 258. The caller must have
// checked that `bytes` reaches offset + count. The cast keeps a byte from 0x80 up from being
// sign-extended over the others.
std::uint32_t getLittleEndian(std::string_view bytes, std::size_t offset, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return value;
}

// The start of a temporary's name for `path`: its file name, cut to leave room for the mark and
// the suffix, and the mark.
std::string temporaryPrefix(const std::string& path) {
  const std::string base = std::filesystem::path(path).filename().string();
  std::string prefix = base.substr(0, longestName - temporaryMark.size() - suffixLength);
  prefix.append(temporaryMark);
  return prefix;
}

// Whether the file `path`, of `size` bytes, begins as what a save writes does: with the mark of
// the format, or with as much of it as a save killed while writing left (nothing at all, say); and
// is no longer than the file that it begins as (the length that a file of version 2 gives, or the
// 404 bytes of version 1).
bool mayBeASave(const std::filesystem::path& path, std::uintmax_t size) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, retainFileSize> start{};
  in.read(start.data(), start.size());
  const auto got = static_cast<std::size_t>(in.gcount());
  const std::string_view bytes(start.data(), got);
  if (in.bad() || bytes.substr(0, magic.size()) != magic.substr(0, std::min(got, magic.size()))) {
    return false;
  }
  // Version 1 is 404 bytes; from version 2 the length is at byte 400.
  std::uintmax_t whole = retainFileLimit;
  if (got >= magic.size() + 4 && getLittleEndian(bytes, magic.size(), 4) == 1) {
    whole = retainFileSize;
  } else if (got == retainFileSize) {
    whole = getLittleEndian(bytes, fixedSize, 4);
  }
  return size <= whole;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffU;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) {
      // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
      // polynomial is applied only for a set bit, without a branch.
      crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

std::uint32_t tableDigest(const Program& program) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(programSize) * sizeof(Instruction));
  for (const Instruction& entry : program.table) {
    for (const std::uint16_t field : {entry.op, entry.name1, entry.name2, entry.name3,
                                      static_cast<std::uint16_t>(entry.literal)}) {
      putLittleEndian(bytes, field, 2);
    }
  }
  return crc32(bytes);
}

SavedProgram savedProgram(const std::string& file, const Program& program) {
  return {file.substr(0, longestSavedFileName), tableDigest(program), namedCells(program)};
}

std::string encodeRetainFile(const Memories& memories, const SavedProgram& program,
                             std::int64_t savedAt) {
  std::string out(magic);
  putLittleEndian(out, retainFormatVersion, 4);
  putLittleEndian(out, memorySize, 2);
  putLittleEndian(out, memorySize, 2);
  for (const std::uint8_t cell : memories.bits) {
    out += static_cast<char>(cell);
  }
  for (const std::int16_t cell : memories.int16s) {
    putLittleEndian(out, static_cast<std::uint16_t>(cell), 2);
  }
  putLittleEndian(out, 0, 4);  // the length, set below
  const auto time = static_cast<std::uint64_t>(savedAt);
  putLittleEndian(out, static_cast<std::uint32_t>(time & 0xffffffffU), 4);
  putLittleEndian(out, static_cast<std::uint32_t>(time >> 32U), 4);
  putLittleEndian(out, program.tableDigest, 4);
  const std::string_view file = std::string_view(program.file).substr(0, longestSavedFileName);
  putLittleEndian(out, static_cast<std::uint32_t>(file.size()), 2);
  out += file;
  const std::size_t countAt = out.size();
  putLittleEndian(out, 0, 4);
  std::uint32_t count = 0;
  for (const CellName& named : program.names) {
    // What a program cannot hold is left out, so that the file always reads back.
    if (!isSavedName(named.name) || named.cell < 0 || named.cell >= memorySize) {
      continue;
    }
    out += static_cast<char>(named.memory == Memory::bits ? 0 : 1);
    out += static_cast<char>(named.cell);
    out += static_cast<char>(named.name.size());
    out += named.name;
    ++count;
  }
  setLittleEndian(out, countAt, count);
  setLittleEndian(out, fixedSize, static_cast<std::uint32_t>(out.size() + 4));
  putLittleEndian(out, crc32(out), 4);
  return out;
}

namespace {

// Reads the fields of a retain file in order, each only once its bytes are known to be there.
class FieldReader {
 public:
  FieldReader(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  // Whether `count` more bytes are there.
  [[nodiscard]] bool has(std::size_t count) const { return bytes_.size() - at_ >= count; }
  std::uint32_t number(int count) {
    const std::uint32_t value = getLittleEndian(bytes_, at_, count);
    at_ += static_cast<std::size_t>(count);
    return value;
  }
  std::string_view text(std::size_t count) {
    const std::string_view value = bytes_.substr(at_, count);
    at_ += count;
    return value;
  }
  [[nodiscard]] std::size_t at() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_;
};

std::string cutShort(std::size_t size, std::size_t whole) {
  return "is cut short: " + std::to_string(size) + " of " + std::to_string(whole) + " bytes";
}

// The program and the time of a file of version 2, whose bytes up to `end` (its CRC) are
// checked; "" or the problem.
std::string decodeProgram(std::string_view bytes, RetainContents& contents) {
  FieldReader read(bytes, fixedSize + 4);
  const std::uint32_t low = read.number(4);
  const std::uint32_t high = read.number(4);
  contents.savedAt = static_cast<std::int64_t>((std::uint64_t{high} << 32U) | low);
  if (contents.savedAt < 0 || contents.savedAt > latestTime) {
    return "is damaged: its time of save is out of range";
  }
  SavedProgram& program = contents.program.emplace();
  program.tableDigest = read.number(4);
  const std::uint32_t fileLength = read.number(2);
  if (fileLength > longestSavedFileName || !read.has(fileLength + std::size_t{4})) {
    return "is damaged: the name of its program is " + std::to_string(fileLength) + " bytes long";
  }
  program.file = read.text(fileLength);
  const std::uint32_t count = read.number(4);
  // Each record takes at least four bytes.
  if (count > (bytes.size() - read.at()) / 4) {
    return "is damaged: it counts " + std::to_string(count) + " named cells, more than it holds";
  }
  program.names.reserve(count);
  std::unordered_set<std::string_view> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!read.has(3)) {
      return "is damaged: its named cells run past its end";
    }
    const std::uint32_t memory = read.number(1);
    const std::uint32_t cell = read.number(1);
    const std::uint32_t length = read.number(1);
    if (!read.has(length)) {
      return "is damaged: its named cells run past its end";
    }
    const std::string_view name = read.text(length);
    if (memory > 1 || cell >= memorySize || !isSavedName(name)) {
      return "is damaged: its named cell " + std::to_string(i + 1) + " is no cell of a name";
    }
    if (!seen.insert(name).second) {
      return "is damaged: it names " + std::string(name) + " twice";
    }
    program.names.push_back(
        {std::string(name), memory == 0 ? Memory::bits : Memory::int16s, static_cast<int>(cell)});
  }
  if (read.at() != bytes.size()) {
    return "is damaged: " + std::to_string(bytes.size() - read.at()) +
           " bytes follow its named cells";
  }
  return "";
}

}  // namespace

std::optional<RetainContents> decodeRetainFile(std::string_view bytes, std::string& problem) {
  // A file that begins otherwise is something else; one that stops within the mark is cut short.
  if (bytes.substr(0, magic.size()) != magic.substr(0, std::min(bytes.size(), magic.size()))) {
    problem = "is no retain file";
    return std::nullopt;
  }
  if (bytes.size() < headerSize) {
    problem = "is cut short: " + std::to_string(bytes.size()) +
              " bytes, less than a retain file's header";
    return std::nullopt;
  }
  RetainContents contents;
  contents.version = getLittleEndian(bytes, magic.size(), 4);
  if (contents.version == 0 || contents.version > retainFormatVersion) {
    problem = "is of format version " + std::to_string(contents.version) +
              "; this zqserve reads versions 1 and " + std::to_string(retainFormatVersion);
    return std::nullopt;
  }
  const std::uint32_t bitCells = getLittleEndian(bytes, 12, 2);
  const std::uint32_t int16Cells = getLittleEndian(bytes, 14, 2);
  if (bitCells != memorySize || int16Cells != memorySize) {
    problem = "holds " + std::to_string(bitCells) + " bits and " + std::to_string(int16Cells) +
              " int16s, not " + std::to_string(memorySize) + " of each";
    return std::nullopt;
  }
  // The whole file's length: fixed in version 1, written after the memories from version 2.
  std::size_t whole = retainFileSize;
  if (contents.version >= 2) {
    if (bytes.size() < fixedSize + 4) {
      problem = "is cut short: " + std::to_string(bytes.size()) + " of at least " +
                std::to_string(minimalSize) + " bytes";
      return std::nullopt;
    }
    whole = getLittleEndian(bytes, fixedSize, 4);
    if (whole < minimalSize || whole > retainFileLimit) {
      problem = "is damaged: it gives its length as " + std::to_string(whole) + " bytes";
      return std::nullopt;
    }
  }
  if (bytes.size() < whole) {
    problem = cutShort(bytes.size(), whole);
    return std::nullopt;
  }
  if (bytes.size() > whole) {
    problem = "is longer than the " + std::to_string(whole) + " bytes that it gives";
    if (contents.version == 1) {
      problem = "is longer than the " + std::to_string(retainFileSize) +
                " bytes of a retain file of format version 1";
    }
    return std::nullopt;
  }
  const std::size_t checksumAt = whole - 4;
  if (crc32(bytes.substr(0, checksumAt)) != getLittleEndian(bytes, checksumAt, 4)) {
    problem = "is damaged: its checksum does not match";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < memorySize; ++i) {
    const auto cell = static_cast<std::uint8_t>(bytes[headerSize + i]);
    if (cell > 1) {
      problem =
          "is damaged: bits[" + hex3(static_cast<unsigned>(i)) + "] holds " + std::to_string(cell);
      return std::nullopt;
    }
    contents.memories.bits[i] = cell;
    contents.memories.int16s[i] =
        static_cast<std::int16_t>(getLittleEndian(bytes, headerSize + memorySize + 2 * i, 2));
  }
  if (contents.version >= 2) {
    problem = decodeProgram(bytes.substr(0, checksumAt), contents);
    if (!problem.empty()) {
      return std::nullopt;
    }
  }
  return contents;
}

std::string utcTime(std::int64_t time) {
  const std::int64_t seconds = std::clamp<std::int64_t>(time, 0, latestTime);
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
  const std::int64_t days = seconds / 86400;
  const std::int64_t inDay = seconds % 86400;
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = shifted / 146097;
  const std::int64_t dayOfEra = shifted - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(inDay / 3600),
                static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60));
  return text.data();
}

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

std::string refusalLine(const std::string& shown, const std::string& problem) {
  return "zqserve: '" + shown + "' " + problem + "\n";
}

// Opens `file` (named `shown` in the messages) into `held`, with its hold if `hold`; "" or the
// line of the refusal. `exists` is false when nothing is there.
std::string openRetain(platform::HeldFile& held, const std::string& file, const std::string& shown,
                       bool hold, bool& exists) {
  using Open = platform::HeldFile::Open;
  std::string reason;
  // A save of the holder may put a new file at the name between the open and the hold, which
  // counts only on the file that is there: it is opened again.
  Open outcome = Open::moved;
  for (int attempt = 0; attempt < 100 && outcome == Open::moved; ++attempt) {
    outcome = held.open(file, hold, reason);
  }
  exists = outcome != Open::missing;
  switch (outcome) {
    case Open::done:
    case Open::missing:
      return "";
    case Open::folder:
      return refusalLine(shown, "is a folder, not a retain file");
    case Open::notRegular:
      return refusalLine(shown, "is not a regular file");
    case Open::inUse:
      return refusalLine(shown, "is in use by another zqserve");
    case Open::moved:
      reason = "another file took its name again and again while it was opened";
      break;
    case Open::failed:
      break;
  }
  return "zqserve: couldn't read '" + shown + "': " + reason + "\n";
}

// Decodes `bytes`, what the file named `shown` holds, into `read`.
void decodeInto(std::string_view bytes, const std::string& shown, RetainRead& read) {
  std::string problem;
  read.contents = decodeRetainFile(bytes, problem);
  if (read.contents) {
    read.memories = read.contents->memories;
  } else {
    read.contentRefused = true;
    read.message = refusalLine(shown, problem);
  }
}

// Reads the open file `held` (named `shown`) into `read`. One byte more than a retain file holds
// tells a longer file.
void readHeld(platform::HeldFile& held, const std::string& shown, RetainRead& read) {
  std::string reason;
  // A file of version 1 whole (and one byte more, to tell a longer file), or the length that a
  // later one gives; then that much, and a byte more.
  std::string bytes = held.read(retainFileSize + 1, reason);
  if (reason.empty() && bytes.size() > retainFileSize && bytes.substr(0, magic.size()) == magic) {
    const std::size_t whole = getLittleEndian(bytes, fixedSize, 4);
    if (whole > bytes.size() - 1 && whole <= retainFileLimit) {
      bytes = held.read(whole + 1, reason);
    }
  }
  if (!reason.empty()) {
    read.message = "zqserve: couldn't read '" + shown + "': " + reason + "\n";
    return;
  }
  decodeInto(bytes, shown, read);
}

}  // namespace

RetainRead readRetainFile(const std::string& path) {
  RetainRead read;
  const std::string shown = shownName(path);
  if (path != standardInputName) {
    platform::HeldFile held;
    read.message = openRetain(held, path, shown, false, read.exists);
    if (read.exists && read.message.empty()) {
      readHeld(held, shown, read);
    }
    return read;
  }
  read.exists = true;
  std::string reason;
  const InputFile file = openToolInput(path, reason);
  errno = 0;
  std::string bytes;
  std::array<char, 65536> buffer{};
  while (bytes.size() <= retainFileLimit) {
    const std::size_t size = std::fread(buffer.data(), 1, buffer.size(), file.get());
    bytes.append(buffer.data(), std::min(size, retainFileLimit + 1 - bytes.size()));
    if (size < buffer.size()) {
      break;
    }
  }
  if (std::ferror(file.get()) != 0) {
    read.message = "zqserve: couldn't read '" + shown + "': " + platform::errnoReason(errno) + "\n";
    return read;
  }
  decodeInto(bytes, shown, read);
  return read;
}

RetainRead RetainFile::open(const std::string& path, bool cold, const SavedProgram& program) {
  path_ = path;
  file_ = linkedFile(path);
  RetainRead read;
  // Another zqserve that makes the file at the same moment is told by the second look.
  for (int attempt = 0; attempt < 2; ++attempt) {
    read.message = openRetain(held_, file_, path_, true, read.exists);
    if (!read.message.empty()) {
      return read;
    }
    if (read.exists) {
      removeLeftoverTemporaries(file_);
      if (!cold) {
        readHeld(held_, path_, read);
      }
      return read;
    }
    // Made now, so that it is held from the start.
    bool taken = false;
    const std::int64_t now = secondsNow();
    const std::string reason = held_.replace(file_, temporaryName(file_, randomSuffix()),
                                             encodeRetainFile({}, program, now), taken);
    if (taken) {
      continue;
    }
    if (!reason.empty()) {
      read.message = "zqserve: couldn't create '" + path_ + "': " + reason + "\n";
      return read;
    }
    read.memories = Memories{};
    read.contents = RetainContents{retainFormatVersion, {}, program, now};
    removeLeftoverTemporaries(file_);
    return read;
  }
  read.message = refusalLine(path_, "is in use by another zqserve");
  return read;
}

std::string RetainFile::save(const Memories& memories, const SavedProgram& program,
                             std::int64_t savedAt, std::string_view suffix) {
  bool taken = false;
  return held_.replace(file_, temporaryName(file_, suffix),
                       encodeRetainFile(memories, program, savedAt), taken);
}

RetainedStart restoreAtStart(const RetainContents& contents, const SavedProgram& starting,
                             const std::string& shown) {
  RetainedStart start{contents.memories, "restored from '" + shown + "'", ""};
  if (!contents.program) {
    start.restored += " (of format version " + std::to_string(contents.version) +
                      ", which does not record its program: every cell by number)";
    return start;
  }
  const SavedProgram& saver = *contents.program;
  const std::string savedBy = "saved by '" + saver.file + "' at " + utcTime(contents.savedAt);
  if (saver.tableDigest == starting.tableDigest && saver.names == starting.names) {
    start.restored += " (" + savedBy + ")";
    return start;
  }
  const MemoryPlan plan = planMoves(saver.names, starting.names);
  if (plan.refused()) {
    start.refusal = "zqserve: '" + shown + "' was " + savedBy + ": " + plan.refusal + "\n";
    return start;
  }
  start.memories = applyPlan(plan, contents.memories);
  const std::string words = planWords(plan);
  start.restored +=
      " (" + savedBy + ", another program" + (words.empty() ? ": no name moved)" : "); " + words);
  return start;
}

std::string startLine(const std::string& program, const std::string& what) {
  return "zqserve: started '" + program + "', memories " + what + "\n";
}

std::string randomSuffix() {
  // Seeded once and shared by all calls without a lock, so calls must not overlap in several
  // threads.
  static std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive, hence the - 1.
  std::uniform_int_distribution<std::size_t> pick(0, suffixCharacters.size() - 1);
  std::string suffix;
  for (std::size_t i = 0; i < suffixLength; ++i) {
    suffix += suffixCharacters[pick(generator)];
  }
  return suffix;
}

std::string temporaryName(const std::string& path, std::string_view suffix) {
  return (std::filesystem::path(path).parent_path() / (temporaryPrefix(path) + std::string(suffix)))
      .string();
}

bool isTemporaryName(const std::string& path, std::string_view name) {
  const std::string prefix = temporaryPrefix(path);
  // The equal length makes the rest after the prefix exactly six characters.
  if (name.size() != prefix.size() + suffixLength || name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  return name.substr(prefix.size()).find_first_not_of(suffixCharacters) == std::string::npos;
}

int removeLeftoverTemporaries(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  int removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (!isTemporaryName(path, entry->path().filename().string()) ||
        !std::filesystem::is_regular_file(entry->symlink_status(ignored))) {
      continue;
    }
    const std::uintmax_t size = entry->file_size(ignored);
    if (size <= retainFileLimit && mayBeASave(entry->path(), size) &&
        std::filesystem::remove(entry->path(), ignored)) {
      ++removed;
    }
  }
  return removed;
}

std::string showMemories(const Memories& memories) {
  std::string out;
  for (std::size_t i = 0; i < memorySize; ++i) {
    if (memories.int16s[i] != 0) {
      out += "int16s[" + hex3(static_cast<unsigned>(i)) +
             "] = " + std::to_string(memories.int16s[i]) + "\n";
    }
  }
  for (std::size_t i = 0; i < memorySize; ++i) {
    if (memories.bits[i] != 0) {
      out += "bits[" + hex3(static_cast<unsigned>(i)) + "] = " + std::to_string(memories.bits[i]) +
             "\n";
    }
  }
  return out;
}

std::string showRetainContents(const RetainContents& contents) {
  std::string out;
  if (!contents.program) {
    out = "# format version " + std::to_string(contents.version) +
          ": the program that saved it is not recorded\n";
  } else {
    const SavedProgram& program = *contents.program;
    std::array<char, 16> digest{};
    std::snprintf(digest.data(), digest.size(), "%08x", static_cast<unsigned>(program.tableDigest));
    out = "# saved by '" + program.file + "' at " + utcTime(contents.savedAt) +
          " (format version " + std::to_string(contents.version) + ")\n# table CRC-32 " +
          digest.data() + "\n";
    for (const CellName& named : program.names) {
      out += "# " + named.name + " = " + cellText(named.memory, named.cell) + "\n";
    }
  }
  return out + showMemories(contents.memories);
}

}  // namespace zq
