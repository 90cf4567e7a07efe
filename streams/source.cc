#include "streams/source.h"

namespace zq {

int StreamSource::next() {
  const int c = std::getc(stream_);
  return c == EOF ? end : c;
}

int MemorySource::next() {
  if (at_ == bytes_.size()) {
    return end;
  }
  return static_cast<unsigned char>(bytes_[at_++]);
}

LookaheadSource::LookaheadSource(ByteSource& bytes, std::size_t count) : bytes_(bytes) {
  while (ahead_.size() < count) {
    const int c = bytes_.next();
    if (c == end) {
      ended_ = true;
      break;
    }
    ahead_ += static_cast<char>(c);
  }
}

int LookaheadSource::next() {
  if (at_ < ahead_.size()) {
    return static_cast<unsigned char>(ahead_[at_++]);
  }
  // A source that has ended is not asked again: a terminal could give more after an end.
  return ended_ ? end : bytes_.next();
}

int BoundedSource::next() {
  if (ended_) {
    return end;
  }
  const int c = bytes_.next();
  if (c == end) {
    ended_ = true;
  } else if (left_ == 0) {
    ended_ = true;
    exceeded_ = true;
    return end;
  } else {
    --left_;
  }
  return ended_ ? end : c;
}

}  // namespace zq
