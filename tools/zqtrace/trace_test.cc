#include "tools/zqtrace/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  EXPECT_EQ(parse({"--cells", "lamp,int16s[003],a", "p.int"}).options.cells,
            (std::vector<std::string>{"lamp", "int16s[003]", "a"}));
  for (const char* list : {"", "a,,lamp", "a,", ",a"}) {
    const Parsed gap = parse({"--cells", list, "p.int"});
    EXPECT_EQ(gap.status, 2);
    EXPECT_EQ(
        gap.err.substr(0, gap.err.find('\n')),
        "zqtrace: --cells takes a comma-separated list of cells, not '" + std::string(list) + "'");
  }
  const Parsed both = parse({"--cells", "a", "--all", "p.int"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err.substr(0, both.err.find('\n')),
            "zqtrace: --all and --cells both choose the cells; give one of them");

  EXPECT_EQ(parse({"-o", "t.csv", "p.int"}).options.output, "t.csv");
  EXPECT_EQ(parse({"--output=-", "p.int"}).options.output, "-");
  const Parsed empty = parse({"-o", "", "p.int"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err.substr(0, empty.err.find('\n')), "zqtrace: -o takes a file name, not ''");
}

// The cells that a trace of `program` with `options` shows; none when it refuses them.
std::vector<TracedCell> cellsOf(const Program& program, const TraceOptions& options) {
  std::string wrong;
  std::optional<std::vector<TracedCell>> cells = tracedCells(options, program, wrong);
  EXPECT_TRUE(cells) << wrong;
  return cells.value_or(std::vector<TracedCell>{});
}

// Traces `cycles` cycles of `file` with `options` and returns the trace.
std::string traced(const std::string& file, const TraceOptions& options) {
  const Program program = testing::readText(file);
  return testing::writtenTo([&](Sink& out) {
    EXPECT_EQ(traceRun(options, program, cellsOf(program, options), out), std::nullopt);
  });
}

// The fields of a line of CSV.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) {
    fields.push_back(field);
  }
  return fields;
}

// Xosc in bits[002]; a in int16s[001] counts down from 1 every cycle Xosc is set.
const std::string& countDown() {
  static const std::string text =
      programFile(codeLine(OP_IF_BIT_SET, 2, 0, 1) + "\n" + codeLine(OP_SUBTRACT, 1, 1, 5) + "\n" +
                      codeLine(OP_SET_INT16, 5, 0, 0, 1) + "\n" + codeLine(OP_END) + "\n",
                  "a,1\nXosc,2\n");
  return text;
}

// A run into an output that is lost stops at the end of the cycle whose write failed, instead of
// running on for its million cycles into the dead output.
TEST(Trace, StopsSoonAfterAFailedWrite) {
  const Program program = testing::readText(countDown());
  TraceOptions options;
  options.cycles = 1'000'000;
  // The header is the first write, each cycle one more.
  for (const int failing : {1, 5}) {
    testing::FailingSink out(failing);
    EXPECT_EQ(traceRun(options, program, cellsOf(program, options), out), std::nullopt);
    EXPECT_EQ(out.writes(), failing);
  }
}

TEST(Trace, CsvHasARowPerCycleAfterThePass) {
  TraceOptions options;
  options.cycles = 5;
  EXPECT_EQ(traced(countDown(), options), "cycle,a,Xosc\n0,0,0\n1,-1,1\n2,-1,0\n3,-2,1\n4,-2,0\n");
}

