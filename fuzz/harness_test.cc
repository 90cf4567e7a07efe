// Replays the seed corpus and every past finding through the fuzz targets' code, so that each
// stays fixed in the ordinary test suite.
#include "fuzz/harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/failure.h"

namespace zq::fuzz {
namespace {

// The files directly inside both folders, in whatever order the directory gives them. FUZZ_DIR
// comes from the build. A missing folder throws, which fails the test.
std::vector<std::filesystem::path> inputs() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const std::filesystem::path dir = std::filesystem::path(FUZZ_DIR) / folder;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().filename() != ".keep") {
        files.push_back(entry.path());
      }
    }
  }
  return files;
}

TEST(FuzzInputs, EveryCorpusFileAndFindingPassesAllTargets) {
  // Many of these files are meant to be refused, and each refusal has to come back as an exception
  // for the loop to reach the next file.
  installFailureSeam();
  const std::vector<std::filesystem::path> files = inputs();
  ASSERT_GE(files.size(), 10u);
  int loaded = 0;
  for (const std::filesystem::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps the bytes as they are on disk. The extra parentheses around the first
    // iterator stop the line from being read as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    SCOPED_TRACE(path.string());
    loaded += loadBytes(data, bytes.size()) ? 1 : 0;
    ::testing::internal::CaptureStdout();
    loadAndList(data, bytes.size());
    loadAndRun(data, bytes.size());
    checkAgainstLoad(data, bytes.size());
    loadAndAssembleSource(data, bytes.size());
    assembleAndReassemble(data, bytes.size());
    answerModbusStream(data, bytes.size());
    compileStructuredTextSource(data, bytes.size());
    ::testing::internal::GetCapturedStdout();
  }
  // Takes the throwing handler out again, so that it does not outlast this test.
  setFailureHandler(nullptr);
  // The corpus holds valid files as well as broken ones.
  EXPECT_GT(loaded, 0);
  // Strictly fewer than all: at least one file has to be refused, just as at least one has to
  // load.
  EXPECT_LT(loaded, static_cast<int>(files.size()));
}

// Each seed of the corpus `folder` through `entry`; how many there were.
int replaySeeds(const char* folder, void (*entry)(const std::uint8_t*, std::size_t)) {
  int files = 0;
  const std::filesystem::path dir = std::filesystem::path(FUZZ_DIR) / folder;
  for (const auto& seed : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(seed.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(seed.path().string());
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  // Callers compare the count with a minimum, so that a folder that lost its seeds fails instead
  // of passing with nothing replayed.
  return files;
}

TEST(FuzzInputs, EveryModbusSeedIsAnsweredAsTheServerWould) {
  EXPECT_GE(replaySeeds("modbus_corpus", answerModbusStream), 10);
}

TEST(FuzzInputs, EveryRetainSeedIsDecodedWithinItsBytes) {
  EXPECT_GE(replaySeeds("retain_corpus", decodeRetainBytes), 5);
}

TEST(FuzzInputs, EveryStructuredTextSeedCompilesWithinItsPromises) {
  // What compiles is loaded again from its file text, and a refusal of that load must arrive as
  // Rejected for loadBytes() to catch it.
  installFailureSeam();
  int files = 0;
  const std::filesystem::path dir = std::filesystem::path(FUZZ_DIR) / "st_corpus";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    compileStructuredTextSource(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  setFailureHandler(nullptr);
  EXPECT_GE(files, 5);
}

}  // namespace
}  // namespace zq::fuzz
