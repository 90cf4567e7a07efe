#include "tools/zqserve/modbus_service.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/zqserve/forces.h"

namespace zq {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// A run's figures as the status block shows them: the last and the greatest of each duration,
// each in whole microseconds.
TEST(ModbusStatus, ShowsTheFiguresOfTheRun) {
  RunStatistics statistics;
  statistics.cycles = 1234;
  statistics.overruns = 3;
  statistics.skipped = 7;
  statistics.reloads = 2;
  statistics.rollbacks = 1;
  statistics.forces = 4;
  for (const int ns : {900, 45'999, 2'500}) {
    statistics.pass.add(nanoseconds(ns));
  }
  for (const int us : {80, 310, 55}) {
    statistics.lateness.add(microseconds(us));
  }
  const modbus::Status status = modbusStatus(statistics);
  EXPECT_EQ(status.cycles, 1234U);
  EXPECT_EQ(status.overruns, 3U);
  EXPECT_EQ(status.skipped, 7U);
  EXPECT_EQ(status.lastPassUs, 2U);
  EXPECT_EQ(status.greatestPassUs, 45U);
  EXPECT_EQ(status.lastLatenessUs, 55U);
  EXPECT_EQ(status.greatestLatenessUs, 310U);
  EXPECT_EQ(status.reloads, 2U);
  EXPECT_EQ(status.rollbacks, 1U);
  EXPECT_EQ(status.forces, 4U);
  // A value added to the block without its figure would stay 0.
  for (std::size_t i = 0; i < modbus::statusFields.size(); ++i) {
    EXPECT_NE(status.*modbus::statusFields[i], 0U)
        << "the value of input registers " << 2 * i << " and " << 2 * i + 1;
  }
}

// A run of more than 2^32 cycles shows the count's low 32 bits; a duration of more than 2^32 us
// (about 72 minutes) shows the greatest value.
TEST(ModbusStatus, CountsWrapAndDurationsStopAtTheTop) {
  RunStatistics statistics;
  statistics.cycles = (1LL << 32) + 5;
  statistics.overruns = (1LL << 33) + 1;
  statistics.pass.add(hours(2));
  statistics.lateness.add(hours(3));
  statistics.lateness.add(microseconds(9));
  const modbus::Status status = modbusStatus(statistics);
  EXPECT_EQ(status.cycles, 5U);
  EXPECT_EQ(status.overruns, 1U);
  EXPECT_EQ(status.lastPassUs, 0xffffffffU);
  EXPECT_EQ(status.greatestPassUs, 0xffffffffU);
  EXPECT_EQ(status.lastLatenessUs, 9U);
  EXPECT_EQ(status.greatestLatenessUs, 0xffffffffU);
}

// The requests of a wait against what the loop hands to it: its memories, its program's Xosc,
// its figures, the totals and the window's.
class ModbusData : public ::testing::Test {
 protected:
  ModbusData() {
    statistics_.cycles = 0x00020003;
    window_.cycles = 0x00040005;
    window_.rollbacks = 6;
    window_.forces = 7;
  }

  // The answer's bytes after the header to one request (transaction 1, unit 1).
  Bytes ask(const Bytes& pdu, bool readOnly = false) {
    Bytes frame{0, 1, 0, 0, 0, static_cast<std::uint8_t>(pdu.size() + 1), 1};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    BetweenCycles between{
        memories_, 7, statistics_, window_, nullptr, nullptr, [this](Memories& memories) {
          forces_.apply(memories);
        }};
    modbus::Data data = modbusData(between, readOnly);
    Bytes answer;
    modbus::answerFrame(frame, data, answer);
    return {answer.begin() + modbus::headerSize, answer.end()};
  }

  Memories memories_;
  RunStatistics statistics_;
  ForceTable forces_;
  RunStatistics window_;
};

// The totals from register 0, the window's figures in the same order from register 20.
TEST_F(ModbusData, InputRegistersAreTheFiguresOfTheWait) {
  EXPECT_EQ(ask({4, 0, 0, 0, 2}), (Bytes{4, 4, 0x00, 0x02, 0x00, 0x03}));
  EXPECT_EQ(ask({4, 0, 20, 0, 2}), (Bytes{4, 4, 0x00, 0x04, 0x00, 0x05}));
  EXPECT_EQ(ask({4, 0, 36, 0, 4}), (Bytes{4, 8, 0, 0, 0, 6, 0, 0, 0, 7}));
  // A read across the two blocks, and one past the end of the window's.
  EXPECT_EQ(ask({4, 0, 19, 0, 3}), (Bytes{4, 6, 0, 0, 0x00, 0x04, 0x00, 0x05}));
  EXPECT_EQ(ask({4, 0, 39, 0, 2}), (Bytes{0x84, 2}));
}

TEST_F(ModbusData, WritesGoToTheMemoriesButNotToTheProgramsXosc) {
  EXPECT_EQ(ask({5, 0, 1, 0xff, 0}), (Bytes{5, 0, 1, 0xff, 0}));
  EXPECT_EQ(ask({6, 0, 9, 0xff, 0xfe}), (Bytes{6, 0, 9, 0xff, 0xfe}));
  EXPECT_EQ(memories_.bits[1], 1);
  EXPECT_EQ(memories_.int16s[9], -2);
  EXPECT_EQ(ask({5, 0, 7, 0xff, 0}), (Bytes{0x85, 2}));
  EXPECT_EQ(memories_.bits[7], 0);
}

// A write to a forced cell is answered, and the force wins at once: a read in the same wait sees
// the forced value, not the written one, whatever the function of the write.
TEST_F(ModbusData, AWriteToAForcedCellIsAnsweredAndTheForceWinsForTheNextRead) {
  forces_.put(Force{CellAddress{Memory::int16s, 5}, 77, ""});
  forces_.put(Force{CellAddress{Memory::bits, 2}, 1, "lamp"});
  EXPECT_EQ(ask({6, 0, 5, 0, 12}), (Bytes{6, 0, 5, 0, 12}));
  EXPECT_EQ(ask({3, 0, 5, 0, 1}), (Bytes{3, 2, 0, 77}));
  EXPECT_EQ(ask({16, 0, 4, 0, 2, 4, 0, 1, 0, 2}), (Bytes{16, 0, 4, 0, 2}));
  EXPECT_EQ(ask({3, 0, 4, 0, 2}), (Bytes{3, 4, 0, 1, 0, 77}));
  EXPECT_EQ(ask({5, 0, 2, 0, 0}), (Bytes{5, 0, 2, 0, 0}));
  EXPECT_EQ(ask({1, 0, 2, 0, 1}), (Bytes{1, 1, 1}));
}

TEST_F(ModbusData, ReadOnlyRefusesEveryWrite) {
  EXPECT_EQ(ask({6, 0, 9, 0, 1}, true), (Bytes{0x86, 1}));
  EXPECT_EQ(memories_.int16s[9], 0);
  EXPECT_EQ(ask({3, 0, 9, 0, 1}, true), (Bytes{3, 2, 0, 0}));
}

// The numbers in `text`, in their order.
std::vector<int> numbersIn(const std::string& text) {
  std::vector<int> numbers;
  for (std::size_t i = 0; i < text.size();) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
      ++end;
    }
    numbers.push_back(std::stoi(text.substr(i, end - i)));
    i = end;
  }
  return numbers;
}

