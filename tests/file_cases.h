// Program files and what the system makes of each: the table that the loader's tests and the
// checker's tests both read, so that every refused file is checked by both under one name.
#pragma once

#include <string>
#include <vector>

namespace zq::testing {

// One program file: the loader's one-line message for it ("" when it loads) and, for a file that
// zqcheck's tests look at, every diagnostic it shows, in order, as "LINE:COLUMN: severity: text"
// (none for the rest).
struct FileCase {
  const char* name;
  std::string contents;
  const char* message;
  std::vector<std::string> diagnostics;
};

// An end instruction's code line, and interface lines that pass the checks.
const std::string& endLine();
const std::string& interfaceLines();

extern const char* const badFormatMessage;
extern const char* const cycleMessage;
extern const char* const interfaceMessage;

// Every case, loaded and refused.
const std::vector<FileCase>& fileCases();

// The refused cases whose diagnostics are given.
std::vector<FileCase> checkedFileCases();

}  // namespace zq::testing
