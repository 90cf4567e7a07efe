// The retain file: both memories of a run and the program that ran, kept on the disk so that a
// restart goes on from them, cell by cell or, with another program, name by name.
//
// All numbers are little-endian. Format version 2, which this zqserve writes:
//   0      8  "ZQRETAIN"
//   8      4  the format's version, 2
//   12     2  cells of bits, 128
//   14     2  cells of int16s, 128
//   16   128  bits, one byte a cell, each 0 or 1
//   144  256  int16s, two bytes a cell, two's complement
//   400    4  N, the length of the whole file in bytes
//   404    8  the time of the save: seconds since 1970-01-01 00:00:00 UTC, signed
//   412    4  the digest of the program's table: CRC-32 of its 1024 entries, ten bytes each as
//             the program file stores them (10240 bytes)
//   416    2  F, the length of the program file's name, at most 4096
//   418    F  the program file's name, as the command line gave it ("<stdin>" for -)
//   418+F  4  K, the count of named cells: `a`, `Xosc`, then the program's names in its order
//   422+F     K records: the memory (one byte: 0 bits, 1 int16s), the cell (one byte, below 128),
//             the name's length L (one byte, 1 to 58) and its L bytes (letters, digits, `_`, `.`)
//   N-4    4  CRC-32 (the one of zlib and Ethernet) of bytes 0 to N-5
// Every length is checked against what the file holds before it is used, N against the bytes
// read, and the file is at most retainFileLimit bytes. Version 1, 404 bytes, is the same up to
// byte 400 followed by the CRC-32 of bytes 0 to 399: it records no program, and loads with its
// cells by number. A later version is refused.
//
// A save writes a temporary file beside it, FILE.zqserve-save-XXXXXX (six letters or digits),
// flushes it to the disk and moves it over FILE; a temporary that a crash left behind is removed
// at the next start, when its name and the start of what it holds show that a save made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/loader.h"
#include "machine/machine.h"
#include "platform/runtime.h"

namespace zq {

// The size of a retain file of format version 1.
constexpr std::size_t retainFileSize = 404;
// The format version that this zqserve writes; it reads 1 and this one.
constexpr std::uint32_t retainFormatVersion = 2;
// The longest program file's name that a retain file records; a longer one is cut.
constexpr std::size_t longestSavedFileName = 4096;
// The most bytes that a retain file holds: the fixed part, the longest file name, and named cells
// of every name that a program file's symbol section can hold (each record is shorter than the
// name's line in the program file).
constexpr std::size_t retainFileLimit = 426 + longestSavedFileName + maxSymbolSectionSize;

// What a retain file records of the program that saved it.
struct SavedProgram {
  std::string file;               // the program file's name, as the command line gave it
  std::uint32_t tableDigest = 0;  // tableDigest() of its table
  std::vector<CellName> names;    // namedCells(): `a`, `Xosc`, then its names
  bool operator==(const SavedProgram&) const = default;
};

// CRC-32 of the 1024 entries of `program`'s table, ten bytes each as the program file stores
// them. It tells one table from another by chance as well as any digest would for this use (the
// file is no defence against one who writes it: the memories are in it too), and the retain file
// has it already for its own check.
std::uint32_t tableDigest(const Program& program);

// What the retain file records of `program`, loaded from the file `file` (shown as the messages
// show it: "<stdin>" for -).
SavedProgram savedProgram(const std::string& file, const Program& program);

// What a retain file holds.
struct RetainContents {
  std::uint32_t version = retainFormatVersion;
  Memories memories;
  std::optional<SavedProgram> program;  // from version 2
  std::int64_t savedAt = 0;             // seconds since 1970 UTC; from version 2
  bool operator==(const RetainContents&) const = default;
};

// The bytes of the retain file (of version 2) that holds `memories`, saved by `program` at
// `savedAt` (seconds since 1970 UTC).
std::string encodeRetainFile(const Memories& memories, const SavedProgram& program,
                             std::int64_t savedAt);

// What `bytes` hold, or std::nullopt with what is wrong in `problem` ("is no retain file", "is
// damaged: its checksum does not match", "is of format version 3; this zqserve reads versions 1
// and 2", ...), to stand after the file's name. Never reads outside `bytes`.
std::optional<RetainContents> decodeRetainFile(std::string_view bytes, std::string& problem);

// The time `seconds` since 1970 UTC as "2026-12-31T22:10:03Z" (clamped to the years 1970 to
// 9999).
std::string utcTime(std::int64_t seconds);

// The present time in seconds since 1970 UTC.
std::int64_t secondsNow();

// CRC-32 of `bytes` as zlib's crc32() computes it.
std::uint32_t crc32(std::string_view bytes);

// What reading a retain file found.
struct RetainRead {
  bool exists = false;               // false: no file at the path (a start from cleared memories)
  std::optional<Memories> memories;  // when it exists and was accepted
  std::optional<RetainContents> contents;  // the same, with what the file tells of its program
  std::string message;                     // when it exists and was refused: the line to show
  bool contentRefused = false;             // refused for what it holds, not for being unreadable
};

// Reads the retain file at `path`, or for "-" from standard input, which its messages name
// "<stdin>", without waiting for a file that is no regular file (a pipe, a device: refused). A
// refusal's message is one line with its line feed:
// "zqserve: 'PATH' is damaged: its checksum does not match".
RetainRead readRetainFile(const std::string& path);

// The retain file of a run, held from the start to the end so that no other zqserve runs on it
// meanwhile, and replaced by each save.
class RetainFile {
 public:
  // Opens the retain file `path` for a run: a symbolic link leads to the file it names, which the
  // saves replace (the link stays; a dangling link's file is made). The file is held, and read
  // unless `cold`; where nothing is there, it is made at once, holding cleared memories. A file
  // that is no regular file, that another zqserve holds or that cannot be made is refused with
  // its line in `message` ("zqserve: 'PATH' is in use by another zqserve"); `memories` are those
  // that the file holds, when known. The temporaries of earlier saves that a crash left behind
  // are removed once the file is held. A file made now records `program`.
  RetainRead open(const std::string& path, bool cold, const SavedProgram& program);

