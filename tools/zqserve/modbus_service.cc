#include "tools/zqserve/modbus_service.h"

#include <algorithm>
#include <cstdint>

namespace zq {

namespace {

// A count's low 32 bits.
std::uint32_t wrapped(long long count) {
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(count) & 0xffffffffULL);
}

// Nanoseconds in whole microseconds, held at the greatest 32-bit value.
std::uint32_t microseconds(std::int64_t nanoseconds) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(nanoseconds / 1000, 0, std::int64_t{0xffffffff}));
}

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
  status.cycles = wrapped(statistics.cycles);
  status.overruns = wrapped(statistics.overruns);
  status.skipped = wrapped(statistics.skipped);
  status.lastPassUs = microseconds(statistics.pass.last());
  status.greatestPassUs = microseconds(statistics.pass.greatest());
  status.lastLatenessUs = microseconds(statistics.lateness.last());
  status.greatestLatenessUs = microseconds(statistics.lateness.greatest());
  status.reloads = wrapped(statistics.reloads);
  return status;
}

modbus::Data modbusData(BetweenCycles& between, bool readOnly) {
  return {between.memories, between.addressOfXosc, readOnly, modbusStatus(between.statistics)};
}

ModbusService::ModbusService(const ModbusSettings& settings)
    : server_(serverOptions(settings)), readOnly_(settings.readOnly) {}

bool ModbusService::listen(const modbus::Endpoint& endpoint, std::string& message) {
  if (!server_.listen(endpoint, message)) {
    message = "zqserve: modbus: " + message + "\n";
    return false;
  }
  return true;
}

void ModbusService::serveUntil(std::chrono::steady_clock::time_point due, BetweenCycles& between) {
  modbus::Data data = modbusData(between, readOnly_);
  server_.serveUntil(due - serveMargin, data);
}

}  // namespace zq
