// The log is written from the audio, user-interface and loader threads at once. These tests
// hammer it from four threads while a fifth reads, and run under ThreadSanitizer in CI.
#include "engine/support/Log.h"
#include "engine/support/MessageSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

constexpr int kWriters = 4;
constexpr int kMessagesPerWriter = 20000;

// "T<thread> #<n> " and a filler whose letter and length follow from n, so that a line torn
// between two messages cannot pass for a whole one.
std::string makeText(int thread, int n) {
    char head[32];
    std::snprintf(head, sizeof head, "T%d #%d ", thread, n);
    return std::string(head) + std::string(static_cast<std::size_t>(n % 200), static_cast<char>('a' + n % 26));
}

struct Parsed {
    int thread = -1;
    int n = -1;
};

bool parse(const char* text, Parsed& out) {
    int consumed = 0;
    if (std::sscanf(text, "T%d #%d %n", &out.thread, &out.n, &consumed) != 2) return false;
    if (out.thread < 0 || out.thread >= kWriters || out.n < 0) return false;
    return makeText(out.thread, out.n) == text;
}

TEST(LogThreadsTest, FourWritersAndAReaderNeverSeeATornOrReorderedLine) {
    auto log = std::make_unique<Log>();
    const std::string timeLine = Log::Reader(*log).line(0);
    std::atomic<int> running{kWriters};
    std::atomic<int> readerFaults{0};

    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            for (int n = 0; n < kMessagesPerWriter; ++n) {
                const std::string text = makeText(t, n);
                const int type = n == kMessagesPerWriter - 1 ? 1 : n % 13 == 0 ? 2 : n % 7 == 0 ? 0 : 1;
                log->message(text, type, type == 0 ? 0.5f : 0.0f);
            }
            running.fetch_sub(1);
        });
    }
    std::thread reader([&] {
        // As the editor does: copy under the reader, look at the copy afterwards.
        auto lines = std::make_unique<char[][Log::kLineSize]>(Log::kLines);
        char status[Log::kStatusSize];
        while (running.load() > 0) {
            int stored;
            {
                Log::Reader r(*log);
                r.countDownStatus();
                stored = r.stored();
                for (int i = 0; i < stored; ++i) std::strcpy(lines[i], r.line(i));
                std::strcpy(status, r.statusText());
            }
            Parsed p;
            for (int i = 0; i < stored; ++i)
                if (!parse(lines[i], p) && timeLine != lines[i]) readerFaults.fetch_add(1);
            if (status[0] == 'T' && !parse(status, p)) readerFaults.fetch_add(1);
        }
    });
    for (auto& w : writers) w.join();
    reader.join();
    EXPECT_EQ(0, readerFaults.load());

    Log::Reader r(*log);
    ASSERT_EQ(80, r.stored());
    Parsed p;
    int newerOfThread[kWriters];
    for (int& v : newerOfThread) v = kMessagesPerWriter;
    for (int i = 0; i < r.stored(); ++i) {
        ASSERT_TRUE(parse(r.line(i), p)) << i << ": " << r.line(i);
        // Each thread's lines appear in the order it sent them.
        EXPECT_LT(p.n, newerOfThread[p.thread]) << i;
        newerOfThread[p.thread] = p.n;
    }
    ASSERT_TRUE(parse(r.statusText(), p)) << r.statusText();
    std::printf("messages dropped: %u of %d\n", log->droppedMessages(), kWriters * kMessagesPerWriter);
    if (log->droppedMessages() == 0) {
        // Every writer ended with a line; the newest line is one of those.
        ASSERT_TRUE(parse(r.line(0), p));
        EXPECT_EQ(kMessagesPerWriter - 1, p.n);
    }
}

// A listener that notices being called after it was withdrawn.
class GuardedListener : public Listener {
public:
    void message(std::string_view, int, float) override {
        if (!alive.load()) lateCalls.fetch_add(1);
        calls.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<bool> alive{true};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
};

TEST(MessageSinkThreadsTest, WithdrawnListenerIsNeverCalledAgain) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kWriters; ++t)
        posters.emplace_back([&] {
            while (!stop.load()) postMessage("WARNING: busy", 1, 0.0f);
        });

    int totalCalls = 0;
    for (int round = 0; round < 300; ++round) {
        auto listener = std::make_unique<GuardedListener>();
        EXPECT_EQ(nullptr, setMessageListener(listener.get()));
        // Withdraw it while deliveries to it are under way.
        while (listener->calls.load() == 0) std::this_thread::yield();
        EXPECT_EQ(listener.get(), setMessageListener(nullptr));
        listener->alive.store(false);
        std::this_thread::yield();
        EXPECT_EQ(0, listener->lateCalls.load());
        totalCalls += listener->calls.load();
    }
    stop.store(true);
    for (auto& p : posters) p.join();
    EXPECT_GT(totalCalls, 0);
}

TEST(MessageSinkThreadsTest, PostersShareOneRegisteredLog) {
    auto log = std::make_unique<Log>();
    setMessageListener(log.get());
    std::vector<std::thread> posters;
    for (int t = 0; t < kWriters; ++t)
        posters.emplace_back([t] {
            for (int n = 0; n < 2000; ++n) postMessage(makeText(t, n), 1, 0.0f);
        });
    for (auto& p : posters) p.join();
    setMessageListener(nullptr);

    Log::Reader r(*log);
    EXPECT_EQ(80, r.stored());
    Parsed p;
    for (int i = 0; i < r.stored(); ++i) ASSERT_TRUE(parse(r.line(i), p)) << r.line(i);
}

}  // namespace
}  // namespace TQ
