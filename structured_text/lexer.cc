#include "structured_text/lexer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zq::st {

namespace {

// The cap of an integer without a type: past every INT, and far from overflowing.
constexpr long long integerCap = 1LL << 40;

// The longest TIME, in milliseconds.
constexpr long long longestTimeMs = 327670;

// Plain ASCII ranges, independent of the locale; bytes of other alphabets are not letters here and
// end up in readSymbol.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordCharacter(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

// The value of the digit `c` in `base`, or -1.
int digitValue(char c, int base) {
  int value = -1;
  if (isDigit(c)) {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  // A digit too large for the base is no digit: '8' gives -1 in base 8, and 'a' gives -1 in base
  // 10.
  return value < base ? value : -1;
}

// The words that stand before '#' in a typed literal of a type outside the subset.
constexpr std::array unsupportedLiteralTypes = {
    "SINT",    "DINT",          "LINT",  "USINT", "UINT", "UDINT", "ULINT",
    "BYTE",    "WORD",          "DWORD", "LWORD", "REAL", "LREAL", "STRING",
    "WSTRING", "CHAR",          "WCHAR", "D",     "DATE", "TOD",   "TIME_OF_DAY",
    "DT",      "DATE_AND_TIME", "LTIME", "LT",    "LTOD", "LDT",   "LDATE"};

// Holds the scanning state for one pass over one source. It keeps a view of the source and a
// reference to the diagnostics, so both must outlive it; tokens get their own copy of their text.
class Lexer {
 public:
  Lexer(std::string_view source, std::vector<Diagnostic>& diagnostics)
      : source_(source), diagnostics_(diagnostics) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    for (;;) {
      skipBlanksAndComments();
      Token token;
      token.place = place();
      if (at_ >= source_.size()) {
        token.kind = TokenKind::end;
        tokens.push_back(std::move(token));
        return tokens;
      }
      // Must be set before readToken, since readWord and readTypedInteger call spelled while the
      // token is still being read.
      tokenStart_ = at_;
      readToken(token);
      token.text = std::string(spelled());
      tokens.push_back(std::move(token));
    }
  }

 private:
  // Past the end this gives '\0', so callers can look ahead without bounds checks. Loops that
  // would accept '\0' as ordinary content test at_ against the size as well.
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return at_ + ahead < source_.size() ? source_[at_ + ahead] : '\0';
  }

  // What the token read so far spells.
  [[nodiscard]] std::string_view spelled() const {
    return source_.substr(tokenStart_, at_ - tokenStart_);
  }

  // Lines and columns count from 1. Columns count bytes, so a tab is one column and a UTF-8
  // character may be several.
  [[nodiscard]] Place place() const { return {line_, static_cast<int>(at_ - lineStart_) + 1}; }

  // Only '\n' starts a new line, so "\r\n" counts once. At the end of the source this does
  // nothing.
  void advance() {
    if (at_ < source_.size()) {
      if (source_[at_] == '\n') {
        ++line_;
        lineStart_ = at_ + 1;
      }
      ++at_;
    }
  }

  void report(Severity severity, Place where, std::string text) {
    diagnostics_.push_back({severity, where.line, where.column, std::move(text)});
  }

