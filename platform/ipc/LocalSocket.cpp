#include "platform/ipc/LocalSocket.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TQ::Ipc {

namespace {

using Clock = std::chrono::steady_clock;

void setWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

int newSocket() { return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Connects a non-blocking socket, retrying while the server's queue is full, until the deadline.
// 0 connected, else the errno of the last attempt.
int connectBefore(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EAGAIN || Clock::now() >= deadline) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

std::string socketFolder(std::string* why) {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') folder = std::string(runtime) + "/quorvenda";
    else folder = "/tmp/quorvenda-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setWhy(why, errnoText(("cannot make " + folder).c_str()));
        return {};
    }
    // Checked without following links: another user could have put a link or a folder of theirs
    // at a name in a shared /tmp.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        setWhy(why, errnoText(("cannot check " + folder).c_str()));
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        setWhy(why, folder + " is not a folder");
        return {};
    }
    if (info.st_uid != ::geteuid()) {
        setWhy(why, folder + " belongs to another user");
        return {};
    }
    if ((info.st_mode & 07777) != 0700) {
        setWhy(why, folder + " must have mode 0700");
        return {};
    }
    return folder;
}

std::string socketPath(std::string_view name, std::string* why) {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        setWhy(why, "invalid link name");
        return {};
    }
    const std::string folder = socketFolder(why);
    if (folder.empty()) return {};
    std::string path = folder + "/" + std::string(name);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        setWhy(why, path + " is too long for a socket");
        return {};
    }
    return path;
}

long peerUid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return -1;
    return static_cast<long>(credentials.uid);
}

SendResult sendMessage(std::string_view name, const void* data, std::size_t length, int timeoutMs) {
    if (length == 0) return SendResult::failed;
    if (length > kMaxMessage) return SendResult::tooLong;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_un address;
    if (!fillAddress(socketPath(name), address)) return SendResult::noServer;
    const int fd = newSocket();
    if (fd < 0) return SendResult::failed;
    SendResult result = SendResult::failed;
    const int error = connectBefore(fd, address, deadline);
    if (error == ENOENT || error == ECONNREFUSED) {
        result = SendResult::noServer;
    } else if (error == EACCES || error == EPERM) {
        result = SendResult::refused;
    } else if (error == EAGAIN) {
        result = SendResult::timedOut;
    } else if (error == 0) {
        // The server must be ours: a socket another user's program put here is never written to.
        if (peerUid(fd) != static_cast<long>(::geteuid())) {
            result = SendResult::refused;
        } else {
            for (;;) {
                const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent == static_cast<ssize_t>(length)) {
                    result = SendResult::sent;
                    break;
                }
                if (sent < 0 && errno == EINTR) continue;
                if (sent < 0 && errno == EAGAIN) {
                    const int left = remainingMs(deadline);
                    pollfd wait{fd, POLLOUT, 0};
                    if (left > 0 && ::poll(&wait, 1, left) >= 0) continue;
                    result = SendResult::timedOut;
                    break;
                }
                result = SendResult::failed;
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

Server::Server() { stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

Server::~Server() {
    close();
    if (stopFd_ >= 0) ::close(stopFd_);
}

bool Server::open(std::string_view name, std::string* why) {
    if (listenFd_ >= 0) return true;
    const std::string path = socketPath(name, why);
    sockaddr_un address;
    if (!fillAddress(path, address)) return false;
    if (stopFd_ < 0) {
        setWhy(why, "no stop event");
        return false;
    }

    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            setWhy(why, path + " exists and is not a socket");
            return false;
        }
        // A socket that still answers belongs to a running server, which keeps it; one that
        // refuses was left behind by a server that ended without removing it.
        const int probe = newSocket();
        if (probe < 0) {
            setWhy(why, errnoText("socket"));
            return false;
        }
        const int error = connectBefore(probe, address, Clock::now());
        ::close(probe);
        if (error != ECONNREFUSED) {
            setWhy(why, path + " is served by another program");
            return false;
        }
        ::unlink(path.c_str());
    }

    const int fd = newSocket();
    if (fd < 0) {
        setWhy(why, errnoText("socket"));
        return false;
    }
    // Another program may bind the name between the check and here: then it keeps it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        setWhy(why, errnoText(("cannot bind " + path).c_str()));
        ::close(fd);
        return false;
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        setWhy(why, errnoText(("cannot serve " + path).c_str()));
        ::unlink(path.c_str());
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    path_ = path;
    return true;
}

void Server::close() {
    if (listenFd_ < 0) return;
    // Removed while still live: once closed, another server may take the name, and its socket
    // must not be removed in its place.
    ::unlink(path_.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
}

void Server::stop() {
    const std::uint64_t one = 1;
    if (stopFd_ >= 0) [[maybe_unused]]
        const ssize_t written = ::write(stopFd_, &one, sizeof one);
}

void Server::serve(const Handler& handler) {
    if (listenFd_ < 0) return;
    bool quit = false;
    // One byte more than the longest message, so that a longer one shows as such.
    char buffer[kMaxMessage + 1];
    while (!quit) {
        pollfd waits[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents) break;
        if (!(waits[0].revents & POLLIN)) {
            if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
            continue;
        }
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) continue;
        // Another user's program (root included) never reaches the handler: each of its messages
        // is answered with a refusal until it goes. (Closing at once would lose the answer: a
        // socket closed with unread messages resets the connection.)
        const bool stranger = peerUid(client) != static_cast<long>(::geteuid());
        const Reply reply = [client](std::string_view text) {
            if (!text.empty()) ::send(client, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        };
        for (;;) {
            pollfd clientWaits[2] = {{client, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(clientWaits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                quit = true;
                break;
            }
            if (clientWaits[1].revents) {
                quit = true;
                break;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;  // the client closed (or failed)
            if (static_cast<std::size_t>(n) > kMaxMessage) {
                reply("ERROR: message longer than 1024 bytes.");
                continue;
            }
            if (stranger) {
                reply("ERROR: not the user of this link.");
                continue;
            }
            if (handler(std::string_view(buffer, static_cast<std::size_t>(n)), reply) == Next::quit) {
                quit = true;
                break;
            }
        }
        ::close(client);
    }
    close();
}

}  // namespace TQ::Ipc
