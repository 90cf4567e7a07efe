#include "web/server.h"

// Boost 1.74's Asio uses std::exchange in a header that does not include <utility>.
#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <deque>
#include <set>
#include <thread>
#include <utility>

namespace zq::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

bool isLoopback(std::string_view host) {
  boost::system::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(host), error);
  return !error && address.is_loopback();
}

bool loopbackHost(std::string_view host, int port) {
  const std::string withPort = ":" + std::to_string(port);
  for (const std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == name || lower == std::string(name) + withPort) {
      return true;
    }
  }
  return false;
}

namespace {

class Session;

// The text of an answer that is no handler's: a status with a short JSON reason.
Response refusal(int status, const std::string& reason) {
  return {status, "application/json", "{\"error\": \"" + reason + "\"}\n", {}};
}

}  // namespace

// How long the server waits after an accept that failed before it accepts again.
constexpr std::chrono::seconds acceptRetryPause{1};

// What the thread of the server works on: the context, the acceptor, the sessions.
struct Server::State {
  explicit State(const ServerOptions& options)
      : options(options), acceptor(context), tick(context), acceptPause(context) {}

  const ServerOptions& options;
  asio::io_context context;
  tcp::acceptor acceptor;
  asio::steady_timer tick;
  // After a failed accept (out of descriptors, say): the wait before the next one, which would
  // fail again at once and spin.
  asio::steady_timer acceptPause;
  bool acceptFailing = false;  // since the last accept that failed, none has succeeded
  bool loopback = true;
  int port = 0;
  std::set<std::shared_ptr<Session>> sessions;  // every open connection
  std::set<std::shared_ptr<Session>> streams;   // those that take the events
  std::thread thread;

  void accept();
  void nextTick();
  void report(const std::string& line) const {
    if (options.report) {
      options.report(line);
    }
  }
};

namespace {

// One connection: requests read one after the other within the limits, each answered whole; or,
// after a GET of the stream's path, the events written as they come, dropped when its buffer is
// full.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::State& state, tcp::socket socket) : state_(state), stream_(std::move(socket)) {
    boost::system::error_code error;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(error);
    client_ = error ? "?" : peer.address().to_string();
  }

  void start() { read(); }

  // Queues an event; a stream whose buffer it would overfill is dropped.
  void send(const std::shared_ptr<const std::string>& event) {
    if (queuedBytes_ + event->size() > state_.options.streamBuffer) {
      state_.report("zqserve: http: dropped the events of " + client_ +
                    ", who did not read them\n");
      close();
      return;
    }
    queuedBytes_ += event->size();
    queue_.push_back(event);
    if (queue_.size() == 1) {
      writeQueued();
    }
  }

  void close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    const std::shared_ptr<Session> self = shared_from_this();
    state_.streams.erase(self);
    state_.sessions.erase(self);
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_.options.headerLimit));
    parser_->body_limit(state_.options.bodyLimit);
    stream_.expires_after(state_.options.idleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
  }

  void onRead(beast::error_code error) {
    if (closed_) {
      return;
    }
    if (error == http::error::header_limit) {
      answer(refusal(431, "the request's header is longer than " +
                              std::to_string(state_.options.headerLimit) + " bytes"),
             false);
      return;
    }
    if (error == http::error::body_limit) {
      answer(refusal(413, "the request's body is longer than " +
                              std::to_string(state_.options.bodyLimit) + " bytes"),
             false);
      return;
    }
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset ||
        error == asio::error::eof) {
      close();
      return;
    }
    if (error) {
      answer(refusal(400, "a malformed request"), false);
      return;
    }
    const http::request<http::string_body>& message = parser_->get();
    // Two Host fields are malformed, and would let a request name loopback in the one that is
    // checked and another site in the one that some other reader takes.
    if (message.count(http::field::host) > 1) {
      answer(refusal(400, "a request with more than one Host"), false);
      return;
    }
    const auto host = message.find(http::field::host);
    if (state_.loopback &&
        (host == message.end() ||
         !loopbackHost(std::string_view(host->value().data(), host->value().size()),
                       state_.port))) {
      answer(refusal(403,
                     "a server on loopback answers only a Host of localhost, 127.0.0.1 or "
                     "[::1]"),
             false);
      return;
    }
    const bool keepAlive = message.keep_alive();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.body = message.body();
    if (const auto authorization = message.find(http::field::authorization);
        authorization != message.end()) {
      request.authorization = std::string(authorization->value());
    }
    request.client = client_;
    if (request.method == "GET" && request.target == state_.options.streamPath) {
      startStream();
      return;
    }
    answer(state_.options.handler ? state_.options.handler(request)
                                  : refusal(404, "nothing is served here"),
           keepAlive);
  }

  void answer(const Response& response, bool keepAlive) {
    auto message = std::make_shared<http::response<http::string_body>>();
    message->version(11);
    message->result(static_cast<unsigned>(response.status));
    message->set(http::field::content_type, response.contentType);
    message->set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : response.headers) {
      message->set(name, value);
    }
    message->body() = response.body;
    message->keep_alive(keepAlive);
    message->prepare_payload();
    stream_.expires_after(state_.options.idleTimeout);
    http::async_write(
        stream_, *message,
        [self = shared_from_this(), message, keepAlive](beast::error_code error, std::size_t) {
          if (error) {
            self->close();
            return;
          }
          if (!keepAlive) {
            self->drain();
            return;
          }
          self->read();
        });
  }

  // After the last answer: says so to the client and reads what it still sends (the rest of a
  // body refused, say) for at most a second, then closes. Closed at once instead, a connection
  // with unread bytes would be reset, and the client might lose the answer.
  void drain() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(1));  // for every read of drainMore()
    drainMore();
  }
  void drainMore() {
    stream_.async_read_some(asio::buffer(drained_),
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error || self->closed_) {
                                self->close();
                                return;
                              }
                              self->drainMore();
                            });
  }

  // The header of a stream, then its first event; from then on the events of every tick.
  void startStream() {
    state_.streams.insert(shared_from_this());
    // The system's buffer of a stream stays small, so that a client that does not read is seen
    // soon (the events' own buffer, streamBuffer, is bounded as well).
    boost::system::error_code ignored;
    stream_.socket().set_option(asio::socket_base::send_buffer_size(65536), ignored);
    send(std::make_shared<const std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n"));
    if (state_.options.greeting) {
      send(std::make_shared<const std::string>(state_.options.greeting()));
    }
  }

  void writeQueued() {
    if (closed_ || queue_.empty()) {
      return;
    }
    // A client that takes nothing for so long is dropped too, its buffer full or not.
    stream_.expires_after(state_.options.idleTimeout);
    asio::async_write(stream_, asio::buffer(*queue_.front()),
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (self->closed_) {
                          return;
                        }
                        if (error) {
                          if (error == beast::error::timeout) {
                            self->state_.report("zqserve: http: dropped the events of " +
                                                self->client_ + ", who did not read them\n");
                          }
                          self->close();
                          return;
                        }
                        self->queuedBytes_ -= self->queue_.front()->size();
                        self->queue_.pop_front();
                        self->writeQueued();
                      });
  }

  Server::State& state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string client_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedBytes_ = 0;
  bool closed_ = false;
  std::array<char, 4096> drained_{};  // what drain() reads and drops
};

