#include "structured_text/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::st {
namespace {

// The tokens of `text` without the end, checked to come without diagnostics.
std::vector<Token> tokensOf(const std::string& text) {
  // ADD_FAILURE does not stop the test, so every unexpected diagnostic is printed with its place
  // and the tokens are still returned for the caller's own checks.
  std::vector<Diagnostic> diagnostics;
  std::vector<Token> tokens = tokenize(text, diagnostics);
  for (const Diagnostic& diagnostic : diagnostics) {
    ADD_FAILURE() << diagnostic.line << ":" << diagnostic.column << ": " << diagnostic.text;
  }
  // back() needs a non-empty vector, which the end token that closes every result of tokenize
  // provides.
  EXPECT_EQ(tokens.back().kind, TokenKind::end);
  tokens.pop_back();
  return tokens;
}

// One row of the literal table. For a TIME, `value` counts cycles of 10 ms: T#1s500ms is 1500 ms
// and so 150.
struct LiteralCase {
  const char* name;
  const char* text;
  TokenKind kind;  // integer (no type) or literal
  Type type;       // of a literal
  long long value;
};

class Literal : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(Literal, IsOneTokenWithItsValue) {
  const LiteralCase& c = GetParam();
  const std::vector<Token> tokens = tokensOf(c.text);
  // ASSERT, not EXPECT: with no token at all, the reads of tokens[0] below would be out of bounds.
  ASSERT_EQ(tokens.size(), 1U);
  EXPECT_EQ(tokens[0].kind, c.kind);
  EXPECT_EQ(tokens[0].value, c.value);
  EXPECT_EQ(tokens[0].text, c.text);
  // An integer token has no type of its own, so the intType in those rows is just filler and is
  // not compared.
  if (c.kind == TokenKind::literal) {
    EXPECT_EQ(tokens[0].type, c.type);
  }
}

constexpr TokenKind integer = TokenKind::integer;
constexpr TokenKind literal = TokenKind::literal;

// The rows pin the ends of the ranges. T#5m27s670ms is 300000 + 27000 + 670 = 327670 ms, hence
// 32767 cycles, the largest value; TIME#20000us is 20 ms, hence 2. A bare 32768 must pass without
// a diagnostic, because a '-' before it would make it a valid INT, while INT#-32768 carries its
// sign inside the one token. The lambda's names become parts of test names, so they must be unique
// and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, Literal,
    ::testing::Values(
        LiteralCase{"Decimal", "123", integer, Type::intType, 123},
        LiteralCase{"DecimalWithUnderscores", "1_000", integer, Type::intType, 1000},
        LiteralCase{"PastTheIntIsKeptForTheSign", "32768", integer, Type::intType, 32768},
        LiteralCase{"Hexadecimal", "16#FF", integer, Type::intType, 255},
        LiteralCase{"HexadecimalInLowerCase", "16#7fff", integer, Type::intType, 32767},
        LiteralCase{"Octal", "8#17", integer, Type::intType, 15},
        LiteralCase{"Binary", "2#1010", integer, Type::intType, 10},
        LiteralCase{"BinaryWithUnderscores", "2#1111_0000", integer, Type::intType, 240},
        LiteralCase{"TypedInt", "INT#5", literal, Type::intType, 5},
        LiteralCase{"TypedIntNegative", "INT#-32768", literal, Type::intType, -32768},
        LiteralCase{"TypedIntHexadecimal", "int#16#7FFF", literal, Type::intType, 32767},
        LiteralCase{"True", "TRUE", literal, Type::boolType, 1},
        LiteralCase{"FalseInAnyCase", "False", literal, Type::boolType, 0},
        LiteralCase{"TypedBoolOne", "BOOL#1", literal, Type::boolType, 1},
        LiteralCase{"TypedBoolZero", "BOOL#0", literal, Type::boolType, 0},
        LiteralCase{"TypedBoolWord", "bool#TRUE", literal, Type::boolType, 1},
        LiteralCase{"TimeSecondsAndMilliseconds", "T#1s500ms", literal, Type::timeType, 150},
        LiteralCase{"TimeMinutesLong", "TIME#2m", literal, Type::timeType, 12000},
        LiteralCase{"TimeInLowerCase", "t#10ms", literal, Type::timeType, 1},
        LiteralCase{"TimeZero", "T#0s", literal, Type::timeType, 0},
        LiteralCase{"TimeWithUnderscore", "T#1s_500ms", literal, Type::timeType, 150},
        LiteralCase{"TimeFraction", "T#1.5s", literal, Type::timeType, 150},
        LiteralCase{"TimeMicroseconds", "TIME#20000us", literal, Type::timeType, 2},
        LiteralCase{"TimeLongest", "T#327s670ms", literal, Type::timeType, 32767},
        LiteralCase{"TimeLongestInMinutes", "T#5m27s670ms", literal, Type::timeType, 32767}),
    [](const ::testing::TestParamInfo<LiteralCase>& info) { return std::string(info.param.name); });

