// The output of a tool whose output people keep: a write that failed is a failure of the tool.
#pragma once

#include <cstdio>

namespace zq {

// Ends the tool with "TOOL: write error: REASON" and status -1 if a write to `stream` has failed
// so far. With `flush`, the stream's buffer is written out first, so that nothing is left that
// could still fail.
void checkOutput(const char* tool, std::FILE* stream, bool flush);

}  // namespace zq
