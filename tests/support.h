// Helpers shared by the unit tests: program files written on the fly, and failures caught as
// exceptions instead of ending the test process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/program_files.h"

namespace zq::testing {

// What a failure would have written on standard error, thrown by the catching handler.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// While it lives, fail() throws Failure instead of ending the process.
class CatchFailures {
 public:
  CatchFailures();
  ~CatchFailures();
  CatchFailures(const CatchFailures&) = delete;
  CatchFailures& operator=(const CatchFailures&) = delete;
};

// Writes `contents` to a new file in the temporary folder and returns its path; the file is
// removed when the test ends.
std::filesystem::path writeFile(std::string_view contents);

// Loads `contents` as a program file; a failure throws Failure with its message.
void loadText(std::string_view contents);

}  // namespace zq::testing
