/*
 * Serves Modbus TCP clients from one loop that takes no lock, so calls on one Server must not
 * overlap. listen() must have succeeded before serveUntil() does anything. Each look closes
 * expired connections, waits on the listener and the clients together, then sends pending answers
 * and reads requests, and accepts new clients last. Received bytes collect in a connection's
 * input, whole frames are answered into its output, and what the system does not take stays there
 * for a later look. Closing only marks a connection with noSocket; serveUntil() and closeExpired()
 * remove it afterwards. Reports about clients pass a per-second limit whose overflow is counted
 * and told later.
 */
#include "modbus/server.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <utility>

namespace zq::modbus {

namespace {

// The most a connection gives at one look: a client that sends without end still leaves the
// others their turn, and the server its deadline.
constexpr std::size_t receiveChunk = 1024;
// Connections accepted at one look at most; the others wait for the next.
constexpr int acceptsPerLook = 16;

// "5 s", or "200 ms" for a time that is no whole number of seconds.
std::string durationText(std::chrono::milliseconds duration) {
  // 5000 gives "5 s"; 1500 is not a whole number of seconds and gives "1500 ms".
  if (duration.count() % 1000 == 0) {
    return std::to_string(duration.count() / 1000) + " s";
  }
  return std::to_string(duration.count()) + " ms";
}

std::optional<int> portNumber(std::string_view text) {
  int port = -1;
  const char* end = text.data() + text.size();
  // The digit check keeps out a sign, which from_chars would accept as a minus. Five digits at
  // most always fit an int, so a text like "70000" is converted and then refused by the range
  // check.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::from_chars(text.data(), end, port).ptr != end || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

std::optional<Endpoint> parseEndpoint(std::string_view text) {
  Endpoint endpoint;
  // Without a colon the whole text is the port and the host keeps its default.
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:5020" the "]:" is found at 4, so the host is the 3 characters from 1 and the port
    // starts at 6. A find at 1 means empty brackets, which are refused.
    const auto close = text.find("]:");
    if (close == std::string_view::npos || close == 1) {
      return std::nullopt;
    }
    endpoint.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    // An IPv6 address goes in brackets: its own colons would be taken for the port's.
    if (colon == 0 || text.substr(0, colon).find(':') != std::string_view::npos) {
      return std::nullopt;
    }
    endpoint.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  const auto number = portNumber(port);
  if (!number) {
    return std::nullopt;
  }
  // The one name taken: no name is looked up, and this one needs no lookup.
  if (endpoint.host == "localhost") {
    endpoint.host = "127.0.0.1";
  }
  endpoint.port = *number;
  return endpoint;
}

void ReportLimit::advance(Clock::time_point now) {
  // The second is counted from the first report after the previous one ended, not from whole clock
  // seconds.
  if (now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    admitted_ = 0;
  }
}

bool ReportLimit::admit(Clock::time_point now) {
  advance(now);
  if (admitted_ < perSecond_) {
    ++admitted_;
    return true;
  }
  ++heldBack_;
  return false;
}

long long ReportLimit::takeHeldBack(Clock::time_point now) {
  if (heldBack_ == 0 || now - windowStart_ < std::chrono::seconds(1)) {
    return 0;
  }
  // The line telling the count uses one place of the new second: with 4 reports per second, 3 more
  // can follow it.
  windowStart_ = now;
  admitted_ = 1;
  return std::exchange(heldBack_, 0);
}

long long ReportLimit::takeAll() { return std::exchange(heldBack_, 0); }

std::string AcceptPause::failed(Clock::time_point now, const std::string& reason) {
  // Every failure starts the pause anew, but only the first of a series returns a text.
  until_ = now + length_;
  if (std::exchange(failing_, true)) {
    return "";
  }
  return "cannot accept connections: " + reason + "; trying again every " +
         durationText(std::chrono::duration_cast<std::chrono::milliseconds>(length_));
}

std::string AcceptPause::worked() {
  return std::exchange(failing_, false) ? "accepting connections again" : "";
}

// The limits are built from options_, not from the parameter, which has been moved from by then.
// This needs options_ to stay declared before reportLimit_ and acceptPause_.
Server::Server(ServerOptions options)
    : options_(std::move(options)),
      reportLimit_(options_.reportsPerSecond),
      acceptPause_(options_.acceptPause) {}

Server::~Server() {
  for (const Connection& connection : connections_) {
    platform::closeSocket(connection.socket);
  }
  if (listener_ != platform::noSocket) {
    platform::closeSocket(listener_);
  }
}

bool Server::listen(const Endpoint& endpoint, std::string& message) {
  std::string reason;
  listener_ = platform::listenOn(endpoint.host, endpoint.port, address_, reason);
  if (listener_ == platform::noSocket) {
    // A host with a colon is an IPv6 address and is put in brackets, as parseEndpoint() reads it:
    // "[::1]:502".
    const bool ipv6 = endpoint.host.find(':') != std::string::npos;
    message = "cannot listen on " + (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" +
              std::to_string(endpoint.port) + ": " + reason;
    return false;
  }
  return true;
}

void Server::writeReport(const std::string& text) {
  Sink& out = options_.reports != nullptr ? *options_.reports : standardError_;
  out.write(options_.prefix + "modbus: " + text + "\n");
  // Each report goes out at once, whatever the stream's buffering.
  out.flush();
}

void Server::tellHeldBack() {
  if (const long long heldBack = reportLimit_.takeAll(); heldBack > 0) {
    writeHeldBack(heldBack);
  }
}

void Server::writeHeldBack(long long heldBack) {
  // Goes straight to writeReport(), since report() would first look at the held-back count again
  // and could then hold this line back too.
  writeReport(std::to_string(heldBack) + (heldBack == 1 ? " more report" : " more reports") +
              " on connections left out");
}

void Server::reportHeldBack(Clock::time_point now) {
  if (const long long heldBack = reportLimit_.takeHeldBack(now); heldBack > 0) {
    writeHeldBack(heldBack);
  }
}

void Server::report(const std::string& line) {
  const auto now = Clock::now();
  // Must come before admit(), which starts a new second when the old one has passed; the count
  // held back would then have to wait for that one to end as well.
  reportHeldBack(now);
  if (reportLimit_.admit(now)) {
    writeReport(line);
  }
}

void Server::close(Connection& connection, const std::string& why) {
  if (!why.empty()) {
    report("closed " + connection.peer + ": " + why);
  }
  platform::closeSocket(connection.socket);
  // The element stays in connections_, because callers are still looping over it or hold a
  // reference; the noSocket mark is what the later erase looks for.
  connection.socket = platform::noSocket;
}

void Server::acceptClients(Clock::time_point now, Clock::time_point deadline) {
  for (int i = 0; i < acceptsPerLook && (i == 0 || Clock::now() < deadline); ++i) {
    std::string peer;
    std::string failure;
    const platform::Socket socket = platform::acceptConnection(listener_, peer, failure);
    if (socket == platform::noSocket) {
      // Not held back by the limit: the one line of a pause that may last.
      if (!failure.empty()) {
        if (const std::string line = acceptPause_.failed(Clock::now(), failure); !line.empty()) {
          writeReport(line);
        }
      }
      return;
    }
    // Comes before the check for room: a client that is then refused still shows that accepting
    // works.
    if (const std::string line = acceptPause_.worked(); !line.empty()) {
      writeReport(line);
    }
    if (connections_.size() >= static_cast<std::size_t>(options_.maxClients)) {
      // A client too many is accepted and closed at once, so it does not stay waiting and keep the
      // listener ready. It counts toward acceptsPerLook like the others.
      platform::closeSocket(socket);
      report("refused " + peer + ": already " + std::to_string(connections_.size()) +
             (connections_.size() == 1 ? " client" : " clients"));
      continue;
    }
    Connection& connection = connections_.emplace_back();
    connection.socket = socket;
    connection.peer = std::move(peer);
    // The idle time runs from the accept, so a client that never sends anything expires too.
    connection.lastReceived = now;
  }
}

bool Server::send(Connection& connection) {
  while (connection.sent < connection.output.size()) {
    const long count = platform::sendSome(connection.socket,
                                          std::span(connection.output).subspan(connection.sent));
    if (count == platform::socketFailed) {
      close(connection, "");
      return false;
    }
    // The system takes no more for now; the rest goes out when a later wait finds the socket
    // writable.
    if (count == 0) {
      break;
    }
    connection.sent += static_cast<std::size_t>(count);
  }
  // The limit is applied to what remains after sending, so a large answer that the system takes at
  // once does not count against the client.
  const std::size_t waiting = connection.output.size() - connection.sent;
  if (waiting > options_.outputLimit) {
    close(connection,
          "more than " + std::to_string(options_.outputLimit) + " bytes of answers not read");
    return false;
  }
  // With 300 bytes of output and 200 sent, the last 100 move to the front and sending resumes from
  // 0.
  connection.output.erase(connection.output.begin(),
                          connection.output.begin() + static_cast<std::ptrdiff_t>(connection.sent));
  connection.sent = 0;
  return true;
}

bool Server::receive(Connection& connection, Data& data, Clock::time_point now) {
  std::array<std::uint8_t, receiveChunk> buffer{};
  const long count = platform::receiveSome(connection.socket, buffer);
  // Tested before the check below, so that having nothing to read yet is not taken for a closed
  // connection.
  if (count == platform::nothingNow) {
    return true;
  }
  if (count <= 0) {
    // The client has closed its side, or the connection failed: nothing more to answer.
    close(connection, "");
    return false;
  }
  // Set only when a frame's first bytes arrive. Later pieces leave it alone, so a client sending a
  // byte at a time still runs into the stall timeout, though each byte renews lastReceived.
  if (connection.input.empty()) {
    connection.frameBegan = now;
  }
  connection.input.insert(connection.input.end(), buffer.begin(), buffer.begin() + count);
  connection.lastReceived = now;
  std::size_t used = 0;
  // Takes every whole frame, as several may come in one read. One left in input would wait until
  // the client sent something more, since only the socket's readiness leads back here.
  for (;;) {
    const auto rest = std::span<const std::uint8_t>(connection.input).subspan(used);
    const FrameCheck frame = checkFrame(rest);
    if (frame.state == FrameState::incomplete) {
      break;
    }
    if (frame.state == FrameState::notModbus) {
      close(connection, "not a Modbus header");
      return false;
    }
    answerFrame(rest.first(frame.size), data, connection.output);
    ++answered_;
    used += frame.size;
  }
  connection.input.erase(connection.input.begin(),
                         connection.input.begin() + static_cast<std::ptrdiff_t>(used));
  // Bytes left after a whole frame came with this read, so the next frame's time starts now.
  if (used > 0) {
    connection.frameBegan = now;
  }
  return send(connection);
}

Server::Clock::time_point Server::closeExpired(Clock::time_point now) {
  auto next = Clock::time_point::max();
  for (Connection& connection : connections_) {
    const bool partFrame = !connection.input.empty();
    // Checked before the idle time, so a connection that is past both is reported as stalled.
    if (partFrame && now - connection.frameBegan >= options_.stallTimeout) {
      close(connection, "part of a frame stalled for " + durationText(options_.stallTimeout));
    } else if (now - connection.lastReceived >= options_.idleTimeout) {
      close(connection, "idle for " + durationText(options_.idleTimeout));
    } else {
      // The earliest expiry becomes a limit of the wait in serveUntil(); with no connection left
      // it stays at max and limits nothing.
      next = std::min(next, connection.lastReceived + options_.idleTimeout);
      if (partFrame) {
        next = std::min(next, connection.frameBegan + options_.stallTimeout);
      }
    }
  }
  std::erase_if(connections_, [](const Connection& c) { return c.socket == platform::noSocket; });
  return next;
}

void Server::serveUntil(std::chrono::steady_clock::time_point deadline, Data& data) {
  if (listener_ == platform::noSocket) {
    return;
  }
  const auto resolution = platform::socketWaitResolution();
  std::vector<platform::SocketWait> waits;
  // Adds up the work of all looks in this call, without the waits.
  Clock::duration busy{0};
  for (;;) {
    auto now = Clock::now();
    reportHeldBack(now);
    const bool accepting = acceptPause_.accepting(now);
    auto until = std::min(deadline, closeExpired(now));
    if (!accepting) {
      until = std::min(until, acceptPause_.until());
    }
    auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
    // A time already past or too short to wait for becomes 0: the sockets are looked at without
    // waiting.
    if (timeout < resolution) {
      timeout = std::chrono::nanoseconds(0);
    }
    waits.clear();
    // While accepts pause, the listener (ready as long as a connection waits) is not waited for.
    waits.push_back({listener_, accepting, false});
    // The connection at index i has its entry at i + 1, after the listener's. Writability is asked
    // for only where answers are pending; otherwise an idle socket with room to send would end the
    // wait at once.
    for (const Connection& connection : connections_) {
      waits.push_back({connection.socket, true, !connection.output.empty()});
    }
    platform::waitForSockets(waits, timeout);
    now = Clock::now();
    // The look's work ends at the deadline, or when the call has been busy for its limit.
    const Clock::time_point look = now;
    const Clock::duration left = options_.busyLimit - busy;
    // Comparing the durations first avoids adding an unlimited busyLimit to a time point, which
    // would overflow.
    const Clock::time_point stop = left < deadline - look ? look + left : deadline;
    // The connections of the wait come first; those accepted below wait for the next look. Past
    // its stop the look ends after the connection at hand, and the next one begins with those it
    // left: a deadline that cuts every look short still leaves each its turn.
    const std::size_t waited = waits.size() - 1;
    for (std::size_t k = 0; k < waited; ++k) {
      // If a look of 4 connections stopped after index 1, firstOfLook_ is 2 and the next goes 2,
      // 3, 0, 1. The remainder also covers a start past the end.
      const std::size_t i = (firstOfLook_ + k) % waited;
      const platform::SocketWait& wait = waits[i + 1];
      if (!wait.readable && !wait.writable) {
        continue;
      }
      Connection& connection = connections_[i];
      // Pending answers go first; when sending closes the connection, nothing is read from it.
      if ((!wait.writable || send(connection)) && wait.readable) {
        receive(connection, data, now);
      }
      if (Clock::now() >= stop) {
        firstOfLook_ = i + 1;
        break;
      }
    }
    // Done only after the loop, as removing earlier would shift the indexes away from their waits,
    // and before accepting, so that closed connections free their places for new clients.
    std::erase_if(connections_, [](const Connection& c) { return c.socket == platform::noSocket; });
    if (accepting && waits.front().readable) {
      acceptClients(now, stop);
    }
    now = Clock::now();
    busy += now - look;
    // Also returns when the time left is shorter than a wait can measure, instead of looking again
    // and again without waiting until the deadline.
    if (now >= deadline || deadline - now < resolution || busy >= options_.busyLimit) {
      return;
    }
  }
}

}  // namespace zq::modbus
