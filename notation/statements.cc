/*
 * Reads a line of the notation against a pattern by walking both texts side by side, one index in
 * each. patterns() supplies the candidates. matchPattern() fills a Reading with the pieces that
 * the placeholders took, or a Mismatch with the place and what was expected there. statementEnds()
 * comes after a successful match, because it goes on from the end which that match left in the
 * Reading. Nothing here clears a Reading, so pieces taken before a failure stay in it.
 */
#include "notation/statements.h"

#include <algorithm>

#include "image/listing.h"
#include "image/names.h"
#include "notation/advice.h"

namespace zq::notation {

namespace {

// Whether a blank may stand before text[t] of a pattern: not inside a word, nor inside an
// operator.
bool blankMayPrecede(std::string_view text, std::size_t t) {
  if (t == 0) {
    return true;
  }
  const char before = text[t - 1];
  const char c = text[t];
  if (isNameChar(before)) {
    // After a name character, a placeholder counts as part of the word: in "0x{literal:x}" the
    // digits must follow the 'x' directly.
    return !(isNameChar(c) || c == '{');
  }
  return !(isOperatorChar(before) && isOperatorChar(c));
}

}  // namespace

const std::vector<Pattern>& patterns() {
  // Built once, on the first call. Each pattern keeps a pointer to its element of instructionSet,
  // which is why the loop goes by reference.
  static const std::vector<Pattern> all = [] {
    constexpr FieldUse unused = FieldUse::unused;
    std::vector<Pattern> list;
    for (const InstructionInfo& info : instructionSet) {
      list.push_back({Statement::instruction, info.text, &info, info.fields});
    }
    list.push_back({Statement::raw, rawText, nullptr, {unused, unused, unused}});
    return list;
  }();
  return all;
}

std::optional<Memory> cellFormAt(std::string_view text, std::size_t t) {
  for (const Memory memory : {Memory::bits, Memory::int16s}) {
    // The form stops short of the digit, so one test covers name1, name2 and name3.
    const std::string form = std::string(memoryName(memory)) + "[{name";
    if (text.substr(t).starts_with(form)) {
      return memory;
    }
  }
  return std::nullopt;
}

bool matchPattern(const Pattern& pattern, std::string_view line, std::size_t start,
                  const Definitions& names, Reading& reading, Mismatch& mismatch) {
  const std::string_view text = pattern.text;
  const std::size_t group = text.find(literalHexGroup);
  std::size_t t = 0;
  std::size_t s = start;
  // The word of the pattern being matched, where a mismatch is reported with its whole text.
  std::size_t wordInText = 0;
  std::size_t wordInLine = start;
  const auto fail = [&](std::size_t at, std::string_view expected, bool quoted = false) {
    // Overwrites the whole mismatch, so a caller that also sets `orName` or `error` must do so
    // after this call.
    mismatch = {at, expected, quoted, false, {}, std::nullopt, {}};
    return false;
  };
  // A word that stands where a name may: a name, dotted or not, unless a part of it is a word of
  // the notation.
  const auto nameAt = [&line](std::size_t at) {
    const std::string_view word = line.substr(at, nameEnd(line, at) - at);
    return isDottedName(word) ? word : std::string_view();
  };
  const auto misfit = [&](std::string_view word, Want want) {
    mismatch = {s, {}, false, false, word, want, {}};
    return false;
  };
  while (t < text.size()) {
    // The group is optional: a look past the blanks, without moving `s`, decides. Without a '('
    // the whole group is skipped; with one it is matched like any other text, from its leading
    // blank on.
    if (t == group) {
      const std::size_t next = skipBlanks(line, s);
      if (next == line.size() || line[next] != '(') {
        t += literalHexGroup.size();
        continue;
      }
    }
    const char c = text[t];
    if (c == ' ') {
      // A blank in the pattern is compulsory only between two name characters: "op5" fails against
      // "op {op}" at the '5', while a blank before a '(' may be left out.
      if (s > 0 && s < line.size() && isNameChar(line[s - 1]) && isNameChar(line[s])) {
        return fail(s, "a blank");
      }
      s = skipBlanks(line, s);
      ++t;
      wordInText = t;
      wordInLine = s;
      continue;
    }
    if (blankMayPrecede(text, t)) {
      s = skipBlanks(line, s);
      if (t == wordInText) {
        wordInLine = s;
      }
    }
    const std::optional<Memory> cellForm = cellFormAt(text, t);
    if (cellForm) {
      // A name replaces the whole form, brackets included. When no name stands here, the form
      // itself is matched below, character by character.
      if (const std::string_view word = nameAt(s); !word.empty()) {
        const std::size_t close = text.find(']', t);
        // The digit stands two before the ']', with the '}' between them: "{name2}]" gives '2' -
        // '1' = 1, the index of the second field.
        const auto field = static_cast<std::size_t>(text[close - 2] - '1');
        const Want want = *cellForm == Memory::bits ? Want::bitCell : Want::int16Cell;
        const auto found = names.find(word);
        if (found == names.end() || !fits(found->second.kind, want)) {
          return misfit(word, want);
        }
        reading.names.at(field) = {word, s, found->second.value};
        s += word.size();
        t = close + 1;
        wordInText = t;
        wordInLine = s;
        continue;
      }
    }
    if (c != '{') {
      if (s == line.size() || line[s] != c) {
        // A pattern of fixed words ("<end of program>") is expected whole.
        const bool fixed = text.find_first_of("{[") == noPlace;
        // The expected text runs from the start of the word to the next blank or placeholder, not
        // just the character that differed. With neither ahead, substr() cuts the length off at
        // the end of the pattern.
        const std::size_t end = fixed ? noPlace : text.find_first_of(" {", wordInText);
        fail(wordInLine, fixed ? text : text.substr(wordInText, end - wordInText), true);
        // A name is also possible when the cell form began earlier in this word, directly or after
        // a '('.
        mismatch.orName = cellForm.has_value() || cellFormAt(text, wordInText).has_value() ||
                          (text[wordInText] == '(' && cellFormAt(text, wordInText + 1));
        return false;
      }
      ++s;
      ++t;
      // An operator of the line ends where the pattern's does: '>=' is no '>'. A '-' may follow
      // as the sign of a literal.
      if (isOperatorChar(c) && (t == text.size() || !isOperatorChar(text[t])) && s < line.size() &&
          isOperatorChar(line[s]) && line[s] != '-') {
        // With ">=" in the line and ">" in the pattern, the '>' has already matched and `s` stands
        // on the '='. The mismatch goes back to the start of the word, so it points at the whole
        // operator.
        const std::size_t end = text.find_first_of(" {", wordInText);
        return fail(wordInLine, text.substr(wordInText, end - wordInText), true);
      }
      continue;
    }
    const std::size_t close = text.find('}', t);
    const std::string_view name = text.substr(t + 1, close - t - 1);
    // `t` passes the placeholder before its value is read, so the branches below mostly move `s`
    // alone.
    t = close + 1;
    if (name == "literal") {
      if (const std::string_view word = nameAt(s); !word.empty()) {
        const auto found = names.find(word);
        if (found == names.end() || !fits(found->second.kind, Want::constant)) {
          return misfit(word, Want::constant);
        }
        // A name brings the value of its constant; a number written out leaves `value` empty and
        // keeps only its text.
        reading.literal = {word, s, found->second.value};
        s += word.size();
      } else if (std::string error = hexLiteralError(line, s); !error.empty()) {
        // `expected` stays empty because `error` carries the whole message.
        fail(s, {});
        mismatch.error = std::move(error);
        return false;
      } else {
        const std::size_t end = decimalEnd(line, s);
        if (end == s) {
          fail(s, "a number from -32768 to 32767");
          mismatch.orName = true;
          return false;
        }
        reading.literal = {line.substr(s, end - s), s, std::nullopt};
        s = end;
      }
    } else if (name == "literal:x" || name == "op") {
      const bool hex = name == "literal:x";
      const std::size_t end = skipWhile(line, s, hex ? isHexDigit : isDigit);
      if (end == s) {
        return fail(s, hex ? "hexadecimal digits" : "an instruction number in decimal");
      }
      Piece& piece = hex ? reading.literalHex : reading.op;
      piece = {line.substr(s, end - s), s, std::nullopt};
      s = end;
    } else {
      const auto field = static_cast<std::size_t>(name.back() - '1');
      if (pattern.fields.at(field) == FieldUse::jumpTarget) {
        const std::size_t end = skipWhile(line, s, isNameChar);
        const std::string_view word = line.substr(s, end - s);
        // "NNN+1", blanks allowed around the '+'.
        const std::size_t plus = skipBlanks(line, end);
        // Where the '1' should stand. Without a '+' it is noPlace, which fails the `one <
        // line.size()` test below before the line is indexed.
        const std::size_t one =
            plus < line.size() && line[plus] == '+' ? skipBlanks(line, plus + 1) : noPlace;
        // "003+1" and "003 + 1" pass; "003+12" does not, as a name character follows the '1'. This
        // form is tried before a label, so hexadecimal digits with "+1" are an entry even if they
        // could begin a name.
        const bool numbered = !word.empty() && std::all_of(word.begin(), word.end(), isHexDigit) &&
                              one < line.size() && line[one] == '1' &&
                              (one + 1 == line.size() || !isNameChar(line[one + 1]));
        if (numbered) {
          // The piece holds NNN as written, which is the entry before the one where the jump goes
          // on.
          reading.names.at(field) = {word, s, std::nullopt};
          s = one + 1;
        } else if (!word.empty() && isNameStart(word[0])) {
          reading.names.at(field) = {word, s, std::nullopt};
          reading.jumpToLabel = true;
          s = end;
        } else if (!word.empty() && word.size() <= 3 &&
                   (plus == line.size() || line[plus] != '+') &&
                   std::all_of(word.begin(), word.end(), isHexDigit)) {
          // An entry alone, "jump 003": the target is the entry before it, plus one.
          fail(s, {});
          const auto entry = static_cast<int>(numberValue(word, 16));
          // Entry 000 has no entry before it to write as NNN. For "jump 003" the last case
          // suggests "002+1".
          if (entry == 0) {
            mismatch.error = "a jump goes on at name3+1, so no jump can go on at entry 000";
          } else if (entry >= programSize) {
            mismatch.error = "a jump target is written NNN+1, and entry " + std::string(word) +
                             " is past " + hex3(programSize - 1) + ", the last entry";
          } else {
            mismatch.error = "a jump target is written NNN+1: write " + hex3(entry - 1) +
                             "+1 to go on at entry " + hex3(entry);
          }
          return false;
        } else {
          return fail(s, "a label or a jump target 'NNN+1'");
        }
        // The pattern's suffix stands for both forms.
        t += jumpTargetSuffix.size();
      } else {
        if (std::string error = hexCellError(line, s); !error.empty()) {
          fail(s, {});
          mismatch.error = std::move(error);
          return false;
        }
        const std::size_t end = skipWhile(line, s, isHexDigit);
        if (end == s) {
          return fail(s, "a cell in hexadecimal");
        }
        reading.names.at(field) = {line.substr(s, end - s), s, std::nullopt};
        s = end;
      }
    }
    // A placeholder ends the word, so a later mismatch quotes only what follows it: after the
    // digits of "int16s[{name1}]" the expected text is "]".
    wordInText = t;
    wordInLine = s;
  }
  reading.start = start;
  // Set only on success, and before any trailing blanks, so that statementEnds() can tell whether
  // a blank follows.
  reading.end = s;
  return true;
}

bool statementEnds(std::string_view line, Reading& reading, Mismatch& mismatch) {
  const std::size_t s = skipBlanks(line, reading.end);
  if (s == line.size() || line[s] == '#') {
    return true;
  }
  const std::size_t wordEnd = skipWhile(line, s, isNameChar);
  // "with" must not run on from a word: in "op 5with" it touches the '5' and is refused, but
  // directly after a ')' it is accepted.
  const bool apart = s > reading.end || (s > 0 && !isNameChar(line[s - 1]));
  if (apart && line.substr(s, wordEnd - s) == withWord) {
    // Only the place of the word is noted; the fields after it are not read here.
    reading.with = s;
    return true;
  }
  mismatch = {s, "the end of the line", false, false, {}, std::nullopt, {}};
  return false;
}

}  // namespace zq::notation
