// A worker thread with a stop request. Nothing here kills a thread: a thread that may hold a
// lock or memory others use is asked to stop and joined; its body polls stopRequested().
#pragma once

#include <atomic>
#include <thread>

namespace TQ::System {

class Thread {
public:
    /// The thread's body; its answer becomes the exit code.
    using Entry = int (*)(Thread& thread, void* argument);

    Thread() = default;
    /// Requests the stop and joins.
    ~Thread() { stop(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// Runs the entry on a new thread; false when one still runs or none can be made. A finished
    /// thread is joined first, so a Thread may be started again.
    bool start(Entry entry, void* argument);
    /// Whether the body has started and not yet returned.
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    /// Whether the thread was started and not yet joined.
    bool started() const { return worker_.joinable(); }
    /// Polled by the body.
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
    void requestStop() { stop_.store(true, std::memory_order_release); }
    /// Waits for the body to return (nothing when not started); not from the thread itself.
    void join();
    /// requestStop, then join.
    void stop() {
        requestStop();
        join();
    }
    /// The body's answer once it returned; 259 while it runs, as the original's "still active".
    int exitCode() const { return exitCode_.load(std::memory_order_acquire); }

    static constexpr int kStillActive = 259;

private:
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> exitCode_{0};
};

/// Asks the thread to stop and waits until it has (nothing for one never started).
void terminateThread(Thread& thread);
/// Waits until every listed thread has returned; answers 0.
int waitForAll(Thread* const* threads, int count);

}  // namespace TQ::System
