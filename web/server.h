// The HTTP server of zqserve's page: Boost.Beast over Boost.Asio on a thread of its own, with the
// limits that keep its memory bounded under any client (connections, header and body sizes, a
// time for silent clients, a bounded buffer for each stream of server-sent events). It knows
// nothing of the controller: a handler answers each request, and a tick on its thread gives the
// events that go to every stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zq::web {

// One request as the handler sees it: complete, within the limits, its Host allowed.
struct Request {
  std::string method;         // "GET", "PUT", ...
  std::string target;         // "/api/state"
  std::string body;           // at most ServerOptions::bodyLimit bytes
  std::string authorization;  // the Authorization header, or ""
  std::string client;         // the client's address, without its port
};

// The answer to a request.
struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

// Answers a request, on the server's thread.
using Handler = std::function<Response(const Request& request)>;
// Called on the server's thread every ServerOptions::tickInterval: the event for every stream
// (its "event:" and "data:" lines and the empty line that ends it), or std::nullopt for none.
using Tick = std::function<std::optional<std::string>()>;
// Shows one line, with its line feed.
using Report = std::function<void(const std::string& line)>;

// Limits and places of the server.
struct ServerOptions {
  std::string host = "127.0.0.1";  // a numeric address: "127.0.0.1", "0.0.0.0", "::1", "::"
  int port = 0;                    // 0: a free one
  int maxClients = 16;             // connections at once; a client beyond them gets 503
  std::size_t headerLimit = 8192;  // bytes of a request's header; beyond: 431
  std::size_t bodyLimit = 4096;    // bytes of a request's body; beyond: 413
  std::chrono::milliseconds idleTimeout{5000};         // a client silent for so long is closed
  std::size_t streamBuffer = std::size_t{256} << 10U;  // bytes queued for a stream; beyond: dropped
  std::string streamPath = "/api/events";              // GET of it: a stream of server-sent events
  std::chrono::milliseconds tickInterval{50};
  Handler handler;
  // The first event of a new stream (the state as it is), or "".
  std::function<std::string()> greeting;
  Tick tick;
  Report report;
};

// Whether a request's Host header names loopback: "localhost", "127.0.0.1" or "[::1]", alone or
// with `port`. A server on loopback refuses any other Host (403), so that a page of another site
// that a name resolved to 127.0.0.1 cannot reach it.
bool loopbackHost(std::string_view host, int port);
// Whether `host` (a numeric address) is a loopback address.
bool isLoopback(std::string_view host);

// The server; listen() starts its thread, the destructor ends it.
class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts listening and serving; false with the reason in `message` when it cannot.
  bool listen(std::string& message);
  // Where it listens: "127.0.0.1:8080", "[::1]:8080".
  [[nodiscard]] const std::string& address() const { return address_; }
  // Ends the thread after the work at hand; every connection is closed.
  void stop();

  struct State;  // the server's inner workings, on its thread

 private:
  ServerOptions options_;
  std::string address_;
  std::shared_ptr<State> state_;
};

}  // namespace zq::web
