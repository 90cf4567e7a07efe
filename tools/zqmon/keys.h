// The keys of zqmon: pausing, stepping, the help, and the entry of a poke in the prompt line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "machine/machine.h"

namespace zq {

// A value to set in one cell of a memory, between two cycles.
struct Poke {
  enum class Memory { bits, int16s };
  Memory memory = Memory::bits;
  int cell = 0;
  int value = 0;

  bool operator==(const Poke&) const = default;
};

// Reads the entry of a poke, "CELL VALUE": the cell in the listing's notation (one to three
// hexadecimal digits, 000 to memorySize - 1), the value 0 or 1 for bits and from -32768 to 32767
// for int16s. Returns the poke, or why the entry is refused.
std::variant<Poke, std::string> readPoke(Poke::Memory memory, std::string_view entry);

// Sets the cell of `memories` that `poke` names.
void applyPoke(const Poke& poke, Memories& memories);

// "bits[005] := 1", as the prompt line confirms a poke.
std::string describePoke(const Poke& poke);

// What a key asks of the run, beyond the state that MonitorKeys keeps.
struct KeyAction {
  bool quit = false;
  bool step = false;  // run one cycle now
  std::optional<Poke> poke;
};

// The keys pressed so far and what they have set: running or paused, the help shown or not, a
// poke being entered, and the prompt line that shows it.
class MonitorKeys {
 public:
  // Takes one key (a byte; Enter as '\r' or '\n', Backspace as 8 or 127, Escape as 27).
  KeyAction press(int key);

  [[nodiscard]] bool paused() const { return paused_; }
  [[nodiscard]] bool helpShown() const { return help_; }
  // The bottom line of the view: the entry under way, the outcome of the last one, or a hint.
  [[nodiscard]] std::string promptLine() const;

 private:
  KeyAction pressWhileEntering(int key);

  bool paused_ = false;
  bool help_ = false;
  std::optional<Poke::Memory> entering_;
  std::string entry_;
  std::string message_;  // shown until the next key
};

}  // namespace zq
