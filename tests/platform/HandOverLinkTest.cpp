// The hand-over link between a second start and the running copy: the message form, delivery
// across processes, the 4096-byte limit (refused, never cut) and same-user only.
#include "platform/ipc/HandOverLink.h"
#include "platform/ipc/LocalSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TQ::Ipc {
namespace {

constexpr uid_t kNobody = 65534;
constexpr std::string_view kName = "QuorvendaHostTest";

// A listener serving on a thread of its own, keeping what it was handed.
class RunningCopy {
public:
    explicit RunningCopy(std::string_view name = kName) {
        std::string why;
        opened = listener.open(name, &why);
        EXPECT_TRUE(opened) << why;
        if (opened) {
            thread = std::thread([this] {
                listener.serve([this](std::string text) {
                    std::lock_guard<std::mutex> lock(mutex);
                    texts.push_back(std::move(text));
                });
            });
        }
    }
    ~RunningCopy() {
        listener.stop();
        if (thread.joinable()) thread.join();
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }

    HandOverListener listener;
    bool opened = false;

private:
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> texts;
};

// Runs `body` in a child process and answers its exit status (-1 when it did not exit).
template <typename Body>
int inChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Sends raw bytes to a socket as any client could, and answers the reply.
std::string rawExchange(const std::string& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

TEST(HandOverMessage, TextsRoundTripOrAreRefusedWhole) {
    struct Case {
        const char* what;
        std::string text;
        bool sendable;
    };
    const Case cases[] = {
        {"empty (a start without arguments)", "", true},
        {"absolute path", "/home/user/song.zq", true},
        {"concert first", "-concert /home/user/My Songs/set.zq", true},
        {"UTF-8 names", "/home/user/Lieder/\xC3\xA9t\xC3\xA9 \xF0\x9D\x84\x9E.zq", true},
        {"exactly 4096 bytes", std::string(4096, 'a'), true},
        {"4097 bytes", std::string(4097, 'a'), false},
        {"zero byte", std::string("a\0b", 3), false},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut sequence", "song\xE2\x82", false},
        {"Latin-1 byte", "\xE9t\xE9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> message = makeHandOverMessage(c.text);
        ASSERT_EQ(message.has_value(), c.sendable);
        if (!message) continue;
        EXPECT_EQ(message->substr(0, kHandOverTag.size()), kHandOverTag);
        const std::optional<std::string> read = readHandOverMessage(*message);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.text);
    }
}

TEST(HandOverMessage, TheReaderTakesOnlyTaggedMessagesWithinTheLimit) {
    const std::string tag(kHandOverTag);
    struct Case {
        const char* what;
        std::string message;
        bool read;
    };
    const Case cases[] = {
        {"nothing", "", false},
        {"tag without text", tag, true},
        {"text without tag", "/home/user/song.zq", false},
        {"tag cut short", tag.substr(0, tag.size() - 1), false},
        {"other version", "QuorvendaHost 2\nsong.zq", false},
        {"4096 bytes of text", tag + std::string(4096, 'x'), true},
        {"4097 bytes of text", tag + std::string(4097, 'x'), false},
        {"zero byte in text", tag + std::string("a\0", 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readHandOverMessage(c.message).has_value(), c.read);
    }
}

TEST(HandOverLink, ASecondProcessHandsItsTextToTheRunningCopy) {
    RunningCopy copy;
    ASSERT_TRUE(copy.opened);
    const std::string text = "-concert /home/user/Songs/with space.zq";
    const int result = inChild([&] { return static_cast<int>(sendHandOver(text, 2000, kName)); });
    EXPECT_EQ(result, static_cast<int>(HandOverResult::taken));
    const std::vector<std::string> taken = copy.taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], text);
    // A start without arguments hands over the empty text.
    EXPECT_EQ(sendHandOver("", 2000, kName), HandOverResult::taken);
    EXPECT_EQ(copy.taken().size(), 2u);
}

TEST(HandOverLink, WithoutARunningCopyNothingIsTaken) {
    // Whatever the text: a first start with a long or odd argument text must start, not fail.
    for (const std::string& text : {std::string("song.zq"), std::string(4097, 'a'), std::string(100000, 'a'),
                                    std::string("a\0b", 3), std::string("\xE9t\xE9")}) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(sendHandOver(text, 500, kName), HandOverResult::noRunningCopy);
    }
    // A socket left behind by a copy that crashed counts as none, and the next copy takes its name.
    const std::string path = socketPath(kName);
    ASSERT_FALSE(path.empty());
    {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_EQ(sendHandOver("song.zq", 500, kName), HandOverResult::noRunningCopy);
    RunningCopy copy;
    EXPECT_TRUE(copy.opened);
    // While it serves, a second server of the name is refused and the socket stays the first's.
    HandOverListener second;
    std::string why;
    EXPECT_FALSE(second.open(kName, &why));
    EXPECT_NE(why.find("served by another copy"), std::string::npos) << why;
    EXPECT_EQ(sendHandOver("song.zq", 2000, kName), HandOverResult::taken);
}

TEST(HandOverLink, TextsOverTheLimitAreRefusedNotCut) {
    RunningCopy copy;
    ASSERT_TRUE(copy.opened);
    EXPECT_EQ(sendHandOver(std::string(4097, 'a'), 1000, kName), HandOverResult::tooLong);
    EXPECT_EQ(sendHandOver(std::string("a\0b", 3), 1000, kName), HandOverResult::invalid);
    // A client that does not check gets an error and its text is not delivered in part.
    const std::string tag(kHandOverTag);
    EXPECT_EQ(rawExchange(copy.listener.path(), tag + std::string(4097, 'b')),
              "ERROR: hand-over text longer than 4096 bytes.");
    EXPECT_EQ(rawExchange(copy.listener.path(), "song.zq"), "ERROR: not a hand-over message.");
    EXPECT_TRUE(copy.taken().empty());
    const std::string longest(4096, 'c');
    EXPECT_EQ(sendHandOver(longest, 2000, kName), HandOverResult::taken);
    const std::vector<std::string> taken = copy.taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], longest);
}

