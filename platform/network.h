// TCP sockets of the system, behind one interface: every socket here is non-blocking, so that a
// server can look at its connections without ever waiting on one of them. Each platform has one
// source file that implements it: network_posix.cc and network_windows.cc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zq::platform {

// A socket: a file descriptor on POSIX, a SOCKET handle on Windows.
using Socket = std::intptr_t;
constexpr Socket noSocket = -1;

// Makes the system's sockets ready for use (on Windows, starts Winsock); returns false with the
// system's reason in `message` when it cannot. Calling it again does no harm.
bool startNetwork(std::string& message);

// Listens on `host` (a numeric IPv4 or IPv6 address without brackets; no name is looked up) and
// `port` (0: a free one that the system chooses), for IPv6 on IPv6 only.
// Returns the listening socket and sets `address` to where it listens, "127.0.0.1:5020" or
// "[::1]:5020", the port chosen included; noSocket with the system's reason in `message` when
// it cannot.
Socket listenOn(const std::string& host, int port, std::string& address, std::string& message);

// Accepts a connection that waits on `listener`: returns it, without the delay of small
// segments, and sets `peer` to its address in the same form; noSocket when none waits, or when
// the system fails to accept one that waits, with the system's reason in `failure` ("Too many
// open files"): that connection keeps waiting, and the listener stays ready to read.
Socket acceptConnection(Socket listener, std::string& peer, std::string& failure);

// What receiveSome() and sendSome() return besides a count of bytes.
constexpr long nothingNow = -1;    // the socket cannot take or give anything now
constexpr long socketFailed = -2;  // the connection has failed (reset by the peer, for one)

// Connects to `host` (a numeric address, as for listenOn()) and `port`, waiting for the connection
// to be made, then makes the socket non-blocking; noSocket with the system's reason in `message`
// when it cannot. For clients such as the tests.
Socket connectTo(const std::string& host, int port, std::string& message);

// Receives at most `buffer.size()` bytes: their count, 0 once the peer has closed its side,
// nothingNow or socketFailed.
long receiveSome(Socket socket, std::span<std::uint8_t> buffer);
// Sends what the system takes now of `bytes`: their count (possibly 0), or socketFailed. A
// peer that has gone never raises a signal.
long sendSome(Socket socket, std::span<const std::uint8_t> bytes);

void closeSocket(Socket socket);

// One socket of a wait, what it is waited for and what it has become.
struct SocketWait {
  Socket socket = noSocket;
  bool toRead = false;   // wait until it has bytes, a connection to accept, or an end
  bool toWrite = false;  // wait until it takes bytes again
  bool readable = false;
  bool writable = false;
};
// Waits until one of `sockets` is ready as asked, or `timeout` has passed, and marks those that
// are; a socket that has failed counts as readable. A timeout of 0 only looks.
void waitForSockets(std::span<SocketWait> sockets, std::chrono::nanoseconds timeout);
// The finest timeout that waitForSockets() keeps: a shorter one ends at once.
std::chrono::nanoseconds socketWaitResolution();

}  // namespace zq::platform