// Each cell has one column: a's and Xosc's cells (int16s[001], bits[002]) are a and Xosc alone
// (they were columns of their own as well).
TEST(Trace, CsvWithAllCellsNamesThemAsTheListingDoes) {
  TraceOptions options;
  options.cycles = 2;
  options.all = true;
  const std::string text = traced(countDown(), options);
  const std::string header = text.substr(0, text.find('\n'));
  EXPECT_EQ(header.rfind("cycle,a,Xosc,bits[000],bits[001],bits[003],", 0), 0u);
  EXPECT_NE(header.find(",bits[07f],int16s[000],int16s[002],"), std::string::npos);
  EXPECT_EQ(header.substr(header.size() - 12), ",int16s[07f]");
  const std::vector<std::string> columns = fields(header);
  EXPECT_EQ(columns.size(), 1u + 2u * memorySize);
  EXPECT_EQ(std::set<std::string>(columns.begin(), columns.end()).size(), columns.size());
  // Second row: cycle 1, a = -1, Xosc set, int16s[005] = 1, the rest 0.
  const std::size_t second = text.find('\n', text.find('\n') + 1) + 1;
  const std::vector<std::string> row =
      fields(text.substr(second, text.find('\n', second) - second));
  ASSERT_EQ(row.size(), columns.size());
  for (std::size_t column = 0; column < columns.size(); ++column) {
    const std::string wanted =
        columns[column] == "cycle" || columns[column] == "Xosc" || columns[column] == "int16s[005]"
            ? "1"
        : columns[column] == "a" ? "-1"
                                 : "0";
    EXPECT_EQ(row[column], wanted) << columns[column];
  }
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
  EXPECT_EQ(csv.rfind("cycle,a,Xosc,bits[000],bits[001],bits[003],", 0), 0u);
  EXPECT_NE(csv.find(",bits[07e],lamp,int16s[000],int16s[002],count,int16s[004],"),
            std::string::npos);
  EXPECT_EQ(csv.find("again"), std::string::npos);
  options.format = TraceFormat::vcd;
  const std::string vcd = traced(file, options);
  EXPECT_NE(vcd.find("$var wire 1 C\" lamp $end\n"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 16 F\" count $end\n"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 16 E\" int16s_002 $end\n"), std::string::npos);
  EXPECT_EQ(vcd.find("int16s_003"), std::string::npos);
}

// A program with named cells: a in int16s[001], Xosc in bits[002]; count (and again) int16s[003],
// lamp bits[07f]; and a name that has the form of another cell's reference in a dump.
const std::string& namedCells() {
  static const std::string text = programFile(
      codeLine(OP_INCREMENT, 3) + "\n" + codeLine(OP_SET_BIT, 127) + "\n" + codeLine(OP_END) + "\n",
      "a,1\nXosc,2\n#name count = int16s[003]\n#name again = int16s[003]\n#name lamp = "
      "bits[07f]\n#name int16s_011 = int16s[020]\n");
  return text;
}

// In a value change dump a cell without a name goes by "MEMORY_NNN", which no reader takes for a
// bit select; a name of the program that has that form already keeps it, the cell takes a '_'.
TEST(TracedCells, GiveEachCellAColumnAndAReferenceOfItsOwn) {
  const Program program = testing::readText(namedCells());
  TraceOptions options;
  options.all = true;
  options.format = TraceFormat::vcd;
  std::map<std::string, std::string> columnOf;
  for (const TracedCell& cell : cellsOf(program, options)) {
    EXPECT_TRUE(columnOf.emplace(cell.reference, cell.column).second) << cell.reference;
  }
  EXPECT_EQ(columnOf.size(), 2u * memorySize);
  EXPECT_EQ(columnOf["Xosc"], "Xosc");
  EXPECT_EQ(columnOf["a"], "a");
  EXPECT_EQ(columnOf["count"], "count");
  EXPECT_EQ(columnOf["lamp"], "lamp");
  EXPECT_EQ(columnOf["bits_000"], "bits[000]");
  EXPECT_EQ(columnOf["int16s_00a"], "int16s[00a]");
  EXPECT_EQ(columnOf["int16s_011"], "int16s_011");
  EXPECT_EQ(columnOf["int16s_011_"], "int16s[011]");
  EXPECT_EQ(columnOf.count("int16s_001") + columnOf.count("bits_002") + columnOf.count("again"),
            0u);
}

// --cells: the columns it names, in its order, each under the name that --all gives it.
struct CellsCase {
  const char* name;
  std::vector<std::string> cells;
  std::string header;  // of the CSV, or "wrong: " and what is wrong with the command line
};

void PrintTo(const CellsCase& c, std::ostream* out) { *out << c.name; }

class TraceCells : public ::testing::TestWithParam<CellsCase> {};

