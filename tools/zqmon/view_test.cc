#include "tools/zqmon/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

using std::chrono::microseconds;

TEST(HeaderLine, HasExactlyItsForm) {
  const struct {
    long long completed, total;
    int a, xosc;
    bool paused;
    RunEnd end;
    const char* line;
  } cases[] = {
      {0, 1000, 0, 0, false, RunEnd::none, "cycle 0/1000  a = 0  Xosc = 0  [running]"},
      {57, 1000, -32768, 1, true, RunEnd::none, "cycle 57/1000  a = -32768  Xosc = 1  [paused]"},
      {3000000000LL, 0, 99, 0, false, RunEnd::none,
       "cycle 3000000000/forever  a = 99  Xosc = 0  [running]"},
      // Once the run is over, paused or not.
      {1000, 1000, 5, 1, false, RunEnd::ended, "cycle 1000/1000  a = 5  Xosc = 1  [ended]"},
      {12, 1000, 5, 1, true, RunEnd::ended, "cycle 12/1000  a = 5  Xosc = 1  [ended]"},
      {2, 1000, 2, 1, false, RunEnd::hung, "cycle 2/1000  a = 2  Xosc = 1  [hung]"},
  };
  for (const auto& c : cases) {
    MonitorState state;
    state.completed = c.completed;
    state.total = c.total;
    state.memories.int16s[0] = static_cast<std::int16_t>(c.a);
    state.memories.bits[0] = static_cast<std::uint8_t>(c.xosc);
    state.paused = c.paused;
    state.end = c.end;
    EXPECT_EQ(headerLine(state), c.line);
  }
}

TEST(HeaderLine, KeepsItsStateWordInFewerColumns) {
  MonitorState state;
  state.completed = 12;
  state.total = 1000;
  state.memories.int16s[0] = -32768;
  state.memories.bits[0] = 1;
  state.paused = true;
  const struct {
    std::size_t columns;
    const char* line;
  } cases[] = {
      {45, "cycle 12/1000  a = -32768  Xosc = 1  [paused]"},
      {44, "cycle 12/1000  a = -32768  [paused]"},
      {35, "cycle 12/1000  a = -32768  [paused]"},
      {34, "cycle 12/1000  [paused]"},
      {23, "cycle 12/1000  [paused]"},
      {22, "cycle 12/1000 [paused]"},
      {21, "cycle 12/100 [paused]"},
      {10, "c [paused]"},
      {9, "[paused]"},
      {5, "[paus"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headerLine(state, c.columns), c.line) << c.columns << " columns";
    EXPECT_LE(std::string(c.line).size(), c.columns);
  }
}

// A machine with a at int16s[005] and Xosc at bits[041], some cells set.
class View : public ::testing::Test {
 protected:
  View() {
    state.total = 1000;
    state.completed = 12;
    state.memories.addressOfA = 5;
    state.memories.addressOfXosc = 0x41;
    state.memories.int16s[5] = 7;
    state.memories.int16s[127] = -32768;
    state.memories.bits[0] = 1;
    state.memories.bits[0x41] = 1;
    state.memories.bits[127] = 1;
    before = state.memories;
  }

  std::vector<ViewLine> lines(int columns = 80, int rows = 24) {
    ViewLayout layout;
    layout.columns = columns;
    layout.rows = rows;
    layout.prompt = "PROMPT";
    return viewLines(state, before, layout);
  }

  // The line whose text begins with `start`.
  static const ViewLine& lineStarting(const std::vector<ViewLine>& lines,
                                      const std::string& start) {
    for (const ViewLine& line : lines) {
      if (line.text.starts_with(start)) {
        return line;
      }
    }
    static const ViewLine none;
    ADD_FAILURE() << "no line begins with '" << start << "'";
    return none;
  }

  MonitorState state;
  MachineView before;
};

