// A stackful coroutine on the thread that made it: a command runs on the fiber's own stack and,
// where it would wait for the user (a message box, a popup menu, a file dialog), suspends, so
// that the host's call returns; the host's next call resumes it where it stopped. The caller's
// code reads as before (`answer = messageBox(...)`), yet no host call waits for the user.
//
// A fiber is made, run, resumed and destroyed only on one thread; nothing here is thread-safe.
// The stack is mapped memory committed as it is touched, with a guard page below it.
#pragma once

#include <cstddef>
#include <functional>

namespace TQ::System {

class Fiber {
public:
    /// 8 MiB, as a thread's main stack: nothing is committed until used.
    static constexpr std::size_t kDefaultStackBytes = std::size_t{8} << 20;

    explicit Fiber(std::size_t stackBytes = kDefaultStackBytes);
    /// A suspended fiber is cancelled and resumed until it ends (bounded), so that what lives on
    /// its stack is destroyed; one that will not end is given up with a log line.
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    /// Whether the stack could be made (without it run answers false and runs nothing).
    bool valid() const { return stack_ != nullptr; }

    /// Runs `work` on the fiber until it ends or suspends; answers whether it ended. Refused
    /// (false, nothing run) while the fiber holds unfinished work or from inside any fiber.
    /// The cancel flag is cleared for the new work. An exception `work` throws is logged.
    bool run(std::function<void()> work);
    /// Continues suspended work until it ends or suspends again; answers whether it ended (true
    /// as well when nothing was waiting).
    bool resume();
    /// Resumes until the work ends, at most `rounds` times; answers whether it ended.
    bool finish(int rounds);

    /// From inside: hands control back to whoever ran or resumed the fiber. Outside any fiber
    /// it does nothing.
    static void suspend();
    /// Whether the calling code runs on a fiber.
    static bool inside();
    /// The fiber the calling code runs on; null outside any.
    static Fiber* current();

    /// Whether work was started and has not ended (it is suspended, or running now).
    bool busy() const { return busy_; }
    /// Whether work is suspended and waits for resume.
    bool waiting() const { return busy_ && !running_; }

    /// Every wait of the work answers at once from now on, as the user's cancel would (the owner
    /// is closing). Cleared by the next run.
    void cancelWaits() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }
    /// Whether the calling code runs on a fiber whose waits were cancelled.
    static bool currentCancelled();

    /// The usable stack's size.
    std::size_t stackBytes() const { return stackBytes_; }

private:
    struct Context;
    static void entry();
    void switchIn();
    void switchOut(bool ending);

    Context* context_ = nullptr;
    void* mapping_ = nullptr;  // guard page and stack
    std::size_t mappingBytes_ = 0;
    void* stack_ = nullptr;
    std::size_t stackBytes_ = 0;
    std::function<void()> work_;
    bool busy_ = false;
    bool running_ = false;
    bool cancelled_ = false;
};

}  // namespace TQ::System
