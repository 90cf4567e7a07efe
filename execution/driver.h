// The command-line driver: loads one program file and runs it for a fixed number of cycles,
// showing `a` and feeding `Xosc` a square wave.
#pragma once

namespace zq {

// Cycles in one run.
constexpr int cycleCount = 1000;

// Called after each pass with the cycle's number, counted from 0.
using AfterPass = void (*)(int cycle);
// Waits between cycles; tests and the trace tool pass one that does not wait.
using Pause = void (*)();

// Checks that the command line holds exactly one argument; otherwise writes
// "usage: NAME xxx.int" on standard error, NAME being the program as invoked or `toolName`
// when the command line names none, and returns false.
bool commandLineIsValid(int argc, char* argv[], const char* toolName);

// The scan cycle of a loaded program: clears int16s and then bits, then for each of `cycles`
// cycles runs a pass, calls `afterPass`, inverts Xosc and calls `pause`. A pass that hangs ends
// the process with its message.
void runScan(int cycles, AfterPass afterPass, Pause pause);

// Writes the status line "a = %d" and its blanks and carriage return; on a terminal it is
// flushed at once, so that it shows although it ends in no line feed.
void writeStatusLine(int cycle);

// Waits 10 ms from now, closely: a sleep until just before the end, then a short busy wait.
void pauseCycle();

// The whole run of `zqrun` for this command line; returns the exit status.
int runMain(int argc, char* argv[], Pause pause);

}  // namespace zq
