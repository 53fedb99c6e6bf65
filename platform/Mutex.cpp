/*
 * Implements a recursive lock with time limits from an owner id, a depth count and a condition
 * variable. The inner mutex protects just these fields and is not kept while the lock is owned, so
 * waiters can give up on time. The scoped lock remembers how its wait ended and releases
 * accordingly.
 */
#include "platform/Mutex.h"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace TQ {

Mutex::Mutex(const char* label) : tag(label) {}

Mutex::~Mutex() {
    // The owner may destroy the object it holds (the engine tears down under its own lock);
    // anyone else waits until the owner lets go.
    std::unique_lock<std::mutex> g(guard_);
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
        released_.wait(g, [this] { return owner_.load(std::memory_order_relaxed) == std::thread::id{}; });
    held.store(true, std::memory_order_relaxed);
}

bool Mutex::ownedByCaller() const {
    return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool Mutex::lock(int timeoutMs) {
    const auto self = std::this_thread::get_id();
    const auto isFree = [this] { return owner_.load(std::memory_order_relaxed) == std::thread::id{}; };
    std::unique_lock<std::mutex> g(guard_);
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        held.store(true, std::memory_order_relaxed);
        return true;
    }
    bool got = isFree();
    if (!got && timeoutMs < 0) {
        // The condition is tested again after each wake-up, since another thread may have taken
        // the lock first.
        released_.wait(g, isFree);
        got = true;
    } else if (!got && timeoutMs > 0) {
        got = released_.wait_for(g, std::chrono::milliseconds(timeoutMs), isFree);
    }
    if (got) {
        owner_.store(self, std::memory_order_release);
        depth_ = 1;
    }
    // A failed attempt stores false although another thread still owns the lock, so `held` does
    // not tell whether it is free.
    held.store(got, std::memory_order_relaxed);
    return got;
}

void Mutex::unlock() {
    std::unique_lock<std::mutex> g(guard_);
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        // Releasing what one does not own would free another thread's lock: refuse loudly.
        assert(!"Mutex::unlock by a thread that does not own it");
        return;
    }
    // Three successful locks by one thread need three unlocks, and waiters are woken only by the
    // last.
    if (--depth_ == 0) {
        owner_.store(std::thread::id{}, std::memory_order_release);
        g.unlock();
        released_.notify_all();
    }
}

DUVorudLock::DUVorudLock(DUVorudLockable* t, int timeoutMs) : target(t) {
    if (!target) return;
    if (timeoutMs < 0) {
        // Any negative time-out counts as unlimited here, not just kWaitForever.
        if (!target->mutex.lock(kWaitForever)) {
            std::fprintf(stderr, "fatal: unbounded wait on mutex \"%s\" failed\n", target->mutex.tag);
            std::abort();
        }
        state = TakenUnbounded;
    } else {
        state = target->mutex.lock(timeoutMs) ? TakenTimed : NotTaken;
    }
}

DUVorudLock::~DUVorudLock() {
    if (target && (state == TakenUnbounded || state == TakenTimed)) target->mutex.unlock();
}

}  // namespace TQ