TEST_F(View, FitsEightyByTwentyFourWithEveryCell) {
  const std::vector<ViewLine> shown = lines();
  ASSERT_EQ(shown.size(), 24u);
  EXPECT_EQ(shown.front().text, "cycle 12/1000  a = 7  Xosc = 1  [running]");
  EXPECT_EQ(shown.back().text, "PROMPT");
  for (const ViewLine& line : shown) {
    EXPECT_LE(line.text.size(), 80u) << line.text;
    EXPECT_EQ(line.looks.size(), line.text.size()) << line.text;
  }
  // Sixteen rows of eight integers, two rows of 64 bits.
  EXPECT_EQ(shown[1].text, "int16s   +0      +1      +2      +3      +4      +5      +6      +7");
  EXPECT_EQ(shown[2].text, "000       0       0       0       0       0 >     7       0       0");
  EXPECT_EQ(shown[17].text, "078       0       0       0       0       0       0       0  -32768");
  EXPECT_EQ(shown[18].text,
            "bits +00      +08      +10      +18      +20      +28      +30      +38");
  EXPECT_EQ(shown[19].text,
            "000  1....... ........ ........ ........ ........ ........ ........ ........");
  EXPECT_EQ(shown[20].text,
            "040  .1...... ........ ........ ........ ........ ........ ........ .......1");
  EXPECT_TRUE(shown[21].text.starts_with("pass us "));
  EXPECT_TRUE(shown[22].text.starts_with("late us "));
}

// The header and the grids show one moment: the header's a and Xosc are the cells that the
// grids show, between two cycles and after a pass that hung alike.
TEST_F(View, HeaderShowsTheCellsOfTheGrids) {
  state.memories.int16s[5] = -3;
  state.memories.bits[0x41] = 0;
  std::vector<ViewLine> shown = lines();
  EXPECT_EQ(shown.front().text, "cycle 12/1000  a = -3  Xosc = 0  [running]");
  EXPECT_EQ(shown[2].text, "000       0       0       0       0       0 >    -3       0       0");
  EXPECT_EQ(shown[20].text.substr(0, 7), "040  ..");
  state.memories.int16s[5] = 4;
  state.memories.bits[0x41] = 1;
  state.end = RunEnd::hung;
  shown = lines();
  EXPECT_EQ(shown.front().text, "cycle 12/1000  a = 4  Xosc = 1  [hung]");
  EXPECT_EQ(shown[20].text.substr(0, 7), "040  .1");
}

TEST_F(View, MarksTheCellsOfAAndXoscAndWhatChanged) {
  before.int16s[5] = 6;   // a changed
  before.int16s[8] = 1;   // a plain cell changed
  before.bits[0x41] = 0;  // Xosc changed
  const std::vector<ViewLine> shown = lines();
  const ViewLine& row000 = lineStarting(shown, "000 ");
  // Cell 5 is the sixth field: a space, then its mark and value, seven characters.
  EXPECT_EQ(row000.looks.substr(3 + 5 * 8, 8), " MMMMMMM");
  EXPECT_EQ(row000.looks.substr(3 + 4 * 8, 8), "        ");
  EXPECT_EQ(lineStarting(shown, "008 ").looks.substr(3, 8), " ccccccc");
  // The rows of bits follow their heading.
  EXPECT_EQ(shown[20].looks.substr(5, 3), " M ");
  // Bit 0 is set but neither marked nor changed.
  EXPECT_EQ(shown[19].looks[5], ' ');
}

// The names of cells stand beside the grid of int16s with their values, the changed ones marked;
// those that do not fit give way to a count of them.
TEST_F(View, ShowsTheNamesBesideTheGrid) {
  state.names = {
      {"lamp", Memory::bits, 0x41}, {"count", Memory::int16s, 127}, {"five", Memory::int16s, 5}};
  before.int16s[127] = 0;
  std::vector<ViewLine> shown = lines();
  EXPECT_EQ(shown[1].text.substr(67), "  names");
  EXPECT_EQ(shown[1].looks.substr(69), "hhhhh");
  EXPECT_EQ(shown[2].text.substr(67), "       7 five");
  EXPECT_EQ(shown[3].text.substr(67), "  -32768 coun");
  EXPECT_EQ(shown[3].looks.substr(69), "cccccc     ");
  EXPECT_EQ(shown[4].text.substr(67), "       1 lamp");
  EXPECT_EQ(shown[5].text.size(), 67u);
  // The value first: a narrow screen cuts the name.
  EXPECT_EQ(lines(100)[3].text.substr(67), "  -32768 count");
  for (int i = 0; i < 20; ++i) {
    std::string name(1, 'n');
    name += std::to_string(i);
    state.names.push_back({name, Memory::int16s, i});
  }
  shown = lines();
  EXPECT_EQ(shown[17].text.substr(67), "  +8 more");
  // More names than the wide grid's eight rows: a wide screen keeps the narrow grid, and its
  // sixteen rows of names.
  EXPECT_EQ(lineStarting(lines(160, 60), "int16s").text.substr(67), "  names");
  // A few short names fit beside the wide grid.
  state.names.resize(3);
  EXPECT_EQ(lineStarting(lines(160, 60), "int16s").text.substr(131), "  names");
}

