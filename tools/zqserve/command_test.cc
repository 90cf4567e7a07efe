/*
 * Feeds made-up command lines to readServeCommandLine in this process and checks what comes back:
 * the status, the complaint and the options. readLine does the running for the other code here: it
 * builds an argv, catches standard error and returns a Read with options of its own, so no line
 * sees what an earlier one set. The parameterized suite covers lines that must be refused with a
 * given complaint, and the plain tests mostly cover lines that must be accepted, with the defaults
 * beside the given values.
 */
#include "tools/zqserve/command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace zq {
namespace {

// zqserve's command line: its status (none when it runs), its first line on standard error and
// the options it read.
struct Read {
  std::optional<int> status;
  std::string complaint;
  ServeOptions options;
};

Read readLine(std::vector<std::string> args) {
  Read read;
  // The program's name takes the place of argv[0]. It goes in before the pointers are taken, since
  // an insert can move the strings.
  args.insert(args.begin(), "zqserve");
  std::vector<char*> argv;
  argv.reserve(args.size());
  // The loop goes by reference because argv keeps pointers into these very strings; pointers into
  // copies would dangle. From here on args must stay unchanged until the call is done.
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  ::testing::internal::CaptureStderr();
  read.status = readServeCommandLine(static_cast<int>(argv.size()), argv.data(), read.options);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // With no line end in the text, find gives npos and substr takes all of it, so a silent run
  // leaves the complaint empty.
  read.complaint = err.substr(0, err.find('\n'));
  return read;
}

// An option that goes only with another one is refused without it, whatever its value: the
// default value too, which the option's own value cannot tell from no option.
struct RefusalCase {
  std::string name;
  std::vector<std::string> args;
  std::string complaint;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, WhateverTheValue) {
  const Read read = readLine(GetParam().args);
  // An empty status compares unequal to a number, so a line that is accepted by mistake fails here
  // too.
  EXPECT_EQ(read.status, commandLineErrorStatus);
  EXPECT_EQ(read.complaint, "zqserve: " + GetParam().complaint);
}

constexpr const char* showAlone = "--show goes with no other option and no program file";
constexpr const char* mapAlone = "--map goes with no other option and no program file";

// The values are chosen so that the presence of an option decides, not its value: --max-clients is
// refused with 8 and with 7. HttpMaxClientsOfTheDefaultWithoutHttp has --modbus, which does not
// stand in for --http. WritableWithReadOnly gives an empty list, which still counts as given. In
// AMalformedWritable, 080 is 128, one past the last cell 07f, which is 127. The names become parts
// of test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    OptionsThatNeedAnother, Refusals,
    ::testing::Values(
        RefusalCase{"MaxClientsOfTheDefaultWithoutModbus",
                    {"--max-clients", "8", "p.int"},
                    "--max-clients needs --modbus"},
        RefusalCase{"MaxClientsOfAnotherValueWithoutModbus",
                    {"--max-clients", "7", "p.int"},
                    "--max-clients needs --modbus"},
        RefusalCase{
            "ReadOnlyWithoutModbus", {"--read-only", "p.int"}, "--read-only needs --modbus"},
        RefusalCase{"ColdWithoutRetain", {"--cold", "p.int"}, "--cold needs --retain"},
        RefusalCase{
            "TokenWithoutHttp", {"--http-token", "t", "p.int"}, "--http-token needs --http"},
        RefusalCase{"HttpMaxClientsOfTheDefaultWithoutHttp",
                    {"--http-max-clients", "16", "--modbus", "0", "p.int"},
                    "--http-max-clients needs --http"},
        RefusalCase{"ShowWithHttp", {"--show", "s", "--http", "8080"}, showAlone},
        RefusalCase{
            "ShowWithMaxClientsOfTheDefault", {"--show", "s", "--max-clients", "8"}, showAlone},
        RefusalCase{"ShowWithModbus", {"--show", "s", "--modbus", "5020"}, showAlone},
        RefusalCase{"ShowWithCycles", {"--cycles", "3", "--show", "s"}, showAlone},
        RefusalCase{"ShowWithAProgram", {"--show", "s", "p.int"}, showAlone},
        RefusalCase{"MapWithModbus", {"--map", "p.int", "--modbus", "5020"}, mapAlone},
        RefusalCase{"MapWithAProgram", {"--map", "p.int", "q.int"}, mapAlone},
        RefusalCase{"WritableWithoutAServer",
                    {"--writable", "lamp", "p.int"},
                    "--writable needs --modbus or --http"},
        RefusalCase{"WritableWithReadOnly",
                    {"--modbus", "0", "--read-only", "--writable", "", "p.int"},
                    "--read-only and --writable do not go together: --read-only writes nothing"},
        RefusalCase{"AMalformedWritable",
                    {"--http", "0", "--writable", "lamp,int16s[080]", "p.int"},
                    "--writable: 'int16s[080]' is past the memory: its cells are 000 to 07f"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(ServeCommandLine, TakesTheModbusOptionsWithModbus) {
  const Read defaults = readLine({"--modbus", "5020", "p.int"});
  EXPECT_EQ(defaults.status, std::nullopt) << defaults.complaint;
  EXPECT_EQ(defaults.options.modbus.server.maxClients, modbus::defaultMaxClients);
  EXPECT_FALSE(defaults.options.modbus.readOnly);
  // Stops the test when there is no endpoint, since the next line dereferences it.
  ASSERT_TRUE(defaults.options.modbus.endpoint);
  EXPECT_EQ(defaults.options.modbus.endpoint->port, 5020);

  // The options that need --modbus stand before it, so the need can be judged only once the whole
  // line is read. The 8 refused without --modbus is accepted here.
  const Read given = readLine({"--max-clients", "8", "--read-only", "--modbus", "5020", "p.int"});
  EXPECT_EQ(given.status, std::nullopt) << given.complaint;
  EXPECT_EQ(given.options.modbus.server.maxClients, 8);
  EXPECT_TRUE(given.options.modbus.readOnly);
  // The value may also be joined to its option by an equals sign.
  EXPECT_EQ(
      readLine({"--modbus", "0", "--max-clients=3", "p.int"}).options.modbus.server.maxClients, 3);
}

TEST(ServeCommandLine, TakesThePagesOptionsWithHttp) {
  const Read defaults = readLine({"--http", "8080", "p.int"});
  EXPECT_EQ(defaults.status, std::nullopt) << defaults.complaint;
  ASSERT_TRUE(defaults.options.web.endpoint);
  // A port alone leaves the host at the loopback address, which other machines cannot reach.
  EXPECT_EQ(defaults.options.web.endpoint->host, "127.0.0.1");
  EXPECT_EQ(defaults.options.web.endpoint->port, 8080);
  EXPECT_EQ(defaults.options.web.maxClients, defaultWebClients);
  EXPECT_EQ(defaults.options.web.tokenPath, "");
  EXPECT_FALSE(defaults.options.modbus.endpoint);

  // The brackets part the colons of the IPv6 address from the one before the port; the host is
  // expected back without them.
  const Read given = readLine({"--http", "[::]:0", "--http-token", "t", "--http-max-clients", "3",
                               "--modbus", "5020", "p.int"});
  EXPECT_EQ(given.status, std::nullopt) << given.complaint;
  EXPECT_EQ(given.options.web.endpoint->host, "::");
  EXPECT_EQ(given.options.web.tokenPath, "t");
  EXPECT_EQ(given.options.web.maxClients, 3);
  EXPECT_EQ(given.options.modbus.endpoint->port, 5020);
  // Ports have 16 bits, so 70000 is past the greatest one, 65535.
  EXPECT_EQ(readLine({"--http", "70000", "p.int"}).status, commandLineErrorStatus);
}

TEST(ServeCommandLine, TakesTheControllersSettings) {
  const Read read = readLine({"--cycles", "12", "--watch", "--stats", "s.json", "p.int"});
  EXPECT_EQ(read.status, std::nullopt) << read.complaint;
  EXPECT_EQ(read.options.loop.programPath, "p.int");
  EXPECT_EQ(read.options.loop.cycles, 12);
  EXPECT_TRUE(read.options.loop.watch);
  EXPECT_EQ(read.options.loop.statisticsPath, "s.json");
  EXPECT_FALSE(read.options.loop.acceptWarnings);
  EXPECT_FALSE(read.options.modbus.endpoint);
  EXPECT_TRUE(readLine({"--accept-warnings", "p.int"}).options.loop.acceptWarnings);
  // --show and --map are each complete without a program file, the other side of the refusals
  // above.
  EXPECT_EQ(readLine({"--show", "s"}).status, std::nullopt);
  const Read map = readLine({"--map", "-"});
  EXPECT_EQ(map.status, std::nullopt) << map.complaint;
  EXPECT_EQ(map.options.mapPath, "-");
}

TEST(ServeCommandLine, TakesTheListOfWritable) {
  const Read read = readLine({"--modbus", "0", "--writable", "lamp,bits[040-04f]", "p.int"});
  EXPECT_EQ(read.status, std::nullopt) << read.complaint;
  // A name fills just the first member of its item. A range has an empty name, and its end is kept
  // as written: 0x4f, not one past it.
  EXPECT_EQ(read.options.loop.writable,
            (std::vector<WritableItem>{{"lamp"}, {"", Memory::bits, 0x40, 0x4f}}));
  // The empty list: nothing is writable.
  const Read empty = readLine({"--http", "0", "--writable=", "p.int"});
  EXPECT_EQ(empty.status, std::nullopt) << empty.complaint;
  // An empty list and no list must stay apart: here the optional holds a vector without items,
  // while the line without --writable below leaves the optional itself empty.
  EXPECT_EQ(empty.options.loop.writable, std::vector<WritableItem>{});
  EXPECT_FALSE(readLine({"--http", "0", "p.int"}).options.loop.writable);
}

}  // namespace
}  // namespace zq