// The part of the reference from the line `from` to the line `to`.
std::string referencePart(const std::string& from, const std::string& to) {
  std::ifstream in(DOCS_DIR "/zqserve.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string reference = text.str();
  const std::size_t begin = reference.find("\n" + from + "\n");
  const std::size_t end = reference.find("\n" + to + "\n", begin);
  EXPECT_NE(begin, std::string::npos) << from;
  EXPECT_NE(end, std::string::npos) << to;
  return begin == std::string::npos || end == std::string::npos
             ? ""
             : reference.substr(begin, end - begin);
}

// The reference's map of the Modbus tables names the functions that the server serves, those
// that write among them, and the input registers of the status block.
TEST(ModbusReference, NamesEveryFunctionServedAndEveryInputRegister) {
  std::set<int> codes;
  std::set<int> writes;
  for (const modbus::Function& function : modbus::servedFunctions()) {
    codes.insert(function.code);
    if (function.writes) {
      writes.insert(function.code);
    }
  }
  std::set<int> readBy;
  std::set<int> writtenBy;
  std::string inputRegisters;
  std::istringstream map(referencePart("#### The map", "#### Exceptions"));
  int statusRows = 0;
  for (std::string line; std::getline(map, line);) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) {
      cells.push_back(cell);
    }
    if (cells.size() == 6 && cells[4] != " read by " && cells[4].find("---") == std::string::npos) {
      for (const int code : numbersIn(cells[4])) {
        readBy.insert(code);
      }
      for (const int code : numbersIn(cells[5])) {
        writtenBy.insert(code);
      }
      if (cells[1] == " input registers ") {
        inputRegisters = cells[2];
      }
    } else if (cells.size() == 4 && numbersIn(cells[1]).size() == 2) {
      // | 2N, 2N + 1 | 20 + 2N, 21 + 2N | value |: the totals' registers and the window's.
      const int first = 2 * statusRows;
      const int window = modbus::statusBlockRegisters + first;
      EXPECT_EQ(numbersIn(cells[1]), (std::vector<int>{first, first + 1})) << line;
      EXPECT_EQ(numbersIn(cells[2]), (std::vector<int>{window, window + 1})) << line;
      ++statusRows;
    }
  }
  std::set<int> named = readBy;
  named.insert(writtenBy.begin(), writtenBy.end());
  EXPECT_EQ(named, codes) << "the map's columns 'read by' and 'written by'";
  EXPECT_EQ(writtenBy, writes) << "the map's column 'written by'";
  EXPECT_EQ(inputRegisters, " 0 to " + std::to_string(modbus::inputRegisterCount - 1) + " ");
  EXPECT_EQ(statusRows, static_cast<int>(modbus::statusFields.size()))
      << "the table of the input registers";

  // "01 illegal function: a function other than 1, 2, ...; with --read-only, every write (5, ...)"
  const std::string exceptions =
      referencePart("#### Exceptions", "#### Careless and hostile clients");
  const std::size_t begin = exceptions.find("- 01 illegal function:");
  const std::size_t end = exceptions.find("\n- 02", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string illegalFunction = exceptions.substr(begin, end - begin);
  const std::size_t semicolon = illegalFunction.find(';');
  ASSERT_NE(semicolon, std::string::npos);
  std::vector<int> served = numbersIn(illegalFunction.substr(0, semicolon));
  served.erase(served.begin());  // the exception's own code
  EXPECT_EQ(std::set<int>(served.begin(), served.end()), codes) << illegalFunction;
  const std::vector<int> refused = numbersIn(illegalFunction.substr(semicolon));
  EXPECT_EQ(std::set<int>(refused.begin(), refused.end()), writes) << illegalFunction;
}

}  // namespace
}  // namespace zq