  void skipBlanksAndComments() {
    for (;;) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        advance();
      } else if (c == '(' && peek(1) == '*') {
        skipNestedComment();
      } else if (c == '/' && peek(1) == '*') {
        skipCComment();
      } else if (c == '/' && peek(1) == '/') {
        // The newline itself is left for the next round of the loop, which skips it as a blank.
        while (at_ < source_.size() && peek() != '\n') {
          advance();
        }
      } else if (c == '{') {
        skipPragma();
      } else {
        return;
      }
    }
  }

  // Called with the opening '(*' still unread, so the first round raises depth to 1. For "(* a (*
  // b *) c *)" depth runs 1, 2, 1, 0 and the comment ends at the last '*)'. Both characters of a
  // delimiter are consumed together, so the '*' of "(*)" does not also close the comment.
  void skipNestedComment() {
    const Place start = place();
    int depth = 0;
    while (at_ < source_.size()) {
      if (peek() == '(' && peek(1) == '*') {
        ++depth;
        advance();
        advance();
      } else if (peek() == '*' && peek(1) == ')') {
        advance();
        advance();
        if (--depth == 0) {
          return;
        }
      } else {
        advance();
      }
    }
    report(Severity::error, start, "comment '(*' without its end '*)'");
  }

  void skipCComment() {
    const Place start = place();
    advance();
    advance();
    while (at_ < source_.size()) {
      if (peek() == '*' && peek(1) == '/') {
        advance();
        advance();
        return;
      }
      advance();
    }
    report(Severity::error, start, "comment '/*' without its end '*/'");
  }

  void skipPragma() {
    const Place start = place();
    while (at_ < source_.size() && peek() != '}') {
      advance();
    }
    if (at_ >= source_.size()) {
      report(Severity::error, start, "pragma '{' without its end '}'");
      return;
    }
    advance();
    report(Severity::warning, start, "pragma skipped: the compiler knows no pragmas");
  }

  // The digits of `base` with single '_' between them, at the lexer's place; their value, capped
  // at integerCap. False (and nothing read) when no digit stands there; `malformed` set when an
  // '_' stands at the end or doubled.
  bool readDigits(int base, long long& value, bool& malformed) {
    // Checked before value is touched, so a caller's value is unchanged when no digit is there.
    if (digitValue(peek(), base) < 0) {
      return false;
    }
    value = 0;
    for (;;) {
      const int digit = digitValue(peek(), base);
      if (digit >= 0) {
        // The cap is applied at every digit: the largest intermediate value is near 16 times 2^40,
        // far inside long long, however many digits follow.
        value = std::min(value * base + digit, integerCap);
        advance();
      } else if (peek() == '_') {
        advance();
        // A bad '_' only sets the flag and reading continues, so the whole run of digits is
        // consumed and gives one error.
        if (digitValue(peek(), base) < 0) {
          malformed = true;
        }
      } else {
        return true;
      }
    }
  }

  // Skips what is left of a malformed literal: letters, digits, '_', '#', and '.' before a digit.
  void skipLiteralRest() {
    // The dot counts only before a digit, so the '..' of a range after a bad literal is left as a
    // token.
    while (isWordCharacter(peek()) || peek() == '#' || (peek() == '.' && isDigit(peek(1)))) {
      advance();
    }
  }

  // An integer: decimal digits, or BASE#digits with BASE 2, 8 or 16. A REAL is an error.
  // Returns false after reporting an error.
  bool readInteger(long long& value, Place where) {
    // Shared by both calls of readDigits, so a misplaced '_' in the base or in the digits after
    // '#' is caught by the one test further down.
    bool malformed = false;
    if (!readDigits(10, value, malformed)) {
      report(Severity::error, where, "expected digits");
      skipLiteralRest();
      return false;
    }
    if (peek() == '#') {
      // The decimal number read so far turns out to be the base: for 16#FF value is 16 here and
      // 255 after the second readDigits.
      const long long base = value;
      advance();
      if (base != 2 && base != 8 && base != 16) {
        skipLiteralRest();
        report(Severity::error, where,
               "the base of an integer literal is 2, 8 or 16, not " + std::to_string(base));
        return false;
      }
      // The second test catches digits outside the base: 2#102 reads "10" and stops at '2', which
      // makes the literal malformed instead of splitting it.
      if (!readDigits(static_cast<int>(base), value, malformed) || isWordCharacter(peek())) {
        skipLiteralRest();
        report(Severity::error, where,
               "malformed integer literal: the digits of base " + std::to_string(base) +
                   " follow '" + std::to_string(base) + "#'");
        return false;
      }
    } else if ((peek() == '.' && isDigit(peek(1))) ||
               ((peek() == 'e' || peek() == 'E') &&
                (isDigit(peek(1)) || ((peek(1) == '-' || peek(1) == '+') && isDigit(peek(2)))))) {
      // The two steps take the dot or exponent letter and the character after it, already checked
      // by the condition. 1..5 does not come here, as its first dot is followed by another dot, so
      // it yields an integer, '..' and an integer.
      advance();
      advance();
      // A sign belongs to the number only directly after an exponent letter; | 0x20 maps 'E' to
      // 'e'. So 1.5e-3 is consumed whole, while 1.5-3 stops before the '-'.
      while (isDigit(peek()) || peek() == '_' || peek() == 'e' || peek() == 'E' ||
             ((peek() == '-' || peek() == '+') && (source_[at_ - 1] | 0x20) == 'e')) {
        advance();
      }
      report(Severity::error, where,
             "REAL literals are not supported: the types are BOOL, INT and TIME");
      return false;
    }
    if (malformed) {
      report(Severity::error, where, "malformed integer literal: one '_' between two digits");
      return false;
    }
    // Without this, 12ab would come out as the integer 12 followed by the word ab.
    if (isWordCharacter(peek())) {
      skipLiteralRest();
      report(Severity::error, where, "malformed integer literal: a letter after its digits");
      return false;
    }
    return true;
  }

  void readToken(Token& token) {
    const char c = peek();
    if (isLetter(c) || c == '_') {
      readWord(token);
    } else if (isDigit(c)) {
      long long value = 0;
      // An integer without a prefix gets no type and no INT range check here; its value may be
      // anything up to integerCap.
      token.kind = TokenKind::integer;
      if (!readInteger(value, token.place)) {
        token.kind = TokenKind::invalid;
      }
      token.value = value;
    } else if (c == '%') {
      readLocation(token);
    } else if (c == '\'' || c == '"') {
      advance();
      // Stops at the end of the line too, so a missing closing quote does not swallow the rest of
      // the source.
      while (at_ < source_.size() && peek() != c && peek() != '\n') {
        advance();
      }
      if (peek() == c) {
        advance();
      }
      token.kind = TokenKind::invalid;
      report(Severity::error, token.place,
             "STRING is not supported: the types are BOOL, INT and TIME");
    } else {
      readSymbol(token);
    }
  }

  void readSymbol(Token& token) {
    // Tried before the single characters, because ':=' would otherwise come out as ':' and '='.
    static constexpr std::array twoCharacters = {":=", "=>", "<=", ">=", "<>", "..", "**"};
    const std::string_view rest = source_.substr(at_);
    for (const char* symbol : twoCharacters) {
      if (rest.starts_with(symbol)) {
        advance();
        advance();
        token.kind = TokenKind::symbol;
        return;
      }
    }
    static constexpr std::string_view oneCharacter = "(),;:+-*/=<>&.[]^#";
    const char c = peek();
    // Taken before it is known to be valid, so an unexpected character still moves the scan
    // forward and run cannot loop on it.
    advance();
    if (oneCharacter.find(c) != std::string_view::npos) {
      token.kind = TokenKind::symbol;
      return;
    }
    token.kind = TokenKind::invalid;
    const auto byte = static_cast<unsigned char>(c);
    // Control and non-ASCII bytes are shown in hex, since a lone one may not be printable. The
    // UTF-8 bytes C3 A9 give one error for 0xC3, and the loop below drops A9.
    if (byte < 0x20 || byte >= 0x7f) {
      report(Severity::error, token.place, "unexpected byte 0x" + hexByte(byte));
      // The rest of a UTF-8 character is no further error.
      while ((static_cast<unsigned char>(peek()) & 0xc0) == 0x80) {
        advance();
      }
    } else {
      report(Severity::error, token.place, std::string("unexpected character '") + c + "'");
    }
  }

  void readWord(Token& token) {
    while (isWordCharacter(peek())) {
      advance();
    }
    const std::string_view word = spelled();
    token.kind = TokenKind::word;
    token.upper = upperCase(word);
    // Returns before looking for '#', so TRUE and FALSE are never taken as a type prefix.
    if (token.upper == "TRUE" || token.upper == "FALSE") {
      token.kind = TokenKind::literal;
      token.type = Type::boolType;
      token.value = token.upper == "TRUE" ? 1 : 0;
      return;
    }
    if (peek() != '#') {
      return;
    }
    // A word before '#' that matches no branch below stays an ordinary word, and the '#' becomes a
    // symbol of its own.
    const std::string prefix = token.upper;
    if (prefix == "T" || prefix == "TIME") {
      advance();
      // word was taken before the '#' was consumed, so it still holds just the prefix in its
      // original spelling, for use in error messages.
      readTime(token, word);
    } else if (prefix == "INT") {
      advance();
      readTypedInteger(token);
    } else if (prefix == "BOOL") {
      advance();
      readTypedBool(token);
    } else if (std::find(unsupportedLiteralTypes.begin(), unsupportedLiteralTypes.end(), prefix) !=
               unsupportedLiteralTypes.end()) {
      advance();
      skipLiteralRest();
      token.kind = TokenKind::invalid;
      report(Severity::error, token.place,
             prefix + "# literals are not supported: the types are BOOL, INT and TIME");
    }
  }

  void readTypedInteger(Token& token) {
    token.kind = TokenKind::literal;
    token.type = Type::intType;
    bool negative = false;
    // A sign is part of the literal only after the prefix: INT#-5 is one token, whereas -5 is a
    // symbol and an integer.
    if (peek() == '-' || peek() == '+') {
      negative = peek() == '-';
      advance();
    }
    long long value = 0;
    if (!readInteger(value, token.place)) {
      token.kind = TokenKind::invalid;
      return;
    }
    value = negative ? -value : value;
    // Tested after the sign is applied, so INT#-32768 is accepted and INT#32768 is not.
    // INT#16#FFFF is 65535 and is refused rather than wrapped.
    if (value < -32768 || value > 32767) {
      std::string text(spelled());
      text.insert(0, 1, '\'');
      text += "' is out of INT's range -32768..32767";
      report(Severity::error, token.place, std::move(text));
      token.kind = TokenKind::invalid;
      return;
    }
    token.value = value;
  }

  void readTypedBool(Token& token) {
    token.kind = TokenKind::literal;
    token.type = Type::boolType;
    const std::size_t start = at_;
    // Takes the whole word before comparing, so BOOL#10 is one invalid token and not BOOL#1
    // followed by 0. An empty word after BOOL# fails the comparisons as well.
    while (isWordCharacter(peek())) {
      advance();
    }
    const std::string value = upperCase(source_.substr(start, at_ - start));
    if (value == "0" || value == "FALSE") {
      token.value = 0;
    } else if (value == "1" || value == "TRUE") {
      token.value = 1;
    } else {
      token.kind = TokenKind::invalid;
      report(Severity::error, token.place, "a BOOL literal is BOOL#0, BOOL#1, TRUE or FALSE");
    }
  }

  // A duration after T# or TIME#: numbers (the last maybe with a fraction) with the units
  // d, h, m, s, ms, us, ns, '_' between them allowed.
  void readTime(Token& token, std::string_view prefix) {
    token.kind = TokenKind::literal;
    token.type = Type::timeType;
    const std::size_t start = at_;
    // Collects the full text first, so an error further down leaves the scan behind the literal. A
    // '-' is let in only at the start, to give negative durations their own message.
    while (isWordCharacter(peek()) || (peek() == '.' && isDigit(peek(1))) ||
           (at_ == start && peek() == '-')) {
      advance();
    }
    const std::string_view text = source_.substr(start, at_ - start);
    const std::string shown = std::string(prefix) + "#" + std::string(text);
    // Marks the token and reports, but does not leave readTime; each use is followed by a return.
    const auto fail = [&](const std::string& why) {
      token.kind = TokenKind::invalid;
      report(Severity::error, token.place, why);
    };
    if (text.starts_with('-')) {
      fail("a TIME is not negative: '" + shown + "'");
      return;
    }
    // The duration in nanoseconds, exact while it is below the cap.
    constexpr long long capNs = (longestTimeMs + 1) * 1'000'000;
    // The sum stops at capNs, 327671 ms in nanoseconds. That is one millisecond past the longest
    // TIME, so reaching it means too long.
    long long totalNs = 0;
    bool inexact = false;
    std::size_t i = 0;
    bool any = false;
    while (i < text.size()) {
      // '_' is skipped only after a complete number and unit, so T#_5s is malformed while T#1h_30m
      // is not.
      if (text[i] == '_' && any) {
        ++i;
        continue;
      }
      if (!isDigit(text[i])) {
        fail("malformed TIME literal '" + shown + "': numbers with the units d, h, m, s, ms");
        return;
      }
      long long whole = 0;
      while (i < text.size() && (isDigit(text[i]) || text[i] == '_')) {
        if (text[i] != '_') {
          whole = std::min(whole * 10 + (text[i] - '0'), capNs);
        }
        ++i;
      }
      long long fraction = 0;
      long long scale = 1;
      if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
          // Keeps nine decimals as fraction / scale: .25 gives 25 and 100. A nonzero digit beyond
          // them marks the value inexact, and trailing zeros do no harm.
          if (scale < 1'000'000'000) {
            fraction = fraction * 10 + (text[i] - '0');
            scale *= 10;
          } else if (text[i] != '0') {
            inexact = true;
          }
          ++i;
        }
      }
      std::size_t unitEnd = i;
      // Takes the full run of letters, so "ms" is not mistaken for "m". A number without a unit
      // gives an empty string and ends in the malformed case.
      while (unitEnd < text.size() && isLetter(text[unitEnd])) {
        ++unitEnd;
      }
      const std::string unit = upperCase(text.substr(i, unitEnd - i));
      long long unitNs = 0;
      if (unit == "D") {
        unitNs = 86'400'000'000'000;
      } else if (unit == "H") {
        unitNs = 3'600'000'000'000;
      } else if (unit == "M") {
        unitNs = 60'000'000'000;
      } else if (unit == "S") {
        unitNs = 1'000'000'000;
      } else if (unit == "MS") {
        unitNs = 1'000'000;
      } else if (unit == "US") {
        unitNs = 1'000;
      } else if (unit == "NS") {
        unitNs = 1;
      } else {
        fail("malformed TIME literal '" + shown + "': numbers with the units d, h, m, s, ms");
        return;
      }
      i = unitEnd;
      any = true;
      // Past the cap, the sum only needs to stay past it.
      if (whole >= capNs / unitNs + 1) {
        // For days capNs / unitNs is 0, so a single whole day already lands here. In the other
        // branch whole * unitNs cannot exceed capNs, which rules out overflow.
        totalNs = capNs;
      } else {
        totalNs = std::min(totalNs + whole * unitNs, capNs);
      }
      // The fraction's part: unitNs * fraction / scale, exact or not.
      const long long fractionNs = unitNs / scale * fraction;
      // Reached with a remainder only for ms, us and ns, as the larger units divide by every scale
      // up to 10^9. In 2.50000000ms scale is 10^8 and fraction 50000000: unitNs / scale is 0, num
      // is 5 * 10^13, and num / scale adds the exact 500000 ns.
      if (unitNs % scale != 0 && fraction != 0) {
        // unitNs * fraction may not fit; only whether it divides and roughly how much matters.
        const long long num = (unitNs % scale) * fraction;
        if (num % scale != 0) {
          inexact = true;
        }
        totalNs = std::min(totalNs + fractionNs + num / scale, capNs);
      } else {
        totalNs = std::min(totalNs + fractionNs, capNs);
      }
    }
    if (!any) {
      fail("malformed TIME literal '" + shown + "': numbers with the units d, h, m, s, ms");
      return;
    }
    // Must precede the multiple-of-10-ms test: a capped sum is not a multiple and would get the
    // wrong message.
    if (totalNs >= capNs) {
      fail("'" + shown + "' is longer than the longest TIME, T#327s670ms");
      return;
    }
    if (inexact || totalNs % 10'000'000 != 0) {
      fail("'" + shown + "' is no multiple of 10 ms: a TIME counts the 10 ms cycles");
      return;
    }
    // One cycle is 10,000,000 ns: T#1.5s is 1,500,000,000 ns and gives 150, and the longest TIME
    // gives 32767.
    token.value = totalNs / 10'000'000;
  }

  void readLocation(Token& token) {
    advance();  // '%'
    token.kind = TokenKind::location;
    Location& location = token.location;
    location.place = token.place;
    // Clearing bit 0x20 turns a lower-case letter into its capital, so %ix3 and %IX3 read alike.
    // The size letter is treated the same way.
    const char area = static_cast<char>(peek() & ~0x20);
    if (area == 'I') {
      location.area = Area::input;
    } else if (area == 'Q') {
      location.area = Area::output;
    } else if (area == 'M') {
      location.area = Area::memory;
    } else {
      token.kind = TokenKind::invalid;
      skipLiteralRest();
      report(Severity::error, token.place,
             "malformed location: '%' then I, Q or M, then X or W and the number (%IX3, %QW7)");
      return;
    }
    advance();
    const char size = static_cast<char>(peek() & ~0x20);
    // The size letter is optional: with none of X, W, B, D or L nothing is consumed and word keeps
    // its default.
    if (size == 'X' || size == 'W') {
      location.word = size == 'W';
      advance();
    } else if (size == 'B' || size == 'D' || size == 'L') {
      advance();
      token.kind = TokenKind::invalid;
      skipLocationRest();
      report(Severity::error, token.place,
             std::string("locations of size ") + size +
                 " are not supported: a BOOL is at %IX, %QX, %MX and an INT at %IW, %QW, %MW");
      return;
    }
    if (peek() == '*') {
      advance();
      token.kind = TokenKind::invalid;
      report(Severity::error, token.place, "locations '*' are not supported: give the number");
      return;
    }
    long long address = 0;
    bool malformed = false;
    if (!readDigits(10, address, malformed) || malformed) {
      token.kind = TokenKind::invalid;
      skipLocationRest();
      report(Severity::error, token.place,
             "malformed location: '%' then I, Q or M, then X or W and the number (%IX3, %QW7)");
      return;
    }
    // Capped at 2^20 so that the address fits an int and address * 8 + 7 below cannot overflow
    // one.
    location.address = static_cast<int>(std::min<long long>(address, 1 << 20));
    // Without a bit part the number is the cell itself; the byte.bit form replaces it below.
    location.cell = location.address;
    if (peek() == '.' && isDigit(peek(1))) {
      advance();
      long long bit = 0;
      readDigits(10, bit, malformed);
      if (location.word) {
        token.kind = TokenKind::invalid;
        skipLocationRest();
        report(Severity::error, token.place, "a word location has no bit: %IW7, not %IW7.1");
        return;
      }
      // A second dot, as in %IX1.2.3, is refused together with a bit past 7.
      if (bit > 7 || peek() == '.') {
        token.kind = TokenKind::invalid;
        skipLocationRest();
        report(Severity::error, token.place,
               "the bit of a location b.i is 0 to 7: %IX3.5 is bit 29");
        return;
      }
      location.bitOfByte = static_cast<int>(bit);
      // Eight bits to a byte: %IX3.5 is 3 * 8 + 5, cell 29.
      location.cell = location.address * 8 + location.bitOfByte;
    }
    // Keeps %IX3a from being split into a location and a word.
    if (isWordCharacter(peek())) {
      token.kind = TokenKind::invalid;
      skipLocationRest();
      report(Severity::error, token.place,
             "malformed location: '%' then I, Q or M, then X or W and the number (%IX3, %QW7)");
    }
  }

  void skipLocationRest() {
    while (isWordCharacter(peek()) || peek() == '.' || peek() == '*') {
      advance();
    }
  }

  std::string_view source_;
  std::vector<Diagnostic>& diagnostics_;
  std::size_t at_ = 0;
  std::size_t tokenStart_ = 0;
  // Index of the first byte of the current line, which place subtracts from at_ to get the column.
  std::size_t lineStart_ = 0;
  int line_ = 1;
};

}  // namespace

// Changes only ASCII a to z and leaves every other byte as it is, so the length stays the same.
std::string upperCase(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

std::vector<Token> tokenize(std::string_view source, std::vector<Diagnostic>& diagnostics) {
  return Lexer(source, diagnostics).run();
}

}  // namespace zq::st
