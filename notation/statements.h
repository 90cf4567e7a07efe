// The statements of the notation: the patterns that a statement is read against, one for each
// instruction of the set and one for the raw form, and what matching one against a line finds
// or, where it stops, expects.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/instructions.h"
#include "machine/machine.h"
#include "notation/definitions.h"
#include "notation/scan.h"

namespace zq::notation {

// What a statement is.
enum class Statement { instruction, raw };

// One statement that the assembler reads as an entry: the listing text of an instruction, or the
// raw form of an instruction number that does nothing. Its placeholders are those of the
// instruction set, and {op} for an instruction number.
struct Pattern {
  Statement kind;
  std::string_view text;
  const InstructionInfo* info;  // for an instruction
  std::array<FieldUse, 3> fields;
};

// The raw form of an instruction number that does nothing, "op N".
inline constexpr std::string_view rawText = "op {op}";
// The part of a listing text that may be left out: the literal in hexadecimal.
inline constexpr std::string_view literalHexGroup = " (0x{literal:x})";
// The word that begins the raw form of fields an instruction does not use.
inline constexpr std::string_view withWord = "with";
// The word of a jump.
inline constexpr std::string_view jumpWord = "jump";
// The fields that the raw form names after "with".
inline constexpr std::array<std::string_view, 4> fieldNames = {"name1", "name2", "name3",
                                                               "literal"};

// The patterns in the order they are tried: the instruction set's, then the raw form.
const std::vector<Pattern>& patterns();

// The memory of the cell whose form "bits[{nameK}]" or "int16s[{nameK}]" begins at `t` of a
// listing text, if one does.
std::optional<Memory> cellFormAt(std::string_view text, std::size_t t);

// A piece of a line that a placeholder took, and the byte it begins at; for a name, what it
// stands for.
struct Piece {
  std::string_view text;
  std::size_t at = noPlace;
  std::optional<int> value;  // the cell or the constant of a name
  [[nodiscard]] bool given() const { return at != noPlace; }
};

// What a pattern found in a line.
struct Reading {
  std::array<Piece, 3> names;  // name1, name2, name3
  Piece literal;
  Piece literalHex;
  Piece op;
  bool jumpToLabel = false;    // names[2] is a label
  std::size_t start = 0;       // where the statement begins
  std::size_t end = 0;         // just past the pattern
  std::size_t with = noPlace;  // where the word "with" begins, if it stands there
};

// Where a pattern stopped matching a line, and what it expected there.
struct Mismatch {
  std::size_t at = 0;
  std::string_view expected;
  bool quoted = false;  // `expected` is text to write, shown in quotes
  bool orName = false;  // a name could stand there as well
  // A name that stands where it does not fit (undefined, or of another kind), and what the
  // place takes.
  std::string_view word;
  std::optional<Want> want;
  // The whole error, where the place shows a mistake of its own (a literal in hexadecimal).
  std::string error;

  [[nodiscard]] std::string shown() const {
    std::string text;
    if (quoted) {
      text += '\'';
    }
    text += expected;
    if (quoted) {
      text += '\'';
    }
    return text;
  }
};

// Matches `pattern` against `line` from `start`. Blanks may stand between two parts of the
// notation, and must stand between two words; where the notation has a cell, a name of a cell of
// that memory may stand, and a constant where it has the literal.
bool matchPattern(const Pattern& pattern, std::string_view line, std::size_t start,
                  const Definitions& names, Reading& reading, Mismatch& mismatch);

// Whether the statement that `pattern` matched ends there: the end of the line, a comment, or
// the word "with" and the raw form of the unused fields.
bool statementEnds(std::string_view line, Reading& reading, Mismatch& mismatch);

}  // namespace zq::notation