// Widening the screen never shows fewer names, nor fewer of their characters: the names go
// beside the wide grid only when all of them fit there whole.
TEST_F(View, AWiderScreenNeverShowsLessOfTheNames) {
  for (int i = 0; i < 20; ++i) {
    std::string name = "cell_with_a_long_name_";
    name += std::to_string(10 + i);
    state.names.push_back({name, Memory::int16s, 10 + i});
  }
  std::size_t shownBefore = 0;
  for (int columns = 80; columns <= 220; ++columns) {
    std::size_t shown = 0;
    for (const ViewLine& line : lines(columns, 60)) {
      const std::size_t at = line.text.find("cell_with_a_long_name_");
      shown += at == std::string::npos ? 0 : line.text.size() - at;
    }
    EXPECT_GE(shown, shownBefore) << columns << " columns";
    shownBefore = shown;
  }
  // Eight names or fewer go beside the wide grid once they fit whole.
  state.names.resize(8);
  EXPECT_EQ(lineStarting(lines(164, 60), "int16s").text.substr(131), "  names");
  EXPECT_EQ(lineStarting(lines(163, 60), "int16s").text.substr(67), "  names");
}

// The values of the names take the width of the widest of them: with short values, a name of
// five characters shows whole on 80 columns.
TEST_F(View, ShortValuesLeaveTheirRoomToTheNames) {
  state.names = {{"lamp", Memory::bits, 0x41}, {"ticks", Memory::int16s, 5}};
  const std::vector<ViewLine> shown = lines();
  EXPECT_EQ(shown[2].text.substr(67), "  7 ticks");
  EXPECT_EQ(shown[3].text.substr(67), "  1 lamp");
  state.memories.int16s[5] = -12;
  EXPECT_EQ(lines()[2].text.substr(67), "  -12 ticks");
  EXPECT_EQ(lines()[3].text.substr(67), "    1 lamp");
  // A value behind "+N more" is not shown, so it takes no room.
  state.memories.int16s[5] = 7;
  for (int i = 0; i < 20; ++i) {
    std::string name(1, 'n');
    name += std::to_string(i);
    state.names.push_back({name, Memory::int16s, 100 + i});
  }
  for (int i = 14; i < 20; ++i) {  // n14 on: the names behind "+7 more"
    state.memories.int16s[100 + i] = -32768;
  }
  EXPECT_EQ(lines()[2].text.substr(67), "  7 ticks");
  EXPECT_EQ(lines()[17].text.substr(67), "  +7 more");
}

TEST_F(View, UsesMoreRoomWhereThereIsMore) {
  // Sixteen integers a row from 131 columns on, all 128 bits in one row from 148; blank lines
  // between the sections when there are rows to spare, never more lines than rows.
  const std::vector<ViewLine> wide = lines(160, 60);
  EXPECT_LE(wide.size(), 60u);
  EXPECT_EQ(lineStarting(wide, "int16s").text.substr(3 + 15 * 8 + 3, 5), "   +f");
  EXPECT_EQ(lineStarting(wide, "070 ").text.size(), 3u + 16 * 8);
  std::size_t heading = 0;
  while (heading + 1 < wide.size() && !wide[heading].text.starts_with("bits")) {
    ++heading;
  }
  const ViewLine& bits = wide[heading + 1];
  EXPECT_EQ(bits.text.size(), 5u + 128 + 15);
  EXPECT_EQ(bits.text.substr(5 + 15 * 9), ".......1");
  EXPECT_EQ(wide[1].text, "");
  EXPECT_EQ(wide.back().text, "PROMPT");
  const std::vector<ViewLine> tall = lines(80, 27);
  EXPECT_EQ(tall.size(), 27u);
  EXPECT_EQ(tall[1].text, "");
}

