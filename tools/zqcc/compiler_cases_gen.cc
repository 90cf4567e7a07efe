// Writes the programs of compilerCases() (tools/zqcc/compiler_cases.h) as zqcc compiles them,
// for the unit tests: into DIR, NAME.cc for each, cases.cc, which includes them all in one
// translation unit (each in its namespace zqcc_case_NAME, without main()), and compiled_cases.h,
// which declares them to the tests.
//
// usage: compiler_cases_gen DIR
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "tools/zqcc/compiler.h"
#include "tools/zqcc/compiler_cases.h"

namespace {

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "compiler_cases_gen: cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

// `text` with each '@' replaced by `name`.
std::string withName(std::string_view text, std::string_view name) {
  std::string out;
  for (const char c : text) {
    if (c == '@') {
      out += name;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: compiler_cases_gen DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::string unit = "#define ZQCC_NO_MAIN\n";
  std::string header =
      "// The programs of compilerCases(), as zqcc compiled them (compiler_cases_gen).\n"
      "#pragma once\n\n#include <cstdint>\n\n";
  std::string table;
  for (const zq::testing::CompilerCase& c : zq::testing::compilerCases()) {
    write(dir / (std::string(c.name) + ".cc"),
          zq::compileProgram(zq::testing::programOf(c), c.path));
    unit += withName(
        "#define ZQCC_NAMESPACE zqcc_case_@\n#include \"@.cc\"\n#undef ZQCC_NAMESPACE\n", c.name);
    header += withName(
        "namespace zqcc_case_@ {\nextern std::uint8_t bits[];\nextern std::int16_t int16s[];\n"
        "bool pass();\nint run(int argc, char* argv[]);\n}  // namespace zqcc_case_@\n",
        c.name);
    table += withName(
        "    {\"@\", zqcc_case_@::bits, zqcc_case_@::int16s, zqcc_case_@::pass, "
        "zqcc_case_@::run},\n",
        c.name);
  }
  header +=
      "\nnamespace zq::testing {\n\n"
      "// A compiled program: its memories, its pass and its whole run.\n"
      "struct CompiledCase {\n  const char* name;\n  std::uint8_t* bits;\n"
      "  std::int16_t* int16s;\n  bool (*pass)();\n  int (*run)(int argc, char* argv[]);\n};\n\n"
      "// In the order of compilerCases().\n"
      "inline const CompiledCase compiledCases[] = {\n" +
      table + "};\n\n}  // namespace zq::testing\n";
  write(dir / "cases.cc", unit);
  write(dir / "compiled_cases.h", header);
  return 0;
}
