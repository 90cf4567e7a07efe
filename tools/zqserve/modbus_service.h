// zqserve's Modbus TCP server: the memories of the run, the cell of Xosc of the running program
// and the figures of the run, served to the clients in the wait between two cycles.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "modbus/protocol.h"
#include "modbus/server.h"
#include "tools/zqserve/serve.h"
#include "tools/zqserve/statistics.h"

namespace zq {

// The status block of the input registers from the figures of a run: the counts modulo 2^32 (a
// counter of a long run wraps, as Modbus counters do), the durations in whole microseconds, held
// at 2^32 - 1 past it.
modbus::Status modbusStatus(const RunStatistics& statistics);

// What the requests of one wait read and write: the memories and the cell of Xosc of `between`,
// its figures as the status, its cells that writes may change, every write refused with
// `readOnly`.
modbus::Data modbusData(BetweenCycles& between, bool readOnly);

// How long before the due time the server stops: its last look may go on past its own deadline
// by the work of one connection, which this leaves before the due time.
constexpr std::chrono::microseconds serveMargin{100};

// The most connections that --max-clients allows.
constexpr int maxModbusClients = 64;

// What the command line says of the Modbus server.
struct ModbusSettings {
  // --modbus [HOST:]PORT: where to serve; none without it.
  std::optional<modbus::Endpoint> endpoint;
  bool readOnly = false;  // --read-only
  // --max-clients; the stall and idle times, shorter only in the network tests (see
  // readServeCommandLine()). The prefix of the reports and the time the clients may take of a
  // cycle are the service's own.
  modbus::ServerOptions server;
};

// The server of --modbus.
class ModbusService {
 public:
  explicit ModbusService(const ModbusSettings& settings);

  // Starts listening; false with the line to end with in `message` when it cannot.
  bool listen(const modbus::Endpoint& endpoint, std::string& message);
  // Where it listens: "127.0.0.1:5020", "[::1]:5020".
  [[nodiscard]] const std::string& address() const { return server_.address(); }

  // Serves the clients over `between` until `due`, or until just before it (the wait is then
  // ended on the system's timer); looks once even when `due` has passed.
  void serveUntil(std::chrono::steady_clock::time_point due, BetweenCycles& between);
  // At the end of a run: tells the reports held back in its last second.
  void tellHeldBack() { server_.tellHeldBack(); }

 private:
  modbus::Server server_;
  bool readOnly_;
};

}  // namespace zq
