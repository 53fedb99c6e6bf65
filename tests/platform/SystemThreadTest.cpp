/*
 * Checks the life of a Thread: start, stop request, join, exit code and restart. One body loops
 * until it is asked to stop, the other returns a given code at once, so both the asked and the
 * natural end are covered.
 */
#include "platform/SystemThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace TQ::System;

namespace {

// Runs until asked to stop, counting its rounds.
int untilStopped(Thread& self, void* rounds) {
    while (!self.stopRequested()) {
        static_cast<std::atomic<int>*>(rounds)->fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 7;
}

int immediately(Thread&, void* code) { return *static_cast<int*>(code); }

}  // namespace

TEST(SystemThread, StopRequestEndsTheBodyAndTerminateJoins) {
    std::atomic<int> rounds{0};
    Thread t;
    EXPECT_FALSE(t.isRunning());
    ASSERT_TRUE(t.start(untilStopped, &rounds));
    EXPECT_TRUE(t.isRunning());
    EXPECT_EQ(Thread::kStillActive, t.exitCode());
    // The refused start must leave the running body alone, which still ends with 7 below.
    EXPECT_FALSE(t.start(untilStopped, &rounds));  // one at a time
    while (rounds.load() == 0) std::this_thread::yield();
    terminateThread(t);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(7, t.exitCode());
    terminateThread(t);  // again: nothing

    int code = 3;
    ASSERT_TRUE(t.start(immediately, &code));  // a finished thread starts again
    t.join();
    EXPECT_EQ(3, t.exitCode());
    // The earlier stop request must not carry over into the new run.
    EXPECT_FALSE(t.stopRequested());
}

TEST(SystemThread, WaitForAllReturnsOnceEveryThreadEnded) {
    int codes[3] = {1, 2, 3};
    Thread threads[3];
    Thread* list[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(threads[i].start(immediately, &codes[i]));
        list[i] = &threads[i];
    }
    // After this wait no join is needed: the threads count as ended and their exit codes can be
    // read.
    EXPECT_EQ(0, waitForAll(list, 3));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(threads[i].isRunning());
        EXPECT_EQ(codes[i], threads[i].exitCode());
    }
}

TEST(SystemThread, DestroyingARunningThreadStopsIt) {
    std::atomic<int> rounds{0};
    {
        Thread t;
        ASSERT_TRUE(t.start(untilStopped, &rounds));
    }
    // The destructor has to wait for the body to end. If it only asked, the count could still grow
    // during the pause, which is several rounds long.
    const int seen = rounds.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(seen, rounds.load());
}
