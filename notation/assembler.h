// The assembler: turns a source text in the listing's notation into a program, its entries and
// its two interface cells (image/writer.h writes it as a program file).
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

// The outcome of assembling: the program (the entries of the source, zeros past them, and the
// names the source gave to cells, in the order it defined them: `a`, `Xosc` and the constants
// are not among them), or every error found (each followed by its notes), in the order of their
// places.
struct Assembly {
  Program program;
  std::vector<Diagnostic> diagnostics;
  [[nodiscard]] bool succeeded() const { return diagnostics.empty(); }
};

// Assembles `source`, whose lines end with LF or CR LF.
Assembly assemble(std::string_view source);

// The bytes of the file at `path`; one that cannot be opened ends the process with
// "couldn't open 'PATH'".
std::string readSourceFile(const char* path);

// The bytes of the open `file` up to its end; a failed read ends the process with
// "couldn't read 'NAME'".
std::string readSource(std::FILE* file, const std::string& name);

}  // namespace zq
