/*
 * Feeds arbitrary bytes to the loader, lister, interpreter, assembler, checker, Structured Text
 * compiler, Modbus answerer and retain decoder, and aborts as soon as a result breaks a promise.
 * An input that is refused is no finding: the failure handler throws Rejected, and loadBytes()
 * turns that into an empty optional. The entries that take a program file pass through loadBytes()
 * and go on with the copy it returns. The installed program and lastFailure are process-wide, so
 * the seam has to be in place before an entry loads anything, and lastFailure speaks only of the
 * latest failure.
 */
#include "fuzz/harness.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "execution/cycle_steps.h"
#include "execution/driver.h"
#include "image/listing.h"
#include "image/loader.h"
#include "image/writer.h"
#include "machine/failure.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "modbus/protocol.h"
#include "notation/assembler.h"
#include "notation/source_listing.h"
#include "streams/sink.h"
#include "streams/source.h"
#include "structured_text/checked.h"
#include "structured_text_compiler/compiler.h"
#include "tools/zqcheck/check.h"
#include "tools/zqserve/retain.h"

namespace zq::fuzz {

namespace {

// Thrown by the failure seam: the input was rejected, as it may be.
struct Rejected {};

constexpr int cyclesPerInput = 3;

// The message of the last failure that the seam caught.
std::string lastFailure;

// Accepts 0 up to size - 1. It aborts instead of throwing, so that no handler for Rejected can
// take a broken promise for a refused input.
void requireInside(long value, long size) {
  if (value < 0 || value >= size) {
    std::abort();
  }
}

// The promise of a successful load, checked from the table itself.
void checkLoadedProgram(const Program& loaded) {
  requireInside(loaded.addressOfA, memorySize);
  requireInside(loaded.addressOfXosc, memorySize);
  for (const Instruction& in : loaded.table) {
    const InstructionInfo* info = findInstruction(in.op);
    // The instruction set says nothing about the names of an op it does not hold, so there is no
    // range to check and the entry is passed over.
    if (info == nullptr) {
      continue;
    }
    const std::uint16_t names[] = {in.name1, in.name2, in.name3};
    for (int f = 0; f < 3; ++f) {
      // fields[f] says how names[f] is used. A jump target is checked as it is stored, not as the
      // entry reached: 0x3ff, the last entry, passes although execution would go on one further.
      switch (info->fields[f]) {
        case FieldUse::bitAddress:
        case FieldUse::int16Address:
          requireInside(names[f], memorySize);
          break;
        case FieldUse::jumpTarget:
          requireInside(names[f], programSize);
          break;
        case FieldUse::unused:
          break;
      }
    }
  }
}

// Loads a program file that must load.
Program loadFileText(const std::string& text) {
  // Here a refusal is itself the finding, because the callers pass only text that
  // programFileText() wrote. Like every load, this one replaces the installed program.
  const std::optional<Program> loaded =
      loadBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!loaded) {
    std::abort();
  }
  return *loaded;
}

// Assembles a source that must assemble.
std::string assembledFile(std::string_view source) {
  const Assembly assembly = assemble(source);
  if (!assembly.succeeded()) {
    std::abort();
  }
  return programFileText(assembly.program);
}

// What the listing writes, left unread.
class Discard final : public Sink {
 public:
  void write(std::string_view /*bytes*/) override {}
};

}  // namespace

void installFailureSeam() {
  // The throw unwinds to the nearest catch of Rejected, so the call that failed never resumes.
  // Rejected carries nothing; the text is therefore copied into lastFailure first.
  setFailureHandler([](const char* message) {
    lastFailure = message;
    throw Rejected{};
  });
}

