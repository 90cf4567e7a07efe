// What the system needs from the operating system, behind one interface. Each platform has one
// source file that implements it: posix.cc and windows.cc. Nothing else in the tree tests which
// platform it is built for.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

// How a program that runProgram() ran has ended.
struct ProgramEnd {
  bool started = false;  // false: it could not be started at all
  bool exited = false;   // it ended by itself, with exit status `code`
  int code = 0;
  std::string reason;  // why it did not start, or how it ended ("exit status 1", "signal 9")
};

// Runs the program `arguments[0]` (looked up on the PATH when the name holds no folder) with
// `arguments` as its command line, each one argument exactly as it stands, whatever spaces or
// quotes it holds: no shell reads them. The program shares the standard streams (flushed first)
// and the environment; returns once it has ended.
ProgramEnd runProgram(const std::vector<std::string>& arguments);

}  // namespace zq::platform
