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

}  // namespace zq
