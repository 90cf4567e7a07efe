#include "structured_text_compiler/compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image/writer.h"
#include "notation/assembler.h"
#include "tests/support.h"

namespace zq::stc {
namespace {

// Each example in Structured Text compiles to the program file beside it, byte for byte, and its
// listing is the source beside it, which zqasm assembles to the same program file.
TEST(Examples, EveryStructuredTextSourceCompilesToItsProgramFileAndListing) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".st") {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    const std::string name = entry.path().filename().string();
    const std::string source = testing::fileContents(entry.path());
    const CompiledSource compiled = compileSource(name, source);
    ASSERT_TRUE(compiled.program.has_value());
    EXPECT_EQ(compiled.front.warnings, 0);
    std::filesystem::path file = entry.path();
    const std::string text = programFileText(*compiled.program);
    EXPECT_EQ(text, testing::fileContents(file.replace_extension(".int")));
    const std::string listing = listingOf(compiled, name, source);
    EXPECT_EQ(listing, testing::fileContents(file.replace_extension(sourceExtension)));
    const std::optional<Program> assembled = assemble(listing, 0, [](auto&&...) {});
    ASSERT_TRUE(assembled.has_value());
    EXPECT_EQ(programFileText(*assembled), text);
    ++examples;
  }
  EXPECT_GE(examples, 3);
}

}  // namespace
}  // namespace zq::stc