namespace {

// A view, not a copy: the caller's bytes must outlive it and whatever source is built on it.
std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

std::optional<Program> loadBytes(const std::uint8_t* data, std::size_t size) {
  MemorySource bytes(bytesOf(data, size));
  std::optional<Program> loaded;
  try {
    loadProgram(bytes);
    // Copies the process-wide program, so that a later load, such as the one in loadFileText(),
    // cannot change what the caller holds.
    loaded = installedProgram();
  } catch (const Rejected&) {
    return std::nullopt;
  }
  checkLoadedProgram(*loaded);
  return loaded;
}

void loadAndList(const std::uint8_t* data, std::size_t size) {
  const std::optional<Program> loaded = loadBytes(data, size);
  if (!loaded) {
    return;
  }
  // A load may accept an op that the listing does not know, so a failure at this stage is allowed
  // as well.
  try {
    Discard out;
    listProgram(*loaded, out);
  } catch (const Rejected&) {
    // An instruction the listing does not know.
  }
}

void loadAndRun(const std::uint8_t* data, std::size_t size) {
  const std::optional<Program> loaded = loadBytes(data, size);
  if (!loaded) {
    return;
  }
  // One run serves all the cycles, so the second and third start from the cells the one before
  // left. There is no catch here: a failure raised while running leaves this function as an
  // exception.
  ProgramRun run(*loaded);
  for (int cycle = 0; cycle < cyclesPerInput; ++cycle) {
    if (!run.cycle([&run] { writeStatusLine(run.a(), false); }, [] {})) {
      return;  // a pass that did not end
    }
  }
}

void checkAgainstLoad(const std::uint8_t* data, std::size_t size) {
  MemorySource bytes(bytesOf(data, size));
  const FileCheck check = checkProgramFile(bytes, 0);
  // This must stay the last step before the comparisons, so that lastFailure holds the refusal of
  // these same bytes. The check above read them through a source of its own.
  const std::optional<Program> loaded = loadBytes(data, size);
  // Three answers have to agree: the load, the check's own `loaded`, and its count of errors being
  // zero.
  if (loaded.has_value() != check.loaded || loaded.has_value() != (check.errors == 0)) {
    std::abort();
  }
  if (!loaded) {
    if (lastFailure != refusalMessage(check.firstRefusal)) {
      std::abort();
    }
    return;
  }
  // Every pass, from the cleared memories on, within the stated bound.
  ProgramRun run(*loaded);
  for (int cycle = 0; cycle < cyclesPerInput; ++cycle) {
    const bool ended = run.cycle([] {}, [] {});
    // Compared before `ended` is looked at, so a pass that was cut short is held to the bound too.
    // With a bound of 40, 40 executed instructions pass and 41 abort. Without a bound there is
    // nothing to compare.
    if (check.bound && run.executedByLastPass() > *check.bound) {
      std::abort();
    }
    if (!ended) {
      return;
    }
  }
}

void loadAndAssembleSource(const std::uint8_t* data, std::size_t size) {
  const std::optional<Program> loaded = loadBytes(data, size);
  if (!loaded) {
    return;
  }
  // Reads from the inside out: program, source, file text, program again. Programs are compared,
  // not bytes, so the input need not be written the way programFileText() writes it.
  if (loadFileText(assembledFile(programSource(*loaded))) != *loaded) {
    std::abort();
  }
}

void assembleAndReassemble(const std::uint8_t* data, std::size_t size) {
  const Assembly assembly = assemble(bytesOf(data, size));
  if (!assembly.succeeded()) {
    return;
  }
  const std::string bytes = programFileText(assembly.program);
  // Bytes can be compared here, since both sides come from programFileText().
  if (assembledFile(programSource(loadFileText(bytes))) != bytes) {
    std::abort();
  }
  // The check of the source finds what the check of its program file finds, each at a line of
  // the source, when the file keeps every entry of the source (it leaves out the zero entries at
  // the end, which a source may write as 'op 0').
  std::size_t kept = assembly.layout.entries.size();
  // Counts back over zero entries: with five entries of which the last two are zero, kept ends at
  // 3 and the comparison below is skipped. The test kept > 0 comes first, or kept - 1 would wrap
  // around for an empty source.
  while (kept > 0 && assembly.program.table.at(kept - 1) == Instruction{}) {
    --kept;
  }
  if (kept != assembly.layout.entries.size()) {
    return;
  }
  const FileCheck ofSource = checkSource(bytesOf(data, size), 0);
  MemorySource file(bytes);
  const FileCheck ofFile = checkProgramFile(file, 0);
  // The two lists must be equally long before the loop below uses one index for both.
  if (!ofSource.loaded || ofSource.diagnostics.size() != ofFile.diagnostics.size() ||
      ofSource.bound != ofFile.bound) {
    std::abort();
  }
  const int lines = SourceLines(bytesOf(data, size)).count();
  for (std::size_t i = 0; i < ofSource.diagnostics.size(); ++i) {
    // The line may be one past the last: a source of 4 lines allows 1 to 5.
    const Diagnostic& found = ofSource.diagnostics[i];
    if (found.text != ofFile.diagnostics[i].text ||
        found.severity != ofFile.diagnostics[i].severity || found.line < 1 ||
        found.line > lines + 1) {
      std::abort();
    }
  }
}

void compileStructuredTextSource(const std::uint8_t* data, std::size_t size) {
  const std::string_view source = bytesOf(data, size);
  const stc::CompiledSource compiled = stc::compileSource("fuzz.st", source);
  const st::Compilation& front = compiled.front;
  Discard out;
  st::writeDiagnostics(out, DiagnosticFormat::json, front, source);
  stc::writeCompilerDiagnostics(out, "fuzz.st", source, compiled);
  const int lines = SourceLines(source).count();
  const int standardLines = SourceLines(st::standardBlocksSource()).count();
  for (const st::FileDiagnostic& found : front.diagnostics) {
    const int most = found.file == st::standardBlocksFileName ? standardLines : lines;
    if (found.diagnostic.line < 0 || found.diagnostic.line > most + 1) {
      std::abort();
    }
  }
  // Each comparison works both ways: errors together with a program abort, and so does a missing
  // program without errors.
  if ((front.errors == 0) != front.program.has_value() ||
      (compiled.errors() == 0) != compiled.program.has_value()) {
    std::abort();
  }
  if (!compiled.program) {
    return;
  }
  // What compiled loads as zqrun loads it, as it was, and runs a few cycles.
  checkLoadedProgram(*compiled.program);
  if (loadFileText(programFileText(*compiled.program)) != *compiled.program) {
    std::abort();
  }
  ProgramRun run(*compiled.program);
  for (int cycle = 0; cycle < cyclesPerInput && run.cycle([] {}, [] {}); ++cycle) {
  }
}

void answerModbusStream(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return;
  }
  Memories memories;
  // Gives every int16 cell a value of its own, from 0 up to 127 * 257 = 32639, which still fits,
  // and alternates the bits between 0 and 1.
  for (int i = 0; i < memorySize; ++i) {
    memories.bits[i] = static_cast<std::uint8_t>(i % 2);
    memories.int16s[i] = static_cast<std::int16_t>(i * 257);
  }
  // The upper seven bits give a cell from 0 to 127 and the lowest bit gives read-only: 0x0b means
  // cell 5, read-only.
  const int xosc = data[0] >> 1;
  modbus::Data served{memories, xosc, (data[0] & 1) != 0, {}};
  const std::uint8_t xoscBefore = memories.bits[xosc];
  std::span<const std::uint8_t> input(data + 1, size - 1);
  std::vector<std::uint8_t> answer;
  for (;;) {
    const modbus::FrameCheck check = modbus::checkFrame(input);
    if (check.state != modbus::FrameState::complete) {
      return;
    }
    const auto request = input.first(check.size);
    input = input.subspan(check.size);
    const Memories before = memories;
    answer.clear();
    modbus::answerFrame(request, served, answer);
    const std::size_t length = (std::size_t{answer[4]} << 8) | answer[5];
    const bool exception = answer.size() > 7 && answer[7] == (request[7] | 0x80);
    // The stated length leaves out the first six bytes, so a nine-byte exception states 3. An
    // exception repeats the request's function with the top bit set: 0x03 comes back as 0x83.
    if (answer.size() < 9 || answer.size() > modbus::greatestFrameSize ||
        !std::equal(request.begin(), request.begin() + 2, answer.begin()) || answer[2] != 0 ||
        answer[3] != 0 || length != answer.size() - 6 || answer[6] != request[6] ||
        (answer[7] != request[7] && !exception)) {
      std::abort();
    }
    if ((exception || served.readOnly) && !(memories == before)) {
      std::abort();
    }
    if (exception && (answer.size() != 9 || answer[8] < 1 || answer[8] > 3)) {
      std::abort();
    }
    // xoscBefore was taken before the first frame, so this covers the effect of all frames
    // answered so far.
    if (memories.bits[xosc] != xoscBefore ||
        std::any_of(memories.bits.begin(), memories.bits.end(), [](auto b) { return b > 1; })) {
      std::abort();
    }
  }
}

void decodeRetainBytes(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const std::optional<RetainContents> contents = decodeRetainFile(bytes, problem);
  if (!contents) {
    // A refusal has to say why; an empty reason counts as a finding.
    if (problem.empty()) {
      std::abort();
    }
    return;
  }
  for (const std::uint8_t bit : contents->memories.bits) {
    if (bit > 1) {
      std::abort();
    }
  }
  // Version 1 carries no program, which encodeRetainFile() needs, so these files are held to their
  // exact size and skip the comparison of bytes at the end.
  if (contents->version == 1) {
    if (contents->program || size != retainFileSize) {
      std::abort();
    }
    return;
  }
  if (!contents->program) {
    std::abort();
  }
  for (const CellName& named : contents->program->names) {
    requireInside(named.cell, memorySize);
  }
  // Encoding with the decoded time makes the result comparable byte for byte, so a byte that
  // decoding ignored or changed shows up here.
  if (encodeRetainFile(contents->memories, *contents->program, contents->savedAt) != bytes) {
    std::abort();
  }
}

}  // namespace zq::fuzz
