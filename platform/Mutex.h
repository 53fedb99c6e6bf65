// Labelled recursive mutexes with timed waits, and the scoped lock that releases only what it got.
//
// Every object two threads share is guarded by a Mutex. Waits are timed so that the audio thread
// never blocks for long behind the user interface: a failed wait makes the caller skip its work.
// Ownership is per thread and recursive: the owner may wait again and succeeds at once, and each
// successful wait needs one release by the same thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace TQ {

/// Wait without a time limit.
inline constexpr int kWaitForever = -1;

class Mutex {
public:
    /// Stores the label; never waits. The label must outlive the mutex (a string literal).
    explicit Mutex(const char* label);
    /// Waits without limit for any other owner to let go, so a mutex is never destroyed while held.
    virtual ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// Waits up to `timeoutMs` milliseconds (0 = try once, kWaitForever = no limit). Records the
    /// outcome in `held` and returns it. Only a caller that got true may call unlock().
    bool lock(int timeoutMs);
    /// Releases one successful wait of the calling thread.
    void unlock();

    /// True when the calling thread owns the mutex.
    bool ownedByCaller() const;

    const char* tag;                // static text naming what the mutex guards
    std::atomic<bool> held{false};  // outcome of the most recent wait on this mutex

private:
    // Ownership is kept by hand over a plain mutex and a condition variable: the timed lock of
    // std::timed_mutex is invisible to ThreadSanitizer, and recursion needs an owner anyway.
    std::mutex guard_;
    std::condition_variable released_;
    std::atomic<std::thread::id> owner_{};  // written under guard_; read lock-free by ownedByCaller
    int depth_ = 0;                         // under guard_
};

/// A class locked as a whole derives from this; the label names the derived object.
class DUVorudLockable {
public:
    explicit DUVorudLockable(const char* label) : mutex(label) {}
    virtual ~DUVorudLockable() = default;
    Mutex mutex;
};

/// Scoped lock: waits on construction and releases on destruction only when the wait succeeded.
class DUVorudLock {
public:
    enum State : int { NotTaken = 0, TakenUnbounded = 1, TakenTimed = 2 };

    /// With a finite time-out the caller goes on whether or not the wait succeeded (check taken()).
    explicit DUVorudLock(DUVorudLockable* target, int timeoutMs = kWaitForever);
    explicit DUVorudLock(DUVorudLockable& lockable, int timeoutMs = kWaitForever) : DUVorudLock(&lockable, timeoutMs) {}
    virtual ~DUVorudLock();

    DUVorudLock(const DUVorudLock&) = delete;
    DUVorudLock& operator=(const DUVorudLock&) = delete;

    bool taken() const { return state != NotTaken; }

    int state = NotTaken;
    DUVorudLockable* target = nullptr;
};

/// Scoped timed wait on a bare Mutex, for the many places that lock a Mutex member directly. No
/// mutex (a null pointer), nothing taken; release() gives it back before the scope ends.
class MutexLock {
public:
    MutexLock(Mutex& m, int timeoutMs) : MutexLock(&m, timeoutMs) {}
    MutexLock(Mutex* m, int timeoutMs) : m_(m), taken_(m && m->lock(timeoutMs)) {}
    ~MutexLock() { release(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    bool taken() const { return taken_; }
    void release() {
        if (taken_) m_->unlock();
        taken_ = false;
    }

private:
    Mutex* m_;
    bool taken_;
};

}  // namespace TQ
