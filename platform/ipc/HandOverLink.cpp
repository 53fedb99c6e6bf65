#include "platform/ipc/HandOverLink.h"

#include "platform/TextConversion.h"
#include "platform/ipc/LocalSocket.h"
#include "platform/ipc/SocketParts.h"

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TQ::Ipc {

namespace {

using namespace Parts;

constexpr std::size_t kMaxHandOverMessage = kHandOverTag.size() + kMaxHandOverText;
constexpr int kClientPatienceMs = 1000;

bool isSendable(std::string_view text) {
    return text.find('\0') == std::string_view::npos && System::isValidUtf8(text);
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
    listenFd_ = bindServingSocket(name, "copy", &path_, why);
    return listenFd_ >= 0;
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
        const int client = acceptClient(listenFd_, stopFd_);
        if (client < 0) continue;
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
