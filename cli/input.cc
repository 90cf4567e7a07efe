#include "cli/input.h"

#include <cstdio>

#include "platform/platform.h"

namespace zq {

std::string shownName(const std::string& name) {
  return name == standardInputName ? "<stdin>" : name;
}

InputFile openToolInput(const std::string& name, std::string& reason) {
  if (name == standardInputName) {
    platform::readBytesUnchanged(stdin);
    return InputFile(stdin);
  }
  return InputFile(openProgramFile(name.c_str(), reason));
}

InputFile openToolInput(const std::string& name) {
  std::string reason;  // standard input always opens
  return name == standardInputName ? openToolInput(name, reason) : openInput(name.c_str());
}

}  // namespace zq
