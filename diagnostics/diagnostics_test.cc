#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "streams/sink.h"
#include "tests/support.h"

namespace zq {
namespace {

std::string written(DiagnosticFormat format, std::string_view file, std::string_view bytes,
                    const Diagnostic& diagnostic) {
  return testing::writtenTo(
      [&](Sink& out) { writeDiagnostic(out, format, file, SourceLines(bytes), diagnostic); });
}

TEST(SourceLines, CountsLinesByLineFeeds) {
  const SourceLines lines("one\r\ntwo\rstill two\n\nlast");
  EXPECT_EQ(lines.count(), 4);
  EXPECT_EQ(lines.line(1), "one");
  EXPECT_EQ(lines.line(2), "two\rstill two");
  EXPECT_EQ(lines.line(3), "");
  EXPECT_EQ(lines.line(4), "last");
  EXPECT_EQ(lines.line(5), "");
  EXPECT_EQ(SourceLines("a\n").count(), 1);
}

TEST(WriteDiagnostic, TextShowsThePlaceTheLineAndACaret) {
  EXPECT_EQ(written(DiagnosticFormat::text, "p.int", "$$ZQcode\n0100x5\tz\x01\n",
                    {Severity::error, 2, 5, "'x' is not a hexadecimal digit"}),
            "p.int:2:5: error: 'x' is not a hexadecimal digit\n"
            "    2 | 0100x5 z?\n"
            "      |     ^\n");
  EXPECT_EQ(written(DiagnosticFormat::text, "p.int", "x\n", {Severity::warning, 12345, 1, "w"}),
            "p.int:12345:1: warning: w\n"
            " 12345 | \n"
            "       | ^\n");
  const std::string longLine(300, 'a');
  const std::string text =
      written(DiagnosticFormat::text, "f", longLine, {Severity::note, 1, 250, "n"});
  EXPECT_NE(text.find(" | " + std::string(160, 'a') + "...\n"), std::string::npos);
  EXPECT_NE(text.find(" | " + std::string(160, ' ') + "^\n"), std::string::npos);
}

// The line under a diagnostic shows text, UTF-8 included, and nothing that a terminal would act
// on: each such byte or character is one '?'.
TEST(WriteDiagnostic, TheLineShownSendsTheTerminalNoCommand) {
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      {"# z\xC3\xA4hler \xE2\x82\xAC \xF0\x9F\x98\x80",
       "# z\xC3\xA4hler \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\x1b[31mred", "a?[31mred"},
      {"a\x9b"
       "31mred \xff\xfe",
       "a?31mred ??"},  // bytes of no UTF-8 character
      {"a\xC2\x9b"
       "31m \xC2\x85",
       "a?31m ?"},  // C1 controls written in UTF-8
      {"x \xE2\x80\xAE"
       "dne \xE2\x81\xA6",
       "x ?dne ?"},  // the direction of text
      {"cut \xE2\x82", "cut ??"},
      // A long line is cut before a character, not inside it.
      {std::string(159, 'x') + "\xC3\xA4x", std::string(159, 'x') + "..."},
  };
  for (const auto& c : cases) {
    const std::string text =
        written(DiagnosticFormat::text, "f", c.line, {Severity::error, 1, 1, "e"});
    EXPECT_EQ(text, "f:1:1: error: e\n    1 | " + c.shown + "\n      | ^\n") << c.line;
  }
}

TEST(WriteDiagnostic, JsonIsOneEscapedObjectPerLine) {
  EXPECT_EQ(written(DiagnosticFormat::json, "dir\\\"q\".int", "",
                    {Severity::note, 3, 7, "tab\there, nul \x01"}),
            "{\"file\":\"dir\\\\\\\"q\\\".int\",\"line\":3,\"column\":7,\"severity\":\"note\","
            "\"text\":\"tab\\there, nul \\u0001\"}\n");
}

// A file name in another encoding than UTF-8 still gives a line of valid JSON: each byte that is
// not part of a valid sequence becomes U+FFFD; valid sequences stay as they are.
struct Utf8Case {
  const char* name;
  std::string file;
  std::string written;  // the JSON string of the name, quotes included
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class JsonFileName : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(JsonFileName, IsValidUtf8) {
  const std::string text =
      diagnosticText(DiagnosticFormat::json, GetParam().file, "", {Severity::error, 1, 1, "e"});
  EXPECT_EQ(text.substr(0, text.find(",\"line\"")), "{\"file\":" + GetParam().written);
}

// U+FFFD in UTF-8.
constexpr const char* replacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Names, JsonFileName,
    ::testing::Values(
        Utf8Case{"ValidSequencesStay", "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80.int",
                 "\"caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80.int\""},
        Utf8Case{"Latin1Byte", "caf\xE9.int", "\"caf" + std::string(replacement) + ".int\""},
        Utf8Case{"LoneContinuationBytes", "\x80\xBF",
                 "\"" + std::string(replacement) + replacement + "\""},
        Utf8Case{"OverlongSlash", "\xC0\xAF", "\"" + std::string(replacement) + replacement + "\""},
        Utf8Case{"Surrogate", "\xED\xA0\x80",
                 "\"" + std::string(replacement) + replacement + replacement + "\""},
        Utf8Case{"PastTheLastCodePoint", "\xF4\x90\x80\x80",
                 "\"" + std::string(replacement) + replacement + replacement + replacement + "\""},
        Utf8Case{"CutShort", "a\xE2\x82", "\"a" + std::string(replacement) + replacement + "\""}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

TEST(WriteDiagnostic, TakesTheFirstBytesOfALineForTheLine) {
  // What a reader that keeps only the first shownLineLength + 1 bytes of a line hands over
  // shows as the whole line does.
  const std::string line(300, 'a');
  const Diagnostic note{Severity::note, 1, 250, "n"};
  EXPECT_EQ(diagnosticText(DiagnosticFormat::text, "f", line.substr(0, shownLineLength + 1), note),
            written(DiagnosticFormat::text, "f", line, note));
}

}  // namespace
}  // namespace zq
