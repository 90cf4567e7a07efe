// The output of a tool whose output people keep: a write that failed is a failure of the tool,
// and a named output file follows one policy in every tool that writes one.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "streams/sink.h"

namespace zq {

// Every function here returns its failure, the one line that the tool's main ends with
// (endWithFailure() in cli/input.h): none of them ends the process.

// Writes `bytes` to `stream` and flushes it, for an output written at once (a tool's --help):
// "" or, when the write or the flush fails, the line "TOOL: write error: REASON" with its line
// feed, the reason that the failed write gave.
[[nodiscard]] std::string writeWholeOutput(const char* tool, std::FILE* stream,
                                           std::string_view bytes);

// A tool's output stream as a sink whose every write is checked: the first write or flush that
// fails is recorded with its line, as writeWholeOutput() gives it, and the sink takes nothing
// from then on (failed() says so), so that the tool stops soon and its main ends with finish()'s
// line.
class CheckedOutput final : public StreamSink {
 public:
  CheckedOutput(const char* tool, std::FILE* stream) : StreamSink(stream), tool_(tool) {}
  void write(std::string_view bytes) override;
  void flush() override;
  [[nodiscard]] bool failed() const override { return !failure_.empty(); }
  // Flushes the stream; "" or the line of the first failure.
  [[nodiscard]] std::string finish();

