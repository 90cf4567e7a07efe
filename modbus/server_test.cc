#include "modbus/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/network.h"
#include "tests/support.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zq::modbus {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What parseEndpoint() makes of a text: the host and port, or nothing (an empty host).
struct EndpointCase {
  std::string name;
  std::string text;
  std::string host;
  int port = -1;
};

class Endpoints : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(Endpoints, AreReadAsHostAndPort) {
  const EndpointCase& c = GetParam();
  const std::optional<Endpoint> endpoint = parseEndpoint(c.text);
  if (c.host.empty()) {
    EXPECT_FALSE(endpoint.has_value());
    return;
  }
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->host, c.host);
  EXPECT_EQ(endpoint->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Endpoints,
    ::testing::Values(EndpointCase{"PortAloneIsOnLoopback", "5020", "127.0.0.1", 5020},
                      EndpointCase{"PortZero", "0", "127.0.0.1", 0},
                      EndpointCase{"AnyAddress", "0.0.0.0:502", "0.0.0.0", 502},
                      EndpointCase{"Localhost", "localhost:65535", "127.0.0.1", 65535},
                      EndpointCase{"Ipv6InBrackets", "[::1]:5020", "::1", 5020},
                      EndpointCase{"Ipv6WithoutBrackets", "::1:5020", "", -1},
                      EndpointCase{"EmptyBrackets", "[]:5020", "", -1},
                      EndpointCase{"BracketsWithoutPort", "[::1]", "", -1},
                      EndpointCase{"PortPastRange", "65536", "", -1},
                      EndpointCase{"PortOfSixDigits", "000502", "", -1},
                      EndpointCase{"NegativePort", "-1", "", -1},
                      EndpointCase{"SignedPort", "+502", "", -1},
                      EndpointCase{"EmptyHost", ":502", "", -1},
                      EndpointCase{"EmptyPort", "127.0.0.1:", "", -1},
                      EndpointCase{"Nothing", "", "", -1}),
    [](const ::testing::TestParamInfo<EndpointCase>& info) { return info.param.name; });

TEST(ReportLimit, LetsSomeOutEachSecondAndTellsHowManyItHeldBack) {
  ReportLimit limit(2);
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(limit.admit(start));
  EXPECT_TRUE(limit.admit(start + milliseconds(10)));
  EXPECT_FALSE(limit.admit(start + milliseconds(20)));
  EXPECT_FALSE(limit.admit(start + milliseconds(30)));
  // Not before the second has passed.
  EXPECT_EQ(limit.takeHeldBack(start + milliseconds(500)), 0);
  EXPECT_EQ(limit.takeHeldBack(start + milliseconds(1000)), 2);
  EXPECT_EQ(limit.takeHeldBack(start + milliseconds(3000)), 0);
  // The line that told them counts in its second.
  EXPECT_TRUE(limit.admit(start + milliseconds(1010)));
  EXPECT_FALSE(limit.admit(start + milliseconds(1020)));
}

// A host that is no numeric address is refused without a lookup, with the address as given.
TEST(Listening, OnANameThatIsNoAddressFailsWithWhereAndWhy) {
  Server server;
  std::string message;
  EXPECT_FALSE(server.listen({"controller.invalid", 5020}, message));
  EXPECT_EQ(message.rfind("cannot listen on controller.invalid:5020: ", 0), 0U) << message;
  EXPECT_GT(message.size(), std::string("cannot listen on controller.invalid:5020: ").size());
  EXPECT_FALSE(server.listen({"::1x", 0}, message));
  EXPECT_EQ(message.rfind("cannot listen on [::1x]:0: ", 0), 0U) << message;
}

// Listens on a free port of the loopback address: the port, or 0 (a failure) where it cannot.
int listenOnAFreePort(Server& server) {
  std::string message;
  if (!server.listen({"127.0.0.1", 0}, message)) {
    ADD_FAILURE() << message;
    return 0;
  }
  return std::stoi(server.address().substr(server.address().find(':') + 1));
}

