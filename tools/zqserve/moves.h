// The memories across a change of program: what the named cells of the program before and of the
// program after tell about each cell. A name that both programs have takes its value to its new
// cell; a cell that a new name takes, which another name held before, starts at 0; every other
// cell keeps its value by number. A name whose memory changed (a bit that became a cell of
// int16s, or the reverse), or cells of several values that come together in one, refuse the whole
// change. `a` and `Xosc` are names like the others. Pure code: the plan is made once beside the
// scan, and applying it is a pass over the cells.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace zq {

// A name whose value goes to another cell of its memory.
struct CellMove {
  std::string name;
  Memory memory = Memory::int16s;
  int from = 0;  // its cell before
  int to = 0;    // its cell after
  bool operator==(const CellMove&) const = default;
};

// A cell that a new name takes and that another name held before: it starts at 0.
struct CellCleared {
  std::string name;  // the new name
  Memory memory = Memory::int16s;
  int cell = 0;
  std::string heldBy;  // the first name that held the cell before
  bool operator==(const CellCleared&) const = default;
};

// In a plan back (planMovesBack), a name whose cell after was the one of another name too, whose
// value it takes: its own value is given up.
struct CellDropped {
  std::string name;
  Memory memory = Memory::int16s;
  int from = 0;         // its cell in the program it leaves
  int to = 0;           // the cell it shares in the program it goes back to
  std::string takenBy;  // the name whose value the cell takes
  bool operator==(const CellDropped&) const = default;
};

// What a change does to the memories. Each cell after takes: its own value (stays by number),
// 0 (cleared), or the value of a cell before (moved).
struct MemoryPlan {
  static constexpr std::int16_t stays = -1;
  static constexpr std::int16_t clears = -2;

  std::vector<CellMove> moved;  // in the order of the program after's names, a and Xosc first
  std::vector<CellCleared> cleared;
  std::vector<CellDropped> dropped;  // only in a plan back
  // "" or why the change is refused: "'flag' was bits[003] and is int16s[003] now: a name cannot
  // change its memory". A refused plan moves nothing.
  std::string refusal;
  // For each cell after: stays, clears or the cell before whose value it takes.
  std::array<std::int16_t, memorySize> bitSource{};
  std::array<std::int16_t, memorySize> int16Source{};

  MemoryPlan() {
    bitSource.fill(stays);
    int16Source.fill(stays);
  }
  [[nodiscard]] bool refused() const { return !refusal.empty(); }
  // Whether it leaves every cell as it is.
  [[nodiscard]] bool changesNothing() const {
    return moved.empty() && cleared.empty() && dropped.empty();
  }
};

// The named cells of `program`: `a` (int16s) and `Xosc` (bits) when it has them, then its names.
std::vector<CellName> namedCells(const Program& program);

// The plan from the named cells `before` to those `after` (as namedCells() gives them; a name
// given again counts by its first cell). Refused when a name's memory changed, or when names of
// different cells before come to one cell after (its value would be one of theirs, unsaid).
MemoryPlan planMoves(const std::vector<CellName>& before, const std::vector<CellName>& after);
// The same for two programs: planMoves(namedCells(before), namedCells(after)).
MemoryPlan planMoves(const Program& before, const Program& after);

// The plan that takes the memories of `after` back to the program `before` (the rollback of an
// online change from `before` to `after`): the moves undone. Where names that the change took
// apart come together again in one cell, the cell takes the value of the first of them in
// `before`'s order and the others are in `dropped`. Never refused when planMoves(before, after)
// was not.
MemoryPlan planMovesBack(const std::vector<CellName>& before, const std::vector<CellName>& after);
MemoryPlan planMovesBack(const Program& before, const Program& after);

// The memories after the change: each cell as the plan says, from `memories` (those of the
// program before). A refused plan gives `memories` as they are.
Memories applyPlan(const MemoryPlan& plan, const Memories& memories);

// The words of the plan for the line of the change, "" when it changes nothing:
// "moved target int16s[010] -> int16s[015], speed int16s[011] -> int16s[010]; cleared
// level int16s[011] (held by speed before)", each list folded after 5 ("..., and 3 more");
// a plan back adds "; dropped x int16s[005] (int16s[001] took y's value)".
std::string planWords(const MemoryPlan& plan);

}  // namespace zq
