// The assembler: turns a source text in the listing's notation into a program, its entries and
// its two interface cells (image/writer.h writes it as a program file).
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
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

// Assembles `source`, whose lines end with LF or CR LF, telling `sink` each error (followed by
// its note) as soon as it is found to be final: in the order of their places, in memory that
// does not grow with their number. With `maxErrors` above 0, it stops after that many errors;
// when that has left something unread or untold, the last diagnostic is the note
// "stopping after N errors (--max-errors): the rest is not checked". Returns the program (as
// Assembly's) when there is no error, and then fills `layout` if given (as Assembly's). A source
// that begins as a program file does (beginsAsProgramFile()) is one error that says so.
std::optional<Program> assemble(std::string_view source, int maxErrors, const DiagnosticSink& sink,
                                FileLayout* layout = nullptr);

// Assembles `source` with every error collected.
Assembly assemble(std::string_view source);

// The most bytes that a source may hold: a source of 1024 entries, each with a comment, needs
// well under this.
constexpr std::size_t maxSourceSize = std::size_t{1} << 20U;

// The error about a whole source (line 0) longer than maxSourceSize, which is not read.
Diagnostic sourceTooLong();

// The error about a whole source (line 0) that assembles, after the warnings of its analysis
// that --werror makes errors, so that nothing is written.
Diagnostic warningsMadeErrors();

// Whether `start`, the first bytes of a file, look like a source: the first line that is not
// blank is a comment, a definition 'NAME = ...', a label 'NAME:', an entry number 'NNN:' or the
// beginning of a statement of the notation. No program file that zqrun loads looks like one.
bool looksLikeSource(std::string_view start);

// The bytes of the file at `path`, at most `most` + 1 of them (more than `most`: the file is
// too long). A file that cannot be opened gives std::nullopt with the one line "couldn't open
// 'PATH'", line feed included, in `message`; a failed read gives its own, as readSource() does.
std::optional<std::string> readSourceFile(const char* path, std::string& message,
                                          std::size_t most = maxSourceSize);

// The bytes of the open `file`, at most `most` + 1 of them, as readSourceFile() reads. A failed
// read gives std::nullopt and the one line of failure "couldn't read 'NAME'", line feed
// included, in `message`, for the caller to tell.
std::optional<std::string> readSource(std::FILE* file, const std::string& name,
                                      std::string& message, std::size_t most = maxSourceSize);

}  // namespace zq