// Listens on a free port of the loopback address and connects a client to it: the client, or
// noSocket (a failure) where it cannot.
platform::Socket listenAndConnect(Server& server) {
  const int port = listenOnAFreePort(server);
  if (port == 0) {
    return platform::noSocket;
  }
  std::string message;
  const platform::Socket client = platform::connectTo("127.0.0.1", port, message);
  EXPECT_NE(client, platform::noSocket) << message;
  return client;
}

// With room for one client and one report a second, a second client is refused in a report and a
// third is held back, then counted once the second is over: each in the singular.
TEST(ReportLimit, TellsOneInTheSingular) {
  ServerOptions options;
  options.maxClients = 1;
  options.reportsPerSecond = 1;
  StringSink reports;
  options.reports = &reports;
  options.prefix = "tool: ";
  Server server(options);
  const int port = listenOnAFreePort(server);
  ASSERT_GT(port, 0);
  std::string message;
  Memories memories;
  Data data{memories, 0, false, {}};
  std::vector<platform::Socket> clients;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
  // The first taken, the second refused in a report, then the third, which the limit holds back.
  const std::function<bool()> done[] = {
      [&server] { return server.clientCount() == 1; },
      [&reports] { return reports.text().find("refused") != std::string::npos; },
      [] { return true; }};
  for (const std::function<bool()>& taken : done) {
    clients.push_back(platform::connectTo("127.0.0.1", port, message));
    ASSERT_NE(clients.back(), platform::noSocket) << message;
    while (!taken() && Clock::now() < end) {
      server.serveUntil(Clock::now() + milliseconds(5), data);
    }
  }
  while (reports.text().find("left out") == std::string::npos && Clock::now() < end) {
    server.serveUntil(Clock::now() + milliseconds(20), data);
  }
  for (const platform::Socket client : clients) {
    platform::closeSocket(client);
  }
  EXPECT_NE(reports.text().find(": already 1 client\n"), std::string::npos) << reports.text();
  EXPECT_NE(reports.text().find("tool: modbus: 1 more report on connections left out\n"),
            std::string::npos)
      << reports.text();
}