TEST_F(View, SmallerTerminalKeepsHeaderAndPromptWithinBounds) {
  const std::vector<ViewLine> shown = lines(40, 6);
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown.front().text, "cycle 12/1000  a = 7  [running]");
  EXPECT_EQ(shown.back().text, "PROMPT");
  for (const ViewLine& line : shown) {
    EXPECT_LE(line.text.size(), 40u);
  }
  EXPECT_EQ(lines(1, 1).size(), 1u);
}

TEST_F(View, ShowsTheTimingInMicroseconds) {
  EXPECT_EQ(lineStarting(lines(), "pass").text,
            "pass us  last      -  min      -  mean      -  max      -  instructions 0");
  state.timing.pass.add(microseconds(3));
  state.timing.pass.add(std::chrono::nanoseconds(40'600));
  state.timing.lateness.add(microseconds(12));
  state.timing.addCycle(microseconds(10'200));
  state.instructions = 10'000'001;
  const std::vector<ViewLine> shown = lines();
  EXPECT_EQ(lineStarting(shown, "pass").text,
            "pass us  last     41  min      3  mean     22  max     41  instructions 10000001");
  EXPECT_EQ(lineStarting(shown, "late").text,
            "late us               min     12  mean     12  max     12  overruns 1");
  EXPECT_EQ(summaryText(state), headerLine(state) + "\n" + lineStarting(shown, "pass").text + "\n" +
                                    lineStarting(shown, "late").text + "\n");
}

TEST_F(View, HelpTakesThePlaceOfTheGrids) {
  ViewLayout layout;
  layout.help = true;
  const std::vector<ViewLine> shown = viewLines(state, before, layout);
  EXPECT_LE(shown.size(), 24u);
  EXPECT_EQ(shown[1].text, "");
  EXPECT_EQ(shown[2].text, "keys");
  EXPECT_EQ(lineStarting(shown, "  q ").text, "  q        quit (exit status 0)");
  EXPECT_TRUE(lineStarting(shown, "pass").text.starts_with("pass us"));
}

TEST_F(View, PlainTextIsTheFrameWithoutPromptOrLooks) {
  before.int16s[5] = 6;
  state.end = RunEnd::hung;
  const std::vector<ViewLine> shown = lines();
  std::string wanted;
  for (std::size_t row = 0; row + 1 < shown.size(); ++row) {
    wanted += shown[row].text + "\n";
  }
  EXPECT_EQ(plainText(shown), wanted);
  EXPECT_EQ(plainText(shown).rfind("cycle 12/1000  a = 7  Xosc = 1  [hung]\nint16s ", 0), 0U);
  EXPECT_EQ(plainText(shown).find('\x1b'), std::string::npos);
  EXPECT_EQ(plainText(shown).find("PROMPT"), std::string::npos);
}

TEST(ScreenText, PlacesEachLineAndShowsItsLooks) {
  const std::vector<ViewLine> lines = {{"ab", "hh"}, {"xyz", " c "}};
  EXPECT_EQ(screenText(lines, false),
            "\x1b[1;1H\x1b[0;1mab\x1b[0m\x1b[K"
            "\x1b[2;1Hx\x1b[0;7my\x1b[0mz\x1b[K\x1b[J");
  EXPECT_EQ(screenText(lines, true),
            "\x1b[1;1H\x1b[0;1mab\x1b[0m\x1b[K"
            "\x1b[2;1Hx\x1b[0;7;33my\x1b[0mz\x1b[K\x1b[J");
}

TEST(WantsColour, OnlyWhereTheTerminalHasThemAndNoColorIsUnset) {
  const struct {
    const char* term;
    const char* noColor;
    bool console;
    bool colour;
  } cases[] = {
      {"xterm-256color", nullptr, false, true},
      {"xterm", "", false, false},
      {"xterm", "1", true, false},
      {"dumb", nullptr, false, false},
      {"dumb", nullptr, true, false},
      {nullptr, nullptr, false, false},
      {"", nullptr, false, false},
      {nullptr, nullptr, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wantsColour(c.term, c.noColor, c.console), c.colour)
        << (c.term ? c.term : "(no TERM)") << ", NO_COLOR " << (c.noColor ? c.noColor : "unset");
  }
}

}  // namespace
}  // namespace zq
