// Local message sockets: the named text links between processes of one user. Each name is a
// Unix domain socket of type SOCK_SEQPACKET (one message per write, boundaries kept) in the
// user's private socket folder: $XDG_RUNTIME_DIR/quorvenda, else /tmp/quorvenda-<uid>. The
// folder must be a real folder (no symbolic link) of this user with mode 0700; otherwise no
// socket is made there. Both ends check that the peer runs as this user (SO_PEERCRED), so
// nothing but the user's own processes (and never the network) reaches a link.
#pragma once

#include "platform/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace TQ::Ipc {

/// The longest message a server takes; a longer one is answered with an error.
inline constexpr std::size_t kMaxMessage = 1024;

/// The socket folder, made (0700) when missing. Empty, with the reason in `why`, when it
/// cannot be made or is not safe to use (a link, not a folder, another owner, other modes).
std::string socketFolder(std::string* why = nullptr);

/// The socket of a link name in the socket folder; empty when the folder is unusable (reason in
/// `why`) or the name does not fit a socket address.
std::string socketPath(std::string_view name, std::string* why = nullptr);

enum class SendResult {
    sent,
    noServer,  // nobody serves the name (or the folder is unusable)
    refused,   // the server runs as another user
    timedOut,  // the server did not take the message within the time limit
    tooLong,   // longer than kMaxMessage
    failed,
};

/// Connects to the socket of `name` as a client, writes one message and closes, waiting at
/// most `timeoutMs` in all. Empty messages are not sent (failed). Any thread.
SendResult sendMessage(std::string_view name, const void* data, std::size_t length, int timeoutMs = 1000);

/// A client's kept connection to the link `name`, for senders of many messages: the first message
/// connects, the next ones go over the same connection (a connection costs the server a wake-up
/// and an accept, and the sender three calls more). A message that finds the connection dead (the
/// server closed it, ended, or another took the name) goes once more over a fresh one; a message
/// whose write succeeded is never written again. What the server writes back is read and dropped.
class Connection {
public:
    explicit Connection(std::string name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Writes one message, waiting at most `timeoutMs` in all (for the connection's lock too), as
    /// sendMessage does. Any thread: senders take turns on the connection's own lock.
    SendResult send(const void* data, std::size_t length, int timeoutMs = 1000);
    /// Closes the connection; the next message makes a new one. Any thread.
    void close();
    const std::string& name() const { return name_; }

private:
    /// Reads and drops what the server wrote back; false when the server closed the connection.
    bool drainReplies();

    Mutex lock_{"Connection"};
    const std::string name_;
    int fd_ = -1;  // under lock_; -1 while not connected
};

/// The uid of the process at the other end of a connected socket; -1 when unknown.
long peerUid(int fd);

/// How a Server treats its clients; the defaults are the message links'. The texts are constants
/// that outlive the server.
struct ServingRules {
    /// The longest message served; a longer one is answered with `tooLong`.
    std::size_t maxMessage = kMaxMessage;
    std::string_view tooLong = "ERROR: message longer than 1024 bytes.";
    /// Who serves a name already taken: open's reason is "<path> is served by another <holder>".
    std::string_view holder = "program";
    /// 0: a client sends messages until it closes the connection (senders keep theirs open:
    /// Connection). Up to kMaxWaitingClients are served side by side, a message at a time from
    /// each, so that one kept connection never holds up another sender; a newcomer beyond them
    /// takes the place of the one silent longest, which is let go without losing a message (its
    /// queued messages are still served, and its next one fails at the sender, which reconnects).
    /// Otherwise a client sends one message within this many milliseconds, and the connection is
    /// closed once that is answered; such clients are served side by side too (up to
    /// kMaxWaitingClients, then the one waiting longest is dropped), so that silent ones cannot
    /// hold up the next.
    int oneMessageWithinMs = 0;
};

/// The most clients a Server serves at once.
inline constexpr std::size_t kMaxWaitingClients = 32;

/// One serving socket: binds the name (replacing a stale socket, never a live one) and serves its
/// clients side by side on the thread that calls serve(), until stop() (from any thread) or the
/// handler asks to end. Clients of another user are turned away.
class Server {
public:
    /// What the handler answers for one message: go on, or end the server.
    enum class Next { goOn, quit };
    /// Receives each message (its bytes, not terminated) and can reply on the same connection;
    /// a reply never blocks (it is dropped when the client does not read).
    using Reply = std::function<void(std::string_view)>;
    using Handler = std::function<Next(std::string_view message, const Reply& reply)>;

    explicit Server(ServingRules rules = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Makes and binds the socket of `name`. False with the reason in `why` when the folder is
    /// unusable, another live server has the name, or a system call failed.
    bool open(std::string_view name, std::string* why);
    /// Serves until stop() or the handler's quit; then closes and removes the socket. Each message
    /// of another user's client, and each one longer than the rules' longest, gets an error reply
    /// instead of reaching the handler.
    void serve(const Handler& handler);
    /// Wakes serve() and makes it return. Any thread; may come before serve() starts.
    void stop();
    /// Closes the socket (removing its file) when serve() never ran.
    void close();
    const std::string& path() const { return path_; }

private:
    struct Client;
    enum class Heard { nothing, message, end };
    /// Serves one message of a client that poll found ready (`events`): whether there was one, or
    /// the client closed (or failed).
    Heard serveMessage(const Client& client, short events, std::string& buffer, const Handler& handler, bool& quit);
    /// Shuts a kept client's reading side, serves the messages it had queued, and closes it.
    void letGo(const Client& client, std::string& buffer, const Handler& handler, bool& quit);
    /// The handler's answer to a message of `length` bytes, received into `buffer` (which holds
    /// only its first maxMessage + 1 bytes), or the refusal a stranger or a long message gets.
    Next answer(bool stranger, const std::string& buffer, std::size_t length, const Handler& handler,
                const Reply& reply) const;

    ServingRules rules_;
    int listenFd_ = -1;
    int stopFd_ = -1;  // an eventfd: stop() writes it, serve() polls it
    std::string path_;
};

}  // namespace TQ::Ipc
