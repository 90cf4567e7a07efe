/*
 * Checks the reading, applying and describing of pokes, and the key handling built on them. Two
 * tables drive parameterised tests, one of entries for readPoke() and one of single keys for
 * MonitorKeys; the other tests press whole sequences of keys. Prompt lines and complaints are
 * compared in full, so a change of wording in the code under test has to be made here too.
 */
#include "tools/zqmon/keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>

#include "machine/machine.h"

namespace zq {
namespace {

using Memory = Poke::Memory;

struct PokeCase {
  const char* name;
  const char* entry;
  // A null pointer marks an accepted entry; it decides which half of the test runs, so `poke` is
  // not looked at in a refused case.
  const char* complaint;  // when refused: the whole reason
  Poke poke;              // when accepted
  // The memory handed to readPoke(); an accepted case names it again within `poke`, which checks
  // that it is carried over.
  Memory memory;
};

// The cases sit on the edges of each rule. 80 is hexadecimal for 128, one past the last cell 7f
// (127), while 0005 is refused for its four digits although its number would fit. 32768 and -32769
// each miss the range of a 16-bit integer by one, and 99999999999 does not even fit an int.
const PokeCase pokeCases[] = {
    {"BitCellAndOne", "05 1", nullptr, {Memory::bits, 5, 1}, Memory::bits},
    {"ThreeDigitsUpperCase", "07F 0", nullptr, {Memory::bits, 127, 0}, Memory::bits},
    {"BlanksAround", "  1a   -32768 ", nullptr, {Memory::int16s, 26, -32768}, Memory::int16s},
    {"IntegerHighest", "0 32767", nullptr, {Memory::int16s, 0, 32767}, Memory::int16s},
    {"Empty", "", "give a cell and a value", {}, Memory::bits},
    {"CellPastMemory", "80 1", "cell 080 is past 07f", {}, Memory::bits},
    {"CellFarPastMemory", "fff 1", "cell fff is past 07f", {}, Memory::int16s},
    {"CellOfFourDigits", "0005 1", "'0005' is no cell (000 to 07f)", {}, Memory::int16s},
    {"CellNotHex", "g 1", "'g' is no cell (000 to 07f)", {}, Memory::bits},
    {"CellNegative", "-1 1", "'-1' is no cell (000 to 07f)", {}, Memory::bits},
    {"ValueMissing", "05", "the value is missing", {}, Memory::bits},
    {"BitTwo", "05 2", "'2' is no bit (0 or 1)", {}, Memory::bits},
    {"BitNegative", "05 -1", "'-1' is no bit (0 or 1)", {}, Memory::bits},
    {"IntegerTooHigh", "05 32768", "'32768' is not in -32768..32767", {}, Memory::int16s},
    {"IntegerTooLow", "05 -32769", "'-32769' is not in -32768..32767", {}, Memory::int16s},
    {"IntegerHuge", "05 99999999999", "'99999999999' is not in -32768..32767", {}, Memory::int16s},
    {"IntegerWithPlus", "05 +3", "'+3' is not in -32768..32767", {}, Memory::int16s},
    {"IntegerWithText", "05 3x", "'3x' is not in -32768..32767", {}, Memory::int16s},
    {"WordTooMany", "05 3 4", "'4' is one word too many", {}, Memory::int16s},
};

// A failing case names itself, not its bytes.
void PrintTo(const PokeCase& c, std::ostream* out) { *out << c.name; }

class ReadPoke : public ::testing::TestWithParam<PokeCase> {};

TEST_P(ReadPoke, AcceptsOrRefusesWithItsReason) {
  const PokeCase& c = GetParam();
  const auto outcome = readPoke(c.memory, c.entry);
  if (c.complaint == nullptr) {
    // ASSERT rather than EXPECT, because std::get on the other alternative would throw. The reason
    // after << is fetched only when the check fails, which is when the outcome does hold a string.
    ASSERT_TRUE(std::holds_alternative<Poke>(outcome)) << std::get<std::string>(outcome);
    EXPECT_EQ(std::get<Poke>(outcome), c.poke);
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), c.complaint);
  }
}

