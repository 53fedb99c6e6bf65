/*
 * Serves one named link and routes its messages to a receiver, printing them when none is set.
 * Listening opens the server first and stores it only on success; the serve loop then runs on the
 * caller's thread or on one of its own. Status lines go through a shared printer that drops
 * immediate repeats.
 */
#include "engine/core/Pipe.h"

#include <cstdio>
#include <mutex>

namespace TQ {

namespace {

std::mutex printLock;
std::string lastFormat;
std::string lastText;

}  // namespace

void printOnce(const char* format, const char* text) {
    const char* shown = text ? text : "";
    std::lock_guard<std::mutex> guard(printLock);
    if (lastFormat == format && lastText == shown) return;
    // Copies are kept, so the caller's buffers need not outlive the call.
    lastFormat = format;
    lastText = shown;
    std::printf(format, shown);
    std::fflush(stdout);
}

Pipe::Pipe(std::string name) : name_(std::move(name)) {}

Pipe::~Pipe() { stop(); }

bool Pipe::listen(bool threaded) {
    if (thread_.joinable()) return true;
    auto server = std::make_unique<Ipc::Server>();
    std::string why;
    if (!server->open(name_, &why)) {
        const std::string text = "[" + name_ + "] " + why;
        printOnce("PIPE: No server: %s.\n", text.c_str());
        return false;
    }
    printOnce("PIPE: Listening on [%s]...\n", name_.c_str());
    // The serve loop reads this member, so it must be set before the loop starts.
    server_ = std::move(server);
    auto run = [this] {
        server_->serve(
            [this](std::string_view message, const Ipc::Server::Reply& reply) { return handle(message, reply); });
        printOnce("PIPE: Server shut down.\n", nullptr);
    };
    if (!threaded) {
        run();
        server_.reset();
        return true;
    }
    thread_ = std::thread(run);
    return true;
}

void Pipe::stop() {
    if (!thread_.joinable()) return;
    // The order matters: stopping lets the serve loop return, the join waits for that, and only
    // then may the server it uses be freed.
    server_->stop();
    thread_.join();
    server_.reset();
}

Ipc::Server::Next Pipe::handle(std::string_view message, const Ipc::Server::Reply& reply) {
    if (message == "quit") return Ipc::Server::Next::quit;
    const std::size_t end = message.find('\0');
    // Without a zero byte the end is npos and the whole message is kept.
    const std::string_view text = message.substr(0, end);
    if (text.empty() || text[0] == '\n' || text[0] == '\r' || text[0] == ' ') return Ipc::Server::Next::goOn;
    if (Receiver* target = receiver.load(std::memory_order_acquire)) {
        if (const char* error = target->receive(text)) reply(error);
    } else {
        const std::string shown(text);
        printOnce("PIPE: \"%s\"\n", shown.c_str());
    }
    return Ipc::Server::Next::goOn;
}

}  // namespace TQ