// At the end of a run the reports held back are told at once, without waiting for their second
// to pass: twenty bad connections give their four lines and "16 more".
TEST(ReportLimit, TellsAtTheEndWhatTheLastSecondHeldBack) {
  ServerOptions options;
  options.maxClients = 20;
  StringSink reports;
  options.reports = &reports;
  Server server(options);
  const int port = listenOnAFreePort(server);
  ASSERT_GT(port, 0);
  Memories memories;
  Data data{memories, 0, false, {}};
  std::vector<platform::Socket> clients;
  const std::vector<std::uint8_t> notModbus(8, 0xff);
  for (int i = 0; i < 20; ++i) {
    std::string message;
    clients.push_back(platform::connectTo("127.0.0.1", port, message));
    ASSERT_NE(clients.back(), platform::noSocket) << message;
    EXPECT_EQ(platform::sendSome(clients.back(), notModbus), 8);
    // Taken at once: the system's queue of connections not accepted yet is short.
    server.serveUntil(Clock::now() + milliseconds(1), data);
  }
  // Until the server has closed every one of them.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
  std::vector<bool> closed(clients.size(), false);
  while (std::find(closed.begin(), closed.end(), false) != closed.end() && Clock::now() < end) {
    server.serveUntil(Clock::now() + milliseconds(5), data);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      std::array<std::uint8_t, 16> buffer{};
      closed[i] = closed[i] || platform::receiveSome(clients[i], buffer) != platform::nothingNow;
    }
  }
  for (const platform::Socket client : clients) {
    platform::closeSocket(client);
  }
  server.tellHeldBack();
  std::size_t lines = 0;
  for (std::size_t at = reports.text().find("not a Modbus header\n"); at != std::string::npos;
       at = reports.text().find("not a Modbus header\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 4U) << reports.text();
  EXPECT_NE(reports.text().find("modbus: 16 more reports on connections left out\n"),
            std::string::npos)
      << reports.text();
  // Told once: nothing is held back any more.
  const std::string told = reports.text();
  server.tellHeldBack();
  EXPECT_EQ(reports.text(), told);
}

// An accept that fails pauses the accepts for the pause's length, and says so once until one
// works again, whatever the failures in between.
TEST(AcceptPause, StopsAcceptingForAWhileAndSaysSoOnce) {
  AcceptPause pause(milliseconds(1000));
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(pause.accepting(start));
  EXPECT_EQ(pause.failed(start, "Too many open files"),
            "cannot accept connections: Too many open files; trying again every 1 s");
  EXPECT_FALSE(pause.accepting(start + milliseconds(999)));
  EXPECT_EQ(pause.until(), start + milliseconds(1000));
  EXPECT_TRUE(pause.accepting(start + milliseconds(1000)));
  EXPECT_EQ(pause.failed(start + milliseconds(1000), "Too many open files"), "");
  EXPECT_FALSE(pause.accepting(start + milliseconds(1999)));
  EXPECT_EQ(pause.worked(), "accepting connections again");
  EXPECT_EQ(pause.worked(), "");
  // A new failure after accepts worked is said again.
  EXPECT_NE(pause.failed(start + milliseconds(3000), "Too many open files"), "");
}

#ifndef _WIN32
// The lowest descriptor free now, which a new file would get.
int lowestFreeDescriptor() {
  const int descriptor = dup(0);
  close(descriptor);
  return descriptor;
}

// A process out of file descriptors: the waiting client cannot be accepted, the server says so
// once and leaves the listener alone for the pause instead of looking at it again at once; once
// descriptors are free again, it takes the client and says so.
TEST(AcceptPause, AServerOutOfDescriptorsWaitsAndGoesOn) {
  if (testing::sanitized) {
    // The sanitizer's check of a virtual call makes a pipe to look at the object's memory, and
    // with no descriptor free it takes the call for one on a bad object.
    GTEST_SKIP() << "a process out of descriptors is beyond what the sanitizers can check";
  }
  ServerOptions options;
  StringSink reports;
  options.reports = &reports;
  options.acceptPause = milliseconds(200);
  Server server(options);
  const platform::Socket client = listenAndConnect(server);
  ASSERT_NE(client, platform::noSocket);
  Memories memories;
  Data data{memories, 0, false, {}};
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit lowered{static_cast<rlim_t>(lowestFreeDescriptor()), limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // Past two pauses, a wait whose listener is ready all the time.
  const Clock::time_point end = Clock::now() + milliseconds(500);
  while (Clock::now() < end) {
    server.serveUntil(end, data);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(server.clientCount(), 0U);
  EXPECT_EQ(reports.text(),
            "modbus: cannot accept connections: Too many open files; trying again every 200 ms\n");
  const Clock::time_point later = Clock::now() + std::chrono::seconds(5);
  while (server.clientCount() == 0 && Clock::now() < later) {
    server.serveUntil(Clock::now() + milliseconds(20), data);
  }
  platform::closeSocket(client);
  EXPECT_EQ(server.clientCount(), 1U);
  EXPECT_NE(reports.text().find("modbus: accepting connections again\n"), std::string::npos)
      << reports.text();
}
#endif

// A server on a free port of the loopback address, with short times, its reports in a string;
// and clients of it.
class Serving : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.maxClients = 2;
    options.stallTimeout = milliseconds(100);
    options.idleTimeout = milliseconds(300);
    options.outputLimit = 4096;
    options.reports = &reports_;
    options.prefix = "tool: ";
    server_ = std::make_unique<Server>(options);
    std::string message;
    ASSERT_TRUE(server_->listen({"127.0.0.1", 0}, message)) << message;
    const std::string& address = server_->address();
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0U) << address;
    port_ = std::stoi(address.substr(address.find(':') + 1));
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    for (const platform::Socket client : clients_) {
      platform::closeSocket(client);
    }
    server_.reset();
  }

  platform::Socket connect() {
    std::string message;
    const platform::Socket client = platform::connectTo("127.0.0.1", port_, message);
    EXPECT_NE(client, platform::noSocket) << message;
    clients_.push_back(client);
    return client;
  }

  void serveFor(milliseconds time) { server_->serveUntil(Clock::now() + time, data_); }

  // Serves in short calls until `done()` holds, for at most two seconds: on a loaded machine
  // (or under Wine) a connection can take longer than one short call to be ready. Returns
  // whether `done()` holds.
  template <typename Done>
  bool serveUntil(Done done) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    while (!done() && Clock::now() < end) {
      serveFor(milliseconds(5));
    }
    return done();
  }

  // Serves in short calls, gathering what `client` receives, until `enough` holds of it, for at
  // most two seconds, as serveUntil().
  template <typename Enough>
  auto serveAndReceive(platform::Socket client, Enough enough) {
    Received received;
    serveUntil([&] {
      const Received now = receiveNow(client);
      received.bytes.insert(received.bytes.end(), now.bytes.begin(), now.bytes.end());
      received.closed = received.closed || now.closed;
      return enough(received);
    });
    return received;
  }

  static void sendAll(platform::Socket client, const std::vector<std::uint8_t>& bytes) {
    EXPECT_EQ(platform::sendSome(client, bytes), static_cast<long>(bytes.size()));
  }

  // What the client has received by now, and whether the server has closed the connection.
  struct Received {
    std::vector<std::uint8_t> bytes;
    bool closed = false;
  };
  Received receiveNow(platform::Socket client) {
    Received received;
    for (;;) {
      std::uint8_t buffer[4096];
      const long count = platform::receiveSome(client, buffer);
      if (count == platform::nothingNow) {
        return received;
      }
      if (count <= 0) {
        received.closed = true;
        return received;
      }
      received.bytes.insert(received.bytes.end(), buffer, buffer + count);
    }
  }

  std::string reports() const { return reports_.text(); }

  Memories memories_;
  Data data_{memories_, 0, false, {}};
  std::unique_ptr<Server> server_;

 private:
  StringSink reports_;
  int port_ = 0;
  std::vector<platform::Socket> clients_;
};

