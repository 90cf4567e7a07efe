/*
 * Decides, from the named cells of two programs, where the value of a cell comes from after a
 * change, then carries that out on the memories and puts it into words. plan() does the deciding
 * in both directions: it notes which names held which cells before, matches the names after
 * against them, and looks for cells to clear only once the moves are settled. applyPlan() and
 * planWords() need nothing of the programs any more, only the finished plan. For a plan back the
 * two lists change places.
 */
#include "tools/zqserve/moves.h"

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "image/names.h"

namespace zq {

namespace {

// How many items of one list the words show before they fold the rest.
constexpr std::size_t shownItems = 5;

bool inMemory(int cell) { return cell >= 0 && cell < memorySize; }

std::size_t index(Memory memory) { return memory == Memory::bits ? 0 : 1; }

std::array<std::int16_t, memorySize>& sources(MemoryPlan& plan, Memory memory) {
  return memory == Memory::bits ? plan.bitSource : plan.int16Source;
}

// Who takes each cell after: the cell before whose value it gets and the name that brought it.
struct Taker {
  // Negative while no name of the program before has brought a value here; plan() stores only
  // cells that passed inMemory().
  int from = -1;
  std::string_view name;
};

// The plan from `before` to `after`; `back` takes joined cells by their first name instead of
// refusing them.
MemoryPlan plan(const std::vector<CellName>& before, const std::vector<CellName>& after,
                bool back) {
  MemoryPlan result;
  // The keys and pointers refer into `before`, which must stay unchanged while the plan is made.
  std::unordered_map<std::string_view, const CellName*> byName;
  // The first name that held each cell before, by memory.
  std::array<std::array<std::string_view, memorySize>, 2> heldBefore{};
  for (const CellName& named : before) {
    if (!inMemory(named.cell)) {
      continue;
    }
    // try_emplace keeps the first entry: x given at 1 and again at 9 counts as 1, though cell 9
    // still gets x as its holder below.
    byName.try_emplace(named.name, &named);
    std::string_view& holder =
        heldBefore[index(named.memory)][static_cast<std::size_t>(named.cell)];
    if (holder.empty()) {
      holder = named.name;
    }
  }
  std::array<std::array<Taker, memorySize>, 2> takers{};
  std::unordered_set<std::string_view> seen;
  std::vector<const CellName*> newNames;
  std::size_t refusals = 0;
  for (const CellName& named : after) {
    // The range is tested first, so an entry outside the memories does not use up its name: a
    // later one in range still counts.
    if (!inMemory(named.cell) || !seen.insert(named.name).second) {
      continue;
    }
    const auto found = byName.find(named.name);
    if (found == byName.end()) {
      // Set aside, because a name further down the list may still bring an old value to this cell,
      // which must then not be cleared.
      newNames.push_back(&named);
      continue;
    }
    const CellName& old = *found->second;
    if (old.memory != named.memory) {
      if (refusals++ == 0) {
        result.refusal = named.name + " was " + cellText(old.memory, old.cell) + " and is " +
                         cellText(named.memory, named.cell) +
                         " now: a name cannot change its memory";
      }
      continue;
    }
    // Names that keep their cell are entered too; without that, a new name beside them would clear
    // their value.
    Taker& taker = takers[index(named.memory)][static_cast<std::size_t>(named.cell)];
    if (taker.from < 0) {
      taker = {old.cell, named.name};
    } else if (taker.from != old.cell) {
      // The cell keeps the value of the name that came first; this name is recorded as dropped
      // even if its own number is unchanged.
      if (back) {
        result.dropped.push_back(
            {named.name, named.memory, old.cell, named.cell, std::string(taker.name)});
      } else if (refusals++ == 0) {
        // The lookup cannot fail: a taker's name is stored only after it was found in byName.
        const CellName& first = *byName.find(taker.name)->second;
        result.refusal = std::string(taker.name) + " " + cellText(first.memory, first.cell) +
                         " and " + named.name + " " + cellText(old.memory, old.cell) +
                         " come together at " + cellText(named.memory, named.cell) +
                         ": one cell cannot keep both values";
      }
      continue;
    }
    // Two names that go from 1 to 7 together give two moves but write the same source, 1, twice.
    if (old.cell != named.cell) {
      result.moved.push_back({named.name, named.memory, old.cell, named.cell});
      sources(result, named.memory)[static_cast<std::size_t>(named.cell)] =
          static_cast<std::int16_t>(old.cell);
    }
  }
  if (refusals > 1) {
    result.refusal += " (and " + std::to_string(refusals - 1) + " more)";
  }
  if (result.refused()) {
    // Starts afresh so that moves gathered before or after the refusal are lost: its sources all
    // say stays, and applyPlan() changes nothing.
    MemoryPlan refused;
    refused.refusal = result.refusal;
    return refused;
  }
  for (const CellName* named : newNames) {
    const auto cell = static_cast<std::size_t>(named->cell);
    const std::string_view holder = heldBefore[index(named->memory)][cell];
    std::int16_t& source = sources(result, named->memory)[cell];
    // The cell is left alone if an old name's value is in it, if no name held it before, or if
    // another new name has already cleared it, which keeps it to one entry in `cleared`.
    if (takers[index(named->memory)][cell].from >= 0 || holder.empty() ||
        source == MemoryPlan::clears) {
      continue;
    }
    source = MemoryPlan::clears;
    result.cleared.push_back({named->name, named->memory, named->cell, std::string(holder)});
  }
  return result;
}

// "ITEM, ITEM, ..., and N more" of the texts `items` gives for the first shownItems.
template <typename Item, typename Text>
std::string folded(const std::vector<Item>& items, Text text) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < shownItems; ++i) {
    out += (i == 0 ? "" : ", ") + text(items[i]);
  }
  if (items.size() > shownItems) {
    out += ", and " + std::to_string(items.size() - shownItems) + " more";
  }
  return out;
}

}  // namespace

