/*
 * Lists the entries that can follow one entry, and walks a table with that list from entry 000
 * until nothing new turns up.
 */
#include "machine/flow.h"

#include <vector>

namespace zq {

Successors successorsOf(const Instruction& in, int entry) {
  Successors next;
  const auto add = [&next](int to) {
    // A branch at entry 4 with name3 4 goes to 5 either way and must count it once.
    if (next.count == 0 || next.entries[0] != to) {
      next.entries[static_cast<std::size_t>(next.count++)] = to;
    }
  };
  switch (flowOf(in)) {
    case Flow::next:
      add(entry + 1);
      break;
    case Flow::jump:
      add(jumpTarget(in));
      break;
    case Flow::branch:
      add(entry + 1);
      add(jumpTarget(in));
      break;
    case Flow::end:
      break;
  }
  return next;
}

Reachability reachableFrom000(const Instruction* table) {
  Reachability reach;
  std::vector<int> work = {0};
  reach.reached[0] = true;
  while (!work.empty()) {
    const int i = work.back();
    work.pop_back();
    // Marked as reached, but there is no instruction to read there.
    if (i == pastTable) {
      continue;
    }
    const Instruction& in = table[i];
    const bool jumping = jumps(in);
    for (const int n : successorsOf(in, i)) {
      if (jumping && n == jumpTarget(in)) {
        reach.jumpedTo[static_cast<std::size_t>(n)] = true;
      }
      // Marked when pushed, so an entry is worked on once and loops in the table come to an end.
      if (!reach.reached[static_cast<std::size_t>(n)]) {
        reach.reached[static_cast<std::size_t>(n)] = true;
        work.push_back(n);
      }
    }
  }
  return reach;
}

}  // namespace zq
