// Program files as text, built in code: for the tests and for the generator of the differential
// test's programs (which has no GoogleTest).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zq::testing {

// The 20 hexadecimal digits of one code line (without its line end).
std::string codeLine(std::uint16_t op, std::uint16_t name1 = 0, std::uint16_t name2 = 0,
                     std::uint16_t name3 = 0, std::int16_t literal = 0);

// A complete program file: header, `code` (lines with their line ends), "$$bits", then
// `symbols`.
std::string programFile(std::string_view code, std::string_view symbols = "a,0\nXosc,1\n");

}  // namespace zq::testing