TEST_P(TraceCells, ChooseTheColumns) {
  const Program program = testing::readText(namedCells());
  TraceOptions options;
  options.cycles = 2;
  options.cells = GetParam().cells;
  std::string wrong;
  if (const std::optional<std::vector<TracedCell>> cells = tracedCells(options, program, wrong)) {
    const std::string text = traced(namedCells(), options);
    EXPECT_EQ(text.substr(0, text.find('\n')), GetParam().header);
  } else {
    EXPECT_EQ("wrong: " + wrong, GetParam().header);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TraceCells,
    ::testing::Values(
        CellsCase{"NamesAndCellsInTheirOrder",
                  {"lamp", "a", "int16s[004]", "Xosc", "bits[000]"},
                  "cycle,lamp,a,int16s[004],Xosc,bits[000]"},
        CellsCase{"ANamedCellGoesByItsName", {"int16s[003]", "bits[07f]"}, "cycle,count,lamp"},
        CellsCase{"BySecondName", {"again"}, "cycle,count"},
        CellsCase{"TheInterfaceByItsCells", {"int16s[001]", "bits[002]"}, "cycle,a,Xosc"},
        CellsCase{"ANameThatLooksLikeAReference",
                  {"int16s_011", "int16s[011]"},
                  "cycle,int16s_011,int16s[011]"},
        CellsCase{"ASlipOfTheKeyboard",
                  {"a", "cuont"},
                  "wrong: --cells: no cell is named 'cuont'; did you mean 'count'?"},
        CellsCase{"TheCaseOfAName",
                  {"xosc"},
                  "wrong: --cells: no cell is named 'xosc'; did you mean 'Xosc'?"},
        CellsCase{"NothingClose", {"pressure"}, "wrong: --cells: no cell is named 'pressure'"},
        CellsCase{"PastTheLastCell",
                  {"int16s[080]"},
                  "wrong: --cells: 'int16s[080]' is no cell; they go from int16s[000] to "
                  "int16s[07f]"},
        CellsCase{"UpperCaseDigits",
                  {"int16s[00A]", "bits[07F]", "int16s[01B]"},
                  "cycle,int16s[00a],lamp,int16s[01b]"},
        CellsCase{"NotAsTheListingWritesIt",
                  {"bits[7f]"},
                  "wrong: --cells: 'bits[7f]' is no cell; they go from bits[000] to bits[07f]"},
        CellsCase{"OneCellTwice",
                  {"count", "lamp", "int16s[003]"},
                  "wrong: --cells names one cell twice: 'count' and 'int16s[003]'"},
        CellsCase{
            "TheSameNameTwice", {"a", "a"}, "wrong: --cells names one cell twice: 'a' and 'a'"}),
    [](const ::testing::TestParamInfo<CellsCase>& info) { return info.param.name; });

// In a value change dump --cells chooses the variables, in its order.
TEST(Trace, VcdWithCellsDeclaresTheChosenVariables) {
  TraceOptions options;
  options.cycles = 1;
  options.format = TraceFormat::vcd;
  options.cells = {"lamp", "int16s[011]", "count"};
  const std::string text = traced(namedCells(), options);
  EXPECT_NE(text.find("$scope module program $end\n"
                      "$var wire 1 ! lamp $end\n"
                      "$var wire 16 \" int16s_011_ $end\n"
                      "$var wire 16 # count $end\n"
                      "$upscope $end\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("$dumpvars\n1!\nb0 \"\nb1 #\n$end\n"), std::string::npos) << text;
}

// A dotted name is a variable in a scope for each part before the last, the scopes nested and
// each declared once, in the order of the cells that first stand in them; the CSV keeps the name.
TEST(Trace, VcdPutsTheVariablesOfAnInstanceInItsScope) {
  const std::string file =
      programFile(codeLine(OP_END) + "\n",
                  "a,1\nXosc,2\n#name t1.ET = int16s[003]\n#name count = int16s[004]\n"
                  "#name line.count.CV = int16s[005]\n#name t1.Q = bits[003]\n"
                  "#name line.count.Q = bits[004]\n#name line.on = bits[005]\n");
  TraceOptions options;
  options.cycles = 1;
  options.format = TraceFormat::vcd;
  options.cells = {"a", "t1.ET", "count", "line.count.CV", "t1.Q", "line.on", "line.count.Q"};
  EXPECT_NE(traced(file, options)
                .find("$scope module program $end\n"
                      "$var wire 16 ! a $end\n"
                      "$scope module t1 $end\n"
                      "$var wire 16 \" ET $end\n"
                      "$var wire 1 % Q $end\n"
                      "$upscope $end\n"
                      "$var wire 16 # count $end\n"
                      "$scope module line $end\n"
                      "$scope module count $end\n"
                      "$var wire 16 $ CV $end\n"
                      "$var wire 1 ' Q $end\n"
                      "$upscope $end\n"
                      "$var wire 1 & on $end\n"
                      "$upscope $end\n"
                      "$upscope $end\n"
                      "$enddefinitions $end\n"),
            std::string::npos)
      << traced(file, options);
  options.format = TraceFormat::csv;
  EXPECT_TRUE(traced(file, options)
                  .starts_with("cycle,a,t1.ET,count,line.count.CV,t1.Q,line.on,line.count.Q\n"));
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
  std::set<std::string> names;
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
    // A reader takes "[...]" after a name for a bit select (int16s[010] for int16s[10:10]).
    EXPECT_EQ(name.find_first_of("[]:"), std::string::npos) << name;
    names.insert(name);
  }
  // One variable for each cell: a and Xosc are those of int16s[001] and bits[002] (which were
  // variables of their own as well).
  EXPECT_EQ(nameOf.size(), 2u * memorySize);
  EXPECT_EQ(names.size(), nameOf.size());
  // One character for the first 94 variables, two from the 95th (bits[05d]) on.
  EXPECT_EQ(nameOf["~"], "bits_05c");
  EXPECT_EQ(nameOf["!\""], "bits_05d");
  EXPECT_EQ(nameOf["~\""], "int16s_03b");
  EXPECT_EQ(nameOf["!#"], "int16s_03c");
  EXPECT_EQ(nameOf["d#"], "int16s_07f");
  // The first dump names each variable by the identifier it was declared with.
  EXPECT_NE(text.find("\nb0 d#\n"), std::string::npos);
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
  // what it failed with, or "". It returns every failure: a fail() would throw out of the test.
  std::string run(const std::string& program, TraceOptions& options) {
    options.path = (folder_ / "p.int").string();
    std::ofstream(options.path, std::ios::binary) << program;
    options.output = (folder_ / "t.out").string();
    OutputFile output("zqtrace", options.output);
    EXPECT_EQ(output.resolve({options.path}), "");
    const testing::CatchFailures noEnd;
    if (const std::optional<TraceFailure> failure = writeTrace(options, output)) {
      return (failure->commandLine ? "command line: " : "") + failure->message;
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

// A --cells entry that names no cell of the program is a malformed command line, found once the
// program has loaded and before the output is opened.
TEST_F(TraceOutput, ACellThatTheProgramLacksLeavesTheOldFile) {
  TraceOptions options;
  options.cells = {"a", "count"};
  EXPECT_EQ(run(countDown(), options), "command line: --cells: no cell is named 'count'");
  EXPECT_EQ(written(), oldTrace);
  EXPECT_EQ(testing::filesIn(folder_), 2);
}

TEST(TraceOutputFile, AFileThatCannotBeCreatedIsAFailure) {
  const testing::CatchFailures noEnd;  // a fail() would throw out of the test
  TraceOptions options;
  options.path = testing::writeFile(countDown()).string();
  options.output = "/nonexistent/folder/t.csv";
  OutputFile output("zqtrace", options.output);
  ASSERT_EQ(output.resolve({options.path}), "");
  const std::optional<TraceFailure> failure = writeTrace(options, output);
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->commandLine);
  EXPECT_EQ(failure->message.rfind("zqtrace: couldn't write '/nonexistent/folder/t.csv': ", 0), 0U)
      << failure->message;
}

}  // namespace
}  // namespace zq
