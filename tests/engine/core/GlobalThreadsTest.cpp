// The services object's sink and log are written from the audio, user-interface and loader
// threads at once, and the object comes and goes while other threads post. These tests run
// under ThreadSanitizer in CI.
#include "engine/core/Global.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/support/MessageSink.h"
#include "tests/engine/core/FakeEngineBinding.h"

namespace TQ {
namespace {

constexpr int kThreads = 4;

// "G<thread> #<n> " and a filler that follows from n, so that a torn line cannot pass.
std::string makeText(int thread, int n) {
    char head[32];
    std::snprintf(head, sizeof head, "G%d #%d ", thread, n);
    return std::string(head) + std::string(static_cast<std::size_t>(n % 150), static_cast<char>('a' + n % 26));
}

bool parse(const char* text, int& thread, int& n) {
    thread = n = -1;
    if (std::sscanf(text, "G%d #%d ", &thread, &n) != 2) return false;
    return thread >= 0 && thread < kThreads && n >= 0 && makeText(thread, n) == text;
}

using test::FakeEngine;

TEST(GlobalThreadsTest, FourThreadsThroughEveryEntryOfTheSinkKeepEachThreadsLinesInOrder) {
    ASSERT_EQ(nullptr, Global::instance());
    Global* g = Global::acquire(nullptr, true);
    ASSERT_NE(nullptr, g);
    constexpr int kMessages = 6000;
    FakeEngine engines[2];
    std::atomic<int> running{kThreads};
    std::atomic<int> faults{0};

    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            Listener& listener = *g;
            for (int n = 0; n < kMessages; ++n) {
                const std::string text = makeText(t, n);
                // The free sink, the object's own sink and its log, in turn.
                switch (n % 3) {
                case 0: postMessage(text, 1, 0.0f); break;
                case 1: listener.message(text, 1, 0.0f); break;
                default: g->log.message(text, n % 11 == 0 ? 0 : 1, 0.5f); break;
                }
                // Thread 0 plays the audio thread: it binds an engine at every "block".
                if (t == 0) g->bindEngine(&engines[n % 2]);
            }
            running.fetch_sub(1);
        });
    }
    std::thread reader([&] {
        auto lines = std::make_unique<char[][Log::kLineSize]>(Log::kLines);
        while (running.load() > 0) {
            int stored;
            {
                Log::Reader r(g->log);
                r.countDownStatus();
                stored = r.stored();
                for (int i = 0; i < stored; ++i) std::strcpy(lines[i], r.line(i));
            }
            int thread, n;
            for (int i = 0; i < stored; ++i)
                if (lines[i][0] == 'G' && !parse(lines[i], thread, n)) faults.fetch_add(1);
            Module* m = g->module();
            if (m && m != engines[0].boundModule() && m != engines[1].boundModule()) faults.fetch_add(1);
        }
    });
    for (auto& w : writers) w.join();
    reader.join();
    EXPECT_EQ(0, faults.load());

    {
        Log::Reader r(g->log);
        EXPECT_EQ(Log::kLines, r.stored());
        int newerOfThread[kThreads];
        for (int& v : newerOfThread) v = kMessages;
        for (int i = 0; i < r.stored(); ++i) {
            int thread, n;
            EXPECT_TRUE(parse(r.line(i), thread, n)) << i << ": " << r.line(i);
            if (thread < 0 || thread >= kThreads) continue;
            EXPECT_LT(n, newerOfThread[thread]) << i;
            newerOfThread[thread] = n;
        }
    }
    Global::release();
}

TEST(GlobalThreadsTest, PostingWhileTheObjectComesAndGoesNeverReachesADeletedLog) {
    ASSERT_EQ(nullptr, Global::instance());
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int n = 0; !stop.load(); ++n) {
                postMessage(makeText(t, n % 1000), 1, 0.0f);
                posted.fetch_add(1, std::memory_order_relaxed);
            }
        });

    for (int round = 0; round < 12; ++round) {
        Global* g = Global::acquire(nullptr, true);
        ASSERT_NE(nullptr, g);
        // Wait until posters' lines arrive, then delete the object under their feet.
        for (bool arrived = false; !arrived; std::this_thread::yield()) {
            Log::Reader r(g->log);
            arrived = r.stored() > 1;
            int thread, n;
            for (int i = 0; i < r.stored() - 1; ++i) EXPECT_TRUE(parse(r.line(i), thread, n)) << r.line(i);
        }
        Global::release();
        EXPECT_EQ(nullptr, messageListener());
    }
    stop.store(true);
    for (auto& p : posters) p.join();
    EXPECT_GT(posted.load(), 0);
}

}  // namespace
}  // namespace TQ
