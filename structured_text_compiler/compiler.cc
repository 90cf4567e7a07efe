/*
 * Runs a source through the front end and then the back end, and keeps what both gave in one
 * CompiledSource, which the other functions here read. The back end starts only on a checked
 * program without errors, so a failed compile leaves the program and the layout empty, and the
 * functions that need a program then give an empty result. The layout's marks tie each entry to
 * its place in the source.
 */
#include "structured_text_compiler/compiler.h"

#include <cstddef>
#include <string>

#include "diagnostics/diagnostics.h"
#include "structured_text_compiler/generator.h"
#include "structured_text_compiler/listing.h"

namespace zq::stc {

namespace {

std::string_view standardBlocks(const st::CompileOptions& options) {
  return options.standardBlocks.empty() ? st::standardBlocksSource() : options.standardBlocks;
}

}  // namespace

// The front end comes with its own count, while the back end's list mixes errors with notes on
// what takes the most room, so only its errors are added.
int CompiledSource::errors() const {
  int count = front.errors;
  for (const Diagnostic& diagnostic : backEnd) {
    count += diagnostic.severity == Severity::error ? 1 : 0;
  }
  return count;
}

CompiledSource compileSource(std::string_view fileName, std::string_view source,
                             const st::CompileOptions& options) {
  CompiledSource compiled;
  compiled.front = st::compileStructuredText(fileName, source, options);
  if (compiled.front.errors > 0 || !compiled.front.program) {
    return compiled;
  }
  Generated generated = generateProgram(*compiled.front.program);
  // The diagnostics are taken over whether or not a program came out: they say why it is missing.
  compiled.backEnd = std::move(generated.diagnostics);
  compiled.program = std::move(generated.program);
  compiled.layout = std::move(generated.layout);
  return compiled;
}

std::optional<Program> compiledProgram(std::string_view source) {
  return compileSource("program.st", source).program;
}

void writeCompilerDiagnostics(Sink& out, std::string_view fileName, std::string_view source,
                              const CompiledSource& compiled, const st::CompileOptions& options) {
  st::writeDiagnostics(out, DiagnosticFormat::text, compiled.front, source, options);
  const SourceLines lines(source);
  for (const Diagnostic& diagnostic : compiled.backEnd) {
    writeDiagnostic(out, DiagnosticFormat::text, fileName, lines, diagnostic);
  }
}

FileLayout fileLayoutOf(const CompiledSource& compiled) {
  FileLayout layout;
  if (!compiled.program || !compiled.front.program) {
    return layout;
  }
  const st::CheckedProgram& checked = *compiled.front.program;
  const st::Unit& program = checked.tree.units[static_cast<std::size_t>(checked.program)];
  const Place programPlace{program.place.line, program.place.column};
  const auto declared = [&](int variable) {
    if (variable < 0) {
      return programPlace;
    }
    const st::Place& place = program.variables[static_cast<std::size_t>(variable)].place;
    return Place{place.line, place.column};
  };
  layout.aLine = declared(checked.variableOfA);
  layout.xoscLine = declared(checked.variableOfXosc);
  // The place carries over from entry to entry, since marks stand only where a statement begins:
  // three entries after one mark all get that mark's place.
  Place at = programPlace;
  for (std::size_t entry = 0; entry < compiled.layout.entries.size(); ++entry) {
    // A mark of a standard block matches neither test, so its entries keep the place of the
    // statement that called it.
    for (const SourceMark& mark : compiled.layout.marksBefore[entry]) {
      if (mark.source == userSource) {
        at = Place{mark.line, mark.column};
      } else if (mark.source < 0) {
        at = programPlace;
      }
    }
    layout.entries.push_back(at);
  }
  layout.codeEnd = layout.entries.empty() ? programPlace : layout.entries.back();
  return layout;
}

std::string listingOf(const CompiledSource& compiled, std::string_view fileName,
                      std::string_view source, const st::CompileOptions& options) {
  if (!compiled.program) {
    return {};
  }
  // The two lists go in step: the user's file first, the standard blocks second.
  return compiledListing(*compiled.program, compiled.layout, {source, standardBlocks(options)},
                         {std::string(fileName), std::string(st::standardBlocksFileName)});
}

}  // namespace zq::stc
