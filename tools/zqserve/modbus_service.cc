#include "tools/zqserve/modbus_service.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace zq {

namespace {

// A count's low 32 bits.
std::uint32_t wrapped(long long count) {
  // Wraps rather than saturates: 4294967298 gives 2.
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(count) & 0xffffffffULL);
}

// Nanoseconds in whole microseconds, held at the greatest 32-bit value.
std::uint32_t microseconds(std::int64_t nanoseconds) {
  // Clamped before the narrowing cast, so a huge time stays at the maximum instead of wrapping;
  // 40600 ns gives 40, a negative time 0.
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(nanoseconds / 1000, 0, std::int64_t{0xffffffff}));
}

// A value of the status block and the figure of the run it shows.
struct StatusFigure {
  std::uint32_t modbus::Status::*field;
  std::uint32_t (*value)(const RunStatistics& statistics);
};
// Every value of the block, in the order of its registers: the static_assert below holds this
// list to modbus::statusFields, so that a value of the block has its figure here.
constexpr std::array statusFigures = {
    StatusFigure{&modbus::Status::cycles, [](const RunStatistics& s) { return wrapped(s.cycles); }},
    StatusFigure{&modbus::Status::overruns,
                 [](const RunStatistics& s) { return wrapped(s.overruns); }},
    StatusFigure{&modbus::Status::skipped,
                 [](const RunStatistics& s) { return wrapped(s.skipped); }},
    StatusFigure{&modbus::Status::lastPassUs,
                 [](const RunStatistics& s) { return microseconds(s.pass.last()); }},
    StatusFigure{&modbus::Status::greatestPassUs,
                 [](const RunStatistics& s) { return microseconds(s.pass.greatest()); }},
    StatusFigure{&modbus::Status::lastLatenessUs,
                 [](const RunStatistics& s) { return microseconds(s.lateness.last()); }},
    StatusFigure{&modbus::Status::greatestLatenessUs,
                 [](const RunStatistics& s) { return microseconds(s.lateness.greatest()); }},
    StatusFigure{&modbus::Status::reloads,
                 [](const RunStatistics& s) { return wrapped(s.reloads); }},
    StatusFigure{&modbus::Status::rollbacks,
                 [](const RunStatistics& s) { return wrapped(s.rollbacks); }},
    StatusFigure{&modbus::Status::forces, [](const RunStatistics& s) { return wrapped(s.forces); }},
};
constexpr bool figuresFollowTheFields() {
  if (statusFigures.size() != modbus::statusFields.size()) {
    return false;
  }
  for (std::size_t i = 0; i < statusFigures.size(); ++i) {
    if (statusFigures[i].field != modbus::statusFields[i]) {
      return false;
    }
  }
  return true;
}
static_assert(figuresFollowTheFields(), "each value of the status block has its figure, in order");

// The options of the server for `settings`: its reports begin as zqserve's other lines, and
// however many requests come, the clients get at most half of each cycle's time (a flood must
// not take a whole CPU, which in the real-time class would have the system hold the scan back).
modbus::ServerOptions serverOptions(const ModbusSettings& settings) {
  modbus::ServerOptions options = settings.server;
  options.prefix = "zqserve: ";
  options.busyLimit = cyclePeriod / 2;
  return options;
}

}  // namespace

modbus::Status modbusStatus(const RunStatistics& statistics) {
  modbus::Status status;
  for (const StatusFigure& figure : statusFigures) {
    status.*figure.field = figure.value(statistics);
  }
  return status;
}

modbus::Data modbusData(BetweenCycles& between, bool readOnly) {
  return {between.memories,   between.addressOfXosc,
          readOnly,           {modbusStatus(between.statistics), modbusStatus(between.window)},
          between.writable,   0,
          between.writeForces};
}

ModbusService::ModbusService(const ModbusSettings& settings)
    : server_(serverOptions(settings)), readOnly_(settings.readOnly) {}

bool ModbusService::listen(const modbus::Endpoint& endpoint, std::string& message) {
  if (!server_.listen(endpoint, message)) {
    // Made a complete line here, since startModbus() reports it unchanged.
    message = "zqserve: modbus: " + message + "\n";
    return false;
  }
  return true;
}

void ModbusService::serveUntil(std::chrono::steady_clock::time_point due, BetweenCycles& between) {
  modbus::Data data = modbusData(between, readOnly_);
  server_.serveUntil(due - serveMargin, data);
  if (between.refusedWrites != nullptr) {
    *between.refusedWrites += data.refusedWrites;
  }
}

}  // namespace zq
