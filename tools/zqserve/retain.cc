#include "tools/zqserve/retain.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "cli/input.h"
#include "cli/output.h"
#include "image/listing.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace zq {

namespace {

constexpr std::string_view magic = "ZQRETAIN";
constexpr std::uint32_t formatNumber = 1;
constexpr std::size_t headerSize = 16;
constexpr std::size_t checksumOffset = retainFileSize - 4;
static_assert(headerSize + std::size_t{3} * memorySize + 4 == retainFileSize);

// The longest name a file system takes for one entry of a folder.
constexpr std::size_t longestName = 255;
constexpr std::string_view temporaryMark = ".zqserve-save-";
constexpr std::size_t suffixLength = 6;
constexpr std::string_view suffixCharacters =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xffU);
  }
}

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

// Whether the file `path` begins as what a save writes does: with the mark of the format, or
// with as much of it as a save killed while writing left (nothing at all, say).
bool beginsWithMark(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, magic.size()> start{};
  in.read(start.data(), start.size());
  const auto size = static_cast<std::size_t>(in.gcount());
  return !in.bad() && std::string_view(start.data(), size) == magic.substr(0, size);
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffU;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

std::string encodeRetainFile(const Memories& memories) {
  std::string out(magic);
  putLittleEndian(out, formatNumber, 4);
  putLittleEndian(out, memorySize, 2);
  putLittleEndian(out, memorySize, 2);
  for (const std::uint8_t cell : memories.bits) {
    out += static_cast<char>(cell);
  }
  for (const std::int16_t cell : memories.int16s) {
    putLittleEndian(out, static_cast<std::uint16_t>(cell), 2);
  }
  putLittleEndian(out, crc32(out), 4);
  return out;
}

std::optional<Memories> decodeRetainFile(std::string_view bytes, std::string& problem) {
  // A file that begins otherwise is something else; one that stops within the mark is cut short.
  if (bytes.substr(0, magic.size()) != magic.substr(0, std::min(bytes.size(), magic.size()))) {
    problem = "is no retain file";
    return std::nullopt;
  }
  if (bytes.size() < headerSize) {
    problem = "is cut short: " + std::to_string(bytes.size()) + " of " +
              std::to_string(retainFileSize) + " bytes";
    return std::nullopt;
  }
  if (const std::uint32_t format = getLittleEndian(bytes, magic.size(), 4);
      format != formatNumber) {
    problem = "is a retain file of format " + std::to_string(format) +
              "; this zqserve reads format " + std::to_string(formatNumber);
    return std::nullopt;
  }
  const std::uint32_t bitCells = getLittleEndian(bytes, 12, 2);
  const std::uint32_t int16Cells = getLittleEndian(bytes, 14, 2);
  if (bitCells != memorySize || int16Cells != memorySize) {
    problem = "holds " + std::to_string(bitCells) + " bits and " + std::to_string(int16Cells) +
              " int16s, not " + std::to_string(memorySize) + " of each";
    return std::nullopt;
  }
  if (bytes.size() < retainFileSize) {
    problem = "is cut short: " + std::to_string(bytes.size()) + " of " +
              std::to_string(retainFileSize) + " bytes";
    return std::nullopt;
  }
  if (bytes.size() > retainFileSize) {
    problem = "is longer than the " + std::to_string(retainFileSize) + " bytes of a retain file";
    return std::nullopt;
  }
  if (crc32(bytes.substr(0, checksumOffset)) != getLittleEndian(bytes, checksumOffset, 4)) {
    problem = "is damaged: its checksum does not match";
    return std::nullopt;
  }
  Memories memories;
  for (std::size_t i = 0; i < memorySize; ++i) {
    const auto cell = static_cast<std::uint8_t>(bytes[headerSize + i]);
    if (cell > 1) {
      problem =
          "is damaged: bits[" + hex3(static_cast<unsigned>(i)) + "] holds " + std::to_string(cell);
      return std::nullopt;
    }
    memories.bits[i] = cell;
    memories.int16s[i] =
        static_cast<std::int16_t>(getLittleEndian(bytes, headerSize + memorySize + 2 * i, 2));
  }
  return memories;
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
  read.memories = decodeRetainFile(bytes, problem);
  if (!read.memories) {
    read.contentRefused = true;
    read.message = refusalLine(shown, problem);
  }
}

// Reads the open file `held` (named `shown`) into `read`. One byte more than a retain file holds
// tells a longer file.
void readHeld(platform::HeldFile& held, const std::string& shown, RetainRead& read) {
  std::string reason;
  const std::string bytes = held.read(retainFileSize + 1, reason);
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
  std::array<char, retainFileSize + 1> buffer{};
  const std::size_t size = std::fread(buffer.data(), 1, buffer.size(), file.get());
  if (std::ferror(file.get()) != 0) {
    read.message = "zqserve: couldn't read '" + shown + "': " + platform::errnoReason(errno) + "\n";
    return read;
  }
  decodeInto(std::string_view(buffer.data(), size), shown, read);
  return read;
}

RetainRead RetainFile::open(const std::string& path, bool cold) {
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
    const std::string reason =
        held_.replace(file_, temporaryName(file_, randomSuffix()), encodeRetainFile({}), taken);
    if (taken) {
      continue;
    }
    if (!reason.empty()) {
      read.message = "zqserve: couldn't create '" + path_ + "': " + reason + "\n";
      return read;
    }
    read.memories = Memories{};
    removeLeftoverTemporaries(file_);
    return read;
  }
  read.message = refusalLine(path_, "is in use by another zqserve");
  return read;
}

std::string RetainFile::save(const Memories& memories, std::string_view suffix) {
  bool taken = false;
  return held_.replace(file_, temporaryName(file_, suffix), encodeRetainFile(memories), taken);
}

std::string randomSuffix() {
  static std::mt19937 generator{std::random_device{}()};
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
        !std::filesystem::is_regular_file(entry->symlink_status(ignored)) ||
        entry->file_size(ignored) > retainFileSize) {
      continue;
    }
    if (beginsWithMark(entry->path()) && std::filesystem::remove(entry->path(), ignored)) {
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

}  // namespace zq
