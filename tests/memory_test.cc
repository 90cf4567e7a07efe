// Every tool's peak resident memory on the worst inputs stays under 64 MB: inputs that never end
// (cut here to a size that keeps the test fast), long runs of line feeds or NUL bytes, sources
// full of errors or labels. Memory that grows with the input would pass that bound long before
// these sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/support.h"

namespace {

using zq::testing::ChildEnd;
using zq::testing::ChildSetup;

constexpr long limitKilobytes = 64L * 1024;

// The bound is that of the product's build: a build with AddressSanitizer keeps shadow memory
// and freed blocks of its own, and reserves terabytes of address space.
using zq::testing::sanitized;
// The example program file or source `name`.
std::string example(const char* name) { return std::string(EXAMPLES_DIR) + "/" + name; }

// An input file, made once for the whole suite.
struct Input {
  std::string name;
  std::function<void(std::ofstream&)> write;
};

const std::filesystem::path& inputFolder() {
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zq_memory_" + std::to_string(getpid()));
  return folder;
}

// The tests that use the inputs: they are removed, some 50 MB, once the tests of a suite are over.
class WithInputs : public ::testing::Test {
 public:
  void SetUp() override {
    if (sanitized) {
      GTEST_SKIP() << "the memory of a build with AddressSanitizer is not the product's";
    }
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(inputFolder(), ignored);
  }
};

// The path of the input `name`, written by `write` the first time.
std::string input(const std::string& name, const std::function<void(std::ofstream&)>& write) {
  const std::filesystem::path path = inputFolder() / name;
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(inputFolder());
    std::ofstream out(path, std::ios::binary);
    write(out);
  }
  return path.string();
}

std::string repeatedFile(const std::string& name, const std::string& head, const std::string& unit,
                         std::size_t bytes) {
  return input(name, [&](std::ofstream& out) {
    out << head;
    std::string block;
    while (block.size() < (1U << 16U)) {
      block += unit;
    }
    for (std::size_t written = 0; written < bytes; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  });
}

std::string loadable() { return zq::testing::fileContents(example("sawtooth.int")); }

struct MemoryCase {
  const char* name;
  std::function<std::vector<std::string>()> command;
  int status;  // how the tool must end
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }

class PeakMemory : public WithInputs, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(PeakMemory, StaysUnder64Megabytes) {
  ChildSetup setup;
  setup.output = ChildSetup::Output::null;
  const ChildEnd end = zq::testing::runChild(GetParam().command(), setup);
  EXPECT_TRUE(end.exited(GetParam().status)) << end.how() << "\n" << end.err.substr(0, 400);
  EXPECT_LT(end.maxResidentKilobytes, limitKilobytes);
}

constexpr std::size_t megabyte = std::size_t{1} << 20U;

std::string zeros() { return repeatedFile("zeros.int", "", std::string(1, '\0'), 16 * megabyte); }
std::string lineFeeds() { return repeatedFile("line_feeds.int", loadable(), "\n", 16 * megabyte); }
std::string nulLine() {
  return repeatedFile("nul_line.int", loadable(), std::string(1, '\0'), 10 * megabyte);
}
std::string errors() { return repeatedFile("errors.zqs", "", "x\n", megabyte - 2); }
std::string someErrors() { return repeatedFile("some_errors.zqs", "", "x\n", 100'000); }
std::string labels() {
  return input("labels.zqs", [](std::ofstream& out) {
    for (int i = 0, written = 0; written + 12 < static_cast<int>(megabyte); ++i) {
      std::string line = "l";
      line += std::to_string(i);
      line += ":\n";
      out << line;
      written += static_cast<int>(line.size());
    }
  });
}
std::string repeatedFields() {
  return repeatedFile("fields.zqs", "op 11 with name1 1", ", name1 1", megabyte - 100);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PeakMemory,
    ::testing::Values(
        MemoryCase{"CheckZeros",
                   [] {
                     return std::vector<std::string>{ZQCHECK_PATH, zeros()};
                   },
                   1},
        MemoryCase{"CheckZerosWithoutLimit",
                   [] {
                     return std::vector<std::string>{ZQCHECK_PATH, "--max-errors", "0", zeros()};
                   },
                   1},
        MemoryCase{"CheckLineFeedsAfterAProgram",
                   [] {
                     return std::vector<std::string>{ZQCHECK_PATH, lineFeeds(), lineFeeds()};
                   },
                   0},
        MemoryCase{"CheckNulLineAfterAProgram",
                   [] {
                     return std::vector<std::string>{ZQCHECK_PATH, nulLine()};
                   },
                   0},
        MemoryCase{"AssembleZeros",
                   [] {
                     return std::vector<std::string>{ZQASM_PATH, "/dev/zero"};
                   },
                   1},
        MemoryCase{"AssembleErrors",
                   [] {
                     return std::vector<std::string>{ZQASM_PATH, errors()};
                   },
                   1},
        MemoryCase{"AssembleErrorsWithoutLimit",
                   [] {
                     return std::vector<std::string>{ZQASM_PATH, "--max-errors", "0", someErrors()};
                   },
                   1},
        MemoryCase{"AssembleLabels",
                   [] {
                     return std::vector<std::string>{ZQASM_PATH, "--max-errors", "0", labels()};
                   },
                   1},
        MemoryCase{
            "AssembleRepeatedFields",
            [] {
              return std::vector<std::string>{ZQASM_PATH, "--max-errors", "0", repeatedFields()};
            },
            1},
        MemoryCase{"TraceALongRun",
                   [] {
                     return std::vector<std::string>{ZQTRACE_PATH, "--cycles",
                                                     "200000",     "--format",
                                                     "vcd",        example("count_xosc.int")};
                   },
                   0},
        MemoryCase{"ServeAFewCycles",
                   [] {
                     return std::vector<std::string>{ZQSERVE_PATH, "--cycles", "20",
                                                     example("count_xosc.int")};
                   },
                   0},
        MemoryCase{"ListAndCompile",
                   [] {
                     return std::vector<std::string>{ZQCC_PATH, example("triangle.int")};
                   },
                   0}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

// The report of a file is written before a later file is read, and no file takes more memory
// than the bound: within 64 MB of address space the check of a long file ends as it should, with
// the report of the file before it.
class CheckOfManyFiles : public WithInputs {};

TEST_F(CheckOfManyFiles, WritesEachReportBeforeReadingTheNext) {
  ChildSetup bounded;
  bounded.memoryLimit = limitKilobytes * 1024;
  const ChildEnd end =
      zq::testing::runChild({ZQCHECK_PATH, example("sawtooth.int"), lineFeeds()}, bounded);
  EXPECT_TRUE(end.exited(0)) << end.how() << end.err;
  EXPECT_EQ(end.out.rfind(example("sawtooth.int:"), 0), 0U) << end.out.substr(0, 200);
  EXPECT_LT(end.maxResidentKilobytes, limitKilobytes);
}

// Notes of one kind past the first ten are told in one note: a line of NUL bytes does not
// write a note for each of its pieces.
class CheckOfALongLine : public WithInputs {};

TEST_F(CheckOfALongLine, FoldsItsRepeatedNotes) {
  const ChildEnd end = zq::testing::runChild({ZQCHECK_PATH, "--format", "json", nulLine()});
  EXPECT_TRUE(end.exited(0)) << end.how();
  EXPECT_LT(end.out.size(), std::size_t{10000});
  EXPECT_NE(end.out.find("more like it\"}"), std::string::npos) << end.out;
}

}  // namespace
