// The source listing: a loaded program written as a source text that the assembler reads back
// into the same table.
#pragma once

#include <string>

#include "machine/machine.h"

namespace zq {

// `program` as a source text: the two interface lines and a line "NAME = MEMORY[NNN]" for each
// of its names of cells, the directives of what the declarations say (of `a`, of `Xosc`, then of
// each name: ".initial NAME VALUE" unless the value is 0, ".retain NAME", ".constant NAME") and
// ".hidden MEMORY[NNN]" for each hidden cell, then every entry up to the last one that is not all
// zeros, each after its entry number. A cell with a name is written as its first name (of the
// program's names, then `a` and `Xosc`). A label "entry_NNN:" stands before every entry that a jump
// goes on at, and the jump names it; an instruction number that does nothing is written "op N", and
// fields that an instruction does not use but that are not zero follow it as "with FIELD VALUE,
// ...".
std::string programSource(const Program& program);

// The directives of `program` as programSource() writes them after the definitions, each line
// with its line feed: what the declarations say, in the order of the program file's lines (of
// `a`, of `Xosc`, then of each name: ".initial NAME VALUE" unless the value is 0,
// ".retain NAME", ".constant NAME"), then ".hidden MEMORY[NNN]" for each hidden cell. A source
// that defines the names writes them so to record them.
std::string sourceDirectives(const Program& program);

}  // namespace zq
