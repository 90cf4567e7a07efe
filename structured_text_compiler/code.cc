#include "structured_text_compiler/code.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "machine/instructions.h"

namespace zq::stc {

namespace {

using Item = Code::Item;
using Kind = Item::Kind;

bool isInstruction(const Item& item) { return item.kind == Kind::instruction; }
bool hasTarget(const Item& item) { return isInstruction(item) && item.label >= 0; }
bool endsFlow(const Item& item) {
  return isInstruction(item) && (item.in.op == OP_JUMP || item.in.op == OP_END);
}

// The item index of each placed label, and for each item the index of the first instruction at
// or after it (items.size() when none follows).
struct Places {
  std::vector<std::size_t> label;
  std::vector<std::size_t> instructionFrom;

  Places(const std::vector<Item>& items, int labels)
      : label(static_cast<std::size_t>(labels), items.size()),
        instructionFrom(items.size() + 1, items.size()) {
    for (std::size_t i = items.size(); i-- > 0;) {
      instructionFrom[i] = isInstruction(items[i]) ? i : instructionFrom[i + 1];
      if (items[i].kind == Kind::label) {
        label[static_cast<std::size_t>(items[i].label)] = i;
      }
    }
  }
  // The instruction that a jump to `target` goes on at (items.size(): past the code).
  [[nodiscard]] std::size_t at(Label target) const {
    return instructionFrom[label[static_cast<std::size_t>(target)]];
  }
  // The instruction after the one at `i`.
  [[nodiscard]] std::size_t after(std::size_t i) const { return instructionFrom[i + 1]; }
};

// Follows jumps to jumps from `target`; a loop of jumps stops where it closes.
Label threaded(const std::vector<Item>& items, const Places& places, Label target) {
  for (std::size_t steps = 0; steps < items.size(); ++steps) {
    const std::size_t at = places.at(target);
    if (at >= items.size() || items[at].in.op != OP_JUMP || items[at].label == target) {
      break;
    }
    target = items[at].label;
  }
  return target;
}

// One round of the improvements; whether it changed anything.
bool improveOnce(std::vector<Item>& items, int labels) {
  bool changed = false;
  const Places places(items, labels);
  std::vector<bool> removed(items.size(), false);
  std::vector<bool> targeted(static_cast<std::size_t>(labels), false);
  for (const Item& item : items) {
    if (hasTarget(item)) {
      targeted[static_cast<std::size_t>(item.label)] = true;
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (!hasTarget(item) || removed[i]) {
      continue;
    }
    const Label target = threaded(items, places, item.label);
    if (target != item.label) {
      item.label = target;
      changed = true;
    }
    const std::size_t destination = places.at(target);
    if (item.in.op == OP_JUMP && destination < items.size() && items[destination].in.op == OP_END) {
      item.in = Instruction{OP_END, 0, 0, 0, 0};
      item.label = -1;
      changed = true;
      continue;
    }
    const std::size_t next = places.after(i);
    if (destination == next) {
      removed[i] = true;  // both ways lead to the next instruction
      changed = true;
      continue;
    }
    // unless (b set) jump L1; jump L2; L1: ...  is  unless (b clear) jump L2; L1: ...
    const bool bitTest = item.in.op == OP_IF_BIT_SET || item.in.op == OP_IF_BIT_CLEAR;
    if (bitTest && next < items.size() && items[next].in.op == OP_JUMP &&
        destination == places.after(next) && places.at(items[next].label) != next) {
      bool jumpedTo = false;  // whether another jump goes on at the jump
      for (std::size_t k = i + 1; k < next; ++k) {
        jumpedTo = jumpedTo || (items[k].kind == Kind::label &&
                                targeted[static_cast<std::size_t>(items[k].label)]);
      }
      if (!jumpedTo) {
        item.in.op = item.in.op == OP_IF_BIT_SET ? OP_IF_BIT_CLEAR : OP_IF_BIT_SET;
        item.label = items[next].label;
        removed[next] = true;
        changed = true;
      }
    }
  }
  // What a pass reaches from the first instruction.
  std::vector<bool> reached(items.size(), false);
  std::vector<std::size_t> work;
  const auto reach = [&](std::size_t at) {
    at = places.instructionFrom[at];
    while (at < items.size() && removed[at]) {
      at = places.after(at);
    }
    if (at < items.size() && !reached[at]) {
      reached[at] = true;
      work.push_back(at);
    }
  };
  reach(0);
  while (!work.empty()) {
    const std::size_t at = work.back();
    work.pop_back();
    if (hasTarget(items[at])) {
      reach(places.label[static_cast<std::size_t>(items[at].label)]);
    }
    if (!endsFlow(items[at])) {
      reach(at + 1);
    }
  }
  std::vector<Item> kept;
  kept.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (isInstruction(items[i]) && (removed[i] || !reached[i])) {
      changed = true;
      continue;
    }
    kept.push_back(items[i]);
  }
  items = std::move(kept);
  return changed;
}

}  // namespace

Label Code::newLabel() { return labels_++; }

void Code::place(Label label) {
  Item item;
  item.kind = Kind::label;
  item.label = label;
  items_.push_back(item);
}

void Code::mark(const SourceMark& mark) {
  Item item;
  item.kind = Kind::mark;
  item.mark = mark;
  items_.push_back(item);
  statement_ = mark.statement;
}

void Code::add(const Instruction& in) { add(in, -1); }

void Code::add(const Instruction& in, Label target) {
  Item item;
  item.in = in;
  item.label = target;
  item.mark.statement = statement_;
  items_.push_back(item);
  ++instructions_;
}

void Code::prepend(const Instruction& in, Label target) {
  Item item;
  item.in = in;
  item.label = target;
  items_.insert(items_.begin(), item);
}

int Code::size() const {
  int count = 0;
  for (const Item& item : items_) {
    count += isInstruction(item) ? 1 : 0;
  }
  return count;
}

void Code::improve() {
  // Each round removes an instruction or moves a target along a chain of jumps, so the rounds
  // end; the bound only guards against a slip.
  for (std::size_t round = 0; round <= items_.size() && improveOnce(items_, labels_); ++round) {
  }
}

Layout layOut(const Code& code) {
  const std::vector<Item>& items = code.items();
  // The entry of each instruction item.
  std::vector<int> entryOf(items.size() + 1, 0);
  int entries = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    entryOf[i] = entries;
    entries += isInstruction(items[i]) ? 1 : 0;
  }
  entryOf[items.size()] = entries;
  // A jump cannot go on at entry 0 (its name3 would be -1): then an entry goes first that jumps
  // on to the first instruction.
  bool toFirst = false;
  int labelCount = 0;
  for (const Item& item : items) {
    if (item.kind == Kind::label) {
      labelCount = std::max(labelCount, item.label + 1);
    }
  }
  const Places labelled(items, labelCount);
  for (const Item& item : items) {
    if (hasTarget(item) && entryOf[labelled.at(item.label)] == 0) {
      toFirst = true;
    }
  }
  const int shift = toFirst ? 1 : 0;
  Layout layout;
  layout.marksBefore.emplace_back();
  if (toFirst) {
    layout.entries.push_back(Instruction{OP_JUMP, 0, 0, 0, 0});
    layout.statementOf.push_back(-1);
    layout.marksBefore.emplace_back();
  }
  for (const Item& item : items) {
    switch (item.kind) {
      case Kind::label:
        break;
      case Kind::mark:
        layout.marksBefore.back().push_back(item.mark);
        break;
      case Kind::instruction: {
        Instruction in = item.in;
        if (item.label >= 0) {
          in.name3 = static_cast<std::uint16_t>(entryOf[labelled.at(item.label)] + shift - 1);
        }
        layout.entries.push_back(in);
        layout.statementOf.push_back(item.mark.statement);
        layout.marksBefore.emplace_back();
        break;
      }
    }
  }
  return layout;
}

void placeHiddenCells(std::vector<Instruction>& entries, Memory memory,
                      const std::vector<int>& cells) {
  const FieldUse use = memory == Memory::bits ? FieldUse::bitAddress : FieldUse::int16Address;
  for (Instruction& in : entries) {
    const InstructionInfo* info = findInstruction(in.op);
    if (info == nullptr) {
      continue;
    }
    std::uint16_t* fields[] = {&in.name1, &in.name2, &in.name3};
    for (int f = 0; f < 3; ++f) {
      if (info->fields[static_cast<std::size_t>(f)] == use && *fields[f] >= firstHiddenNumber) {
        *fields[f] = static_cast<std::uint16_t>(
            cells[static_cast<std::size_t>(*fields[f] - firstHiddenNumber)]);
      }
    }
  }
}

}  // namespace zq::stc
