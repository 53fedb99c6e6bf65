#include "platform/ipc/HandOverLink.h"

#include "platform/TextConversion.h"
#include "platform/ipc/LocalSocket.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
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

constexpr std::size_t kMaxHandOverMessage = kHandOverTag.size() + kMaxHandOverText;
constexpr int kClientPatienceMs = 1000;
constexpr int kAcceptRetryMs = 100;

void setWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool isSendable(std::string_view text) { return text.find('\0') == std::string_view::npos && System::isValidUtf8(text); }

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

// Waits for `fd` to become readable (or for the stop event); false on time-out, stop or error.
bool waitReadable(int fd, int stopFd, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(waits, stopFd >= 0 ? 2 : 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (stopFd >= 0 && waits[1].revents) return false;
        return (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

void replyTo(int client, std::string_view text) {
    ::send(client, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

std::optional<std::string> makeHandOverMessage(std::string_view text) {
    if (text.size() > kMaxHandOverText || !isSendable(text)) return std::nullopt;
    std::string message(kHandOverTag);
    message += text;
    return message;
}

std::optional<std::string> readHandOverMessage(std::string_view message) {
    if (message.size() > kMaxHandOverMessage || message.substr(0, kHandOverTag.size()) != kHandOverTag) {
        return std::nullopt;
    }
    const std::string_view text = message.substr(kHandOverTag.size());
    if (!isSendable(text)) return std::nullopt;
    return std::string(text);
}

HandOverResult sendHandOver(std::string_view text, int timeoutMs, std::string_view name) {
    const std::string path = socketPath(name);
    if (path.empty()) return HandOverResult::noRunningCopy;
    return sendHandOverTo(path, text, timeoutMs);
}

HandOverResult sendHandOverTo(const std::string& path, std::string_view text, int timeoutMs) {
    // The text is judged only once a copy is known to serve: a first start with a long or odd
    // argument text has nobody to hand it to and starts the host itself.
    sockaddr_un address;
    if (!fillAddress(path, address)) return HandOverResult::noRunningCopy;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = newSocket();
    if (fd < 0) return HandOverResult::failed;
    HandOverResult result = HandOverResult::failed;
    const int error = connectBefore(fd, address, deadline);
    if (error == ENOENT || error == ECONNREFUSED) {
        result = HandOverResult::noRunningCopy;
    } else if (error == EACCES || error == EPERM) {
        result = HandOverResult::refused;
    } else if (error == EAGAIN) {
        result = HandOverResult::timedOut;
    } else if (error == 0) {
        // Our text goes only to a copy of this user: another user's socket never learns it.
        const std::optional<std::string> message = makeHandOverMessage(text);
        if (peerUid(fd) != static_cast<long>(::geteuid())) {
            result = HandOverResult::refused;
        } else if (!message) {
            result = text.size() > kMaxHandOverText ? HandOverResult::tooLong : HandOverResult::invalid;
        } else {
            result = HandOverResult::timedOut;
            for (;;) {
                const ssize_t sent = ::send(fd, message->data(), message->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent == static_cast<ssize_t>(message->size())) break;
                if (sent < 0 && errno == EINTR) continue;
                if (sent < 0 && errno == EAGAIN) {
                    pollfd wait{fd, POLLOUT, 0};
                    const int left = remainingMs(deadline);
                    if (left > 0 && ::poll(&wait, 1, left) >= 0) continue;
                    result = HandOverResult::timedOut;
                } else {
                    result = HandOverResult::failed;
                }
                ::close(fd);
                return result;
            }
            char answer[256];
            while (waitReadable(fd, -1, remainingMs(deadline))) {
                const ssize_t n = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                const std::string_view said(answer, n > 0 ? static_cast<std::size_t>(n) : 0);
                result = said == "OK" ? HandOverResult::taken : HandOverResult::refused;
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

HandOverListener::HandOverListener() { stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

HandOverListener::~HandOverListener() {
    close();
    if (stopFd_ >= 0) ::close(stopFd_);
}

bool HandOverListener::open(std::string_view name, std::string* why) {
    if (listenFd_ >= 0) return true;
    if (stopFd_ < 0) {
        setWhy(why, "no stop event");
        return false;
    }
    const std::string path = socketPath(name, why);
    sockaddr_un address;
    if (!fillAddress(path, address)) return false;

    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            setWhy(why, path + " exists and is not a socket");
            return false;
        }
        // A socket that still answers belongs to a running copy, which keeps it; one that
        // refuses was left behind by a copy that ended without removing it.
        const int probe = newSocket();
        if (probe < 0) {
            setWhy(why, errnoText("socket"));
            return false;
        }
        const int error = connectBefore(probe, address, Clock::now());
        ::close(probe);
        if (error != ECONNREFUSED) {
            setWhy(why, path + " is served by another copy");
            return false;
        }
        ::unlink(path.c_str());
    }

    const int fd = newSocket();
    if (fd < 0) {
        setWhy(why, errnoText("socket"));
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        setWhy(why, errnoText("cannot bind " + path));
        ::close(fd);
        return false;
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        setWhy(why, errnoText("cannot serve " + path));
        ::unlink(path.c_str());
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    path_ = path;
    return true;
}

void HandOverListener::close() {
    if (listenFd_ < 0) return;
    // Removed while still live: once closed, another copy may take the name, and its socket
    // must not be removed in its place.
    ::unlink(path_.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
}

void HandOverListener::stop() {
    const std::uint64_t one = 1;
    if (stopFd_ >= 0) [[maybe_unused]]
        const ssize_t written = ::write(stopFd_, &one, sizeof one);
}

void HandOverListener::serve(const Deliver& deliver) {
    if (listenFd_ < 0) return;
    // One byte more than the longest message, so that a longer one shows as such.
    std::string buffer(kMaxHandOverMessage + 1, '\0');
    for (;;) {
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
        if (client < 0) {
            // Out of descriptors (EMFILE, ENFILE, ENOBUFS) the client stays queued and the socket
            // readable: wait a little, still heeding stop(), rather than spin on it.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                pollfd wait{stopFd_, POLLIN, 0};
                ::poll(&wait, 1, kAcceptRetryMs);
            }
            continue;
        }
        if (waitReadable(client, stopFd_, kClientPatienceMs)) {
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n <= 0) {
                // The client went without a word.
            } else if (peerUid(client) != static_cast<long>(::geteuid())) {
                // Another user's program (root included) never reaches the program.
                replyTo(client, "ERROR: not the user of this link.");
            } else if (static_cast<std::size_t>(n) > kMaxHandOverMessage) {
                replyTo(client, "ERROR: hand-over text longer than 4096 bytes.");
            } else if (std::optional<std::string> text =
                           readHandOverMessage(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
                deliver(std::move(*text));
                replyTo(client, "OK");
            } else {
                replyTo(client, "ERROR: not a hand-over message.");
            }
        }
        ::close(client);
    }
    close();
}

}  // namespace TQ::Ipc
