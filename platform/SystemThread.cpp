/*
 * Runs a plain function on a std::thread and publishes its progress through three atomics: body
 * running, stop requested, exit code.
 */
#include "platform/SystemThread.h"

#include <system_error>

namespace TQ::System {

bool Thread::start(Entry entry, void* argument) {
    if (isRunning()) return false;
    // Assigning over a std::thread that is still joinable ends the program, so a finished worker
    // is joined first.
    join();
    stop_.store(false, std::memory_order_release);
    exitCode_.store(kStillActive, std::memory_order_release);
    // Set before the thread exists; set afterwards, it could overwrite the false of a body that
    // has already returned.
    running_.store(true, std::memory_order_release);
    try {
        worker_ = std::thread([this, entry, argument] {
            const int code = entry(*this, argument);
            // Stored before running_ is cleared, so whoever sees isRunning() false also reads the
            // final code.
            exitCode_.store(code, std::memory_order_release);
            running_.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        running_.store(false, std::memory_order_release);
        exitCode_.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

void Thread::join() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void terminateThread(Thread& thread) { thread.stop(); }

int waitForAll(Thread* const* threads, int count) {
    for (int i = 0; i < count; ++i)
        if (threads[i]) threads[i]->join();
    return 0;
}

}  // namespace TQ::System
