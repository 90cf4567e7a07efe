/*
 * Gives tools one way to read a named file or standard input: "-" is wrapped as a stream here, and
 * other names go to the functions that open a path.
 */
#include "cli/input.h"

#include <cstdio>
#include <optional>

#include "machine/failure.h"
#include "platform/platform.h"
#include "streams/source.h"

namespace zq {

std::string shownName(const std::string& name) {
  return name == standardInputName ? "<stdin>" : name;
}

InputFile openToolInput(const std::string& name, std::string& reason) {
  if (name == standardInputName) {
    // Has to come before the first read, since a system with a text mode would otherwise translate
    // line ends.
    platform::readBytesUnchanged(stdin);
    return InputFile(stdin);
  }
  return InputFile(openProgramFile(name.c_str(), reason));
}

InputFile openToolInput(const std::string& name) {
  std::string reason;  // standard input always opens
  return name == standardInputName ? openToolInput(name, reason) : openInput(name.c_str());
}

std::optional<Program> readToolProgram(const std::string& name, std::string& message) {
  if (name != standardInputName) {
    return readProgram(name.c_str(), message);
  }
  std::string reason;  // standard input always opens
  const InputFile file = openToolInput(name, reason);
  // Reads through the handle that `file` owns, so `file` is declared first and outlives it.
  StreamSource bytes(file.get());
  return readProgram(bytes, message);
}

Program readToolProgram(const std::string& name) {
  std::string message;
  std::optional<Program> loaded = readToolProgram(name, message);
  // The message already ends in a line feed. The dereference below relies on fail() not returning.
  if (!loaded) {
    fail(message.c_str());
  }
  return *loaded;
}

const Program& loadToolProgram(const std::string& name) {
  const InputFile file = openToolInput(name);
  StreamSource bytes(file.get());
  return loadProgramFrom(bytes);
}

}  // namespace zq