// GoogleTest builds test names from these, so each name must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Entries, ReadPoke, ::testing::ValuesIn(pokeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyPoke, SetsTheOneCellNamed) {
  Memories memories;
  applyPoke({Memory::int16s, 127, -7}, memories);
  applyPoke({Memory::bits, 3, 1}, memories);
  EXPECT_EQ(memories.int16s[127], -7);
  EXPECT_EQ(memories.bits[3], 1);
  // The neighbour of one written cell, and the same index in the other memory, must be untouched:
  // a poke that missed its cell or its memory would show here.
  EXPECT_EQ(memories.int16s[126], 0);
  EXPECT_EQ(memories.bits[127], 0);
  EXPECT_EQ(describePoke({Memory::bits, 5, 1}), "bits[005] := 1");
  EXPECT_EQ(describePoke({Memory::int16s, 127, -7}), "int16s[07f] := -7");
}

// Presses each character of `keys` ('\r' for Enter, '\x1b' for Escape).
KeyAction pressAll(MonitorKeys& monitorKeys, const std::string& keys) {
  // Only the action of the last key is returned; those of the keys before it are dropped, and
  // empty `keys` gives an action that asks nothing.
  KeyAction last;
  for (const char key : keys) {
    // The cast keeps a byte above 127 from becoming a negative key where char is signed.
    last = monitorKeys.press(static_cast<unsigned char>(key));
  }
  return last;
}

TEST(MonitorKeys, SpacePausesAndResumesAndStepsOnlyWhilePaused) {
  MonitorKeys keys;
  // A run starts unpaused, so this n must ask for no step and explain itself in the prompt
  // instead.
  EXPECT_FALSE(keys.press('n').step);
  EXPECT_EQ(keys.promptLine(), "n runs one cycle while paused: space pauses");
  keys.press(' ');
  EXPECT_TRUE(keys.paused());
  EXPECT_TRUE(keys.press('n').step);
  // A second n steps again, which shows that a step does not resume the run.
  EXPECT_TRUE(keys.press('n').step);
  keys.press(' ');
  EXPECT_FALSE(keys.paused());
  EXPECT_TRUE(keys.press('q').quit);
}

TEST(MonitorKeys, EnteredPokeComesOnEnterAndIsConfirmed) {
  MonitorKeys keys;
  EXPECT_FALSE(pressAll(keys, "i07f -12").poke);
  // The cursor mark "_" follows the typed text directly; it belongs to the prompt, not to the
  // entry.
  EXPECT_EQ(keys.promptLine(), "int16s: CELL VALUE > 07f -12_");
  const KeyAction action = keys.press('\r');
  ASSERT_TRUE(action.poke);
  // The extra parentheses keep the commas within the braces from splitting the macro's arguments.
  EXPECT_EQ(*action.poke, (Poke{Memory::int16s, 127, -12}));
  EXPECT_EQ(keys.promptLine(), "int16s[07f] := -12");
  // The entry is over: q quits again.
  EXPECT_TRUE(keys.press('q').quit);
}

TEST(MonitorKeys, RefusedEntryStaysForCorrectionAndChangesNothing) {
  MonitorKeys keys;
  EXPECT_FALSE(pressAll(keys, "b80 1\r").poke);
  // The refused text stays before the cursor mark, with the reason two blanks after it.
  EXPECT_EQ(keys.promptLine(), "bits: CELL 0|1 > 80 1_  refused: cell 080 is past 07f");
  // Backspace four times, then a good cell: 8 and 127 both delete.
  const KeyAction action = pressAll(keys, std::string("\b\x7f\b\b") + "7f 1\r");
  // The four deletions empty "80 1" exactly, so what Enter reads is "7f 1" alone, still for the
  // bits that the first b chose.
  ASSERT_TRUE(action.poke);
  EXPECT_EQ(*action.poke, (Poke{Memory::bits, 127, 1}));
}

