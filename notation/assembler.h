// The assembler: turns a source text in the listing's notation into a program, its entries and
// its two interface cells (image/writer.h writes it as a program file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "image/loader.h"
#include "machine/machine.h"

namespace zq {

// The file name extension of a source text.
inline constexpr std::string_view sourceExtension = ".zqs";

// The outcome of assembling: the program (the entries of the source, zeros past them, and the
// names the source gave to cells, in the order it defined them: `a`, `Xosc` and the constants
// are not among them) with where its parts stand in the source, or every error found (each
// followed by its notes), in the order of their places.
struct Assembly {
  Program program;
  // Where each entry's statement begins, the interface lines, and the last entry (the end of the
  // source when there is none), where a missing end instruction is shown.
  FileLayout layout;
  std::vector<Diagnostic> diagnostics;
  [[nodiscard]] bool succeeded() const { return diagnostics.empty(); }
};

// Assembles `source`, whose lines end with LF or CR LF.
Assembly assemble(std::string_view source);

// Whether `start`, the first bytes of a file, look like a source: the first line that is not
// blank is a comment, a definition 'NAME = ...', a label 'NAME:', an entry number 'NNN:' or the
// beginning of a statement of the notation. No program file that zqrun loads looks like one.
bool looksLikeSource(std::string_view start);

// The bytes of the file at `path`; one that cannot be opened ends the process with
// "couldn't open 'PATH'".
std::string readSourceFile(const char* path);

}  // namespace zq
