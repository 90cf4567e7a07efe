// The assembler: turns a source text in the listing's notation into the entries of a program
// and its two interface cells, and writes them as a program file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "machine/machine.h"

namespace zq {

// The file name extension of a source text.
inline constexpr std::string_view sourceExtension = ".zqs";

// What a source assembles to.
struct AssembledProgram {
  // Entry 0 first, up to the last entry that is not all zeros: the table holds zeros past it
  // anyway.
  std::vector<Instruction> code;
  int addressOfA = 0;
  int addressOfXosc = 0;
};

// The outcome of assembling: the program, or every error found (each followed by its notes),
// in the order of their places.
struct Assembly {
  AssembledProgram program;
  std::vector<Diagnostic> diagnostics;
  [[nodiscard]] bool succeeded() const { return diagnostics.empty(); }
};

// Assembles `source`, whose lines end with LF or CR LF.
Assembly assemble(std::string_view source);

// The program file of `program`, byte for byte as zqasm writes it: "$$ZQcode", one line of 20
// lower-case hexadecimal digits per entry, "$$bits", "a,N", "Xosc,N" and "$$cycle T" with T the
// requiredCycleTime, each line ended by a line feed.
std::string programFileText(const AssembledProgram& program);

// The bytes of the file at `path`; one that cannot be opened ends the process with
// "couldn't open 'PATH'".
std::string readSourceFile(const char* path);

// The bytes of the open `file` up to its end; a failed read ends the process with
// "couldn't read 'NAME'".
std::string readSource(std::FILE* file, const std::string& name);

}  // namespace zq
