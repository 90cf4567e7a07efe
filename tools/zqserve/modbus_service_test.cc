#include "tools/zqserve/modbus_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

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
// its figures.
class ModbusData : public ::testing::Test {
 protected:
  ModbusData() { statistics_.cycles = 0x00020003; }

  // The answer's bytes after the header to one request (transaction 1, unit 1).
  Bytes ask(const Bytes& pdu, bool readOnly = false) {
    Bytes frame{0, 1, 0, 0, 0, static_cast<std::uint8_t>(pdu.size() + 1), 1};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    BetweenCycles between{memories_, 7, statistics_};
    modbus::Data data = modbusData(between, readOnly);
    Bytes answer;
    modbus::answerFrame(frame, data, answer);
    return {answer.begin() + modbus::headerSize, answer.end()};
  }

  Memories memories_;
  RunStatistics statistics_;
};

TEST_F(ModbusData, InputRegistersAreTheFiguresOfTheWait) {
  EXPECT_EQ(ask({4, 0, 0, 0, 2}), (Bytes{4, 4, 0x00, 0x02, 0x00, 0x03}));
}

TEST_F(ModbusData, WritesGoToTheMemoriesButNotToTheProgramsXosc) {
  EXPECT_EQ(ask({5, 0, 1, 0xff, 0}), (Bytes{5, 0, 1, 0xff, 0}));
  EXPECT_EQ(ask({6, 0, 9, 0xff, 0xfe}), (Bytes{6, 0, 9, 0xff, 0xfe}));
  EXPECT_EQ(memories_.bits[1], 1);
  EXPECT_EQ(memories_.int16s[9], -2);
  EXPECT_EQ(ask({5, 0, 7, 0xff, 0}), (Bytes{0x85, 2}));
  EXPECT_EQ(memories_.bits[7], 0);
}

TEST_F(ModbusData, ReadOnlyRefusesEveryWrite) {
  EXPECT_EQ(ask({6, 0, 9, 0, 1}, true), (Bytes{0x86, 1}));
  EXPECT_EQ(memories_.int16s[9], 0);
  EXPECT_EQ(ask({3, 0, 9, 0, 1}, true), (Bytes{3, 2, 0, 0}));
}

}  // namespace
}  // namespace zq
