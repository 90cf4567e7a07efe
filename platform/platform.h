// What the system needs from the operating system, behind one interface. Each platform has one
// source file that implements it: posix.cc and windows.cc. Nothing else in the tree tests which
// platform it is built for.
#pragma once

#include <chrono>
#include <cstdio>

namespace zq::platform {

// Whether `stream` is a terminal (a console), where a line without a line feed shows only once
// the stream is flushed.
bool isTerminal(std::FILE* stream);

// Sleeps until about `deadline`, never waking before it; how close after it depends on the
// system's timers. The pause between cycles ends with a short wait on the clock of its own.
void sleepUntil(std::chrono::steady_clock::time_point deadline);

// Makes writing to a pipe whose reader has gone a failed write instead of the end of the
// process: for the runner, whose run neither stops nor changes when its output is lost.
void keepRunningWhenOutputCloses();

// Makes `stream` write its bytes as they are, a line feed as one byte, where the system would
// otherwise write it as CR LF: for files that must be the same on every system.
void writeBytesUnchanged(std::FILE* stream);

}  // namespace zq::platform
