#include "platform/ipc/LocalSocket.h"

#include "platform/ipc/SocketParts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TQ::Ipc {

using namespace Parts;

std::string socketFolder(std::string* why) {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') folder = std::string(runtime) + "/quorvenda";
    else folder = "/tmp/quorvenda-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setWhy(why, errnoText("cannot make " + folder));
        return {};
    }
    // Checked without following links: another user could have put a link or a folder of theirs
    // at a name in a shared /tmp.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        setWhy(why, errnoText("cannot check " + folder));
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

namespace {

// A new socket connected to the server of `name` before the deadline, checked to be this user's;
// -1 with the reason in `failure`.
int connectClient(std::string_view name, Clock::time_point deadline, SendResult& failure) {
    sockaddr_un address;
    if (!fillAddress(socketPath(name), address)) {
        failure = SendResult::noServer;
        return -1;
    }
    const int fd = newSocket();
    if (fd < 0) {
        failure = SendResult::failed;
        return -1;
    }
    const int error = connectBefore(fd, address, deadline);
    if (error == 0 && peerUid(fd) == static_cast<long>(::geteuid())) return fd;
    if (error == ENOENT || error == ECONNREFUSED) failure = SendResult::noServer;
    // The server must be ours: a socket another user's program put here is never written to.
    else if (error == EACCES || error == EPERM || error == 0) failure = SendResult::refused;
    else if (error == EAGAIN) failure = SendResult::timedOut;
    else failure = SendResult::failed;
    ::close(fd);
    return -1;
}

// Writes one message on a connected socket before the deadline: 0 when written, else the errno
// of the failed write (EAGAIN: the server did not take it in time). Nothing of a failed message
// was written: a message of a SOCK_SEQPACKET socket is written whole or not at all.
int writeBefore(int fd, const void* data, std::size_t length, Clock::time_point deadline) {
    for (;;) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(length)) return 0;
        if (sent >= 0) return EMSGSIZE;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EAGAIN) return error;
        const int left = remainingMs(deadline);
        pollfd wait{fd, POLLOUT, 0};
        if (left <= 0 || ::poll(&wait, 1, left) < 0) return EAGAIN;
    }
}

SendResult writeResult(int error) {
    if (error == 0) return SendResult::sent;
    return error == EAGAIN ? SendResult::timedOut : SendResult::failed;
}

// The errors of a write on a connection the server has closed (or let go of).
bool connectionDropped(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

}  // namespace

SendResult sendMessage(std::string_view name, const void* data, std::size_t length, int timeoutMs) {
    if (length == 0) return SendResult::failed;
    if (length > kMaxMessage) return SendResult::tooLong;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    SendResult failure = SendResult::failed;
    const int fd = connectClient(name, deadline, failure);
    if (fd < 0) return failure;
    const SendResult result = writeResult(writeBefore(fd, data, length, deadline));
    ::close(fd);
    return result;
}

Connection::Connection(std::string name) : name_(std::move(name)) {}

Connection::~Connection() { close(); }

