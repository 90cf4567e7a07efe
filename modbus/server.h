// The Modbus TCP server of the runtime: listens on one address, keeps at most a few clients and
// serves their requests in the time between two passes, never blocking past the end of that time
// on any of them. Careless and hostile clients are closed: too many, a frame that stalls, a
// connection that stays idle, a header that is not Modbus, answers that are not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/protocol.h"
#include "platform/network.h"
#include "streams/sink.h"

namespace zq::modbus {

// Where the server listens.
struct Endpoint {
  std::string host = "127.0.0.1";
  int port = 502;
};
// Reads "[HOST:]PORT": "5020" (on 127.0.0.1), "0.0.0.0:502", "[::1]:5020", "localhost:0" (on
// 127.0.0.1); a port from 0 (a free one) to 65535. std::nullopt for anything else. HOST is not
// checked here: listening on one that is no numeric address fails.
std::optional<Endpoint> parseEndpoint(std::string_view text);

// Lets at most `perSecond` reports out in each second and counts those it holds back.
class ReportLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReportLimit(int perSecond) : perSecond_(perSecond) {}
  // Whether a report at `now` goes out; if not, it is counted as held back.
  bool admit(Clock::time_point now);
  // Once the second in which reports were held back has passed: their count, which is then
  // reset (the line that tells it goes out in the new second). 0 otherwise.
  long long takeHeldBack(Clock::time_point now);
  // The count of those held back, whatever the time, which is then reset.
  long long takeAll();

 private:
  void advance(Clock::time_point now);
  int perSecond_;
  Clock::time_point windowStart_{};
  int admitted_ = 0;
  long long heldBack_ = 0;
};

// Stops the accepts for a while once one has failed (the process or the system out of file
// descriptors: the connection keeps waiting, and a listener looked at again at once would have the
// server spin), and says so once, until an accept works again.
class AcceptPause {
 public:
  using Clock = std::chrono::steady_clock;
  explicit AcceptPause(Clock::duration length) : length_(length) {}
  // Whether the listener is looked at, at `now`.
  [[nodiscard]] bool accepting(Clock::time_point now) const { return now >= until_; }
  // When accepting begins again.
  [[nodiscard]] Clock::time_point until() const { return until_; }
  // An accept failed at `now` for `reason`: the pause begins, and the text to report when it is
  // the first failure since accepts last worked, otherwise "".
  std::string failed(Clock::time_point now, const std::string& reason);
  // An accept worked: the text to report when it is the first since a failure, otherwise "".
  std::string worked();

 private:
  Clock::duration length_;
  Clock::time_point until_{};
  bool failing_ = false;
};

// The limits of a server unless it is given others.
constexpr int defaultMaxClients = 8;
constexpr std::chrono::milliseconds defaultStallTimeout{5000};
constexpr std::chrono::milliseconds defaultIdleTimeout{60000};

// The limits of a server; the tests choose short times.
struct ServerOptions {
  int maxClients = defaultMaxClients;
  // A connection whose frame has not come whole this long after its first byte is closed.
  std::chrono::milliseconds stallTimeout = defaultStallTimeout;
  // A connection that has sent nothing this long is closed.
  std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
  // A connection with more than this of answers not yet taken by its client is closed.
  std::size_t outputLimit = std::size_t{64} * 1024;
  // The most time one call of serveUntil() spends on its connections, its waits for them left
  // out; past it the call returns before its deadline. So a flood of requests takes at most this
  // of the time between two passes, whatever the thread's scheduling class.
  std::chrono::steady_clock::duration busyLimit = std::chrono::steady_clock::duration::max();
  // Where refused and closed connections are reported, one line each, beginning `prefix` (the
  // program's name, "NAME: ", for instance) and "modbus: ": standard error unless a sink is given.
  Sink* reports = nullptr;
  std::string prefix;
  int reportsPerSecond = 4;
  // After an accept that failed, the listener is left alone this long.
  std::chrono::milliseconds acceptPause{1000};
};

// A server listening on one address, with its connections.
class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts listening; false with the reason in `message` ("cannot listen on HOST:PORT: REASON")
  // when it cannot.
  bool listen(const Endpoint& endpoint, std::string& message);
  // Where it listens, the port chosen included: "127.0.0.1:5020", "[::1]:5020".
  [[nodiscard]] const std::string& address() const { return address_; }

  // Serves the network until `deadline`: accepts, reads, answers each complete request whole
  // against `data` and sends the answers, waiting in between for the sockets, never for one of
  // them alone. Always looks once, even past the deadline, and then serves at least one
  // connection that is ready and accepts at least one client; once the deadline has passed, it
  // stops after the connection or the client at hand, and the next call begins with the
  // connections it left. So it returns at the deadline, up to socketWaitResolution() before it,
  // or past it by the work of one connection (its answers to at most 1 KiB of requests); or
  // earlier, in the same way, once it has been busy for the options' busyLimit.
  void serveUntil(std::chrono::steady_clock::time_point deadline, Data& data);

  // Tells the reports held back, whatever the time: for the end of a run, so that the last
  // second's are counted too.
  void tellHeldBack();

  // Connections open now.
  [[nodiscard]] std::size_t clientCount() const { return connections_.size(); }
  // Requests answered so far.
  [[nodiscard]] long long requestsAnswered() const { return answered_; }

 private:
  using Clock = std::chrono::steady_clock;
  // One client's connection.
  struct Connection {
    platform::Socket socket = platform::noSocket;
    std::string peer;
    std::vector<std::uint8_t> input;   // bytes received, not yet a whole frame
    std::vector<std::uint8_t> output;  // answers, from `sent` on not yet taken by the system
    std::size_t sent = 0;
    Clock::time_point lastReceived;
    Clock::time_point frameBegan;  // while `input` holds part of a frame
  };

  // Accepts up to a few clients waiting, at least one, the others only before `deadline`.
  void acceptClients(Clock::time_point now, Clock::time_point deadline);
  // Reads what `connection` has sent and answers its whole frames; false once it is closed.
  bool receive(Connection& connection, Data& data, Clock::time_point now);
  // Sends what the system takes of the answers; false once the connection is closed.
  bool send(Connection& connection);
  // Closes connections that stalled or stayed idle; returns when the next one would.
  Clock::time_point closeExpired(Clock::time_point now);
  void close(Connection& connection, const std::string& why);
  // Reports `line` unless too many have gone out this second.
  void report(const std::string& line);
  // Tells how many reports were held back, once their second has passed.
  void reportHeldBack(Clock::time_point now);
  // Writes the line that tells how many reports were held back.
  void writeHeldBack(long long heldBack);
  // Writes one report line, `prefix` and "modbus: " before `text`.
  void writeReport(const std::string& text);

  ServerOptions options_;
  StreamSink standardError_{stderr};  // the reports' sink when the options give none
  ReportLimit reportLimit_;
  AcceptPause acceptPause_;
  platform::Socket listener_ = platform::noSocket;
  std::string address_;
  std::vector<Connection> connections_;
  std::size_t firstOfLook_ = 0;  // the connection a look begins with (modulo their count)
  long long answered_ = 0;
};

}  // namespace zq::modbus