// Reads holding register 1 (transaction 0x0102, unit 9).
constexpr std::array<std::uint8_t, 12> readRegister1Bytes = {1, 2, 0, 0, 0, 6, 9, 3, 0, 1, 0, 1};
std::vector<std::uint8_t> readRegister1() {
  return {readRegister1Bytes.begin(), readRegister1Bytes.end()};
}

TEST_F(Serving, AnswersWithinTheWaitAndWritesBeforeItEnds) {
  memories_.int16s[1] = -2;
  const platform::Socket client = connect();
  sendAll(client, readRegister1());
  sendAll(client, {0, 7, 0, 0, 0, 6, 9, 6, 0, 2, 0x12, 0x34});
  const auto received =
      serveAndReceive(client, [](const auto& now) { return now.bytes.size() >= 23U; });
  EXPECT_EQ(received.bytes,
            (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 5, 9, 3, 2, 0xff, 0xfe,  //
                                       0, 7, 0, 0, 0, 6, 9, 6, 0, 2,    0x12, 0x34}));
  EXPECT_FALSE(received.closed);
  EXPECT_EQ(memories_.int16s[2], 0x1234);
  EXPECT_EQ(server_->requestsAnswered(), 2);
}

TEST_F(Serving, ReturnsAtItsDeadlineWhileAClientFloods) {
  const platform::Socket client = connect();
  std::vector<std::uint8_t> flood;
  for (int i = 0; i < 200; ++i) {
    flood.insert(flood.end(), readRegister1Bytes.begin(), readRegister1Bytes.end());
  }
  sendAll(client, flood);
  const Clock::time_point deadline = Clock::now() + milliseconds(20);
  server_->serveUntil(deadline, data_);
  // Generous: what is asserted is that it does not wait on the client, which never closes (a
  // server that did would not return at all), not how exactly it wakes on a loaded machine.
  EXPECT_LT(Clock::now() - deadline, milliseconds(250));
  EXPECT_GE(Clock::now(), deadline);
  // Even past the deadline it looks once.
  server_->serveUntil(Clock::now() - milliseconds(1), data_);
  EXPECT_GT(server_->requestsAnswered(), 0);
}

