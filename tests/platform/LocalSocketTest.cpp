// Kept client connections and the server that serves them: many messages over one connection, a
// fresh connection once the server dropped the old one or was replaced, a failure (not success)
// when nobody serves, and kept connections that never starve another sender.
#include "platform/ipc/LocalSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TQ::Ipc {
namespace {

// Names of this process: tests of several processes share the user's socket folder.
std::string linkName(const char* what) {
    return std::string("QvLocalSocketTest-") + what + "-" + std::to_string(::getpid());
}

// A bare listening socket the test accepts from by hand, so that it counts connections; nothing
// is served until the test accepts (a client's messages wait on its connection meanwhile).
class BareListener {
public:
    explicit BareListener(const std::string& name) : path(socketPath(name)) {
        ::unlink(path.c_str());
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
    }
    ~BareListener() {
        for (const int client : clients) ::close(client);
        ::close(fd);
        ::unlink(path.c_str());
    }
    /// Accepts every connection waiting; answers how many there were.
    int acceptAll() {
        int n = 0;
        for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0; ++n)
            clients.push_back(client);
        return n;
    }
    /// The messages waiting on the accepted connection `i`.
    std::vector<std::string> messages(std::size_t i) {
        std::vector<std::string> out;
        char buffer[2048];
        for (ssize_t n; (n = ::recv(clients.at(i), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            out.emplace_back(buffer, n);
        return out;
    }

    std::string path;
    int fd = -1;
    std::vector<int> clients;
};

std::vector<std::string> numbered(const char* prefix, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(prefix + std::to_string(i));
    return texts;
}

SendResult sendText(Connection& connection, const std::string& text) {
    return connection.send(text.data(), text.size(), 1000);
}

TEST(LocalSocketConnection, ManyMessagesGoOverOneConnectionInOrder) {
    BareListener listener(linkName("one"));
    Connection connection(linkName("one"));
    const std::vector<std::string> texts = numbered("message ", 40);
    for (const std::string& text : texts) ASSERT_EQ(sendText(connection, text), SendResult::sent);
    EXPECT_EQ(listener.acceptAll(), 1);
    EXPECT_EQ(listener.messages(0), texts);
}

TEST(LocalSocketConnection, AMessageAfterTheServerDroppedTheConnectionGoesOverAFreshOneOnce) {
    const std::string name = linkName("dropped");
    Connection connection(name);
    {
        BareListener first(name);
        ASSERT_EQ(sendText(connection, "a"), SendResult::sent);
        ASSERT_EQ(first.acceptAll(), 1);
        // The server lets the client go but keeps serving.
        ::close(first.clients[0]);
        first.clients.clear();
        ASSERT_EQ(sendText(connection, "b"), SendResult::sent);
        ASSERT_EQ(first.acceptAll(), 1);
        EXPECT_EQ(first.messages(0), std::vector<std::string>{"b"});
    }
    // The server ended and another took the name.
    BareListener second(name);
    ASSERT_EQ(sendText(connection, "c"), SendResult::sent);
    ASSERT_EQ(sendText(connection, "d"), SendResult::sent);
    ASSERT_EQ(second.acceptAll(), 1);
    EXPECT_EQ(second.messages(0), (std::vector<std::string>{"c", "d"}));
}

TEST(LocalSocketConnection, WithTheServerGoneASendFailsAndTheNextServerGetsTheNextMessage) {
    const std::string name = linkName("gone");
    Connection connection(name);
    {
        BareListener first(name);
        ASSERT_EQ(sendText(connection, "before"), SendResult::sent);
        ASSERT_EQ(first.acceptAll(), 1);
    }
    EXPECT_EQ(sendText(connection, "lost"), SendResult::noServer);
    EXPECT_EQ(connection.send("", 0), SendResult::failed);
    EXPECT_EQ(sendText(connection, std::string(kMaxMessage + 1, 'x')), SendResult::tooLong);
    BareListener next(name);
    ASSERT_EQ(sendText(connection, "after"), SendResult::sent);
    ASSERT_EQ(next.acceptAll(), 1);
    EXPECT_EQ(next.messages(0), std::vector<std::string>{"after"});
}

// A Server of the default rules on a thread of its own, keeping every message.
class RunningServer {
public:
    explicit RunningServer(const std::string& name) {
        std::string why;
        EXPECT_TRUE(server.open(name, &why)) << why;
        thread = std::thread([this] {
            server.serve([this](std::string_view message, const Server::Reply&) {
                std::lock_guard<std::mutex> lock(mutex);
                messages.emplace_back(message);
                arrived.notify_all();
                return Server::Next::goOn;
            });
        });
    }
    ~RunningServer() {
        server.stop();
        thread.join();
    }
    /// Waits (at most 5 s) until `count` messages arrived; answers them all.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(5), [&] { return messages.size() >= count; });
        return messages;
    }

    Server server;

private:
    std::thread thread;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> messages;
};

TEST(LocalSocketServer, KeptConnectionsAreServedSideBySide) {
    const std::string name = linkName("sides");
    RunningServer running(name);
    Connection first(name);
    Connection second(name);
    // The first stays connected throughout: the second's messages must not wait for it to go.
    ASSERT_EQ(sendText(first, "first 1"), SendResult::sent);
    ASSERT_EQ(running.waitFor(1).size(), 1u);
    ASSERT_EQ(sendText(second, "second 1"), SendResult::sent);
    EXPECT_EQ(running.waitFor(2), (std::vector<std::string>{"first 1", "second 1"}));
    ASSERT_EQ(sendText(first, "first 2"), SendResult::sent);
    ASSERT_EQ(sendText(second, "second 2"), SendResult::sent);
    std::vector<std::string> all = running.waitFor(4);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"first 1", "first 2", "second 1", "second 2"}));
}

TEST(LocalSocketServer, ANewcomerBeyondTheLimitTakesTheSilentLongestsPlaceAndNoMessageIsLostOrRepeated) {
    const std::string name = linkName("crowd");
    RunningServer running(name);
    const std::size_t count = kMaxWaitingClients + 2;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
        connections.push_back(std::make_unique<Connection>(name));
        expected.push_back("hello " + std::to_string(i));
        ASSERT_EQ(sendText(*connections.back(), expected.back()), SendResult::sent);
        // One at a time, so that the silent longest is the first still kept.
        ASSERT_EQ(running.waitFor(i + 1).size(), i + 1);
    }
    // The first ones were let go: their next messages go over fresh connections, which let the
    // next ones go in turn.
    for (std::size_t i = 0; i < count; ++i) {
        expected.push_back("again " + std::to_string(i));
        EXPECT_EQ(sendText(*connections[i], expected.back()), SendResult::sent) << i;
    }
    std::vector<std::string> all = running.waitFor(expected.size());
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace TQ::Ipc
