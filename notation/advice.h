// The advice for slips: what a message adds where a source is wrong in a way that a newcomer's
// hand or habit makes likely. A name close to a defined one, a number in another base, and an
// operator or a comparison that the machine lacks, for which the message names those it has, as
// the instruction set gives them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/suggestion.h"
#include "notation/definitions.h"

namespace zq::notation {

// The error of a literal written in hexadecimal ("0x10" or "-0x10") at `at` where a literal
// stands, or "" when it is not written so: the machine's literals are decimal, and the number in
// decimal is named when it is one.
std::string hexLiteralError(std::string_view line, std::size_t at);

// The error of a cell written with the prefix of a hexadecimal literal, "0x10" at `at` where a
// cell stands, or "" when it is not written so: a cell is hexadecimal digits alone.
std::string hexCellError(std::string_view line, std::size_t at);

// What a message adds for `word`, a word that begins a statement and is no name, where no
// statement of the notation begins: the notation's form of the end ("end"), a jump ("goto") or a
// condition ("if") of other languages, or a word of the notation that `word` is a slip of.
std::string firstWordHint(std::string_view word);

// Whether `word` begins a statement in other languages ("while", "halt"), or is a word of the
// notation's own statements in another form ("end", "if", "goto"): never a label without ':'.
bool isWordOfAnotherLanguage(std::string_view word);

// The words of a source that tell a label written without its ':': those that jumps name
// anywhere in the source, and the labels written with their ':'.
struct LabelWords {
  std::set<std::string, std::less<>> jumpedTo;
  std::set<std::string, std::less<>> withColon;
};

// Whether the word from `s` to `end` is a label written without its ':', as "done <end of
// program>": a word that is no label with its ':' elsewhere and that a jump names, alone or
// with a blank and then a statement's start; or such a word that is no name, nor a word of the
// notation or close to one ("unles"), nor a word of other languages, with a blank and then a
// statement's start: "<end", "(...)++", a cell's "int16s[" or "bits[", a cell's name and ':=',
// or the word "jump", "unless" or "op". No statement has that form: a name that begins one is
// followed by ':=' or an operator. `names` are the names defined.
bool isLabelWithoutColon(std::string_view line, std::size_t s, std::size_t end,
                         const LabelWords& words, const Definitions& names);

// For `word`, an undefined name at `at` of `line` in a condition ("unless (lampset)"), the name
// of a bit run into the test after it ('set', 'clear', as the instruction set has them), which
// wants its blank: "; did you mean 'lamp set'?"; "" for any other word.
std::string runTogetherTestHint(std::string_view line, std::size_t at, std::string_view word,
                                const Definitions& names);

// For a statement from `start` that no pattern took: the place and the message of an operator
// or a comparison that the machine does not have, naming the ones it has, when the statement's
// shape shows one. `names` tells what the names in it stand for.
std::optional<std::pair<std::size_t, std::string>> missingOperator(std::string_view line,
                                                                   std::size_t start,
                                                                   const Definitions& names);

}  // namespace zq::notation
