// The command fiber: work runs on its own stack on the calling thread, suspends back to whoever
// ran or resumed it, and ends; a fiber destroyed while suspended cancels its waits and lets the
// work unwind.
#include "platform/Fiber.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

using System::Fiber;

TEST(Fiber, RunSuspendsAndResumesInOrderUntilTheWorkEnds) {
    // Suspensions by the work, and what run and each resume answer.
    for (const int suspensions : {0, 1, 3}) {
        SCOPED_TRACE(suspensions);
        Fiber fiber;
        ASSERT_TRUE(fiber.valid());
        std::vector<std::string> steps;
        const bool ended = fiber.run([&] {
            for (int i = 0; i < suspensions; ++i) {
                steps.push_back("work " + std::to_string(i));
                EXPECT_TRUE(Fiber::inside());
                Fiber::suspend();
            }
            steps.push_back("end");
        });
        EXPECT_EQ(ended, suspensions == 0);
        for (int i = 0; i < suspensions; ++i) {
            EXPECT_TRUE(fiber.waiting());
            EXPECT_FALSE(Fiber::inside());
            steps.push_back("host " + std::to_string(i));
            EXPECT_EQ(fiber.resume(), i == suspensions - 1);
        }
        EXPECT_FALSE(fiber.busy());
        std::vector<std::string> wanted;
        for (int i = 0; i < suspensions; ++i) {
            wanted.push_back("work " + std::to_string(i));
            wanted.push_back("host " + std::to_string(i));
        }
        wanted.push_back("end");
        EXPECT_EQ(steps, wanted);
        // Ended work leaves the fiber free for the next.
        int again = 0;
        EXPECT_TRUE(fiber.run([&] { ++again; }));
        EXPECT_EQ(again, 1);
    }
}

// Deep frames, each holding a kilobyte that must survive a suspension in the deepest.
int descend(int depth, Fiber& fiber) {
    volatile char frame[1024];
    for (char& c : const_cast<char(&)[1024]>(frame)) c = static_cast<char>(depth);
    if (depth == 0) {
        EXPECT_EQ(Fiber::current(), &fiber);
        Fiber::suspend();
        return 0;
    }
    const int below = descend(depth - 1, fiber);
    int sum = below;
    for (const volatile char& c : frame) sum += c == static_cast<char>(depth) ? 0 : 1;
    return sum;
}

// The same kind of frames on the thread's own stack, over the ground the fiber's work left.
int descendOutside(int depth = 200) {
    volatile char frame[1024];
    for (char& c : const_cast<char(&)[1024]>(frame)) c = static_cast<char>(~depth);
    return depth == 0 ? 0 : descendOutside(depth - 1);
}

TEST(Fiber, ASuspensionDeepInNestedCallsKeepsEveryFrame) {
    Fiber fiber;
    int damaged = -1;
    ASSERT_FALSE(fiber.run([&] { damaged = descend(1000, fiber); }));
    // The host's own stack goes on being used meanwhile.
    EXPECT_EQ(descendOutside(), 0);
    ASSERT_TRUE(fiber.resume());
    EXPECT_EQ(damaged, 0);
}

TEST(Fiber, WorkIsRefusedWhileTheFiberIsBusyAndFromInsideAFiber) {
    Fiber fiber, other;
    int ran = 0;
    bool nestedRun = true;
    ASSERT_FALSE(fiber.run([&] {
        nestedRun = other.run([&] { ++ran; });
        Fiber::suspend();
    }));
    EXPECT_FALSE(nestedRun);
    EXPECT_FALSE(fiber.run([&] { ++ran; })) << "a second piece of work while the first waits";
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(fiber.resume());
    // Suspending outside any fiber does nothing; resuming a free fiber answers that it ended.
    Fiber::suspend();
    EXPECT_TRUE(other.resume());
    EXPECT_FALSE(Fiber::inside());
}

TEST(Fiber, DestroyingASuspendedFiberCancelsItsWaitsAndUnwindsItsWork) {
    struct Guard {
        int& destroyed;
        ~Guard() { ++destroyed; }
    };
    int destroyed = 0, rounds = 0;
    bool sawCancel = false;
    {
        Fiber fiber;
        ASSERT_FALSE(fiber.run([&] {
            Guard guard{destroyed};
            // A wait for the user: looks again at every resume until answered or cancelled.
            while (!Fiber::currentCancelled()) {
                ++rounds;
                Fiber::suspend();
            }
            sawCancel = true;
        }));
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(rounds, 1);
}

TEST(Fiber, AnExceptionEndsTheWorkAtTheFibersEntryAndTheFiberServesAgain) {
    Fiber fiber;
    EXPECT_TRUE(fiber.run([] { throw std::runtime_error("thrown by a command"); }));
    EXPECT_FALSE(fiber.run([] {
        Fiber::suspend();
        throw 7;
    }));
    EXPECT_TRUE(fiber.resume());
    EXPECT_FALSE(fiber.busy());
    bool ran = false;
    EXPECT_TRUE(fiber.run([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace TQ::test