// One row of malformed input. `column` counts from 1 within `text` alone; the test adds what
// stands before it.
struct LexerErrorCase {
  const char* name;
  const char* text;
  int column;
  const char* message;
};

class LexerError : public ::testing::TestWithParam<LexerErrorCase> {};

TEST_P(LexerError, IsReportedAtItsPlace) {
  const LexerErrorCase& c = GetParam();
  std::vector<Diagnostic> diagnostics;
  // The bad text is put inside an assignment to show that the place is counted from the start of
  // the line. "x := " is five characters long, so column 1 of the case becomes column 6 of the
  // source.
  tokenize(std::string("x := ") + c.text + ";", diagnostics);
  // Exactly one diagnostic: the lexer must neither report the same text twice nor stumble over the
  // ';' behind it. The two bytes of one UTF-8 character, for instance, give a single message that
  // names the first byte.
  ASSERT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0].severity, Severity::error);
  EXPECT_EQ(diagnostics[0].line, 1);
  EXPECT_EQ(diagnostics[0].column, c.column + 5);
  EXPECT_EQ(diagnostics[0].text, c.message);
}

// Several rows lie just past a limit: T#327s680ms is 32768 cycles, one too many, and T#1.005s is
// 1005 ms, which 10 does not divide. In the unterminated comment the only '*)' closes the inner
// '(*', so the outer one stays open and is the one reported. The messages are compared whole, so a
// change of wording in the lexer must be made here too.
INSTANTIATE_TEST_SUITE_P(
    Literals, LexerError,
    ::testing::Values(
        LexerErrorCase{"TimeNoMultipleOf10ms", "T#15ms", 1,
                       "'T#15ms' is no multiple of 10 ms: a TIME counts the 10 ms cycles"},
        LexerErrorCase{"TimeFractionNoMultiple", "T#1.005s", 1,
                       "'T#1.005s' is no multiple of 10 ms: a TIME counts the 10 ms cycles"},
        LexerErrorCase{"TimePastTheLongest", "T#327s680ms", 1,
                       "'T#327s680ms' is longer than the longest TIME, T#327s670ms"},
        LexerErrorCase{"TimeOfDays", "TIME#100000d", 1,
                       "'TIME#100000d' is longer than the longest TIME, T#327s670ms"},
        LexerErrorCase{"TimeNegative", "T#-1s", 1, "a TIME is not negative: 'T#-1s'"},
        LexerErrorCase{"TimeUnknownUnit", "T#1x", 1,
                       "malformed TIME literal 'T#1x': numbers with the units d, h, m, s, ms"},
        LexerErrorCase{"TimeEmpty", "T#", 1,
                       "malformed TIME literal 'T#': numbers with the units d, h, m, s, ms"},
        LexerErrorCase{"BaseNotTwoEightSixteen", "10#5", 1,
                       "the base of an integer literal is 2, 8 or 16, not 10"},
        LexerErrorCase{"DigitOutsideTheBase", "8#19", 1,
                       "malformed integer literal: the digits of base 8 follow '8#'"},
        LexerErrorCase{"DoubleUnderscore", "1__0", 1,
                       "malformed integer literal: one '_' between two digits"},
        LexerErrorCase{"LetterAfterDigits", "12ab", 1,
                       "malformed integer literal: a letter after its digits"},
        LexerErrorCase{"TypedIntOutOfRange", "INT#40000", 1,
                       "'INT#40000' is out of INT's range -32768..32767"},
        LexerErrorCase{"TypedBoolOfTwo", "BOOL#2", 1,
                       "a BOOL literal is BOOL#0, BOOL#1, TRUE or FALSE"},
        LexerErrorCase{"Real", "1.5", 1,
                       "REAL literals are not supported: the types are BOOL, INT and TIME"},
        LexerErrorCase{"RealWithExponent", "1E5", 1,
                       "REAL literals are not supported: the types are BOOL, INT and TIME"},
        LexerErrorCase{"TypedDint", "DINT#5", 1,
                       "DINT# literals are not supported: the types are BOOL, INT and TIME"},
        LexerErrorCase{"String", "'abc'", 1,
                       "STRING is not supported: the types are BOOL, INT and TIME"},
        LexerErrorCase{"UnknownCharacter", "$", 1, "unexpected character '$'"},
        LexerErrorCase{"ByteOfUtf8ReportedOnce", "\xc3\xa9", 1, "unexpected byte 0xc3"},
        LexerErrorCase{"UnterminatedComment", "(* (* *)", 1, "comment '(*' without its end '*)'"},
        LexerErrorCase{"LocationOfByteSize", "%IB3", 1,
                       "locations of size B are not supported: a BOOL is at %IX, %QX, %MX and an "
                       "INT at %IW, %QW, %MW"},
        LexerErrorCase{"LocationWordWithBit", "%QW7.1", 1,
                       "a word location has no bit: %IW7, not %IW7.1"},
        LexerErrorCase{"LocationBitPast7", "%IX3.8", 1,
                       "the bit of a location b.i is 0 to 7: %IX3.5 is bit 29"},
        LexerErrorCase{"LocationOfAnotherArea", "%ZX3", 1,
                       "malformed location: '%' then I, Q or M, then X or W and the number (%IX3, "
                       "%QW7)"}),
    [](const ::testing::TestParamInfo<LexerErrorCase>& info) {
      return std::string(info.param.name);
    });

