// The cycle of the machine: a program runs in cycles of 10 ms, and everything that times a cycle
// (the pause of a run, the period of the controller, the cycle time that a program file states,
// what counts as an overrun) is derived from this one constant.
//
// zqcc copies this file, ahead of execution/cycle_steps.h, into every program it builds, so it
// keeps to standard C++17, includes only standard headers and is guarded by a macro (see
// cycle_steps.h, which includes it only where this guard is not yet defined).
#ifndef ZQ_MACHINE_CYCLE_TIME_H
#define ZQ_MACHINE_CYCLE_TIME_H

#include <chrono>

namespace zq {

// The time of one cycle.
constexpr std::chrono::milliseconds cycleTime{10};

// Whether a cycle has overrun its time: its pass ended `passEndSinceDue` after the cycle was due,
// later than the cycle's time allows, so the next cycle cannot start when it is due. Both the
// controller's fixed schedule and the monitor's run count overruns by this.
constexpr bool isOverrun(std::chrono::nanoseconds passEndSinceDue) {
  return passEndSinceDue > cycleTime;
}

}  // namespace zq

#endif  // ZQ_MACHINE_CYCLE_TIME_H
