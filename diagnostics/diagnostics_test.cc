#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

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

TEST(WriteDiagnostic, JsonIsOneEscapedObjectPerLine) {
  EXPECT_EQ(written(DiagnosticFormat::json, "dir\\\"q\".int", "",
                    {Severity::note, 3, 7, "tab\there, nul \x01"}),
            "{\"file\":\"dir\\\\\\\"q\\\".int\",\"line\":3,\"column\":7,\"severity\":\"note\","
            "\"text\":\"tab\\there, nul \\u0001\"}\n");
}

}  // namespace
}  // namespace zq
