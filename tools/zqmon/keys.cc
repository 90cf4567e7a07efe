/*
 * Turns single key presses into pausing, help, single steps and pokes of the machine's memories. A
 * key either changes the state that MonitorKeys keeps or comes back as a KeyAction for the caller
 * to carry out; a poke is only returned, and applyPoke() writes it once the caller passes it the
 * memories. While entering_ holds a memory, keys build up entry_ as text, and Enter hands that
 * text to readPoke(). promptLine() reads the same state, so it shows the entry, the last message
 * or a hint.
 */
#include "tools/zqmon/keys.h"

#include <charconv>
#include <cstdio>

#include "image/listing.h"
#include "machine/machine.h"

namespace zq {

namespace {

constexpr int keyBackspace = 8;
constexpr int keyDelete = 127;
constexpr int keyEscape = 27;
// Enough for any cell and value (the last cell and -32768) and a little more, which readPoke()
// refuses.
constexpr std::size_t longestEntry = 16;

// The next word of `text`, taken off its front.
std::string_view takeWord(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < text.size() && text[end] != ' ') {
    ++end;
  }
  // Blanks are skipped only in front of a word, so those at the end stay in `text` and make the
  // next word empty: "  1a   -32768 " gives "1a", "-32768", then nothing.
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// `text` in quotes, and `rest` after them.
std::string quoted(std::string_view text, std::string_view rest) {
  std::string result = "'";
  result += text;
  result += "'";
  result += rest;
  return result;
}

// True only when the number takes up the whole of `text`: "3x" stops at the x, "+3" fails because
// from_chars takes no plus, and a number too great for int is an error instead of wrapping.
bool readWhole(std::string_view text, int& value, int base) {
  const auto [end, result] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return result == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::variant<Poke, std::string> readPoke(Poke::Memory memory, std::string_view entry) {
  const std::string_view cellText = takeWord(entry);
  if (cellText.empty()) {
    return std::string("give a cell and a value");
  }
  Poke poke;
  poke.memory = memory;
  // from_chars would take a sign; a cell number has none.
  if (cellText.size() > 3 || cellText.front() == '-' || !readWhole(cellText, poke.cell, 16)) {
    return quoted(cellText, " is no cell (000 to " + hex3(memorySize - 1) + ")");
  }
  // Three hexadecimal digits reach fff, which is 4095, so a well-formed cell can still lie past
  // the memory and gets a complaint of its own.
  if (poke.cell >= memorySize) {
    std::string complaint = "cell ";
    complaint += hex3(static_cast<unsigned>(poke.cell));
    complaint += " is past " + hex3(memorySize - 1);
    return complaint;
  }
  const std::string_view valueText = takeWord(entry);
  if (valueText.empty()) {
    return std::string("the value is missing");
  }
  const bool isBit = memory == Poke::Memory::bits;
  const int least = isBit ? 0 : -32768;
  const int greatest = isBit ? 1 : 32767;
  if (!readWhole(valueText, poke.value, 10) || poke.value < least || poke.value > greatest) {
    return quoted(valueText, isBit ? " is no bit (0 or 1)" : " is not in -32768..32767");
  }
  const std::string_view extra = takeWord(entry);
  if (!extra.empty()) {
    return quoted(extra, " is one word too many");
  }
  return poke;
}

void applyPoke(const Poke& poke, Memories& memories) {
  // Checked before the cast: as a std::size_t, a cell of -1 would become a huge index.
  if (poke.cell < 0 || poke.cell >= memorySize) {
    return;
  }
  const auto cell = static_cast<std::size_t>(poke.cell);
  if (poke.memory == Poke::Memory::bits) {
    memories.bits[cell] = poke.value != 0 ? 1 : 0;
  } else {
    memories.int16s[cell] = static_cast<std::int16_t>(poke.value);
  }
}

std::string describePoke(const Poke& poke) {
  return std::string(poke.memory == Poke::Memory::bits ? "bits[" : "int16s[") +
         hex3(static_cast<unsigned>(poke.cell)) + "] := " + std::to_string(poke.value);
}

KeyAction MonitorKeys::press(int key) {
  // An entry under way takes the key first, so q or space is text there and not a command.
  if (entering_) {
    return pressWhileEntering(key);
  }
  message_.clear();
  KeyAction action;
  switch (key) {
    case 'q':
    case 'Q':
      action.quit = true;
      break;
    case ' ':
      paused_ = !paused_;
      break;
    case 'n':
      if (paused_) {
        action.step = true;
      } else {
        message_ = "n runs one cycle while paused: space pauses";
      }
      break;
    case '?':
      help_ = !help_;
      break;
    case keyEscape:
      help_ = false;
      break;
    case 'b':
      // entry_ is already empty here, since both ways out of an entry, Escape and an accepted
      // Enter, clear it.
      entering_ = Poke::Memory::bits;
      break;
    case 'i':
      entering_ = Poke::Memory::int16s;
      break;
    default:
      break;
  }
  return action;
}

KeyAction MonitorKeys::pressWhileEntering(int key) {
  KeyAction action;
  if (key == keyEscape) {
    entering_.reset();
    entry_.clear();
    message_.clear();
  } else if (key == '\r' || key == '\n') {
    auto outcome = readPoke(*entering_, entry_);
    if (const Poke* poke = std::get_if<Poke>(&outcome)) {
      action.poke = *poke;
      message_ = describePoke(*poke);
      entering_.reset();
      entry_.clear();
    } else {
      // entering_ and entry_ stay as they are, so the text can be corrected and tried again.
      message_ = "refused: " + std::get<std::string>(outcome);
    }
  } else if (key == keyBackspace || key == keyDelete) {
    if (!entry_.empty()) {
      entry_.pop_back();
    }
    message_.clear();
  } else if (key >= ' ' && key <= '~' && entry_.size() < longestEntry) {
    entry_ += static_cast<char>(key);
    message_.clear();
  }
  return action;
}

std::string MonitorKeys::promptLine() const {
  if (entering_) {
    std::string line =
        *entering_ == Poke::Memory::bits ? "bits: CELL 0|1 > " : "int16s: CELL VALUE > ";
    line += entry_ + "_";
    if (!message_.empty()) {
      line += "  " + message_;
    }
    return line;
  }
  if (!message_.empty()) {
    return message_;
  }
  return paused_ ? "q quit  space resume  n one cycle  b set a bit  i set an integer  ? keys"
                 : "q quit  space pause  b set a bit  i set an integer  ? keys";
}

}  // namespace zq
