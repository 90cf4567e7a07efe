#include "cli/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support.h"

namespace zq {
namespace {

using testing::CatchFailures;
using testing::fileContents;
using testing::filesIn;

// Writes `bytes` as the output `path` of the tool `tool`, which has no inputs; "" or the line of
// its failure.
std::string writtenOutput(const char* tool, const std::string& path, std::string_view bytes) {
  OutputFile output(tool, path);
  EXPECT_EQ(output.resolve({}), "");
  return output.write(bytes);
}

// Writes `bytes` as the output `path` of a tool without inputs, which succeeds.
void writeOutputFile(const char* tool, const std::string& path, std::string_view bytes) {
  EXPECT_EQ(writtenOutput(tool, path, bytes), "");
}

// What writing `path` as an output fails with, or "".
std::string failureOf(const std::string& path) { return writtenOutput("tool", path, "x\n"); }

// A folder of its own for each test, removed at its end.
class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::writeFile("");
    std::filesystem::remove(folder_);
    std::filesystem::create_directory(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Makes a symbolic link; false where there are none (the test is then skipped).
  [[nodiscard]] static bool link(const std::filesystem::path& text,
                                 const std::filesystem::path& at) {
    std::error_code error;
    std::filesystem::create_symlink(text, at, error);
    return !error;
  }
  std::filesystem::path folder_;
};

TEST_F(ReplaceFile, WritesTheBytesAsTheyAreAndReplacesAnOldFile) {
  const std::filesystem::path target = folder_ / "out.int";
  writeOutputFile("tool", target.string(), std::string("new\nfile\0\r\n", 11));
  EXPECT_EQ(fileContents(target), std::string("new\nfile\0\r\n", 11));
  writeOutputFile("tool", target.string(), "second\n");
  EXPECT_EQ(fileContents(target), "second\n");
  EXPECT_EQ(filesIn(folder_), 1);
}

TEST_F(ReplaceFile, ThroughALinkReplacesTheFileItNamesAndKeepsTheLink) {
  const std::filesystem::path named = folder_ / "named.int";
  const std::filesystem::path link = folder_ / "link.int";
  writeOutputFile("tool", named.string(), "old\n");
  if (!ReplaceFile::link("named.int", link)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  writeOutputFile("tool", link.string(), "new\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(fileContents(named), "new\n");
  EXPECT_EQ(filesIn(folder_), 2);
}

TEST_F(ReplaceFile, ADanglingLinkCreatesTheFileItNamesThroughEveryLinkOfTheChain) {
  std::filesystem::create_directory(folder_ / "sub");
  const std::filesystem::path first = folder_ / "first.int";
  // first.int -> sub/second.int -> ../made.int, each relative to the folder of its link.
  if (!link("sub/second.int", first) || !link("../made.int", folder_ / "sub" / "second.int")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  writeOutputFile("tool", first.string(), "made\n");
  EXPECT_TRUE(std::filesystem::is_symlink(first));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "sub" / "second.int"));
  EXPECT_EQ(fileContents(folder_ / "made.int"), "made\n");
}

TEST_F(ReplaceFile, FailureLeavesTheTargetAndNoTemporaryFile) {
  const std::filesystem::path missing = folder_ / "no" / "out.int";
  const std::string lost = failureOf(missing.string());
  EXPECT_EQ(lost.rfind("tool: couldn't write '" + missing.string() + "': ", 0), 0U) << lost;
  // A folder in the way: it is no file to write or to replace.
  const std::filesystem::path inTheWay = folder_ / "dir.int";
  std::filesystem::create_directory(inTheWay);
  const std::string message = failureOf(inTheWay.string());
  EXPECT_EQ(message.rfind("tool: couldn't write '" + inTheWay.string() + "': ", 0), 0u) << message;
  EXPECT_TRUE(std::filesystem::is_directory(inTheWay));
  EXPECT_EQ(filesIn(folder_), 1);
}

TEST_F(ReplaceFile, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  const std::filesystem::path input = folder_ / "s.zqs";
  std::ofstream(input, std::ios::binary) << "source\n";
  std::vector<std::filesystem::path> names = {input, folder_ / "." / "s.zqs"};
  std::error_code error;
  std::filesystem::create_hard_link(input, folder_ / "hard.zqs", error);
  if (!error) {
    names.push_back(folder_ / "hard.zqs");
  }
  std::filesystem::create_symlink("s.zqs", folder_ / "soft.zqs", error);
  if (!error) {
    names.push_back(folder_ / "soft.zqs");
  }
  for (const std::filesystem::path& name : names) {
    OutputFile output("zqasm", name.string());
    std::string wrong = "'";  // (built by parts: GCC 12 warns of a false overlap otherwise)
    wrong += name.string();
    wrong += "' is also an input";
    EXPECT_EQ(output.resolve({"other.zqs", input.string()}), wrong);
  }
  OutputFile other("zqasm", (folder_ / "s.int").string());
  EXPECT_EQ(other.resolve({input.string()}), "");
  EXPECT_EQ(fileContents(input), "source\n");
}

TEST_F(ReplaceFile, WriteWholeFileTellsTheReasonInsteadOfEndingTheProgram) {
  const std::filesystem::path stats = folder_ / "stats.json";
  EXPECT_EQ(writeWholeFile(stats.string(), "{\"cycles\":1}\n"), "");
  EXPECT_EQ(writeWholeFile(stats.string(), "{\"cycles\":2}\n"), "");
  EXPECT_EQ(fileContents(stats), "{\"cycles\":2}\n");
  EXPECT_NE(writeWholeFile((folder_ / "no" / "stats.json").string(), "{}\n"), "");
  EXPECT_EQ(filesIn(folder_), 1);
  // replaceFile() makes that reason the tool's line of failure.
  const std::string missing = (folder_ / "no" / "stats.json").string();
  const std::string failure = replaceFile("zqserve", missing, "{}\n");
  // The reason is the system's own words.
  EXPECT_EQ(failure.rfind("zqserve: couldn't write '" + missing + "': ", 0), 0U) << failure;
  EXPECT_EQ(failure.find('\n'), failure.size() - 1) << failure;
  EXPECT_EQ(replaceFile("zqserve", stats.string(), "{}\n"), "");
}

// Writers of one file at once: each writes it whole, so that what stays is one of them whole.
TEST_F(ReplaceFile, ConcurrentWritersEachLeaveAWholeFile) {
  const std::filesystem::path target = folder_ / "race.cc";
  const std::string first(20000, 'a');
  const std::string second(30000, 'b');
  for (int round = 0; round < 20; ++round) {
    std::thread a([&] { EXPECT_EQ(writeWholeFile(target.string(), first), ""); });
    std::thread b([&] { EXPECT_EQ(writeWholeFile(target.string(), second), ""); });
    a.join();
    b.join();
    const std::string left = fileContents(target);
    ASSERT_TRUE(left == first || left == second) << "round " << round << ": " << left.size();
  }
  EXPECT_EQ(filesIn(folder_), 1);
}

// An output written part by part (small parts and parts larger than the sink holds back) goes
// into a temporary file beside the old one, which stays as it was until commit(), and for good
// when the output goes without it.
TEST_F(ReplaceFile, AnOutputInPartsTakesThePlaceOfTheOldFileOnlyOnceCommitted) {
  const std::filesystem::path target = folder_ / "trace.csv";
  std::ofstream(target, std::ios::binary) << "old\n";
  std::string whole;
  for (int row = 0; row < 20000; ++row) {
    whole += std::to_string(row) + ",1,0\n";
  }
  whole += std::string(200000, 'x') + "\n";
  const auto writeInParts = [&whole](Sink& sink) {
    for (std::size_t at = 0; at < whole.size();) {
      const std::size_t end = std::min(whole.find('\n', at) + 1, whole.size());
      sink.write(std::string_view(whole).substr(at, end - at));
      at = end;
    }
    sink.flush();
  };
  {
    OutputFile output("tool", target.string());
    ASSERT_EQ(output.resolve({}), "");
    writeInParts(output.open());
    EXPECT_EQ(fileContents(target), "old\n");
    EXPECT_EQ(filesIn(folder_), 2);
  }
  EXPECT_EQ(fileContents(target), "old\n");
  EXPECT_EQ(filesIn(folder_), 1);
  OutputFile output("tool", target.string());
  ASSERT_EQ(output.resolve({}), "");
  writeInParts(output.open());
  EXPECT_EQ(output.commit(), "");
  EXPECT_EQ(fileContents(target), whole);
  EXPECT_EQ(filesIn(folder_), 1);
}

// An output that is moved while it is open takes its sink along: what goes to the sink of open()
// goes on into the same temporary file, which the moved output commits, and the output it was
// moved from goes without a trace.
TEST_F(ReplaceFile, AnOpenOutputMovesWithItsSink) {
  const std::filesystem::path target = folder_ / "trace.csv";
  std::ofstream(target, std::ios::binary) << "old\n";
  std::optional<OutputFile> first(std::in_place, "tool", target.string());
  ASSERT_EQ(first->resolve({}), "");
  Sink& sink = first->open();
  sink.write("first part\n");
  OutputFile moved(std::move(*first));
  first.reset();
  const std::string large(100000, 'x');  // more than the sink holds back
  sink.write(large);
  sink.write("\nlast part\n");
  EXPECT_EQ(fileContents(target), "old\n");
  EXPECT_EQ(filesIn(folder_), 2);
  EXPECT_EQ(moved.commit(), "");
  EXPECT_EQ(fileContents(target), "first part\n" + large + "\nlast part\n");
  EXPECT_EQ(filesIn(folder_), 1);
}

TEST_F(ReplaceFile, TheFileOfAProgramTakesThePlaceOfTheOutputOnlyWhenTaken) {
  const std::filesystem::path target = folder_ / "prog";
  std::ofstream(target, std::ios::binary) << "old program\n";
  {
    OutputFile output("zqcc", target.string());
    ASSERT_EQ(output.resolve({}), "");
    const std::string made = output.fileForProgram();
    EXPECT_EQ(std::filesystem::path(made).parent_path(), folder_);
    std::ofstream(made, std::ios::binary) << "half";
    output.discardFileOfProgram();
    EXPECT_FALSE(std::filesystem::exists(made));
  }
  EXPECT_EQ(fileContents(target), "old program\n");
  OutputFile output("zqcc", target.string());
  ASSERT_EQ(output.resolve({}), "");
  const std::string made = output.fileForProgram();
  // A program may make its file anew under the name it was given.
  std::filesystem::remove(made);
  std::ofstream(made, std::ios::binary) << "new program\n";
  EXPECT_EQ(output.takeFileOfProgram(), "");
  EXPECT_EQ(fileContents(target), "new program\n");
  EXPECT_EQ(filesIn(folder_), 1);
}

#ifndef _WIN32
TEST_F(ReplaceFile, KeepsThePermissionBitsAndWritesADeviceInPlace) {
  const std::filesystem::path target = folder_ / "private.int";
  writeOutputFile("tool", target.string(), "old\n");
  std::filesystem::permissions(
      target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  writeOutputFile("tool", target.string(), "new\n");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // /dev/null, through a link too, is written and stays the device it is.
  ASSERT_TRUE(link("/dev/null", folder_ / "null"));
  writeOutputFile("tool", (folder_ / "null").string(), "gone\n");
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "null"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_EQ(writeWholeFile("/dev/full", "x"), "No space left on device");
}
#endif

TEST(CheckedOutput, WritesToItsStreamAndRecordsTheFirstFailedWrite) {
  const CatchFailures noEnd;  // a fail() would throw out of the test
  const std::filesystem::path path = testing::writeFile("");
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  {
    CheckedOutput out("tool", file);
    out.write("line\n");
    out.flush();
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(out.finish(), "");
  }
  EXPECT_EQ(fileContents(path), "line\n");
  std::fclose(file);
  // A stream open for reading only fails every write: the write itself tells, and the sink
  // takes nothing after it.
  std::FILE* readOnly = std::fopen(path.string().c_str(), "rb");
  ASSERT_NE(readOnly, nullptr);
  CheckedOutput out("tool", readOnly);
  out.write("more\n");
  EXPECT_TRUE(out.failed());
  out.write("and more\n");
  const std::string message = out.finish();
  EXPECT_EQ(message.rfind("tool: write error: ", 0), 0U) << message;
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  std::fclose(readOnly);
  EXPECT_EQ(fileContents(path), "line\n");
}

// An output lost on its way: the library returns the tool's one line of failure and leaves the
// ending to the tool's main. Under CatchFailures a fail() would throw out of the case.
enum class Writing {
  whole,        // OutputFile::write()
  parts,        // the sink of OutputFile::open(), then commit()
  programFile,  // OutputFile::fileForProgram()
  replaced,     // replaceFile()
};

struct LostOutputCase {
  const char* name;
  Writing writing;
  const char* output;  // in the test's folder unless it is absolute
  const char* reason;  // the reason the line ends with, or "" for any
};

void PrintTo(const LostOutputCase& c, std::ostream* out) { *out << c.name; }

class LostOutput : public ::testing::TestWithParam<LostOutputCase> {
 protected:
  void SetUp() override { folder_ = testing::makeFolder(); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes the output `path` as the case does; returns the failure's line.
  static std::string lose(Writing writing, const std::string& path) {
    if (writing == Writing::replaced) {
      return replaceFile("tool", path, "{}\n");
    }
    OutputFile output("tool", path);
    EXPECT_EQ(output.resolve({}), "");
    switch (writing) {
      case Writing::whole:
        return output.write("x\n");
      case Writing::parts: {
        // Far more than a part, piece by piece: the sink says failed() soon after the part
        // whose write failed, and takes nothing more.
        Sink& sink = output.open();
        const std::string piece(1000, 'x');
        int written = 0;
        for (; written < 1000 && !sink.failed(); ++written) {
          sink.write(piece);
        }
        EXPECT_TRUE(sink.failed());
        EXPECT_LE(written, 70) << "the sink went on after its failure";
        std::string failure = output.commit();
        EXPECT_EQ(output.failure(), failure);
        return failure;
      }
      case Writing::programFile:
        EXPECT_EQ(output.fileForProgram(), "");
        return output.failure();
      case Writing::replaced:
        break;
    }
    return "";
  }

  std::filesystem::path folder_;
};

TEST_P(LostOutput, IsReturnedAsTheToolsLine) {
  const LostOutputCase& c = GetParam();
  const std::string path = c.output[0] == '/' ? c.output : (folder_ / c.output).string();
  const CatchFailures noEnd;
  std::string failure;
  EXPECT_NO_THROW(failure = lose(c.writing, path)) << "the library ended the tool";
  const std::string start = "tool: couldn't write '" + path + "': ";
  EXPECT_EQ(failure.rfind(start + c.reason, 0), 0U) << failure;
  EXPECT_GT(failure.size(), start.size() + 1) << "no reason: " << failure;
  EXPECT_EQ(failure.find('\n'), failure.size() - 1) << "not one line: " << failure;
  EXPECT_EQ(filesIn(folder_), 0) << "a temporary file stays";
}

constexpr LostOutputCase lostOutputCases[] = {
#ifndef _WIN32
    {"WholeOnAFullDevice", Writing::whole, "/dev/full", "No space left on device"},
    {"PartsOnAFullDevice", Writing::parts, "/dev/full", "No space left on device"},
#endif
    {"WholeInAMissingFolder", Writing::whole, "no/out.int", ""},
    {"PartsInAMissingFolder", Writing::parts, "no/trace.csv", ""},
    {"ProgramFileInAMissingFolder", Writing::programFile, "no/prog", ""},
    {"ReplacedInAMissingFolder", Writing::replaced, "no/stats.json", ""},
};

INSTANTIATE_TEST_SUITE_P(Output, LostOutput, ::testing::ValuesIn(lostOutputCases),
                         [](const ::testing::TestParamInfo<LostOutputCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace zq
