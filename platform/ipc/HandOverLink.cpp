/*
 * Both ends of a one-message exchange over a local socket: the sender connects, checks who serves,
 * sends tag plus text in a single write and reads one answer. The listener leaves sockets and
 * clients to Server and supplies only the rules and a handler. Both ends share
 * makeHandOverMessage's limits, since readHandOverMessage applies the same checks to what arrives.
 * A single deadline covers connecting, writing and waiting for the answer.
 */
#include "platform/ipc/HandOverLink.h"

#include "platform/TextConversion.h"
#include "platform/ipc/LocalSocket.h"
#include "platform/ipc/SocketParts.h"

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TQ::Ipc {

namespace {

using namespace Parts;

// The tag is 16 bytes, so the limit is 16 + 4096 = 4112; the server answers a message of 4113
// bytes with its too-long text and never calls the handler.
constexpr std::size_t kMaxHandOverMessage = kHandOverTag.size() + kMaxHandOverText;
constexpr int kClientPatienceMs = 1000;

bool isSendable(std::string_view text) {
    return text.find('\0') == std::string_view::npos && System::isValidUtf8(text);
}

// Waits for `fd` to become readable; false on time-out or error.
bool waitReadable(int fd, int timeoutMs) {
    // Fixed once, so that polls restarted after a signal don't lengthen the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // A hang-up or error counts as readable too: the caller's recv then reports it at once
        // instead of waiting out the time limit.
        return (wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

}  // namespace

std::optional<std::string> makeHandOverMessage(std::string_view text) {
    if (text.size() > kMaxHandOverText || !isSendable(text)) return std::nullopt;
    std::string message(kHandOverTag);
    message += text;
    return message;
}

std::optional<std::string> readHandOverMessage(std::string_view message) {
    // A message shorter than the tag gives a shorter substr and fails the comparison, so the
    // substr below always starts within the message. The tag alone passes this test and leaves an
    // empty text.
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
    // ENOENT means there is no socket file, ECONNREFUSED that a file is there but nobody listens
    // on it.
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
            // An empty message doesn't say why it was rejected, so the size is tested again; 4097
            // bytes with a zero byte among them count as tooLong.
            result = text.size() > kMaxHandOverText ? HandOverResult::tooLong : HandOverResult::invalid;
        } else {
            // Stays the result when the wait for an answer below runs out.
            result = HandOverResult::timedOut;
            for (;;) {
                const ssize_t sent = ::send(fd, message->data(), message->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent == static_cast<ssize_t>(message->size())) break;
                if (sent < 0 && errno == EINTR) continue;
                if (sent < 0 && errno == EAGAIN) {
                    pollfd wait{fd, POLLOUT, 0};
                    const int left = remainingMs(deadline);
                    // A poll that times out also goes round for another send; the test of the time
                    // left ends the loop.
                    if (left > 0 && ::poll(&wait, 1, left) >= 0) continue;
                    result = HandOverResult::timedOut;
                } else {
                    result = HandOverResult::failed;
                }
                ::close(fd);
                return result;
            }
            char answer[256];
            while (waitReadable(fd, remainingMs(deadline))) {
                const ssize_t n = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                // A connection closed without an answer, or a failed read, becomes an empty text
                // and so counts as refused.
                const std::string_view said(answer, n > 0 ? static_cast<std::size_t>(n) : 0);
                result = said == "OK" ? HandOverResult::taken : HandOverResult::refused;
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

HandOverListener::HandOverListener()
    : server_(ServingRules{.maxMessage = kMaxHandOverMessage,
                           .tooLong = "ERROR: hand-over text longer than 4096 bytes.",
                           .holder = "copy",
                           .oneMessageWithinMs = kClientPatienceMs}) {}

void HandOverListener::serve(const Deliver& deliver) {
    server_.serve([&deliver](std::string_view message, const Server::Reply& reply) {
        if (std::optional<std::string> text = readHandOverMessage(message)) {
            // Delivered before the reply, so "OK" is never sent for a text not yet handed over. A
            // slow deliver holds up the other clients, as they share this thread.
            deliver(std::move(*text));
            reply("OK");
        } else {
            reply("ERROR: not a hand-over message.");
        }
        // A malformed message costs only its own connection; the server goes on.
        return Server::Next::goOn;
    });
}

}  // namespace TQ::Ipc