TEST(MonitorKeys, KeysWithinAnEntryAreText) {
  MonitorKeys keys;
  // q, space and n are part of the entry, not commands; Escape leaves it without a poke.
  const KeyAction typed = pressAll(keys, "iq n");
  EXPECT_FALSE(typed.quit);
  EXPECT_FALSE(typed.step);
  EXPECT_FALSE(keys.paused());
  EXPECT_FALSE(keys.press('\x1b').poke);
  // The plain hint shows that Escape dropped the typed text and left no message behind.
  EXPECT_EQ(keys.promptLine(), "q quit  space pause  b set a bit  i set an integer  ? keys");
  EXPECT_TRUE(keys.press('q').quit);
}

TEST(MonitorKeys, EntryKeepsItsLengthBounded) {
  MonitorKeys keys;
  pressAll(keys, "i" + std::string(100, '1'));
  // Of the 100 digits the first 16 are kept and the rest ignored; the i in front only opens the
  // entry and does not count.
  EXPECT_EQ(keys.promptLine(), "int16s: CELL VALUE > " + std::string(16, '1') + "_");
}

TEST(MonitorKeys, QuestionMarkShowsAndHidesTheHelp) {
  MonitorKeys keys;
  keys.press('?');
  EXPECT_TRUE(keys.helpShown());
  keys.press('?');
  EXPECT_FALSE(keys.helpShown());
  keys.press('?');
  // Escape hides the help as a second question mark does.
  keys.press('\x1b');
  EXPECT_FALSE(keys.helpShown());
}

// Each key of the main state does its one thing and nothing of the keys after it. The keys start
// from a paused run with the help shown, so that a key that also did another's work would show:
// resuming, stepping, hiding the help or entering another memory.
struct KeyCase {
  const char* name;
  int key;
  bool quit;
  bool step;
  // This and `help` are the state expected after the key, not before it.
  bool paused;
  bool help;
  const char* prompt;
};

// Spelled out here instead of taken from promptLine(), so that the test does not compare the code
// with itself.
const char* const pausedHint =
    "q quit  space resume  n one cycle  b set a bit  i set an integer  ? keys";

const char* const runningHint = "q quit  space pause  b set a bit  i set an integer  ? keys";

// A case shows as its name in test output.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class EveryKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EveryKey, DoesItsOneThing) {
  const KeyCase& c = GetParam();
  MonitorKeys keys;
  // Space pauses and the question mark shows the help, which gives the starting state for the key
  // under test.
  keys.press(' ');
  keys.press('?');
  const KeyAction action = keys.press(c.key);
  EXPECT_EQ(action.quit, c.quit);
  EXPECT_EQ(action.step, c.step);
  // No single key from the main state yields a poke: b and i only open an entry, and the poke
  // comes with its Enter.
  EXPECT_FALSE(action.poke.has_value());
  EXPECT_EQ(keys.paused(), c.paused);
  EXPECT_EQ(keys.helpShown(), c.help);
  EXPECT_EQ(keys.promptLine(), c.prompt);
}

// One row for each key that press() names in its switch, and x for the default. Only space changes
// `paused`, and both the question mark and Escape turn `help` off; b and i leave both alone and
// change just the prompt.
INSTANTIATE_TEST_SUITE_P(
    Keys, EveryKey,
    ::testing::Values(KeyCase{"q", 'q', true, false, true, true, pausedHint},
                      KeyCase{"Q", 'Q', true, false, true, true, pausedHint},
                      KeyCase{"space", ' ', false, false, false, true, runningHint},
                      KeyCase{"n", 'n', false, true, true, true, pausedHint},
                      KeyCase{"question_mark", '?', false, false, true, false, pausedHint},
                      KeyCase{"escape", '\x1b', false, false, true, false, pausedHint},
                      KeyCase{"b", 'b', false, false, true, true, "bits: CELL 0|1 > _"},
                      KeyCase{"i", 'i', false, false, true, true, "int16s: CELL VALUE > _"},
                      KeyCase{"other", 'x', false, false, true, true, pausedHint}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zq
