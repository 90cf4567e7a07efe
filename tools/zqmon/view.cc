#include "tools/zqmon/view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "image/listing.h"

namespace zq {

const char* const enterScreen = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
const char* const leaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

namespace {

// Width of a cell of int16s: a space, the mark of a, six places for the value.
constexpr int intFieldWidth = 8;
// Room for the row's first cell number before the cells of a row.
constexpr int intLabelWidth = 3;
constexpr int bitLabelWidth = 5;
// The bits of a row go in groups of eight, a space between two groups.
constexpr int bitGroup = 8;
// The least and the wider layouts of the grids.
constexpr int narrowIntsPerRow = 8;
constexpr int wideIntsPerRow = 16;
constexpr int narrowBitsPerRow = 64;
constexpr int wideBitsPerRow = 128;

int bitRowWidth(int perRow) { return bitLabelWidth + perRow + perRow / bitGroup - 1; }

std::string format(const char* pattern, long long value) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

ViewLine plain(std::string text) {
  ViewLine line{std::move(text), {}};
  line.looks.assign(line.text.size(), ' ');
  return line;
}

ViewLine heading(std::string text) {
  ViewLine line{std::move(text), {}};
  line.looks.assign(line.text.size(), 'h');
  return line;
}

// Appends `text` to `line`, shown as `look`.
void append(ViewLine& line, const std::string& text, char look) {
  line.text += text;
  line.looks.append(text.size(), look);
}

char cellLook(bool marked, bool changed) {
  if (marked) {
    return changed ? 'M' : 'm';
  }
  return changed ? 'c' : ' ';
}

// A heading over the columns of a grid: `title` from the left, then `names[i]` at `places[i]`.
ViewLine columnHeading(const std::string& title, const std::vector<std::string>& names,
                       const std::vector<int>& places) {
  std::string text = title;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto place = static_cast<std::size_t>(places[i]);
    if (text.size() < place) {
      text.resize(place, ' ');
    }
    text += names[i];
  }
  return heading(text);
}

void addInts(std::vector<ViewLine>& lines, const MonitorState& state, const MachineView& before,
             int perRow) {
  std::vector<std::string> names;
  std::vector<int> places;
  for (int column = 0; column < perRow; ++column) {
    std::string name = format("+%llx", column);
    places.push_back(intLabelWidth + (column + 1) * intFieldWidth - static_cast<int>(name.size()));
    names.push_back(std::move(name));
  }
  lines.push_back(columnHeading("int16s", names, places));
  const MachineView& now = state.memories;
  for (int first = 0; first < memorySize; first += perRow) {
    ViewLine line = heading(format("%03llx", first));
    for (int cell = first; cell < first + perRow; ++cell) {
      const auto index = static_cast<std::size_t>(cell);
      const bool isA = cell == now.addressOfA;
      append(line, " ", ' ');
      append(line, format(isA ? ">%6lld" : " %6lld", now.int16s[index]),
             cellLook(isA, now.int16s[index] != before.int16s[index]));
    }
    lines.push_back(std::move(line));
  }
}

void addBits(std::vector<ViewLine>& lines, const MonitorState& state, const MachineView& before,
             int perRow) {
  std::vector<std::string> names;
  std::vector<int> places;
  for (int group = 0; group < perRow / bitGroup; ++group) {
    names.push_back(format("+%02llx", static_cast<long long>(group) * bitGroup));
    places.push_back(bitLabelWidth + group * (bitGroup + 1));
  }
  lines.push_back(columnHeading("bits", names, places));
  const MachineView& now = state.memories;
  for (int first = 0; first < memorySize; first += perRow) {
    ViewLine line = heading(format("%03llx", first));
    append(line, std::string(bitLabelWidth - intLabelWidth, ' '), ' ');
    for (int cell = first; cell < first + perRow; ++cell) {
      const auto index = static_cast<std::size_t>(cell);
      if (cell > first && (cell - first) % bitGroup == 0) {
        append(line, " ", ' ');
      }
      append(line, now.bits[index] != 0 ? "1" : ".",
             cellLook(cell == now.addressOfXosc, now.bits[index] != before.bits[index]));
    }
    lines.push_back(std::move(line));
  }
}

// Where the column of names begins beside a grid of `intsPerRow` int16s a row: two blanks after it.
std::size_t namesColumn(int intsPerRow) {
  return static_cast<std::size_t>(intLabelWidth) +
         static_cast<std::size_t>(intsPerRow) * intFieldWidth + 2;
}

// The column of names beside the grid of int16s, `lines` being its heading and its rows.
void addNames(std::vector<ViewLine>& lines, const MonitorState& state, const MachineView& before,
              int intsPerRow) {
  if (state.names.empty() || lines.size() < 2) {
    return;
  }
  std::vector<CellName> names = state.names;
  std::stable_sort(names.begin(), names.end(), [](const CellName& x, const CellName& y) {
    return std::pair(x.memory != Memory::int16s, x.cell) <
           std::pair(y.memory != Memory::int16s, y.cell);
  });
  const std::size_t column = namesColumn(intsPerRow);
  const auto place = [column](ViewLine& line) {
    if (line.text.size() < column) {
      line.looks.append(column - line.text.size(), ' ');
      line.text.resize(column, ' ');
    }
  };
  place(lines[0]);
  append(lines[0], "names", 'h');
  const std::size_t rows = lines.size() - 1;
  const auto valueOf = [&state](const CellName& name) -> int {
    const auto cell = static_cast<std::size_t>(name.cell);
    return name.memory == Memory::bits ? state.memories.bits.at(cell)
                                       : state.memories.int16s.at(cell);
  };
  if (rows == 0) {
    return;
  }
  // When not all fit, the last row says how many more there are. The values are right-aligned to
  // the widest of those shown, so that on 80 columns a short value leaves its room to the name.
  const std::size_t shown = names.size() > rows ? rows - 1 : names.size();
  std::size_t width = 1;
  for (std::size_t i = 0; i < shown; ++i) {
    width = std::max(width, std::to_string(valueOf(names[i])).size());
  }
  if (shown < names.size()) {
    ViewLine& line = lines[rows];
    place(line);
    append(line, format("+%lld more", static_cast<long long>(names.size() - shown)), ' ');
  }
  for (std::size_t i = 0; i < shown; ++i) {
    ViewLine& line = lines[i + 1];
    place(line);
    const CellName& name = names[i];
    const auto cell = static_cast<std::size_t>(name.cell);
    const bool bit = name.memory == Memory::bits;
    const int value = valueOf(name);
    const bool changed = bit ? value != before.bits.at(cell) : value != before.int16s.at(cell);
    const std::string digits = std::to_string(value);
    append(line, std::string(width - digits.size(), ' ') + digits, cellLook(false, changed));
    append(line, " ", ' ');
    append(line, name.name, ' ');
  }
}

// Microseconds, rounded, or "-" while nothing is measured.
std::string micros(const DurationSeries& series, std::chrono::nanoseconds value) {
  if (series.count() == 0) {
    return "-";
  }
  return format("%lld", (value.count() + 500) / 1000);
}

void addTiming(std::vector<ViewLine>& lines, const MonitorState& state) {
  const DurationSeries& pass = state.timing.pass;
  const DurationSeries& late = state.timing.lateness;
  char text[160];
  std::snprintf(
      text, sizeof text, "pass us  last %6s  min %6s  mean %6s  max %6s  instructions %ld",
      micros(pass, pass.last()).c_str(), micros(pass, pass.least()).c_str(),
      micros(pass, pass.mean()).c_str(), micros(pass, pass.greatest()).c_str(), state.instructions);
  lines.push_back(plain(text));
  std::snprintf(text, sizeof text,
                "late us               min %6s  mean %6s  max %6s  overruns %lld",
                micros(late, late.least()).c_str(), micros(late, late.mean()).c_str(),
                micros(late, late.greatest()).c_str(), state.timing.overruns);
  lines.push_back(plain(text));
}

void addHelp(std::vector<ViewLine>& lines) {
  lines.push_back(heading("keys"));
  const std::string lastCell = hex3(memorySize - 1);
  for (const std::string& text : {
           std::string("  q        quit (exit status 0)"),
           std::string("  space    pause, resume"),
           std::string("  n        run one cycle, while paused"),
           "  b        set a bit: b, CELL 0|1, Enter          (CELL from 000 to " + lastCell + ")",
           std::string(
               "  i        set an integer: i, CELL VALUE, Enter   (VALUE from -32768 to 32767)"),
           std::string("  Esc      leave an entry or this help; Backspace deletes"),
           std::string("  ?        this help"),
       }) {
    lines.push_back(plain(text));
  }
  lines.push_back(heading("marks"));
  for (const char* text : {
           "  >, bold  the cell of a in int16s, of Xosc in bits",
           "  reverse  a cell that changed since the frame before",
           "The header shows a and Xosc after the last pass; the grids show the memories",
           "as they are now, between cycles: Xosc already inverted, pokes already set.",
       }) {
    lines.push_back(plain(text));
  }
}

// The escape sequence that shows `look`.
const char* lookSequence(char look, bool colour) {
  switch (look) {
    case 'h':
      return "\x1b[0;1m";
    case 'm':
      return colour ? "\x1b[0;1;36m" : "\x1b[0;1m";
    case 'c':
      return colour ? "\x1b[0;7;33m" : "\x1b[0;7m";
    case 'M':
      return colour ? "\x1b[0;1;7;36m" : "\x1b[0;1;7m";
    default:
      return "\x1b[0m";
  }
}

}  // namespace

