/*
 * Passes bytes on by length, so embedded NULs reach the stream.
 */
#include "streams/sink.h"

namespace zq {

void StreamSink::write(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream_);
}

void StreamSink::flush() { std::fflush(stream_); }

}  // namespace zq
