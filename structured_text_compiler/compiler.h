// The Structured Text compiler as one call: a source through the front end (structured_text/)
// and the back end (generator.h) into a program, with every diagnostic and, when asked, the
// listing. zqst uses it, and so may every tool and test that compiles Structured Text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/loader.h"
#include "machine/machine.h"
#include "streams/sink.h"
#include "structured_text/checked.h"
#include "structured_text_compiler/code.h"

namespace zq::stc {

// What compiling a source gives.
struct CompiledSource {
  // The front end's diagnostics, counts and checked program.
  st::Compilation front;
  // The back end's errors (a program too big for the machine), about the user's file, after the
  // front end's; only when the front end found no error.
  std::vector<Diagnostic> backEnd;
  // The program, when there is no error.
  std::optional<Program> program;
  // Where each entry comes from, for the listing.
  Layout layout;

  [[nodiscard]] int errors() const;
};

// Compiles `source`, the text of the file named `fileName` (as the diagnostics name it).
CompiledSource compileSource(std::string_view fileName, std::string_view source,
                             const st::CompileOptions& options = {});

// The program of `source`, or std::nullopt when it has an error: for the tests.
std::optional<Program> compiledProgram(std::string_view source);

// Writes every diagnostic of `compiled` in the text form, the front end's then the back end's.
void writeCompilerDiagnostics(Sink& out, std::string_view fileName, std::string_view source,
                              const CompiledSource& compiled,
                              const st::CompileOptions& options = {});

// Where each entry of `compiled`'s program stands in the Structured Text file, as the analysis
// places its findings: at the statement it comes from (a standard block's body at its call), the
// compiler's own entries at the PROGRAM; `a` and `Xosc` at their declarations (at the
// PROGRAM when the compiler placed them). Empty when there is no program.
FileLayout fileLayoutOf(const CompiledSource& compiled);

// The listing of `compiled`'s program (listing.h), whose sources are the file `fileName` with
// the text `source` and the standard blocks.
std::string listingOf(const CompiledSource& compiled, std::string_view fileName,
                      std::string_view source, const st::CompileOptions& options = {});

}  // namespace zq::stc
