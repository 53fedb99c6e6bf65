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

void Server::serve(const Handler& handler) {
    if (listenFd_ < 0) return;
    if (rules_.oneMessageWithinMs > 0) serveSideBySide(handler);
    else serveInTurn(handler);
    close();
}

void Server::serveInTurn(const Handler& handler) {
    bool quit = false;
    // One byte more than the longest message, so that a longer one shows as such.
    std::string buffer(rules_.maxMessage + 1, '\0');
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
        const int client = acceptClient(listenFd_, stopFd_);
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
            const int ready = ::poll(clientWaits, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                quit = true;
                break;
            }
            if (clientWaits[1].revents) {
                quit = true;
                break;
            }
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;  // the client closed (or failed)
            if (answer(stranger, buffer, static_cast<std::size_t>(n), handler, reply) == Next::quit) {
                quit = true;
                break;
            }
        }
        ::close(client);
    }
}

void Server::serveSideBySide(const Handler& handler) {
    struct Waiting {
        int fd;
        bool stranger;
        Clock::time_point deadline;
    };
    // In the order they were taken: the first has waited longest.
    std::vector<Waiting> clients;
    clients.reserve(kMaxWaitingClients);
    std::vector<pollfd> waits;
    std::string buffer(rules_.maxMessage + 1, '\0');
    const auto drop = [&clients](std::size_t i) {
        ::close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    };
    bool quit = false;
    while (!quit) {
        waits.assign({pollfd{listenFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}});
        Clock::time_point soonest = Clock::time_point::max();
        for (const Waiting& client : clients) {
            waits.push_back({client.fd, POLLIN, 0});
            soonest = std::min(soonest, client.deadline);
        }
        if (::poll(waits.data(), waits.size(), clients.empty() ? -1 : remainingMs(soonest)) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents) break;
        // From the last, so that dropping one leaves the places of those before it.
        const Clock::time_point now = Clock::now();
        for (std::size_t i = clients.size(); i-- > 0 && !quit;) {
            const Waiting client = clients[i];
            const short events = waits[i + 2].revents;
            if (events) {
                const ssize_t n = ::recv(client.fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
                const bool failed = (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;
                if (n < 0 && (errno == EAGAIN || errno == EINTR) && !failed) continue;
                if (n > 0) {
                    const Reply reply = [fd = client.fd](std::string_view text) {
                        if (!text.empty()) ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    };
                    quit = answer(client.stranger, buffer, static_cast<std::size_t>(n), handler, reply) == Next::quit;
                }
                // Answered, closed by the client, or failed: its one message is done with.
                drop(i);
            } else if (now >= client.deadline) {
                drop(i);  // silent for too long
            }
        }
        if (quit) break;
        if (!(waits[0].revents & POLLIN)) {
            if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
            continue;
        }
        const int client = acceptClient(listenFd_, stopFd_);
        if (client < 0) continue;
        // A crowd of silent clients costs the longest waiting its turn, never a newcomer its answer.
        if (clients.size() >= kMaxWaitingClients) drop(0);
        clients.push_back({client, peerUid(client) != static_cast<long>(::geteuid()),
                           Clock::now() + std::chrono::milliseconds(rules_.oneMessageWithinMs)});
    }
    for (const Waiting& client : clients) ::close(client.fd);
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
