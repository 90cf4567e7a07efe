/*
 * Turns a program's names into a CSV for panels, and a --writable list into a mask of cells. The
 * map gathers the names, drops hidden and repeated ones, and writes a line per Modbus table. Write
 * permissions take two steps: parseWritable checks the text without a program, then
 * resolveWritable looks the names up in one and fills the mask. The second step relies on the
 * first for its ranges, which it uses as indexes without checking them again.
 */
#include "tools/zqserve/panels.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "image/names.h"
#include "tools/zqserve/forces.h"

namespace zq {

namespace {

// A Modbus table that reaches a memory: its name, and the first digit of its references.
struct TableOfCells {
  const char* name;
  int reference;
};

// The tables of each memory: the coils and discrete inputs are `bits`, the holding registers
// `int16s` (the input registers hold the runtime's status, no cell).
std::vector<TableOfCells> tablesOf(Memory memory) {
  if (memory == Memory::bits) {
    return {{"coils", 0}, {"discrete inputs", 1}};
  }
  return {{"holding registers", 4}};
}

// One to three hexadecimal digits, the whole of `digits`, for a cell below memorySize.
std::optional<int> cellNumber(std::string_view digits) {
  int cell = 0;
  // from_chars takes a leading minus, so the test of the first character below is what refuses
  // "-5". It takes no "0x" prefix in base 16: "0x5" stops at the x and fails the test of `end`.
  // Three digits reach at most fff, 4095, so an int cannot overflow; the bound of the memory is
  // left to parseItem.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cell, 16);
  if (digits.empty() || digits.size() > 3 ||
      !std::isxdigit(static_cast<unsigned char>(digits.front())) || error != std::errc() ||
      end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return cell;
}

// One item of the list; std::nullopt with the complaint.
std::optional<WritableItem> parseItem(std::string_view item, std::string& complaint) {
  const std::string shown(item);
  const std::size_t open = item.find('[');
  if (open == std::string_view::npos) {
    // Tested ahead of the general check of names, so that Xosc gets a complaint of its own.
    if (item == nameOfXosc) {
      complaint = "--writable: 'Xosc' belongs to the runtime: it cannot be written";
      return std::nullopt;
    }
    if (item != nameOfA && !isDottedName(item)) {
      complaint = "--writable: '" + shown +
                  "' is neither a name nor cells (lamp, int16s[005], bits[040-04f])";
      return std::nullopt;
    }
    return WritableItem{shown};
  }
  const std::string_view memoryText = item.substr(0, open);
  // Stays empty when the text before the bracket names neither memory, as in "words[001]"; the
  // check below then refuses the item.
  std::optional<Memory> memory;
  for (const Memory candidate : {Memory::bits, Memory::int16s}) {
    if (memoryText == memoryName(candidate)) {
      memory = candidate;
    }
  }
  std::string_view inside = item.substr(open + 1);
  // The test for empty must precede back(), which has no meaning on an empty view: "bits[" leaves
  // nothing after its bracket.
  if (!memory || inside.empty() || inside.back() != ']') {
    complaint = "--writable: '" + shown +
                "' is neither a name nor cells (lamp, int16s[005], bits[040-04f])";
    return std::nullopt;
  }
  inside.remove_suffix(1);
  const std::size_t dash = inside.find('-');
  // Without a dash, substr(0, npos) is the whole text and the cell is both ends of its range.
  // "040-04f" splits at 3 into 64 and 79. "001-" leaves an empty second half, which cellNumber
  // refuses, and a second dash fails there too.
  const std::optional<int> first = cellNumber(inside.substr(0, dash));
  const std::optional<int> last =
      dash == std::string_view::npos ? first : cellNumber(inside.substr(dash + 1));
  if (!first || !last) {
    complaint = "--writable: '" + shown +
                "' is neither a name nor cells: a cell is one to three hexadecimal digits";
    return std::nullopt;
  }
  // Only the upper bound needs a test, since cellNumber gives no negative number. It comes before
  // the test of order, so "080-020" is reported as past the memory.
  if (*first >= memorySize || *last >= memorySize) {
    complaint = "--writable: '" + shown + "' is past the memory: its cells are 000 to 07f";
    return std::nullopt;
  }
  if (*last < *first) {
    complaint = "--writable: '" + shown + "' ends before it begins";
    return std::nullopt;
  }
  // The empty name is what marks the item as a range for resolveWritable.
  return WritableItem{"", *memory, *first, *last};
}

}  // namespace

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  // Inside the enclosing quotes only a quote needs care, and it is written twice: say "hi" becomes
  // "say ""hi""". Commas and line ends go in as they are.
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

std::string panelReference(int table, int address) {
  char text[16];
  // The width follows the number counted from 1: address 9998 of table 4 gives 49999, and 9999
  // gives 410000. Zeros pad the rest, so address 10 gives 40011. A one-digit table and an address
  // up to 65535 take at most seven bytes, the closing null included.
  std::snprintf(text, sizeof text, address + 1 > 9999 ? "%d%05d" : "%d%04d", table, address + 1);
  return text;
}

std::string tagMap(const Program& program) {
  std::string csv = "name,memory,cell,table,address,reference\n";
  std::vector<CellName> names;
  // A negative address means that the program has no such cell; 0 is a real one. These two go in
  // ahead of the program's names, so they also win over a later name spelled the same.
  if (program.addressOfA >= 0) {
    names.push_back({std::string(nameOfA), Memory::int16s, program.addressOfA});
  }
  if (program.addressOfXosc >= 0) {
    names.push_back({std::string(nameOfXosc), Memory::bits, program.addressOfXosc});
  }
  names.insert(names.end(), program.names.begin(), program.names.end());
  // Views into the strings of `names`, which must therefore not grow or change during the loop.
  std::vector<std::string_view> shown;
  for (const CellName& name : names) {
    const bool hidden = std::ranges::find(program.hidden, HiddenCell{name.memory, name.cell}) !=
                        program.hidden.end();
    // A hidden name is skipped without being added to `shown`, so a later cell of the same name
    // that is not hidden still gets its lines.
    if (hidden || std::ranges::find(shown, name.name) != shown.end()) {
      continue;
    }
    shown.push_back(name.name);
    for (const TableOfCells& table : tablesOf(name.memory)) {
      csv += csvField(name.name) + "," + std::string(memoryName(name.memory)) + "," +
             cellText(name.memory, name.cell) + "," + table.name + "," + std::to_string(name.cell) +
             "," + panelReference(table.reference, name.cell) + "\n";
    }
  }
  return csv;
}

std::optional<std::vector<WritableItem>> parseWritable(std::string_view list,
                                                       std::string& complaint) {
  std::vector<WritableItem> items;
  if (list.empty()) {
    return items;
  }
  // Kept for the complaint, because `list` loses its front with each item read.
  const std::string whole(list);
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (item.empty()) {
      complaint = "--writable has an empty item in '" + whole + "'";
      return std::nullopt;
    }
    std::optional<WritableItem> parsed = parseItem(item, complaint);
    if (!parsed) {
      return std::nullopt;
    }
    items.push_back(std::move(*parsed));
    if (comma == std::string_view::npos) {
      return items;
    }
    // After a trailing comma this leaves an empty list; the next turn finds an empty item in it
    // and refuses, where stopping at an empty list would have accepted "lamp,".
    list.remove_prefix(comma + 1);
  }
}

std::optional<modbus::WriteMask> resolveWritable(const std::vector<WritableItem>& items,
                                                 const Program& program, const std::string& shown,
                                                 std::string& refusal) {
  modbus::WriteMask mask;
  for (const WritableItem& item : items) {
    Memory memory = item.memory;
    int first = item.first;
    int last = item.last;
    if (!item.name.empty()) {
      std::string reason;
      const std::optional<CellAddress> cell = parseWhat(item.name, program, reason);
      if (!cell) {
        // The refusal is worded here from the item and `shown`, and parseWhat's `reason` is not
        // passed on. One unknown name refuses the whole list, so no partial mask is returned.
        refusal = "--writable names '" + item.name + "', which '" + shown + "' lacks";
        return std::nullopt;
      }
      memory = cell->memory;
      first = last = cell->cell;
    }
    // (Remote I/O, which writes memories too, joins here: a name or a range that takes in a cell
    // that remote I/O writes is refused as one that the program lacks.)
    auto& cells = memory == Memory::bits ? mask.bits : mask.int16s;
    // The end of fill is exclusive, hence the + 1: cells 0f to 13 are five cells. Overlapping
    // items do no harm, as they set the same flags again.
    std::fill(cells.begin() + first, cells.begin() + last + 1, true);
  }
  // Comes after all items, because a range such as bits[00f-013] may have taken in Xosc's cell.
  // The address is checked on both sides before it serves as an index.
  if (program.addressOfXosc >= 0 && program.addressOfXosc < memorySize) {
    mask.bits[static_cast<std::size_t>(program.addressOfXosc)] = false;
  }
  return mask;
}

}  // namespace zq
