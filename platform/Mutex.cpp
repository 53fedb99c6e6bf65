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
    if (!ownedByCaller()) {
        handle_.lock();
        held.store(true, std::memory_order_relaxed);
        handle_.unlock();
    } else {
        held.store(true, std::memory_order_relaxed);
        owner_.store(std::thread::id{}, std::memory_order_release);
        depth_ = 0;
        handle_.unlock();
    }
}

bool Mutex::ownedByCaller() const {
    return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool Mutex::lock(int timeoutMs) {
    if (ownedByCaller()) {
        ++depth_;
        held.store(true, std::memory_order_relaxed);
        return true;
    }
    bool got;
    if (timeoutMs < 0)
        handle_.lock(), got = true;
    else if (timeoutMs == 0)
        got = handle_.try_lock();
    else
        got = handle_.try_lock_for(std::chrono::milliseconds(timeoutMs));
    if (got) {
        owner_.store(std::this_thread::get_id(), std::memory_order_release);
        depth_ = 1;
    }
    held.store(got, std::memory_order_relaxed);
    return got;
}

void Mutex::unlock() {
    if (!ownedByCaller()) {
        // Releasing what one does not own would free another thread's lock: refuse loudly.
        assert(!"Mutex::unlock by a thread that does not own it");
        return;
    }
    if (--depth_ == 0) {
        owner_.store(std::thread::id{}, std::memory_order_release);
        handle_.unlock();
    }
}

DUVorudLock::DUVorudLock(DUVorudLockable* t, int timeoutMs) : target(t) {
    if (!target) return;
    if (timeoutMs < 0) {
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
