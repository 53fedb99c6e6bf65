/*
 * Provides the Unix-domain SOCK_SEQPACKET plumbing for local servers and clients.
 * bindServingSocket combines the helpers: it resolves the path, probes a socket already there with
 * connectBefore, removes it only on a refusal, then binds and listens. The caller owns the
 * descriptor it returns and passes it to acceptClient. Failures come back as -1, false or an errno
 * value, with the text going through setWhy, which accepts a null pointer.
 */
#include "platform/ipc/SocketParts.h"

#include "platform/ipc/LocalSocket.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TQ::Ipc::Parts {

namespace {

constexpr int kAcceptRetryMs = 100;

}  // namespace

void setWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // One byte stays free for the terminating zero left by memset: with the 108-byte sun_path of
    // Linux, a path may have at most 107 bytes.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

int newSocket() { return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int connectBefore(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EAGAIN || Clock::now() >= deadline) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int bindServingSocket(std::string_view name, std::string_view holder, std::string* path, std::string* why) {
    const std::string where = socketPath(name, why);
    sockaddr_un address;
    if (!fillAddress(where, address)) return -1;

    struct stat info {};
    if (::lstat(where.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            setWhy(why, where + " exists and is not a socket");
            return -1;
        }
        // A socket that still answers belongs to a running server, which keeps it; one that
        // refuses was left behind by a server that ended without removing it.
        const int probe = newSocket();
        if (probe < 0) {
            setWhy(why, errnoText("socket"));
            return -1;
        }
        // The deadline has already passed, so a full queue gives EAGAIN after one attempt instead
        // of a wait. That, like 0, counts as a live server; only ECONNREFUSED marks the socket as
        // stale.
        const int error = connectBefore(probe, address, Clock::now());
        ::close(probe);
        if (error != ECONNREFUSED) {
            setWhy(why, where + " is served by another " + std::string(holder));
            return -1;
        }
        ::unlink(where.c_str());
    }

    const int fd = newSocket();
    if (fd < 0) {
        setWhy(why, errnoText("socket"));
        return -1;
    }
    // Another program may bind the name between the check and here: then it keeps it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        setWhy(why, errnoText("cannot bind " + where));
        ::close(fd);
        return -1;
    }
    // The mode is set before listen: until then connects are refused, so no client gets in under
    // the wider mode that the umask may have left.
    if (::chmod(where.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        // The text is built before unlink and close, which may overwrite errno.
        setWhy(why, errnoText("cannot serve " + where));
        ::unlink(where.c_str());
        ::close(fd);
        return -1;
    }
    if (path) *path = where;
    return fd;
}

int acceptClient(int listenFd, int stopFd) {
    const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client >= 0) return client;
    // Out of descriptors (EMFILE, ENFILE, ENOBUFS) the client stays queued and the socket readable.
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        // Waits on stopFd alone, because the listening socket is still readable and would end the
        // poll at once.
        pollfd wait{stopFd, POLLIN, 0};
        ::poll(&wait, 1, kAcceptRetryMs);
    }
    return -1;
}

}  // namespace TQ::Ipc::Parts
