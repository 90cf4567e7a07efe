// The program file written: the bytes of a loaded program as zqasm writes them, which the
// reader reads back into the same table, interface cells and names.
#pragma once

#include <string>

#include "machine/machine.h"

namespace zq {

// The program file of `program`, byte for byte as zqasm writes it: "$$ZQcode", one line of 20
// lower-case hexadecimal digits per entry up to the last entry that is not all zeros (the
// reader fills zeros past it), "$$bits", "a,N", "Xosc,N", a line "#name NAME = MEMORY[NNN]" for
// each name of a cell (image/names.h), the lines of what the declarations say (those of `a`,
// then of `Xosc`, then of each name in its order: "#initial NAME = VALUE", "#retain NAME",
// "#constant NAME"), a line "#hidden MEMORY[NNN]" for each hidden cell, and "$$cycle T" with T
// the requiredCycleTime, each line ended by a line feed.
std::string programFileText(const Program& program);

}  // namespace zq