TEST(HandOverLink, AClientThatSaysNothingDoesNotHoldUpTheNext) {
    RunningCopy copy;
    ASSERT_TRUE(copy.opened);
    const int silent = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, copy.listener.path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(sendHandOver("song.zq", 3000, kName), HandOverResult::taken);
    ::close(silent);
    EXPECT_EQ(copy.taken().size(), 1u);
}

// A second start waits 1.5 s for its answer; served one after the other, two silent clients of a
// second each would outlast it and the second start would become a second host.
TEST(HandOverLink, SilentClientsSideBySideDoNotHoldUpASecondStart) {
    for (const int silentCount : {2, 4, static_cast<int>(kMaxWaitingClients) + 8}) {
        SCOPED_TRACE(silentCount);
        RunningCopy copy;
        ASSERT_TRUE(copy.opened);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, copy.listener.path().c_str(), sizeof address.sun_path - 1);
        std::vector<int> silent;
        for (int i = 0; i < silentCount; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            silent.push_back(fd);
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(sendHandOver("song.zq", 1500, kName), HandOverResult::taken);
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_LT(waited, std::chrono::milliseconds(1000));
        for (const int fd : silent) ::close(fd);
        EXPECT_EQ(copy.taken(), std::vector<std::string>{"song.zq"});
    }
}

TEST(HandOverLink, AServerOutOfDescriptorsWaitsRatherThanSpins) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit status: 0 calm, 1 spinning, 100+ set-up failures.
        ::close(ready[0]);
        HandOverListener listener;
        if (!listener.open(kName, nullptr)) ::_exit(101);
        // The stopper is running before the descriptors run out: starting a thread may itself
        // need one (the sanitizers' runtimes open files for it). It also ends only once they are
        // given back: its end runs checks that need one too.
        std::atomic<bool> running{false}, released{false};
        std::thread stopper([&] {
            running.store(true);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            listener.stop();
            while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!running.load()) std::this_thread::yield();
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(102);
        std::vector<int> taken;
        taken.reserve(64);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        if (errno != EMFILE) ::_exit(103);
        [[maybe_unused]] const ssize_t w = ::write(ready[1], "r", 1);
        // Only the serving thread's time while it serves counts.
        const auto seconds = [] {
            rusage usage{};
            ::getrusage(RUSAGE_THREAD, &usage);
            return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        const double before = seconds();
        listener.serve([](std::string) {});
        const double cpu = seconds() - before;
        for (const int fd : taken) ::close(fd);
        released.store(true);
        stopper.join();
        ::_exit(cpu < 0.3 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // Only the child writes: should it end early, the read sees the end instead of waiting forever.
    ::close(ready[1]);
    char r = 0;
    const bool started = ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
    // The server cannot take the client (accept fails), so the client gets no answer.
    if (started) {
        EXPECT_EQ(sendHandOver("song.zq", 500, kName), HandOverResult::timedOut);
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the server did not stop within 20 s";
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(started) << "the server's set-up failed: " << WEXITSTATUS(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the server spun while it could not accept";
}

#define QV_NEEDS_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: acting as another user (uid 65534) takes root's rights"

TEST(HandOverRoot, AnotherUserCannotHandOver) {
    QV_NEEDS_ROOT();
    RunningCopy copy;
    ASSERT_TRUE(copy.opened);
    const std::string path = copy.listener.path();
    const int result = inChild([&] {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 100;
        return static_cast<int>(sendHandOverTo(path, "/tmp/evil.zq", 1000));
    });
    EXPECT_EQ(result, static_cast<int>(HandOverResult::refused));
    EXPECT_TRUE(copy.taken().empty());
}

TEST(HandOverRoot, TextsGoOnlyToACopyOfThisUser) {
    QV_NEEDS_ROOT();
    // A copy of uid 65534 in a folder of its own; root may connect there, but neither end talks.
    char pattern[] = "/tmp/qv-nobody-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    ASSERT_EQ(::chown(base.c_str(), kNobody, kNobody), 0);
    const std::string path = base + "/quorvenda/" + std::string(kName);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The running copy as uid 65534: its exit status is the number of texts it took.
        ::close(done[1]);
        ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        HandOverListener listener;
        if (!listener.open(kName, nullptr)) ::_exit(101);
        [[maybe_unused]] const ssize_t w = ::write(ready[1], "r", 1);
        int taken = 0;
        // Serves until the parent is done with it (or has gone), however slow the machine.
        std::thread stopper([&] {
            char d = 0;
            [[maybe_unused]] const ssize_t n = ::read(done[0], &d, 1);
            listener.stop();
        });
        listener.serve([&](std::string) { ++taken; });
        stopper.join();
        ::_exit(taken);
    }
    ASSERT_GT(child, 0);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    // Our client will not send to another user's copy...
    EXPECT_EQ(sendHandOverTo(path, "/root/secret.zq", 1000), HandOverResult::refused);
    // ...and that copy turns away a client that would.
    EXPECT_EQ(rawExchange(path, std::string(kHandOverTag) + "/root/secret.zq"), "ERROR: not the user of this link.");
    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "texts taken (100: no uid change, 101: no server)";
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(done[0]);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace TQ::Ipc
