// One named text link ("QuorvendaLive", "QuorvendaOut") served: a thread that serves its clients
// side by side and hands each message to a receiver. Senders keep a connection to a link
// (Ipc::Connection). The links are the user's private local sockets (platform/ipc); the server is
// stopped through an event, never by a message to itself.
#pragma once

#include "platform/ipc/LocalSocket.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace TQ {

class Pipe {
public:
    /// Where a serving link hands its texts.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        /// Takes one text (the message up to its first zero byte). Answers null when it was
        /// taken, else a short error text that goes back to the sender.
        virtual const char* receive(std::string_view text) = 0;
    };

    /// A sender waits at most this long for a busy server.
    static constexpr int kSendWaitMs = 1000;

    explicit Pipe(std::string name);
    /// Stops the server.
    virtual ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    /// Makes the socket and serves it: on a thread of its own with `threaded`, else on the
    /// calling thread until stopped. False (with a "PIPE: " line) when there is no server: an
    /// unsafe socket folder, or another live server of the name. A server already running
    /// answers true.
    bool listen(bool threaded);
    /// Ends the server thread and waits for it. Any thread but the server's own.
    void stop();
    bool serving() const { return thread_.joinable(); }

    const std::string& name() const { return name_; }
    std::atomic<Receiver*> receiver{nullptr};

private:
    Ipc::Server::Next handle(std::string_view message, const Ipc::Server::Reply& reply);

    std::string name_;
    std::unique_ptr<Ipc::Server> server_;
    std::thread thread_;
};

/// Prints the format with the text on the standard output unless both equal those of the
/// previous call (a missing text counts as empty). Any thread.
void printOnce(const char* format, const char* text);

}  // namespace TQ