std::vector<CellName> namedCells(const Program& program) {
  std::vector<CellName> cells;
  cells.reserve(program.names.size() + 2);
  // A negative address means that the program lacks the name. These two go first, and the order
  // counts: in a plan back the first name keeps a joined cell.
  if (program.addressOfA >= 0) {
    cells.push_back({std::string(nameOfA), Memory::int16s, program.addressOfA});
  }
  if (program.addressOfXosc >= 0) {
    cells.push_back({std::string(nameOfXosc), Memory::bits, program.addressOfXosc});
  }
  cells.insert(cells.end(), program.names.begin(), program.names.end());
  return cells;
}

MemoryPlan planMoves(const std::vector<CellName>& before, const std::vector<CellName>& after) {
  return plan(before, after, false);
}

MemoryPlan planMoves(const Program& before, const Program& after) {
  return planMoves(namedCells(before), namedCells(after));
}

MemoryPlan planMovesBack(const std::vector<CellName>& before, const std::vector<CellName>& after) {
  // Values now leave the cells of `after` for those of `before`. A name whose memory differs is
  // refused in this direction as well.
  return plan(after, before, true);
}

MemoryPlan planMovesBack(const Program& before, const Program& after) {
  return planMovesBack(namedCells(before), namedCells(after));
}

Memories applyPlan(const MemoryPlan& plan, const Memories& memories) {
  Memories result = memories;
  for (std::size_t cell = 0; cell < memorySize; ++cell) {
    if (const std::int16_t source = plan.bitSource[cell]; source != MemoryPlan::stays) {
      // Reads from `memories`, not from `result`, which is partly rewritten: with cells 1 and 2
      // swapped, cell 2 would otherwise get back its own value. A source out of range gives 0.
      result.bits[cell] = source == MemoryPlan::clears || !inMemory(source)
                              ? std::uint8_t{0}
                              : memories.bits[static_cast<std::size_t>(source)];
    }
    if (const std::int16_t source = plan.int16Source[cell]; source != MemoryPlan::stays) {
      result.int16s[cell] = source == MemoryPlan::clears || !inMemory(source)
                                ? std::int16_t{0}
                                : memories.int16s[static_cast<std::size_t>(source)];
    }
  }
  return result;
}

std::string planWords(const MemoryPlan& plan) {
  std::string out;
  const auto part = [&out](std::string_view verb, const std::string& items) {
    if (!items.empty()) {
      out += (out.empty() ? "" : "; ") + std::string(verb) + " " + items;
    }
  };
  part("moved", folded(plan.moved, [](const CellMove& move) {
         return move.name + " " + cellText(move.memory, move.from) + " -> " +
                cellText(move.memory, move.to);
       }));
  part("cleared", folded(plan.cleared, [](const CellCleared& cleared) {
         return cleared.name + " " + cellText(cleared.memory, cleared.cell) + " (held by " +
                cleared.heldBy + " before)";
       }));
  part("dropped", folded(plan.dropped, [](const CellDropped& dropped) {
         return dropped.name + " " + cellText(dropped.memory, dropped.from) + " (" +
                cellText(dropped.memory, dropped.to) + " took " + dropped.takenBy + "'s value)";
       }));
  return out;
}

}  // namespace zq