// The answer to a client beyond the most connections, written at once; the connection is
// closed after it.
void refuseClient(tcp::socket socket) {
  auto held = std::make_shared<tcp::socket>(std::move(socket));
  static const std::string body = "{\"error\": \"too many connections at once\"}\n";
  static const std::string busy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  asio::async_write(*held, asio::buffer(busy), [held](beast::error_code, std::size_t) {
    boost::system::error_code ignored;
    held->shutdown(tcp::socket::shutdown_both, ignored);
    held->close(ignored);
  });
}

}  // namespace

void Server::State::accept() {
  acceptor.async_accept([self = this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !self->acceptor.is_open()) {
      return;
    }
    if (!error) {
      if (std::exchange(self->acceptFailing, false)) {
        self->report("zqserve: http: accepting connections again\n");
      }
      if (static_cast<int>(self->sessions.size()) >= self->options.maxClients) {
        refuseClient(std::move(socket));
      } else {
        auto session = std::make_shared<Session>(*self, std::move(socket));
        self->sessions.insert(session);
        session->start();
      }
    } else {
      if (!std::exchange(self->acceptFailing, true)) {
        self->report("zqserve: http: cannot accept connections: " + error.message() +
                     "; trying again every " + std::to_string(acceptRetryPause.count()) + " s\n");
      }
      self->acceptPause.expires_after(acceptRetryPause);
      self->acceptPause.async_wait([self](beast::error_code waited) {
        if (!waited && self->acceptor.is_open()) {
          self->accept();
        }
      });
      return;
    }
    self->accept();
  });
}

void Server::State::nextTick() {
  tick.expires_after(options.tickInterval);
  tick.async_wait([self = this](beast::error_code error) {
    if (error) {
      return;
    }
    if (self->options.tick && !self->streams.empty()) {
      if (const std::optional<std::string> event = self->options.tick()) {
        const auto shared = std::make_shared<const std::string>(*event);
        // A copy: a stream dropped by send() leaves the set.
        const std::vector<std::shared_ptr<Session>> streams(self->streams.begin(),
                                                            self->streams.end());
        for (const std::shared_ptr<Session>& stream : streams) {
          stream->send(shared);
        }
      }
    }
    self->nextTick();
  });
}

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() { stop(); }

bool Server::listen(std::string& message) {
  boost::system::error_code error;
  const asio::ip::address address = asio::ip::make_address(options_.host, error);
  if (error) {
    // Before the state is made: a state without its thread would be joined by stop().
    message = "'" + options_.host + "' is no numeric address";
    return false;
  }
  state_ = std::make_shared<State>(options_);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(options_.port));
  tcp::acceptor& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
  // A port that a connection of an earlier run still holds in TIME_WAIT can be listened on
  // again (on Windows the option would let another socket take a port in use).
  if (!error) {
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
  }
#endif
  if (!error) {
    acceptor.bind(endpoint, error);
  }
  if (!error) {
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    message = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
              error.message();
    state_.reset();
    return false;
  }
  const tcp::endpoint bound = acceptor.local_endpoint(error);
  state_->port = bound.port();
  state_->loopback = address.is_loopback();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  address_ = host + ":" + std::to_string(state_->port);
  state_->accept();
  state_->nextTick();
  state_->thread = std::thread([state = state_] { state->context.run(); });
  return true;
}

void Server::stop() {
  if (!state_) {
    return;
  }
  asio::post(state_->context, [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    state->tick.cancel();
    state->acceptPause.cancel();
    const std::vector<std::shared_ptr<Session>> sessions(state->sessions.begin(),
                                                         state->sessions.end());
    for (const std::shared_ptr<Session>& session : sessions) {
      session->close();
    }
    state->context.stop();
  });
  state_->thread.join();
  state_.reset();
}

}  // namespace zq::web
