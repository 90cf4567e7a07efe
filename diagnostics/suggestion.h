// The suggestion of a close word for a slip of the keyboard: the assembler's "did you mean"
// for an undefined name or label, and the tools' for a name on their command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zq {

// Whether `x` and `y` are the same word but for the case of their letters ("Count", "count").
bool sameButForCase(std::string_view x, std::string_view y);

// "; did you mean 'WORD'?" for the candidate closest to `word`, when one is close enough to be a
// slip of the keyboard: one that differs only in case (names and labels are case-sensitive), or
// else at most one edit in three characters, one for a short word, and never every character of
// it. "" when none is, when `word` is itself a candidate, or when it is longer than any name.
std::string suggestion(std::string_view word, const std::vector<std::string_view>& candidates);

}  // namespace zq
