/*
 * Turns a name from a tool's command line into an open input, then into a program or a source's
 * text. Both readers open through openToolInput() and hand a failure back as text. Only
 * endWithFailure() prints, and it returns a status for main to pass on.
 */
#include "cli/input.h"

#include <cstdio>

#include "notation/assembler.h"
#include "streams/source.h"

namespace zq {

std::string shownName(const std::string& name) {
  return name == standardInputName ? "<stdin>" : name;
}

InputFile openToolInput(const std::string& name, std::string& reason) {
  return name == standardInputName ? standardInput() : openInputFile(name.c_str(), reason);
}

ProgramRead readToolProgram(const std::string& name) {
  std::string reason;
  const InputFile file = openToolInput(name, reason);
  if (!file) {
    return {std::nullopt, couldNotOpenMessage(name)};
  }
  StreamSource stream(file.get());
  // An input without end (a device, a pipe) is read no further than any program file goes.
  BoundedSource bounded(stream, maxProgramFileSize);
  LookaheadSource bytes(bounded, sourceLookahead);
  ProgramRead read = readProgram(bytes);
  // Tested before the result is used: an input cut off at the bound, in a long symbol section say,
  // may still have loaded.
  if (bounded.exceeded()) {
    return {std::nullopt, tooLongMessage(shownName(name))};
  }
  if (!read.program && read.message == refusalMessage(Refusal::badFormat) &&
      looksLikeSource(bytes.ahead())) {
    // Drops the line feed so that the hint continues the same line: "Bad program format." plus "
    // The file looks like a source...".
    read.message.pop_back();
    read.message += " The file looks like a source, not a program file: zqasm assembles it.\n";
  }
  return read;
}

std::optional<std::string> readToolSource(const std::string& name, std::string& failure) {
  std::string reason;
  const InputFile file = openToolInput(name, reason);
  if (!file) {
    failure = couldNotOpenMessage(name);
    return std::nullopt;
  }
  return readSource(file.get(), name, failure);
}

int endWithFailure(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  // Returning, unlike exit(), lets main's locals be destroyed, such as an OutputFile that removes
  // its temporary file.
  return -1;
}

}  // namespace zq
