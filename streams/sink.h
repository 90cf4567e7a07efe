// Where a writer's bytes go: a C stream (standard output or error, an open file) or a string in
// memory, so that one writer serves a tool's output and a test's look at it alike.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zq {

// Takes the bytes that a writer writes, in order.
class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;

  virtual void write(std::string_view bytes) = 0;
  // Hands on at once what the sink may still hold back (a stream's buffer); writers call it
  // before the process may end, so that what they wrote is out first.
  virtual void flush() {}
  // Whether a write has failed, after which the sink takes nothing more: a writer that goes on
  // for long (a trace of a million cycles) asks it to stop soon. A sink that does not check its
  // writes says false.
  [[nodiscard]] virtual bool failed() const { return false; }
};

// An open C stream: each write goes to it as std::fwrite() writes, through its buffer, and flush()
// flushes it. The stream is neither opened nor closed here.
class StreamSink : public Sink {
 public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}
  void write(std::string_view bytes) override;
  void flush() override;

 protected:
  [[nodiscard]] std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_;
};

// Keeps what is written in a string.
class StringSink final : public Sink {
 public:
  void write(std::string_view bytes) override { text_ += bytes; }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace zq