// A call past its deadline serves one connection that is ready, and the next call the one it
// left: under a deadline that cuts every look short (overruns), a flood cannot keep another
// client waiting.
TEST_F(Serving, PastItsDeadlineServesOneConnectionAndTheNextCallTheOther) {
  const platform::Socket flooding = connect();
  const platform::Socket other = connect();
  ASSERT_TRUE(serveUntil([this] { return server_->clientCount() == 2U; }));
  std::vector<std::uint8_t> flood;
  for (int i = 0; i < 200; ++i) {
    flood.insert(flood.end(), readRegister1Bytes.begin(), readRegister1Bytes.end());
  }
  sendAll(flooding, flood);
  sendAll(other, readRegister1());
  server_->serveUntil(Clock::now() - milliseconds(1), data_);
  const long long first = server_->requestsAnswered();
  EXPECT_GT(first, 1);
  EXPECT_LT(first, 200);
  EXPECT_TRUE(receiveNow(other).bytes.empty());
  server_->serveUntil(Clock::now() - milliseconds(1), data_);
  EXPECT_EQ(server_->requestsAnswered(), first + 1);
  EXPECT_EQ(receiveNow(other).bytes.size(), 11U);
}

// A call that has been busy for its limit returns before its deadline, its requests answered.
TEST(BusyLimit, EndsACallThatHasWorkedItsTimeBeforeTheDeadline) {
  ServerOptions options;
  options.busyLimit = std::chrono::nanoseconds(1);
  StringSink reports;
  options.reports = &reports;
  Server server(options);
  const platform::Socket client = listenAndConnect(server);
  ASSERT_NE(client, platform::noSocket);
  Memories memories;
  Data data{memories, 0, false, {}};
  const Clock::time_point began = Clock::now();
  // The first call accepts the client: work enough to end it.
  server.serveUntil(began + milliseconds(2000), data);
  EXPECT_LT(Clock::now() - began, milliseconds(1000));
  EXPECT_EQ(server.clientCount(), 1U);
  EXPECT_EQ(platform::sendSome(client, readRegister1()), 12);
  server.serveUntil(Clock::now() + milliseconds(2000), data);
  EXPECT_LT(Clock::now() - began, milliseconds(1000));
  EXPECT_EQ(server.requestsAnswered(), 1);
  platform::closeSocket(client);
}

TEST_F(Serving, RefusesOneClientMoreThanItsMaximum) {
  connect();
  connect();
  ASSERT_TRUE(serveUntil([this] { return server_->clientCount() == 2U; }));
  const platform::Socket third = connect();
  EXPECT_TRUE(serveUntil([&] { return receiveNow(third).closed; }));
  EXPECT_EQ(server_->clientCount(), 2U);
  EXPECT_NE(reports().find("tool: modbus: refused 127.0.0.1:"), std::string::npos) << reports();
  EXPECT_NE(reports().find(": already 2 clients\n"), std::string::npos) << reports();
}

TEST_F(Serving, ClosesAFrameThatStallsButNotAWholeOne) {
  const platform::Socket stalled = connect();
  const platform::Socket whole = connect();
  sendAll(stalled, {1, 2, 0, 0, 0, 6, 9});
  sendAll(whole, readRegister1());
  const auto closed = [](const auto& now) { return now.closed; };
  EXPECT_TRUE(serveAndReceive(stalled, closed).closed);
  const Received received = receiveNow(whole);
  EXPECT_FALSE(received.closed);
  EXPECT_EQ(received.bytes.size(), 11U);
  EXPECT_NE(reports().find(": part of a frame stalled for 100 ms\n"), std::string::npos)
      << reports();
  // Idle from then on, the other goes too.
  EXPECT_TRUE(serveAndReceive(whole, closed).closed);
  EXPECT_NE(reports().find(": idle for 300 ms\n"), std::string::npos) << reports();
  EXPECT_EQ(server_->clientCount(), 0U);
}

TEST_F(Serving, ClosesAHeaderThatIsNotModbusAtOnce) {
  const platform::Socket client = connect();
  sendAll(client, {1, 2, 0, 1, 0, 6, 9, 3, 0, 1, 0, 1});
  // Served until the client sees the end (the bytes can take a while to arrive on a loaded
  // machine); the reason reported tells that it was the header, not a timeout.
  const auto received = serveAndReceive(client, [](const auto& now) { return now.closed; });
  EXPECT_TRUE(received.closed);
  EXPECT_TRUE(received.bytes.empty());
  EXPECT_NE(reports().find(": not a Modbus header\n"), std::string::npos) << reports();
  EXPECT_EQ(reports().find(" for "), std::string::npos) << reports();
}

}  // namespace
}  // namespace zq::modbus
