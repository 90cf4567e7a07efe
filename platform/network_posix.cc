// TCP sockets on Linux and other POSIX systems.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/network.h"
#include "platform/platform.h"

namespace zq::platform {

namespace {

// send() on a socket whose peer has gone would raise SIGPIPE where the flag exists.
#if defined(MSG_NOSIGNAL)
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

bool makeNonBlocking(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(descriptor, F_SETFD, FD_CLOEXEC) == 0;
}

// "ADDRESS:PORT", with the address of IPv6 in brackets.
std::string addressText(const sockaddr* address, socklen_t size) {
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  if (getnameinfo(address, size, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  if (address->sa_family == AF_INET6) {
    return std::string("[") + host + "]:" + port;
  }
  return std::string(host) + ":" + port;
}

// The socket address of `host`, a numeric IPv4 or IPv6 address, and `port`; its size, or 0 when
// `host` is neither. No name is looked up: a program linked statically (as the tools are) cannot
// use the system's resolver.
socklen_t numericAddress(const std::string& host, int port, sockaddr_storage& address) {
  address = {};
  const auto portBytes = htons(static_cast<std::uint16_t>(port));
  auto* four = reinterpret_cast<sockaddr_in*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &four->sin_addr) == 1) {
    four->sin_family = AF_INET;
    four->sin_port = portBytes;
    return sizeof(sockaddr_in);
  }
  auto* six = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET6, host.c_str(), &six->sin6_addr) == 1) {
    six->sin6_family = AF_INET6;
    six->sin6_port = portBytes;
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// A socket for the address of `host` and `port` that `prepare` makes ready (it returns false,
// with errno set, where it cannot); -1 with the reason in `message` when there is none.
template <typename Prepare>
int socketFor(const std::string& host, int port, std::string& message, Prepare prepare) {
  sockaddr_storage address{};
  const socklen_t size = numericAddress(host, port, address);
  if (size == 0) {
    message = "not a numeric IPv4 or IPv6 address";
    return -1;
  }
  const int made = socket(address.ss_family, SOCK_STREAM, 0);
  if (made >= 0 && prepare(made, reinterpret_cast<const sockaddr*>(&address), size)) {
    return made;
  }
  message = errnoReason(errno);
  if (made >= 0) {
    close(made);
  }
  return -1;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

bool startNetwork(std::string& /*message*/) { return true; }

Socket listenOn(const std::string& host, int port, std::string& address, std::string& message) {
  const int listener =
      socketFor(host, port, message, [](int made, const sockaddr* address, socklen_t size) {
        const int on = 1;
        // A restarted server takes its port back while old connections linger in TIME_WAIT.
        setsockopt(made, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (address->sa_family == AF_INET6) {
          setsockopt(made, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        return bind(made, address, size) == 0 && listen(made, 16) == 0 && makeNonBlocking(made);
      });
  if (listener < 0) {
    return noSocket;
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  address = addressText(reinterpret_cast<const sockaddr*>(&bound), size);
  return listener;
}

Socket connectTo(const std::string& host, int port, std::string& message) {
  const int connection =
      socketFor(host, port, message, [](int made, const sockaddr* address, socklen_t size) {
        return connect(made, address, size) == 0 && makeNonBlocking(made);
      });
  return connection < 0 ? noSocket : connection;
}

Socket acceptConnection(Socket listener, std::string& peer, std::string& failure) {
  sockaddr_storage from{};
  socklen_t size = sizeof from;
  for (;;) {
    const int connection =
        accept(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&from), &size);
    if (connection >= 0) {
      if (!makeNonBlocking(connection)) {
        close(connection);
        return noSocket;
      }
      const int on = 1;
      setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      peer = addressText(reinterpret_cast<const sockaddr*>(&from), size);
      return connection;
    }
    // A connection that was reset before it was accepted leaves none to accept: look again.
    if (errno == ECONNABORTED || errno == EINTR) {
      continue;
    }
    if (!wouldBlock(errno)) {
      failure = errnoReason(errno);
    }
    return noSocket;
  }
}

long receiveSome(Socket socket, std::span<std::uint8_t> buffer) {
  const ssize_t count = recv(static_cast<int>(socket), buffer.data(), buffer.size(), 0);
  if (count >= 0) {
    return static_cast<long>(count);
  }
  return wouldBlock(errno) ? nothingNow : socketFailed;
}

long sendSome(Socket socket, std::span<const std::uint8_t> bytes) {
  const ssize_t count = send(static_cast<int>(socket), bytes.data(), bytes.size(), sendFlags);
  if (count >= 0) {
    return static_cast<long>(count);
  }
  return wouldBlock(errno) ? 0 : socketFailed;
}

void closeSocket(Socket socket) { close(static_cast<int>(socket)); }

void waitForSockets(std::span<SocketWait> sockets, std::chrono::nanoseconds timeout) {
  std::vector<pollfd> polled;
  polled.reserve(sockets.size());
  for (const SocketWait& wait : sockets) {
    const auto events =
        static_cast<short>((wait.toRead ? POLLIN : 0) | (wait.toWrite ? POLLOUT : 0));
    polled.push_back({static_cast<int>(wait.socket), events, 0});
  }
  // ppoll() keeps the timeout to the nanosecond, where poll() would round it to milliseconds. A
  // signal that ends the wait early leaves nothing marked, as a timeout does.
  const auto bounded = std::max(timeout, std::chrono::nanoseconds(0));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bounded);
  const timespec limit = {static_cast<std::time_t>(seconds.count()),
                          static_cast<long>((bounded - seconds).count())};
  if (ppoll(polled.data(), polled.size(), &limit, nullptr) < 0) {
    for (pollfd& entry : polled) {
      entry.revents = 0;
    }
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const short ready = polled[i].revents;
    sockets[i].readable = (ready & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    sockets[i].writable = (ready & POLLOUT) != 0;
  }
}

std::chrono::nanoseconds socketWaitResolution() { return std::chrono::nanoseconds(1); }

}  // namespace zq::platform
