// The output of a tool whose output people keep: a write that failed is a failure of the tool.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "streams/sink.h"

namespace zq {

// Ends the tool with "TOOL: write error: REASON" and status -1 if a write to `stream` has failed
// so far. With `flush`, the stream's buffer is written out first, so that nothing is left that
// could still fail.
void checkOutput(const char* tool, std::FILE* stream, bool flush);

// A tool's output stream as a sink whose every write is checked: a write that has failed ends the
// tool as checkOutput() does, and flush() writes the stream's buffer out and checks it as well.
class CheckedOutput final : public StreamSink {
 public:
  CheckedOutput(const char* tool, std::FILE* stream) : StreamSink(stream), tool_(tool) {}
  void write(std::string_view bytes) override;
  void flush() override;

 private:
  const char* tool_;
};

// Writes `bytes` as the file `path`: first to a new file beside it, which then takes the place of
// `path`, so that `path` is never left half written. A link to a file stays a link: the file it
// names is replaced. A device or a pipe (/dev/null, /dev/stdout) is written as it is, never
// replaced. On a failure the new file is removed,
// `path` stays as it was, and the tool ends with "TOOL: couldn't write 'PATH': REASON" and
// status -1.
void replaceFile(const char* tool, const std::string& path, std::string_view bytes);

}  // namespace zq