MachineView MachineView::of(const Program& program, const Memories& memories) {
  return {memories.bits, memories.int16s, program.addressOfA, program.addressOfXosc};
}

int MachineView::a() const { return int16s[static_cast<std::size_t>(addressOfA)]; }

int MachineView::xosc() const { return bits[static_cast<std::size_t>(addressOfXosc)]; }

std::string headerLine(const MonitorState& state, std::size_t columns) {
  const char* word = state.end == RunEnd::ended  ? "ended"
                     : state.end == RunEnd::hung ? "hung"
                     : state.paused              ? "paused"
                                                 : "running";
  const std::string bracketed = std::string("[") + word + "]";
  const std::string tail = "  " + bracketed;
  const std::string parts[] = {
      "cycle " + std::to_string(state.completed) + "/" +
          (state.total > 0 ? std::to_string(state.total) : std::string("forever")),
      "  a = " + std::to_string(state.memories.a()),
      "  Xosc = " + std::to_string(state.memories.xosc()),
  };
  // The whole header where it fits, otherwise the parts from the left that fit with the tail.
  std::string head = parts[0] + parts[1] + parts[2];
  for (std::size_t kept = 2; head.size() + tail.size() > columns && kept > 0; --kept) {
    head.resize(head.size() - parts[kept].size());
  }
  if (head.size() + tail.size() <= columns) {
    return head + tail;
  }
  // The beginning of the cycle part, a blank and the state word; or what fits of the word.
  if (columns < bracketed.size() + 2) {
    return bracketed.substr(0, columns);
  }
  return head.substr(0, columns - bracketed.size() - 1) + " " + bracketed;
}