 private:
  const char* tool_;
  std::string failure_;
};

// The folder for temporary files, or "" with `reason` set to "no folder for temporary files:
// ..." naming the variable of the environment that chose it, if one did ("TMPDIR is '/nope':
// No such file or directory").
std::string temporaryFolder(std::string& reason);

namespace detail {
// Where a named output goes by the cases 4 to 6 of OutputFile's policy, and how far it is.
struct Destination {
  bool inPlace = false;  // written as it is: a device, a pipe, a terminal (or a folder)
  int descriptor = -1;   // a copy of the descriptor that the name stands for, or the file in place
  std::string file;      // the file written in place, or the regular file replaced
  std::string reason;    // why it cannot be written, when that is known already
  bool wait = true;      // for a file written in place: wait for it (a FIFO's reader, say)
};
}  // namespace detail

// The output file that a tool's command line names (-o OUT). Its cases, taken in this order:
//  1. "-" is standard output.
//  2. The tool's own standard output (the same file, by any name) is written there, as a stream.
//  3. The same file as an input (the same device and inode, through any link) is refused before
//     anything is read or written.
//  4. /dev/stdout and its kin (/dev/std*, /dev/fd/N, /proc/self/fd/N), and every file that is
//     not a regular file (a device, a pipe, a terminal), are written in place, never replaced.
//  5. A symbolic link to a regular file: the file it names is replaced and the link stays; a
//     dangling link creates the file it names.
//  6. A regular file, existing or new, is written whole under a temporary name of its own in the
//     same folder, flushed to the disk, then renamed over the old one, whose permission bits it
//     keeps. A file that the user may not write is refused, as copying over it would be.
// On every failure the temporary file is removed and the old file is left exactly as it was; so
// it is on SIGINT, SIGTERM, SIGHUP and SIGXFSZ, after which the signal does what the tool makes
// it do. Two tools writing the same file at once each leave a whole file.
class OutputFile {
 public:
  // The output `path` of the tool `tool`.
  OutputFile(std::string tool, std::string path);
  // Takes the output along, open or not: the sink of open() goes on writing into this one.
  OutputFile(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Takes the first three cases, before the tool reads anything. Returns what is wrong with the
  // command line ("'OUT' is also an input") when `path` is one of `inputs`, otherwise "". An
  // input is what the tool reads, not a file that it reads and replaces by design.
  std::string resolve(const std::vector<std::string>& inputs);
  // The output as the command line names it.
  [[nodiscard]] const std::string& path() const { return path_; }

  // Writes `bytes` as the whole output: "" or the line of the failure, failure() below.
  [[nodiscard]] std::string write(std::string_view bytes);

  // "" while all went well, otherwise the line of the first failure, with its line feed:
  // "TOOL: couldn't write 'OUT': REASON", on standard output "TOOL: write error: REASON". After
  // a failure the output is given up: nothing more is written, the temporary file is removed
  // and the old file stays as it was.
  [[nodiscard]] std::string failure() const;
  // What failed, as failure() tells it without the tool's name and the line feed ("couldn't
  // write 'OUT': REASON"): for a caller that reports it among failures of its own. "" or it.
  [[nodiscard]] std::string whatFailed() const;

  // How standard output (the first two cases) takes the bytes: unchanged on every system, as
  // write() gives them, or as the system's text (on Windows, each line feed as CR LF), for a tool
  // whose standard output is text for people. A file takes them unchanged.
  enum class OnStandardOutput { bytes, text };

  // For an output too long to be held whole (the trace of a million cycles): opens the output
  // and returns the sink that takes it part by part as it is made, by the same cases as write().
  // An output that cannot be opened, or a part that cannot be written, is the failure(): the
  // sink then takes nothing more and says failed(), so that a writer that goes on for long stops
  // soon. Standard output, a device or a pipe get each part soon after it is written; a regular
  // file is replaced only by commit(), so that until then, and when the tool ends without it,
  // the old file stays as it was.
  Sink& open(OnStandardOutput form = OnStandardOutput::bytes);
  // Once the whole output has gone to the sink of open(): puts it in place (a regular file takes
  // the place of the old one; standard output is flushed). "" or the line of the failure, this
  // one or one before it.
  [[nodiscard]] std::string commit();

  // For an output that another program makes (the executable that a compiler writes): the name
  // of a new file for it to write, beside OUT when OUT is to be replaced, otherwise in the folder
  // for temporary files; "" after a failure, which failure() tells.
  std::string fileForProgram();
  // Once the program has written its file: puts the file in place, as write() would put bytes.
  // "" or the line of the failure.
  [[nodiscard]] std::string takeFileOfProgram();
  // Once the program has failed: removes its file; the output stays as it was.
  void discardFileOfProgram();

 private:
  // How the output is written.
  enum class Way {
    stream,      // to the tool's standard output
    descriptor,  // to an open descriptor that the name stands for
    inPlace,     // to an existing file that is not a regular one
    replace,     // a new file that takes the place of the regular file `file_`
  };

  // The sink of open(): it gathers what is written into parts of a size that the system writes
  // at little cost, and hands each to writePart().
  class Parts final : public Sink {
   public:
    explicit Parts(OutputFile& output) : output_(&output) {}
    void write(std::string_view bytes) override;
    void flush() override;
    [[nodiscard]] bool failed() const override { return !output_->reason_.empty(); }
    // Hands the parts to `output` from now on: the output they were opened for has moved there.
    void moveTo(OutputFile& output) { output_ = &output; }

   private:
    OutputFile* output_;
    std::string held_;
  };

  // Records the first failure, for its `reason`, and gives the output up.
  void failWith(const std::string& reason);
  void writePart(std::string_view bytes);

  std::string tool_;
  std::string path_;
  Way way_ = Way::replace;
  detail::Destination destination_;
  platform::TemporaryFile temporary_;
  std::unique_ptr<Parts> parts_;  // while open
  std::string reason_;            // the reason of the first failure, or ""
};

// The file at the end of the chain of symbolic links that begins at `path` (`path` itself when it
// is no link; a dangling link's chain ends at the name the file would have): the file that the
// output `path` replaces or makes.
std::string linkedFile(const std::string& path);

// Writes `bytes` to standard output, as they are on every system, and flushes it: for a program
// that writes a record there now and then while it runs, and goes on when one cannot be written.
// Returns "" or the reason of the failure.
std::string writeToStandardOutput(std::string_view bytes);

// Writes `bytes` as the whole file `path` by the cases 4 to 6 of OutputFile: for a program that
// writes a small file of its own while it runs (its statistics, say). A file written in place is
// not waited for: a FIFO that no one reads, or a pipe or device that cannot take the bytes now, is
// a failure. Returns "" or the reason of the failure, after which the old file is as it was.
std::string writeWholeFile(const std::string& path, std::string_view bytes);

// As writeWholeFile(), for a file whose failure is the tool's: "" or the line
// "TOOL: couldn't write 'PATH': REASON" with its line feed.
[[nodiscard]] std::string replaceFile(const char* tool, const std::string& path,
                                      std::string_view bytes);

}  // namespace zq
