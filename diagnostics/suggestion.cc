#include "diagnostics/suggestion.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

namespace {

// The edits (a character added, removed, changed, or two neighbours swapped) that turn `from`
// into `to`.
std::size_t editDistance(std::string_view from, std::string_view to) {
  const std::size_t columns = to.size() + 1;
  std::vector<std::size_t> d((from.size() + 1) * columns);
  const auto at = [&d, columns](std::size_t i, std::size_t j) -> std::size_t& {
    return d[i * columns + j];
  };
  for (std::size_t i = 0; i <= from.size(); ++i) {
    at(i, 0) = i;
  }
  for (std::size_t j = 0; j <= to.size(); ++j) {
    at(0, j) = j;
  }
  for (std::size_t i = 1; i <= from.size(); ++i) {
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t change = from[i - 1] == to[j - 1] ? 0 : 1;
      std::size_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
        best = std::min(best, at(i - 2, j - 2) + 1);
      }
      at(i, j) = best;
    }
  }
  return at(from.size(), to.size());
}

// The longest word that is compared with the defined ones for a suggestion: a name of a cell has
// at most longestCellName characters, and a longer word is no slip of the keyboard.
constexpr std::size_t longestSuggested = 64;

}  // namespace

bool sameButForCase(std::string_view x, std::string_view y) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(),
                    [&lower](char p, char q) { return lower(p) == lower(q); });
}

std::string suggestion(std::string_view word, const std::vector<std::string_view>& candidates) {
  if (word.size() > longestSuggested) {
    return {};
  }
  if (std::find(candidates.begin(), candidates.end(), word) != candidates.end()) {
    return {};  // the word is right: what is wrong is elsewhere
  }
  for (const std::string_view candidate : candidates) {
    if (sameButForCase(word, candidate)) {
      return "; did you mean '" + std::string(candidate) + "'?";
    }
  }
  const std::size_t allowed = std::min(std::max<std::size_t>(1, word.size() / 3), word.size() - 1);
  std::string_view best;
  std::size_t bestDistance = allowed + 1;
  for (const std::string_view candidate : candidates) {
    const std::size_t apart = candidate.size() > word.size() ? candidate.size() - word.size()
                                                             : word.size() - candidate.size();
    if (apart >= bestDistance) {
      continue;  // at least that many edits: never closer
    }
    const std::size_t distance = editDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best.empty() ? std::string() : "; did you mean '" + std::string(best) + "'?";
}

}  // namespace zq
