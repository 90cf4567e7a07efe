/*
 * Builds the whole program file as one string, appending the code lines, interface cells, names,
 * declarations, hidden cells and cycle time in the order the file holds them.
 */
#include "image/writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "image/loader.h"
#include "image/names.h"

namespace zq {

std::string programFileText(const Program& program) {
  // `last` is a reverse iterator, so `last.base()` is one past the last nonzero entry; in an
  // all-zero table it is begin() and the loop writes no line.
  const auto last = std::find_if(program.table.rbegin(), program.table.rend(),
                                 [](const Instruction& in) { return in != Instruction{}; });
  std::string text = "$$ZQcode\n";
  for (auto in = program.table.begin(); in != last.base(); ++in) {
    const std::uint16_t fields[] = {in->op, in->name1, in->name2, in->name3,
                                    static_cast<std::uint16_t>(in->literal)};
    char digits[24];
    char* at = digits;
    for (const std::uint16_t field : fields) {
      // Each NUL is overwritten by the next field, so five fields use 21 bytes.
      at += std::snprintf(at, 5, "%02x%02x", field & 0xffU, field >> 8U);
    }
    text.append(digits, at - digits);
    text += '\n';
  }
  text += "$$bits\na," + std::to_string(program.addressOfA) + "\nXosc," +
          std::to_string(program.addressOfXosc) + "\n";
  for (const CellName& name : program.names) {
    text += cellNameLine(name);
  }
  for (const DeclaredVariable& variable : declaredVariables(program)) {
    text += declarationLines(variable.name, *variable.declared);
  }
  for (const HiddenCell& cell : program.hidden) {
    text += hiddenCellLine(cell);
  }
  text += "$$cycle " + std::to_string(requiredCycleTime) + "\n";
  return text;
}

}  // namespace zq