std::string summaryText(const MonitorState& state) {
  std::vector<ViewLine> lines;
  addTiming(lines, state);
  return headerLine(state) + "\n" + lines[0].text + "\n" + lines[1].text + "\n";
}

std::vector<ViewLine> viewLines(const MonitorState& state, const MachineView& before,
                                const ViewLayout& layout) {
  // Sixteen integers a row where they fit, and where they leave the names their room: the wide
  // grid has eight rows beside it, half those of the narrow one, so it is taken only when every
  // name fits there whole (with room for any value), and a wider screen never shows fewer names.
  const int wideGrid = intLabelWidth + wideIntsPerRow * intFieldWidth;
  std::size_t longestName = 0;
  for (const CellName& name : state.names) {
    longestName = std::max(longestName, name.name.size());
  }
  const bool namesFitBesideWide =
      state.names.empty() ||
      (state.names.size() <= memorySize / wideIntsPerRow &&
       static_cast<std::size_t>(layout.columns) >=
           namesColumn(wideIntsPerRow) + std::string_view("-32768 ").size() + longestName);
  const int intsPerRow =
      layout.columns >= wideGrid && namesFitBesideWide ? wideIntsPerRow : narrowIntsPerRow;
  const int bitsPerRow =
      layout.columns >= bitRowWidth(wideBitsPerRow) ? wideBitsPerRow : narrowBitsPerRow;

  // The sections, top to bottom; blank lines go between them where there is room.
  std::vector<std::vector<ViewLine>> sections(5);
  sections[0].push_back(
      heading(headerLine(state, static_cast<std::size_t>(std::max(layout.columns, 1)))));
  if (layout.help) {
    addHelp(sections[1]);
  } else {
    addInts(sections[1], state, before, intsPerRow);
    addNames(sections[1], state, before, intsPerRow);
    addBits(sections[2], state, before, bitsPerRow);
  }
  addTiming(sections[3], state);
  sections[4].push_back(plain(layout.prompt));

  std::size_t used = 0;
  for (const auto& section : sections) {
    used += section.size();
  }
  const auto rows = static_cast<std::size_t>(std::max(layout.rows, 1));
  std::size_t blanks = rows > used ? std::min<std::size_t>(rows - used, 3) : 0;
  std::vector<ViewLine> lines;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i == sections.size() - 1) {
      // The prompt line stays the last line, whatever else must give way.
      lines.resize(std::min(lines.size(), rows - 1));
    } else if (i > 0 && !sections[i].empty() && blanks > 0) {
      lines.push_back(plain(""));
      --blanks;
    }
    lines.insert(lines.end(), sections[i].begin(), sections[i].end());
  }
  const auto columns = static_cast<std::size_t>(std::max(layout.columns, 1));
  for (ViewLine& line : lines) {
    if (line.text.size() > columns) {
      line.text.resize(columns);
      line.looks.resize(columns);
    }
  }
  return lines;
}

std::string plainText(const std::vector<ViewLine>& lines) {
  std::string text;
  for (std::size_t row = 0; row + 1 < lines.size(); ++row) {
    text += lines[row].text + "\n";
  }
  return text;
}

std::string screenText(const std::vector<ViewLine>& lines, bool colour) {
  std::string text;
  for (std::size_t row = 0; row < lines.size(); ++row) {
    text += "\x1b[" + std::to_string(row + 1) + ";1H";
    const ViewLine& line = lines[row];
    char look = ' ';
    for (std::size_t i = 0; i < line.text.size(); ++i) {
      const char wanted = i < line.looks.size() ? line.looks[i] : ' ';
      if (wanted != look) {
        text += lookSequence(wanted, colour);
        look = wanted;
      }
      text += line.text[i];
    }
    if (look != ' ') {
      text += lookSequence(' ', colour);
    }
    text += "\x1b[K";
  }
  text += "\x1b[J";
  return text;
}

bool wantsColour(const char* term, const char* noColor, bool consoleHasColours) {
  if (noColor != nullptr) {
    return false;
  }
  if (term == nullptr || term[0] == '\0') {
    return consoleHasColours;
  }
  return std::strcmp(term, "dumb") != 0;
}

}  // namespace zq
