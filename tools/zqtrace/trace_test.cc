#include "tools/zqtrace/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "execution/driver.h"
#include "machine/instructions.h"
#include "machine/machine.h"
#include "streams/sink.h"
#include "tests/support.h"

namespace zq {
namespace {

using testing::codeLine;
using testing::programFile;

// Reads a zqtrace command line; `status` is what the tool would end with, if anything.
using Parsed = testing::ParsedCommandLine<TraceOptions>;
Parsed parse(std::vector<std::string> args) {
  return testing::parseCommandLine(readTraceCommandLine, "zqtrace", std::move(args));
}

TEST(ReadTraceCommandLine, ReadsItsOptions) {
  const Parsed defaults = parse({"p.int"});
  EXPECT_EQ(defaults.status, std::nullopt);
  EXPECT_EQ(defaults.options.cycles, 1000);
  EXPECT_EQ(defaults.options.format, TraceFormat::csv);
  EXPECT_FALSE(defaults.options.all);
  EXPECT_EQ(defaults.options.path, "p.int");
  EXPECT_EQ(defaults.options.output, "-");

  const Parsed full = parse({"--cycles", "1000000", "--format=vcd", "--all", "p.int"});
  EXPECT_EQ(full.status, std::nullopt);
  EXPECT_EQ(full.options.cycles, 1000000);
  EXPECT_EQ(full.options.format, TraceFormat::vcd);
  EXPECT_TRUE(full.options.all);

  const Parsed bad = parse({"--cycles", "1000001", "p.int"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
            "zqtrace: --cycles takes a whole number from 1 to 1000000, not '1000001'");
  EXPECT_EQ(parse({"--format", "json", "p.int"}).err.substr(0, 52),
            "zqtrace: --format takes csv or vcd, not 'json'\nusage");

  EXPECT_EQ(parse({"-o", "t.csv", "p.int"}).options.output, "t.csv");
  EXPECT_EQ(parse({"--output=-", "p.int"}).options.output, "-");
  const Parsed empty = parse({"-o", "", "p.int"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err.substr(0, empty.err.find('\n')), "zqtrace: -o takes a file name, not ''");
}

// Traces `cycles` cycles of `file` with `options` and returns the trace.
std::string traced(const std::string& file, const TraceOptions& options) {
  const Program& loaded = testing::loadText(file);
  return testing::writtenTo([&](Sink& out) {
    startTrace(options, out, loaded.names);
    runScan(options.cycles, traceCycle, [] {});
    finishTrace();
  });
}

// Xosc in bits[002]; a in int16s[001] counts down from 1 every cycle Xosc is set.
const std::string& countDown() {
  static const std::string text =
      programFile(codeLine(OP_IF_BIT_SET, 2, 0, 1) + "\n" + codeLine(OP_SUBTRACT, 1, 1, 5) + "\n" +
                      codeLine(OP_SET_INT16, 5, 0, 0, 1) + "\n" + codeLine(OP_END) + "\n",
                  "a,1\nXosc,2\n");
  return text;
}

TEST(Trace, CsvHasARowPerCycleAfterThePass) {
  TraceOptions options;
  options.cycles = 5;
  EXPECT_EQ(traced(countDown(), options), "cycle,a,Xosc\n0,0,0\n1,-1,1\n2,-1,0\n3,-2,1\n4,-2,0\n");
}

TEST(Trace, CsvWithAllCellsNamesThemAsTheListingDoes) {
  TraceOptions options;
  options.cycles = 2;
  options.all = true;
  const std::string text = traced(countDown(), options);
  const std::string header = text.substr(0, text.find('\n'));
  EXPECT_EQ(header.rfind("cycle,a,Xosc,bits[000],bits[001],", 0), 0u);
  EXPECT_NE(header.find(",bits[07f],int16s[000],"), std::string::npos);
  EXPECT_EQ(header.substr(header.size() - 12), ",int16s[07f]");
  // Second row: cycle 1, a, Xosc, then bits[000..7f] (bits[002] set), then int16s.
  const std::size_t second = text.find('\n', text.find('\n') + 1) + 1;
  const std::string row = text.substr(second, text.find('\n', second) - second);
  EXPECT_EQ(row.rfind("1,-1,1,0,0,1,0,", 0), 0u);
  EXPECT_NE(row.find(",0,-1,0,0,0,1,0,"), std::string::npos);  // int16s[000..006]
}

// With --all, a cell that the source named goes by its name in the CSV header and among the
// variables of the value change dump; the interface's cells keep their own columns.
TEST(Trace, AllCellsGoByTheirNames) {
  const std::string file = programFile(codeLine(OP_INCREMENT, 3) + "\n" + codeLine(OP_END) + "\n",
                                       "a,1\nXosc,2\n#name count = int16s[003]\n#name again = "
                                       "int16s[003]\n#name lamp = bits[07f]\n");
  TraceOptions options;
  options.cycles = 2;
  options.all = true;
  const std::string csv = traced(file, options);
  EXPECT_EQ(csv.rfind("cycle,a,Xosc,bits[000],bits[001],bits[002],", 0), 0u);
  EXPECT_NE(csv.find(",bits[07e],lamp,int16s[000],int16s[001],int16s[002],count,int16s[004],"),
            std::string::npos);
  EXPECT_EQ(csv.find("again"), std::string::npos);
  options.format = TraceFormat::vcd;
  const std::string vcd = traced(file, options);
  EXPECT_NE(vcd.find("$var wire 1 D\" lamp $end\n"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 16 H\" count $end\n"), std::string::npos);
  EXPECT_EQ(vcd.find("int16s[003]"), std::string::npos);
}

TEST(Trace, VcdDumpsEachVariableOnlyWhenItChanges) {
  TraceOptions options;
  options.cycles = 4;
  options.format = TraceFormat::vcd;
  options.path = "odd $end\nname.int";
  const std::string text = traced(countDown(), options);
  EXPECT_NE(text.find("$comment odd _end_name.int: one scan cycle every 10 ms $end\n"),
            std::string::npos);
  const std::string definitions =
      "$timescale 1ms $end\n"
      "$scope module program $end\n"
      "$var wire 1 ! Xosc $end\n"
      "$var wire 16 \" a $end\n"
      "$upscope $end\n"
      "$enddefinitions $end\n";
  EXPECT_NE(text.find(definitions), std::string::npos);
  const std::string changes = text.substr(text.find("#0\n"));
  EXPECT_EQ(changes,
            "#0\n$dumpvars\n0!\nb0 \"\n$end\n"
            "#10\n1!\nb1111111111111111 \"\n"
            "#20\n0!\n"
            "#30\n1!\nb1111111111111110 \"\n"
            "#40\n");
}

TEST(Trace, VcdWithAllCellsGivesEveryVariableItsOwnPrintableIdentifier) {
  TraceOptions options;
  options.cycles = 1;
  options.format = TraceFormat::vcd;
  options.all = true;
  const std::string text = traced(countDown(), options);
  // "$var wire WIDTH ID NAME $end", one line per variable.
  std::map<std::string, std::string> nameOf;
  for (std::size_t at = text.find("$var wire "); at != std::string::npos;
       at = text.find("$var wire ", at + 1)) {
    std::istringstream line(text.substr(at, text.find('\n', at) - at));
    std::string var, wire, width, id, name;
    line >> var >> wire >> width >> id >> name;
    for (const char c : id) {
      ASSERT_TRUE(c >= '!' && c <= '~') << name << " has the identifier '" << id << "'";
    }
    EXPECT_TRUE(nameOf.emplace(id, name).second)
        << name << " and " << nameOf[id] << " share '" << id << "'";
  }
  EXPECT_EQ(nameOf.size(), 2u + 2u * memorySize);
  // One character for the first 94 variables, two from the 95th (bits[05c]) on.
  EXPECT_EQ(nameOf["~"], "bits[05b]");
  EXPECT_EQ(nameOf["!\""], "bits[05c]");
  EXPECT_EQ(nameOf["~\""], "int16s[039]");
  EXPECT_EQ(nameOf["!#"], "int16s[03a]");
  EXPECT_EQ(nameOf["f#"], "int16s[07f]");
  // The first dump names each variable by the identifier it was declared with.
  EXPECT_NE(text.find("\nb0 f#\n"), std::string::npos);
  EXPECT_NE(text.find("\n0!\"\n"), std::string::npos);
}

// A folder with an old trace in it, and zqtrace's run of a program file there with -o.
class TraceOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::makeFolder();
    std::ofstream(folder_ / "t.out", std::ios::binary) << oldTrace;
  }

  // Runs writeTrace() on the program file `program` with `options`, into the old trace; returns
  // what it failed with, or "".
  std::string run(const std::string& program, TraceOptions& options) {
    options.path = (folder_ / "p.int").string();
    std::ofstream(options.path, std::ios::binary) << program;
    options.output = (folder_ / "t.out").string();
    OutputFile output("zqtrace", options.output);
    EXPECT_EQ(output.resolve({options.path}), "");
    const testing::CatchFailures catching;
    try {
      if (std::string failure = writeTrace(options, output); !failure.empty()) {
        return failure;
      }
    } catch (const testing::Failure& failure) {
      return failure.what();
    }
    return "";
  }
  [[nodiscard]] std::string written() const { return testing::fileContents(folder_ / "t.out"); }

  static constexpr const char* oldTrace = "an old trace, longer than three cycles of a new one\n";
  std::filesystem::path folder_;
};

TEST_F(TraceOutput, TheWholeTraceTakesThePlaceOfTheOldFile) {
  TraceOptions options;
  options.cycles = 3;
  options.format = TraceFormat::vcd;
  EXPECT_EQ(run(countDown(), options), "");
  // As on standard output, the time at which the last cycle ends included.
  EXPECT_EQ(written(), traced(countDown(), options));
  EXPECT_EQ(written().substr(written().size() - 5), "\n#30\n");
  EXPECT_EQ(testing::filesIn(folder_), 2);
}

// A pass that hangs: the trace of the cycles before it is the whole trace of what ran; it is put
// in place, then the run ends with the hang's message.
TEST_F(TraceOutput, AHungPassPutsTheTraceOfTheCyclesBeforeItInPlace) {
  // From cycle 3 on, int16s[001] reaches int16s[002] = 4 and the pass loops for good.
  const std::string hangs =
      programFile(codeLine(OP_SET_INT16, 2, 0, 0, 4) + "\n" + codeLine(OP_INCREMENT, 1) + "\n" +
                      codeLine(OP_IF_EQUAL, 1, 2, 3) + "\n" + codeLine(OP_JUMP, 0, 0, 2) + "\n" +
                      codeLine(OP_END) + "\n",
                  "a,1\nXosc,0\n");
  TraceOptions options;
  options.cycles = 10;
  EXPECT_EQ(run(hangs, options),
            "cycle 3 did not reach the end of program within 10000000 instructions.\n");
  EXPECT_EQ(written(), "cycle,a,Xosc\n0,1,0\n1,2,1\n2,3,0\n");
  EXPECT_EQ(testing::filesIn(folder_), 2);
}

// A pass that hangs in cycle 0 leaves the header alone: a trace of no cycle, in its format.
TEST_F(TraceOutput, APassThatHangsInCycleZeroLeavesTheHeader) {
  // Entry 001 jumps to itself.
  const std::string hangs = programFile(
      codeLine(OP_INCREMENT, 1) + "\n" + codeLine(OP_JUMP, 0, 0, 0) + "\n", "a,1\nXosc,0\n");
  TraceOptions options;
  EXPECT_EQ(run(hangs, options),
            "cycle 0 did not reach the end of program within 10000000 instructions.\n");
  EXPECT_EQ(written(), "cycle,a,Xosc\n");
  options.format = TraceFormat::vcd;
  EXPECT_EQ(run(hangs, options),
            "cycle 0 did not reach the end of program within 10000000 instructions.\n");
  EXPECT_TRUE(written().starts_with("$version zqtrace $end\n")) << written();
  EXPECT_TRUE(written().ends_with("$upscope $end\n$enddefinitions $end\n")) << written();
}

TEST_F(TraceOutput, AProgramThatDoesNotLoadLeavesTheOldFile) {
  TraceOptions options;
  EXPECT_EQ(run("$$ZQcode\nnot a code line\n", options), "Bad program format.\n");
  EXPECT_EQ(written(), oldTrace);
  EXPECT_EQ(testing::filesIn(folder_), 2);
}

TEST(TraceOutputFile, AFileThatCannotBeCreatedIsAFailure) {
  const testing::CatchFailures catching;
  TraceOptions options;
  options.path = testing::writeFile(countDown()).string();
  options.output = "/nonexistent/folder/t.csv";
  OutputFile output("zqtrace", options.output);
  ASSERT_EQ(output.resolve({options.path}), "");
  try {
    writeTrace(options, output);
    FAIL() << "no failure";
  } catch (const testing::Failure& failure) {
    EXPECT_EQ(std::string(failure.what())
                  .rfind("zqtrace: couldn't write '/nonexistent/folder/t.csv': ", 0),
              0U)
        << failure.what();
  }
}

}  // namespace
}  // namespace zq