  // Saves `memories` of `program` at `savedAt` atomically and durably (see the top of this file),
  // with `suffix` (six letters or digits) making the temporary name; the file keeps its permission
  // bits, and its owner where the system lets the process. Returns "" or the reason; the file is
  // then as it was and no temporary is left.
  std::string save(const Memories& memories, const SavedProgram& program, std::int64_t savedAt,
                   std::string_view suffix);

 private:
  std::string path_;  // as the command line names it
  std::string file_;  // the file at the end of its links
  platform::HeldFile held_;
};

// What a start with --retain makes of the memories that the file holds.
struct RetainedStart {
  Memories memories;     // those that the run starts from
  std::string restored;  // what follows "memories " in the start line
  std::string refusal;   // or the line of a refusal, with its line feed
};

// The memories of `contents`, read from the retain file named `shown`, for the program
// `starting`: as they are when the same program saved them (or a file of version 1, which knows
// no program: every cell by number), moved by their names (tools/zqserve/moves.h) when another
// did. "restored from 'STATE' (saved by 'OTHER.int' at TIME, another program); moved ...", or the
// refusal "zqserve: 'STATE' was saved by 'OTHER.int' at TIME: REASON".
RetainedStart restoreAtStart(const RetainContents& contents, const SavedProgram& starting,
                             const std::string& shown);

// The line that says how a run started: "zqserve: started 'FILE', memories WHAT".
std::string startLine(const std::string& program, const std::string& what);

// A fresh suffix for a temporary name: six random letters and digits.
std::string randomSuffix();

// The name of the temporary beside `path` with `suffix`. A long file name is cut so that the
// temporary's name stays within the 255 bytes that file systems allow.
std::string temporaryName(const std::string& path, std::string_view suffix);

// Whether `name` (a name in the folder, without the folder) is one that temporaryName() gives for
// `path` with some suffix.
bool isTemporaryName(const std::string& path, std::string_view name);

// Removes the temporaries of `path` that an interrupted save left in its folder: a regular file
// of a temporary's name that begins as a retain file does (or with as much of its mark as it
// holds: nothing at all, say) and is no longer than the file it begins as (the length that it
// gives, or 404 bytes for version 1). Returns how many.
int removeLeftoverTemporaries(const std::string& path);

// The cells of `memories` that are not zero, one a line in the listing's notation: the int16s,
// then the bits ("int16s[000] = 500", "bits[003] = 1").
std::string showMemories(const Memories& memories);

// What --show prints of a retain file: lines that begin with "# " for the program that saved it
// ("# saved by 'ctl.int' at 2026-12-31T22:10:03Z", its table's digest, its named cells), then
// showMemories().
std::string showRetainContents(const RetainContents& contents);

}  // namespace zq
