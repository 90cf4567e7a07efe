// The names of a source: what a definition "NAME = ..." gives a name, what a place in a statement
// takes where a name stands, and the forms of a line that tell a definition or a label.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zq::notation {

// A place in the source: its line and the byte in that line.
struct SourcePlace {
  int line = 0;
  std::size_t at = 0;
};

// The directives, lines that begin with '.' and say what a name's declaration does not show in
// its definition: ".initial NAME VALUE", ".retain NAME", ".constant NAME", and ".hidden CELL"
// for a cell of a compiler's own that no name holds.
inline constexpr std::string_view initialDirective = ".initial";
inline constexpr std::string_view retainDirective = ".retain";
inline constexpr std::string_view constantDirective = ".constant";
inline constexpr std::string_view hiddenDirective = ".hidden";
inline constexpr std::array<std::string_view, 4> directives = {initialDirective, retainDirective,
                                                               constantDirective, hiddenDirective};

// What a name stands for; a name whose definition has an error stands for anything, so that its
// uses add no errors of their own.
enum class NameKind : std::uint8_t { bitCell, int16Cell, constant, broken };

// A name: what it stands for, its cell or value, and where it is defined.
struct Definition {
  NameKind kind = NameKind::broken;
  int value = 0;
  SourcePlace place;
};
using Definitions = std::map<std::string, Definition, std::less<>>;

// What a place in a statement takes, where a name stands.
enum class Want : std::uint8_t { bitCell, int16Cell, constant };

// Whether a name of `kind` may stand where `want` is taken.
bool fits(NameKind kind, Want want);

// What a place takes, as a message says it: "a cell of bits".
std::string wanted(Want want);

// What a defined name stands for, as a message says it.
std::string meaning(const Definition& definition);

// Whether the word from `s` to `end` is a label "NAME:" (and not the "NAME :=" of an
// assignment).
bool isLabelWithColon(std::string_view line, std::size_t s, std::size_t end);

// Whether `at` begins a cell "int16s[...]" or "bits[...]" alone on its line but for a comment,
// as the value of a definition stands.
bool isCellAlone(std::string_view line, std::size_t at);

// Whether the word from `s` to `end` is a definition without its '=': "count int16s[001]".
bool isDefinitionWithoutEquals(std::string_view line, std::size_t s, std::size_t end);

// The name and where its cell begins, if line `number` reads "NAME := int16s[NNN]" (or
// "bits[NNN]") alone, from its first column (past a byte order mark), where definitions stand:
// the form of a definition written with the assignment's ':='. ("x := 5" is more likely an
// instruction.)
std::optional<std::pair<std::string_view, std::size_t>> assignedValue(int number,
                                                                      std::string_view line);

// For a second definition of a cell's name as a number ("count = 5" where "count" is a cell),
// which is most likely an assignment, the hint of how one is written.
std::string assignHint(const Definition& definition);

}  // namespace zq::notation
