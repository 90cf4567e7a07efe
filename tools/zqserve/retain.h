// The retain file: both memories of a run, kept on the disk so that a restart goes on from them.
//
// The format (all numbers little-endian), 404 bytes:
//   0    8  "ZQRETAIN"
//   8    4  the format's number, 1
//   12   2  cells of bits, 128
//   14   2  cells of int16s, 128
//   16 128  bits, one byte a cell, each 0 or 1
//   144 256 int16s, two bytes a cell, two's complement
//   400   4  CRC-32 (the one of zlib and Ethernet) of bytes 0 to 399
// A save writes a temporary file beside it, FILE.zqserve-save-XXXXXX (six letters or digits),
// flushes it to the disk and moves it over FILE; a temporary that a crash left behind is removed
// at the next start, when its name and the start of what it holds show that a save made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "platform/runtime.h"

namespace zq {

// The size of a retain file of this format.
constexpr std::size_t retainFileSize = 404;

// The bytes of the retain file that holds `memories`.
std::string encodeRetainFile(const Memories& memories);

// The memories that `bytes` hold, or std::nullopt with what is wrong in `problem` ("is no retain
// file", "is damaged: its checksum does not match", ...), to stand after the file's name.
std::optional<Memories> decodeRetainFile(std::string_view bytes, std::string& problem);

// CRC-32 of `bytes` as zlib's crc32() computes it.
std::uint32_t crc32(std::string_view bytes);

// What reading a retain file found.
struct RetainRead {
  bool exists = false;               // false: no file at the path (a start from cleared memories)
  std::optional<Memories> memories;  // when it exists and was accepted
  std::string message;               // when it exists and was refused: the line to show
  bool contentRefused = false;       // refused for what it holds, not for being unreadable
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
  // are removed once the file is held.
  RetainRead open(const std::string& path, bool cold);

  // Saves `memories` atomically and durably (see the top of this file), with `suffix` (six
  // letters or digits) making the temporary name; the file keeps its permission bits, and its
  // owner where the system lets the process. Returns "" or the reason; the file is then as it
  // was and no temporary is left.
  std::string save(const Memories& memories, std::string_view suffix);

 private:
  std::string path_;  // as the command line names it
  std::string file_;  // the file at the end of its links
  platform::HeldFile held_;
};

// A fresh suffix for a temporary name: six random letters and digits.
std::string randomSuffix();

// The name of the temporary beside `path` with `suffix`. A long file name is cut so that the
// temporary's name stays within the 255 bytes that file systems allow.
std::string temporaryName(const std::string& path, std::string_view suffix);

// Whether `name` (a name in the folder, without the folder) is one that temporaryName() gives for
// `path` with some suffix.
bool isTemporaryName(const std::string& path, std::string_view name);

// Removes the temporaries of `path` that an interrupted save left in its folder: a regular file
// of a temporary's name, no longer than a retain file, that begins as one does (or with as much
// of its mark as it holds: nothing at all, say). Returns how many.
int removeLeftoverTemporaries(const std::string& path);

// The cells of `memories` that are not zero, one a line in the listing's notation: the int16s,
// then the bits ("int16s[000] = 500", "bits[003] = 1").
std::string showMemories(const Memories& memories);

}  // namespace zq
