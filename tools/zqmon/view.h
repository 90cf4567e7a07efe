// The view of zqmon: the machine and the timing of a run turned into the lines of a full
// screen, for a terminal of 80 x 24 or more, and the text that draws them.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tools/zqmon/cycle_timing.h"

namespace zq {

// The machine as the view shows it: copies of both memories and the cells of a and Xosc.
struct MachineView {
  std::array<std::uint8_t, memorySize> bits{};
  std::array<std::int16_t, memorySize> int16s{};
  int addressOfA = 0;
  int addressOfXosc = 0;

  // `memories` of a run of `program`.
  static MachineView of(const Program& program, const Memories& memories);
  // The cells of a and Xosc.
  [[nodiscard]] int a() const;
  [[nodiscard]] int xosc() const;
};

// How a run has ended, for the state word of the header.
enum class RunEnd : std::uint8_t {
  none,   // it goes on: running or paused
  ended,  // its cycles are done, or q was pressed
  hung,   // a pass did not reach its end
};

// All that one frame of the view shows.
struct MonitorState {
  long long completed = 0;  // cycles completed
  long long total = 0;      // cycles the run lasts; 0 for a run without end
  bool paused = false;
  RunEnd end = RunEnd::none;
  long instructions = 0;  // executed by the last pass
  CycleTiming timing;
  // As they are now, between two cycles (after a pass that hung, as it left them): the one moment
  // that the header and the grids show.
  MachineView memories;
  // The names of cells, shown with their values beside the grid of int16s: those of int16s, then
  // those of bits, each memory's in the order of its cells.
  std::vector<CellName> names;
};

// "cycle C/TOTAL  a = V  Xosc = B  [STATE]", STATE being running, paused, ended or hung; TOTAL is
// "forever" for a run without end; V and B the cells of a and Xosc in `state.memories`, as the
// grids show them. In fewer than its `columns`, the header gives up "Xosc = B",
// then "a = V", then the end of the rest, but keeps its state word.
std::string headerLine(const MonitorState& state,
                       std::size_t columns = std::numeric_limits<std::size_t>::max());

// The header line and the two lines of the timing, each ending in a line feed: what stays on the
// normal screen once the run is over.
std::string summaryText(const MonitorState& state);

// One line of the view: its text, and for each of its characters how it is shown: ' ' plain,
// 'h' a heading, 'm' a cell of a or Xosc, 'c' a cell changed since the frame before, 'M' both.
struct ViewLine {
  std::string text;
  std::string looks;
};

// How the view is laid out.
struct ViewLayout {
  int columns = 80;
  int rows = 24;
  bool help = false;   // the keys in the place of the grids
  std::string prompt;  // the bottom line
};

// The lines of one frame: at most `rows` of them, the prompt line last, each cut to `columns`.
// A cell whose value differs from `before` is marked as changed. Beside the grid of int16s, a
// column "names" holds "VALUE NAME" for each name of a cell, as many as the grid has rows (the
// last of them "+N more" when the names do not fit).
std::vector<ViewLine> viewLines(const MonitorState& state, const MachineView& before,
                                const ViewLayout& layout);

// The text of `lines` but the last (the prompt line), each with its line feed and without its
// looks: a frame as it stays on the normal screen, above the message of a pass that hung.
std::string plainText(const std::vector<ViewLine>& lines);

// The text that draws `lines` from the top left of the screen, each line cleared to its end and
// the screen below them cleared. The looks show in bold and reverse video, and with `colour`
// in colours as well.
std::string screenText(const std::vector<ViewLine>& lines, bool colour);

// Whether the view uses colours: only while NO_COLOR is not set, and TERM names a terminal
// ("dumb" does not) or the console has them whatever TERM says. Either string may be null.
bool wantsColour(const char* term, const char* noColor, bool consoleHasColours);

// Switches to the terminal's alternate screen, clears it and hides the cursor.
extern const char* const enterScreen;
// Resets the looks, shows the cursor and switches back to the normal screen.
extern const char* const leaveScreen;

}  // namespace zq
