// Helpers shared by the unit tests: program files written on the fly, and failures caught as
// exceptions instead of ending the test process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The 20 hexadecimal digits of one code line (without its line end).
std::string codeLine(std::uint16_t op, std::uint16_t name1 = 0, std::uint16_t name2 = 0,
                     std::uint16_t name3 = 0, std::int16_t literal = 0);

// A complete program file: header, `code` (lines with their line ends), "$$bits", then
// `symbols`.
std::string programFile(std::string_view code, std::string_view symbols = "a,0\nXosc,1\n");

// Writes `contents` to a new file in the temporary folder and returns its path; the file is
// removed when the test ends.
std::filesystem::path writeFile(std::string_view contents);

// What `write` writes to a stream: a temporary file, read back.
std::string writtenTo(const std::function<void(std::FILE*)>& write);

// Loads `contents` as a program file; a failure throws Failure with its message.
void loadText(std::string_view contents);

}  // namespace zq::testing