TEST(Lexer, SkipsNestedCommentsLineCommentsAndPragmasWithAWarning) {
  std::vector<Diagnostic> diagnostics;
  const std::vector<Token> tokens =
      tokenize("(* outer (* inner *) still a comment *) a // to the end\n{attribute 'x'} /* c */ b",
               diagnostics);
  // The tokens are a, b and the end. Were the comment to stop at its first '*)', the words "still
  // a comment" would show up here as well.
  ASSERT_EQ(tokens.size(), 3U);
  EXPECT_EQ(tokens[0].text, "a");
  EXPECT_EQ(tokens[1].text, "b");
  EXPECT_EQ(tokens[1].place.line, 2);
  EXPECT_EQ(tokens[1].place.column, 25);
  ASSERT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0].severity, Severity::warning);
  EXPECT_EQ(diagnostics[0].line, 2);
  EXPECT_EQ(diagnostics[0].column, 1);
  EXPECT_EQ(diagnostics[0].text, "pragma skipped: the compiler knows no pragmas");
}

TEST(Lexer, KeepsTheSpellingOfAWordBesideItsUpperCase) {
  const std::vector<Token> tokens = tokensOf("MotorOn end_if");
  ASSERT_EQ(tokens.size(), 2U);
  EXPECT_EQ(tokens[0].kind, TokenKind::word);
  EXPECT_EQ(tokens[0].text, "MotorOn");
  EXPECT_EQ(tokens[0].upper, "MOTORON");
  // A keyword comes out as a plain word token, matched in any case through `upper`.
  EXPECT_EQ(tokens[1].upper, "END_IF");
}

TEST(Lexer, ReadsTheSymbolsOfTwoCharactersAsOne) {
  // No blanks separate most of these, so the lexer has to prefer ':=' to ':' and '<=' to '<'.
  // `1..5` must give an integer, the range symbol and an integer, not a REAL that begins with
  // `1.`.
  const std::vector<Token> tokens = tokensOf("a:=b<=c<>d=>e 1..5 >=");
  std::vector<std::string> texts;
  texts.reserve(tokens.size());
  for (const Token& token : tokens) {
    texts.push_back(token.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"a", ":=", "b", "<=", "c", "<>", "d", "=>", "e", "1",
                                             "..", "5", ">="}));
}

// One row of the location table. `cell` is a flat number: a bit written as byte.bit counts eight
// bits to the byte, so %MX2.5 is 2 * 8 + 5 = 21.
struct LocationCase {
  const char* name;
  const char* text;
  Area area;
  bool word;
  int cell;
};

class LocationToken : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LocationToken, NamesItsCell) {
  const LocationCase& c = GetParam();
  const std::vector<Token> tokens = tokensOf(c.text);
  ASSERT_EQ(tokens.size(), 1U);
  // The fields of `location` mean something only in a token of this kind, so the test stops here
  // if the kind differs.
  ASSERT_EQ(tokens[0].kind, TokenKind::location);
  EXPECT_EQ(tokens[0].location.area, c.area);
  EXPECT_EQ(tokens[0].location.word, c.word);
  EXPECT_EQ(tokens[0].location.cell, c.cell);
}

// A location without a size letter is a bit, as %I9 shows. %IW200 comes through without a
// diagnostic, so the lexer sets no upper limit at that number.
INSTANTIATE_TEST_SUITE_P(
    Forms, LocationToken,
    ::testing::Values(LocationCase{"InputBit", "%IX3", Area::input, false, 3},
                      LocationCase{"OutputWord", "%QW7", Area::output, true, 7},
                      LocationCase{"MemoryBitOfAByte", "%MX2.5", Area::memory, false, 21},
                      LocationCase{"BitWithoutSizeLetter", "%I9", Area::input, false, 9},
                      LocationCase{"PastTheMemoryIsKeptForTheChecks", "%IW200", Area::input, true,
                                   200}),
    [](const ::testing::TestParamInfo<LocationCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace zq::st
