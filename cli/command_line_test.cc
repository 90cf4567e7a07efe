/*
 * Checks the command line from outside, through an invented tool that has a number, a choice, a
 * flag, a file name option and file arguments. The helper parse() declares that tool, runs one
 * line through it with both output streams captured, and returns everything observable as an
 * Outcome. The tests pass it arguments without the tool's name and compare the fields. Each call
 * builds its own CommandLine and Outcome, so no case affects the next.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zq {
namespace {

// What a tool with every kind of option made of one command line.
struct Outcome {
  // Empty when the tool would go on to its work, otherwise the status it would end with.
  std::optional<int> status;
  std::string out, err;
  // The values set here act as the tool's defaults, since an option missing from the line leaves
  // its variable alone.
  int cycles = 1000;
  int format = 0;
  bool all = false;
  std::string output;
  std::vector<std::string> paths;
  // The options on the line, as given() tells them, and their count.
  std::vector<std::string> given;
  std::size_t givenCount = 0;
};

Outcome parse(std::vector<std::string> args, std::size_t maxPaths = 1) {
  Outcome outcome;
  // The declarations below bind to the fields of `outcome`, which therefore has to stay in place
  // until parse() has run.
  CommandLine commandLine("zqtool", "[options] FILE.int", "Does things to FILE.int.\n");
  commandLine.number("--cycles", "N", "cycles to run", outcome.cycles, 1, 1000000);
  commandLine.choice("--format", "how to write it", {"csv", "vcd", "json"}, outcome.format);
  commandLine.flag("--all", outcome.all, "every cell\nof both memories");
  commandLine.option("-o, --output", "OUT", "where to write it",
                     CommandLine::fileName(outcome.output));
  commandLine.files(outcome.paths, 1, maxPaths, "program file");
  // The name goes in before any pointer is taken: inserting moves the strings, and the text of a
  // short one may move with it.
  args.insert(args.begin(), "zqtool");
  std::vector<char*> argv;
  argv.reserve(args.size());
  // By reference, because data() of a copy would dangle after each round.
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  outcome.status = commandLine.parse(static_cast<int>(argv.size()), argv.data());
  outcome.out = ::testing::internal::GetCapturedStdout();
  outcome.err = ::testing::internal::GetCapturedStderr();
  // Both names of the output option are asked for, so that one option shows up twice in `given`.
  for (const char* name : {"--cycles", "--format", "--all", "-o", "--output"}) {
    if (commandLine.given(name)) {
      outcome.given.emplace_back(name);
    }
  }
  outcome.givenCount = commandLine.givenCount();
  return outcome;
}

TEST(CommandLine, ReadsOptionsInEveryForm) {
  const Outcome defaults = parse({"p.int"});
  EXPECT_EQ(defaults.status, std::nullopt);
  EXPECT_EQ(defaults.cycles, 1000);
  EXPECT_EQ(defaults.paths, std::vector<std::string>{"p.int"});

  // The second --cycles stands after the file argument and still overrides the 7. "json" is the
  // third choice, hence index 2.
  const Outcome full =
      parse({"--cycles", "7", "--format=json", "--all", "-o", "x.out", "p.int", "--cycles=9"});
  EXPECT_EQ(full.status, std::nullopt);
  EXPECT_EQ(full.cycles, 9);
  EXPECT_EQ(full.format, 2);
  EXPECT_TRUE(full.all);
  EXPECT_EQ(full.output, "x.out");
  EXPECT_EQ(full.out + full.err, "");

  EXPECT_EQ(parse({"-oy.out", "p.int"}).output, "y.out");
  EXPECT_EQ(parse({"--output=z", "p.int"}).output, "z");
  // Without the "--" this argument would be read as -o with the value "dd.int".
  EXPECT_EQ(parse({"--", "-odd.int"}).paths, std::vector<std::string>{"-odd.int"});
  EXPECT_EQ(parse({"-"}).paths, std::vector<std::string>{"-"});
  EXPECT_EQ(parse({"a", "b", "c"}, 5).paths, (std::vector<std::string>{"a", "b", "c"}));
}

// An option is given when it is on the line, also with the value it has by default; one given
// twice counts once, under both of its names.
TEST(CommandLine, TellsWhichOptionsWereGiven) {
  EXPECT_EQ(parse({"p.int"}).given, std::vector<std::string>{});
  // 1000 and csv are what the variables hold anyway, so comparing values could not tell that these
  // options were written.
  const Outcome defaults = parse({"--cycles", "1000", "--format=csv", "p.int"});
  EXPECT_EQ(defaults.given, (std::vector<std::string>{"--cycles", "--format"}));
  EXPECT_EQ(defaults.givenCount, 2U);
  const Outcome twice = parse({"-o", "a", "--output=b", "--all", "p.int", "--all"});
  // The order is that of the helper's list of names, not of the line. Three names answer, but -o
  // and --output are one option, so the count is 2.
  EXPECT_EQ(twice.given, (std::vector<std::string>{"--all", "-o", "--output"}));
  EXPECT_EQ(twice.givenCount, 2U);
}

TEST(CommandLine, MalformedLineSaysWhatIsWrongThenTheUsage) {
  // The number cases each fail on a different check: 0 is below the range, "12x" and "0x10" leave
  // characters unread, and " 5" and the empty text do not start with a digit.
  const struct {
    std::vector<std::string> args;
    const char* complaint;
  } cases[] = {
      {{}, "no program file given"},
      {{"a.int", "b.int"}, "more than one program file: 'b.int'"},
      {{"--cycles", "0", "p.int"}, "--cycles takes a whole number from 1 to 1000000, not '0'"},
      {{"--cycles=12x", "p.int"}, "--cycles takes a whole number from 1 to 1000000, not '12x'"},
      {{"--cycles", " 5", "p.int"}, "--cycles takes a whole number from 1 to 1000000, not ' 5'"},
      {{"--cycles", "0x10", "p.int"},
       "--cycles takes a whole number from 1 to 1000000, not '0x10'"},
      {{"--cycles=", "p.int"}, "--cycles takes a whole number from 1 to 1000000, not ''"},
      {{"p.int", "--cycles"}, "--cycles needs a value"},
      {{"--format", "xml", "p.int"}, "--format takes csv, vcd or json, not 'xml'"},
      {{"--verbose", "p.int"}, "unknown option '--verbose'"},
      {{"-x", "p.int"}, "unknown option '-x'"},
      {{"--all=1", "p.int"}, "--all takes no value"},
      {{"--output=", "p.int"}, "--output takes a file name, not ''"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = parse(c.args);
    // The complaint is added to the message so that a failure tells which row it came from.
    EXPECT_EQ(outcome.status, 2) << c.complaint;
    EXPECT_EQ(outcome.out, "");
    // Comparing the whole text also shows that only one complaint is printed.
    EXPECT_EQ(outcome.err, std::string("zqtool: ") + c.complaint +
                               "\nusage: zqtool [options] FILE.int\n"
                               "Try 'zqtool --help' for more information.\n");
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  // This line is wrong twice, with a cycle count out of range and no file, yet the help is shown
  // and the status is 0.
  const Outcome help = parse({"--cycles", "0", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // The expected text covers each layout: names padded to the column, names too long for it, a
  // help text of two lines whose second is indented, and an option with a short and a long name.
  EXPECT_EQ(help.out,
            "usage: zqtool [options] FILE.int\n"
            "Does things to FILE.int.\n"
            "  --cycles N          cycles to run\n"
            "  --format csv|vcd|json\n"
            "                      how to write it\n"
            "  --all               every cell\n"
            "                      of both memories\n"
            "  -o, --output OUT    where to write it\n"
            "  -h, --help          show this help\n"
            "  --version           show the version\n");
  EXPECT_EQ(parse({"-h"}).out, help.out);
  // The file argument changes nothing: the version is shown and the tool ends.
  const Outcome version = parse({"--version", "p.int"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("zqtool ") + toolVersion + "\n");
}

}  // namespace
}  // namespace zq
