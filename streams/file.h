// Files opened for reading: the one place that opens an input file, by its name or standard
// input, always in binary so that the bytes come as they are on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zq {

// Closes the file of an InputFile; standard input, which a tool may read as its file, stays open.
struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != stdin) {
      std::fclose(file);
    }
  }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// The one line, with its line feed, for a file that cannot be opened: "couldn't open 'PATH'", as
// every tool says it of the file its command line names.
std::string couldNotOpenMessage(const std::string& path);

// Opens the file at `path` for reading in binary, or returns an empty InputFile with the reason
// in `reason`: a directory is never a file to read, so it cannot be opened as one.
InputFile openInputFile(const char* path, std::string& reason);

// A regular file opened for reading (openRegularInputFile()).
struct RegularInputFile {
  InputFile file;           // empty when it was not opened
  bool notRegular = false;  // the name leads to something else: a FIFO, a device, a folder
  std::uint64_t size = 0;   // its size when it was opened
};

// Opens the file at `path` for reading in binary as openInputFile() does, but only a regular file,
// and without ever waiting: a FIFO that no one writes, a device or a folder is refused before
// anything is read from it (platform::openRegularFile()). For a process that must not stop on
// whatever a name has come to lead to, such as a controller that reads its program again.
RegularInputFile openRegularInputFile(const char* path);

// Standard input as an InputFile, its bytes as they are on every system (no CR LF turned into a
// line feed, no end at a Ctrl-Z). Closing it leaves standard input open.
InputFile standardInput();

// The rest of the bytes of `file`, as they are, up to its end or a read error (std::ferror()
// tells which). With `most`, at most `most` + 1 of them: more than `most` tells that the input is
// longer, and an input without end is not read on.
std::string readAll(std::FILE* file, std::size_t most = std::string::npos - 1);

}  // namespace zq
