#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace TQ;
using namespace std::chrono_literals;

namespace {

// Holds a lockable from another thread until told to let go.
class Holder {
public:
    explicit Holder(DUVorudLockable& target) {
        thread_ = std::thread([this, &target] {
            DUVorudLock lock(&target, kWaitForever);
            acquired_.set_value();
            release_.get_future().wait();
        });
        acquired_.get_future().wait();
    }
    ~Holder() {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> acquired_;
    std::promise<void> release_;
    std::thread thread_;
};

}  // namespace

TEST(Mutex, OwnerWaitingAgainSucceedsAtOnceAndMustReleaseTwice) {
    Mutex m("Module");
    ASSERT_TRUE(m.lock(10));
    ASSERT_TRUE(m.lock(10));
    EXPECT_TRUE(m.held);
    m.unlock();
    // Still held once: another thread cannot take it.
    std::atomic<bool> other{true};
    std::thread([&] { other = m.lock(0); }).join();
    EXPECT_FALSE(other);
    m.unlock();
    std::thread([&] {
        other = m.lock(0);
        if (other) m.unlock();
    }).join();
    EXPECT_TRUE(other);
}

TEST(Mutex, TimedWaitFailsWhileAnotherThreadHoldsIt) {
    DUVorudLockable live("Live");
    Holder holder(live);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(live.mutex.lock(20));
    EXPECT_FALSE(live.mutex.held);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 19ms);
    EXPECT_FALSE(live.mutex.lock(0));
}

TEST(DUVorudLock, StatesFollowTheKindOfWait) {
    DUVorudLockable events("Events");
    {
        DUVorudLock timed(&events, 1000);
        EXPECT_EQ(timed.state, DUVorudLock::TakenTimed);
        DUVorudLock nested(&events);  // recursion by the same thread
        EXPECT_EQ(nested.state, DUVorudLock::TakenUnbounded);
    }
    // Both scopes released: another thread can take it.
    std::atomic<bool> got{false};
    std::thread([&] {
        DUVorudLock lock(&events, 0);
        got = lock.taken();
    }).join();
    EXPECT_TRUE(got);
}

TEST(DUVorudLock, FailedTimedWaitReleasesNothingWhileAnotherThreadHoldsIt) {
    DUVorudLockable unity("Unity");
    std::promise<void> acquired, release, released;
    std::atomic<bool> ownerStillHeld{false};
    std::thread owner([&] {
        ASSERT_TRUE(unity.mutex.lock(kWaitForever));
        acquired.set_value();
        release.get_future().wait();
        // The failed lock's destructor must not have released our hold.
        ownerStillHeld = unity.mutex.ownedByCaller();
        unity.mutex.unlock();
        released.set_value();
    });
    acquired.get_future().wait();
    {
        DUVorudLock lock(&unity, 10);
        EXPECT_EQ(lock.state, DUVorudLock::NotTaken);
        // The caller goes on unprotected, as the exported functions do.
    }
    // Still owned by the other thread.
    EXPECT_FALSE(unity.mutex.lock(0));
    release.set_value();
    released.get_future().wait();
    owner.join();
    EXPECT_TRUE(ownerStillHeld);
    EXPECT_TRUE(unity.mutex.lock(0));
    unity.mutex.unlock();
}

TEST(MutexLock, ReleasesOnlyWhatItGot) {
    Mutex m("Graphics");
    {
        MutexLock a(m, 0);
        EXPECT_TRUE(a.taken());
    }
    EXPECT_FALSE(m.ownedByCaller());
}

TEST(Mutex, DestroyedByItsOwnerWhileHeld) {
    auto* m = new Mutex("Module");
    ASSERT_TRUE(m->lock(kWaitForever));
    ASSERT_TRUE(m->lock(kWaitForever));
    delete m;  // teardown under the owner's own lock must not hang or crash
    SUCCEED();
}
