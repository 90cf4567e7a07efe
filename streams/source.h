// Where a reader takes its bytes from: a C stream (a file, a pipe, standard input) or a buffer in
// memory, one byte after another, so that one reader serves them all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace zq {

// Bytes read one after another, to their end.
class ByteSource {
 public:
  // What next() gives once the bytes have ended.
  static constexpr int end = -1;

  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  // The next byte, 0 to 255, or `end` when there is none. A read error ends the bytes too.
  virtual int next() = 0;
};

// The bytes of an open C stream, from where it stands; the stream is neither opened nor closed
// here. Each byte is read as std::getc() reads it, so a pipe or a terminal is read no further than
// the reader asks.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(std::FILE* stream) : stream_(stream) {}
  int next() override;

 private:
  std::FILE* stream_;
};

// The bytes of a buffer in memory, which must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  int next() override;

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// The bytes of another source, of which the first ones are read ahead at once so that a reader
// can look at them before it takes them all, in their order, from this source.
class LookaheadSource final : public ByteSource {
 public:
  // Reads up to `count` bytes of `bytes` ahead (fewer when they end before).
  LookaheadSource(ByteSource& bytes, std::size_t count);
  // The bytes read ahead.
  [[nodiscard]] std::string_view ahead() const { return ahead_; }
  int next() override;

 private:
  ByteSource& bytes_;
  std::string ahead_;
  std::size_t at_ = 0;  // of ahead_, given so far
  bool ended_ = false;  // the bytes ended within those read ahead
};

// The first `most` bytes of another source, and no more: a reader of an input without end (a
// device, a pipe that never closes) stops at them. Whether the other source had more is known
// once this one has given its end.
class BoundedSource final : public ByteSource {
 public:
  BoundedSource(ByteSource& bytes, std::size_t most) : bytes_(bytes), left_(most) {}
  int next() override;
  // Whether the other source went on past the bound (it gave a byte after the `most` first).
  [[nodiscard]] bool exceeded() const { return exceeded_; }

 private:
  ByteSource& bytes_;
  std::size_t left_;
  bool ended_ = false;
  bool exceeded_ = false;
};

}  // namespace zq