void Connection::close() {
    MutexLock guard(lock_, kWaitForever);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Connection::drainReplies() {
    char reply[256];
    for (;;) {
        const ssize_t n = ::recv(fd_, reply, sizeof reply, MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        // Nothing waiting (EAGAIN), or the end of a connection the server closed (0) or reset.
        return n < 0 && errno == EAGAIN;
    }
}

SendResult Connection::send(const void* data, std::size_t length, int timeoutMs) {
    if (length == 0) return SendResult::failed;
    if (length > kMaxMessage) return SendResult::tooLong;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    MutexLock guard(lock_, timeoutMs);
    if (!guard.taken()) return SendResult::timedOut;
    if (fd_ >= 0 && drainReplies()) {
        const int error = writeBefore(fd_, data, length, deadline);
        // A connection the server dropped took nothing: the message goes over a fresh one.
        if (!connectionDropped(error)) return writeResult(error);
    }
    if (fd_ >= 0) ::close(fd_);
    SendResult failure = SendResult::failed;
    fd_ = connectClient(name_, deadline, failure);
    if (fd_ < 0) return failure;
    const int error = writeBefore(fd_, data, length, deadline);
    if (error != 0 && error != EAGAIN) {
        ::close(fd_);
        fd_ = -1;
    }
    return writeResult(error);
}

Server::Server(ServingRules rules) : rules_(rules) { stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

Server::~Server() {
    close();
    if (stopFd_ >= 0) ::close(stopFd_);
}

bool Server::open(std::string_view name, std::string* why) {
    if (listenFd_ >= 0) return true;
    if (stopFd_ < 0) {
        setWhy(why, "no stop event");
        return false;
    }
    listenFd_ = bindServingSocket(name, rules_.holder, &path_, why);
    return listenFd_ >= 0;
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

struct Server::Client {
    int fd;
    bool stranger;
    // One-message rules: when its message is due. Kept clients: when it last sent (or came).
    Clock::time_point deadline;
};

void Server::serve(const Handler& handler) {
    if (listenFd_ < 0) return;
    const bool oneMessage = rules_.oneMessageWithinMs > 0;
    // In the order they were taken: under one-message rules the first has waited longest.
    std::vector<Client> clients;
    clients.reserve(kMaxWaitingClients);
    std::vector<pollfd> waits;
    waits.reserve(kMaxWaitingClients + 2);
    // One byte more than the longest message, so that a longer one shows as such.
    std::string buffer(rules_.maxMessage + 1, '\0');
    const auto drop = [&clients](std::size_t i) {
        ::close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    };
    bool quit = false;
    while (!quit) {
        waits.assign({pollfd{listenFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}});
        Clock::time_point soonest = Clock::time_point::max();
        for (const Client& client : clients) {
            waits.push_back({client.fd, POLLIN, 0});
            soonest = std::min(soonest, client.deadline);
        }
        const int timeoutMs = oneMessage && !clients.empty() ? remainingMs(soonest) : -1;
        if (::poll(waits.data(), waits.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents) break;
        // From the last, so that dropping one leaves the places of those before it.
        const Clock::time_point now = Clock::now();
        for (std::size_t i = clients.size(); i-- > 0 && !quit;) {
            if (const short events = waits[i + 2].revents) {
                const Heard heard = serveMessage(clients[i], events, buffer, handler, quit);
                // Under one-message rules its one message is done with.
                if (heard == Heard::end || (heard == Heard::message && oneMessage)) drop(i);
                else if (heard == Heard::message) clients[i].deadline = now;
            } else if (oneMessage && now >= clients[i].deadline) {
                drop(i);  // silent for too long
            }
        }
        if (quit) break;
        if (!(waits[0].revents & POLLIN)) {
            if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
            continue;
        }
        const int fd = acceptClient(listenFd_, stopFd_);
        if (fd < 0) continue;
        if (clients.size() >= kMaxWaitingClients) {
            if (oneMessage) {
                // A crowd of silent clients costs the longest waiting its turn, never a newcomer
                // its answer.
                drop(0);
            } else {
                // A kept connection is only a sender's shortcut: the one silent longest gives way.
                const auto silent =
                    std::min_element(clients.begin(), clients.end(),
                                     [](const Client& a, const Client& b) { return a.deadline < b.deadline; });
                letGo(*silent, buffer, handler, quit);
                clients.erase(silent);
            }
        }
        const Clock::time_point due =
            oneMessage ? Clock::now() + std::chrono::milliseconds(rules_.oneMessageWithinMs) : Clock::now();
        clients.push_back({fd, peerUid(fd) != static_cast<long>(::geteuid()), due});
    }
    for (const Client& client : clients) ::close(client.fd);
    close();
}

Server::Heard Server::serveMessage(const Client& client, short events, std::string& buffer, const Handler& handler,
                                   bool& quit) {
    // Another user's program (root included) never reaches the handler: each of its messages is
    // answered with a refusal until it goes. (Closing at once would lose the answer: a socket
    // closed with unread messages resets the connection.)
    const ssize_t n = ::recv(client.fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    const bool failed = (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && !failed) return Heard::nothing;
    if (n <= 0) return Heard::end;  // the client closed (or failed)
    const Reply reply = [fd = client.fd](std::string_view text) {
        if (!text.empty()) ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    quit = answer(client.stranger, buffer, static_cast<std::size_t>(n), handler, reply) == Next::quit;
    return Heard::message;
}

void Server::letGo(const Client& client, std::string& buffer, const Handler& handler, bool& quit) {
    // Once the reading side is shut, a message the client writes fails at its end (EPIPE), so
    // each message is either queued here before the shutdown, and served now, or never written.
    // Read as after a hang-up: the queue's end (or any failure) ends the loop.
    ::shutdown(client.fd, SHUT_RD);
    while (!quit && serveMessage(client, POLLHUP, buffer, handler, quit) == Heard::message) {}
    ::close(client.fd);
}

Server::Next Server::answer(bool stranger, const std::string& buffer, std::size_t length, const Handler& handler,
                            const Reply& reply) const {
    if (stranger) {
        reply("ERROR: not the user of this link.");
        return Next::goOn;
    }
    // Only its first bytes were received: the rest was never read.
    if (length > rules_.maxMessage) {
        reply(rules_.tooLong);
        return Next::goOn;
    }
    return handler(std::string_view(buffer.data(), length), reply);
}

}  // namespace TQ::Ipc
