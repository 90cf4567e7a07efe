// TCP sockets on Windows, with Winsock.
//
// WSAPoll() takes its timeout in milliseconds and ends it on the system timer's tick (15.6 ms by
// default), far too coarse for a wait between two cycles. So every socket signals one event on
// whatever happens to it, and a wait is for that event or a high-resolution waitable timer,
// whichever comes first; WSAPoll() without a timeout then tells which sockets are ready.
#include <winsock2.h>
#include <ws2tcpip.h>
// <winsock2.h> before <windows.h>, which would bring the older <winsock.h> otherwise.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/network.h"
#include "platform/platform.h"
#include "platform/windows_reason.h"

// Windows 10 1803 and later; older mingw-w64 headers lack the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace zq::platform {

namespace {

// The event every socket signals, and the timer of the waits; made by startNetwork().
struct Network {
  bool started = false;
  WSAEVENT activity = WSA_INVALID_EVENT;
  HANDLE timer = nullptr;
};
Network network;

std::string reasonText(int error) { return systemReason(static_cast<unsigned long>(error)); }

// Ties `socket` to the event, which also makes it non-blocking.
bool watch(SOCKET socket) {
  return WSAEventSelect(socket, network.activity, FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE) == 0;
}

// The first socket for an address of `host` and `port` (getaddrinfo() with `flags`) that
// `prepare` makes ready (it returns false, the reason left for WSAGetLastError(), where it
// cannot); INVALID_SOCKET with the reason in `message` when there is none.
template <typename Prepare>
SOCKET firstSocketFor(const std::string& host, int port, int flags, std::string& message,
                      Prepare prepare) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    message = reasonText(error);
    return INVALID_SOCKET;
  }
  SOCKET ready = INVALID_SOCKET;
  for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    const SOCKET made =
        socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
    if (made != INVALID_SOCKET && prepare(made, *candidate)) {
      ready = made;
      break;
    }
    message = reasonText(WSAGetLastError());
    if (made != INVALID_SOCKET) {
      closesocket(made);
    }
  }
  freeaddrinfo(found);
  return ready;
}

std::string addressText(const sockaddr* address, int size) {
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

}  // namespace

bool startNetwork(std::string& message) {
  if (network.started) {
    return true;
  }
  WSADATA data;
  if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
    message = reasonText(error);
    return false;
  }
  network.activity = WSACreateEvent();
  if (network.activity == WSA_INVALID_EVENT) {
    message = reasonText(WSAGetLastError());
    return false;
  }
  // Where the system refuses the high-resolution timer, the pauses' own choice raises the tick
  // to 1 ms, which an ordinary timer then keeps too.
  network.timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS);
  if (network.timer == nullptr) {
    static_cast<void>(sleepMethod());
    network.timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  network.started = true;
  return true;
}

Socket listenOn(const std::string& host, int port, std::string& address, std::string& message) {
  if (!startNetwork(message)) {
    return noSocket;
  }
  const SOCKET listener = firstSocketFor(
      host, port, AI_PASSIVE | AI_NUMERICHOST, message, [](SOCKET made, const addrinfo& candidate) {
        // No other process may take the same port beside this one.
        const BOOL on = TRUE;
        setsockopt(made, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on);
        if (candidate.ai_family == AF_INET6) {
          setsockopt(made, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                     sizeof on);
        }
        return bind(made, candidate.ai_addr, static_cast<int>(candidate.ai_addrlen)) == 0 &&
               listen(made, 16) == 0 && watch(made);
      });
  if (listener == INVALID_SOCKET) {
    return noSocket;
  }
  sockaddr_storage bound{};
  int size = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  address = addressText(reinterpret_cast<const sockaddr*>(&bound), size);
  return static_cast<Socket>(listener);
}

Socket connectTo(const std::string& host, int port, std::string& message) {
  if (!startNetwork(message)) {
    return noSocket;
  }
  const SOCKET connection = firstSocketFor(
      host, port, AI_NUMERICHOST, message, [](SOCKET made, const addrinfo& candidate) {
        return connect(made, candidate.ai_addr, static_cast<int>(candidate.ai_addrlen)) == 0 &&
               watch(made);
      });
  return connection == INVALID_SOCKET ? noSocket : static_cast<Socket>(connection);
}

Socket acceptConnection(Socket listener, std::string& peer, std::string& failure) {
  sockaddr_storage from{};
  int size = sizeof from;
  for (;;) {
    const SOCKET connection =
        accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&from), &size);
    if (connection != INVALID_SOCKET) {
      if (!watch(connection)) {
        closesocket(connection);
        return noSocket;
      }
      const BOOL on = TRUE;
      setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
      peer = addressText(reinterpret_cast<const sockaddr*>(&from), size);
      return static_cast<Socket>(connection);
    }
    // A connection that was reset before it was accepted leaves none to accept: look again.
    const int error = WSAGetLastError();
    if (error == WSAECONNRESET) {
      continue;
    }
    if (error != WSAEWOULDBLOCK) {
      failure = reasonText(error);
    }
    return noSocket;
  }
}

long receiveSome(Socket socket, std::span<std::uint8_t> buffer) {
  const int count = recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer.data()),
                         static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 20)), 0);
  if (count != SOCKET_ERROR) {
    return count;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? nothingNow : socketFailed;
}

long sendSome(Socket socket, std::span<const std::uint8_t> bytes) {
  const int count = send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
  if (count != SOCKET_ERROR) {
    return count;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : socketFailed;
}

void closeSocket(Socket socket) { closesocket(static_cast<SOCKET>(socket)); }

void waitForSockets(std::span<SocketWait> sockets, std::chrono::nanoseconds timeout) {
  std::vector<WSAPOLLFD> polled;
  polled.reserve(sockets.size());
  for (const SocketWait& wait : sockets) {
    const auto events =
        static_cast<SHORT>((wait.toRead ? POLLRDNORM : 0) | (wait.toWrite ? POLLWRNORM : 0));
    polled.push_back({static_cast<SOCKET>(wait.socket), events, 0});
  }
  const auto look = [&] {
    return WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), 0) > 0;
  };
  // The event is cleared before the look, so that whatever happens after the look sets it again.
  WSAResetEvent(network.activity);
  if (!look() && timeout.count() > 0 && network.timer != nullptr) {
    LARGE_INTEGER due;
    due.QuadPart = -std::max<LONGLONG>(
        1, std::chrono::ceil<std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>>(timeout)
               .count());
    const HANDLE handles[] = {network.activity, network.timer};
    if (SetWaitableTimer(network.timer, &due, 0, nullptr, nullptr, FALSE) != 0 &&
        WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
      CancelWaitableTimer(network.timer);
    }
    look();
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const SHORT ready = polled[i].revents;
    sockets[i].readable = (ready & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
    sockets[i].writable = (ready & POLLWRNORM) != 0;
  }
}

std::chrono::nanoseconds socketWaitResolution() { return std::chrono::microseconds(1); }

}  // namespace zq::platform
