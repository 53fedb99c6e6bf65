// The pieces the link servers and clients of platform/ipc share: socket addresses, connecting
// before a deadline, binding a name without taking it from a live server, accepting a client.
// Not for use outside platform/ipc.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <sys/un.h>

namespace TQ::Ipc::Parts {

using Clock = std::chrono::steady_clock;

void setWhy(std::string* why, std::string text);
/// "what: <strerror(errno)>".
std::string errnoText(const std::string& what);
/// False when the path is empty or does not fit a socket address.
bool fillAddress(const std::string& path, sockaddr_un& address);
/// A non-blocking, close-on-exec SOCK_SEQPACKET socket; -1 on failure.
int newSocket();
/// Milliseconds left until the deadline, never below 0.
int remainingMs(Clock::time_point deadline);
/// Connects a non-blocking socket, retrying while the server's queue is full, until the deadline.
/// 0 connected, else the errno of the last attempt.
int connectBefore(int fd, const sockaddr_un& address, Clock::time_point deadline);

/// Binds and listens on the socket of `name` in the socket folder (mode 0600), replacing a stale
/// socket but never a live one ("<path> is served by another <holder>"). The listening socket,
/// its path in `path`; -1 with the reason in `why`.
int bindServingSocket(std::string_view name, std::string_view holder, std::string* path, std::string* why);

/// Accepts one client of a listening socket (non-blocking, close-on-exec); -1 when there is none.
/// When accepting fails for want of descriptors the client stays queued and the socket readable:
/// waits a little (returning early on `stopFd`) so that the caller's loop does not spin.
int acceptClient(int listenFd, int stopFd);

}  // namespace TQ::Ipc::Parts
