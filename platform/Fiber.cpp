#include "platform/Fiber.h"

#include "platform/SystemLog.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <exception>
#include <string>

// The sanitizers follow a program's stacks; a switch they are not told of reads as a stack
// overflow (AddressSanitizer) or mixes two stacks' histories (ThreadSanitizer).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define QV_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QV_FIBER_ASAN)
#define QV_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(QV_FIBER_TSAN)
#define QV_FIBER_TSAN 1
#endif

#ifdef QV_FIBER_ASAN
extern "C" {
void __sanitizer_start_switch_fiber(void** fakeStackSave, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fakeStackSave, const void** bottomOld, std::size_t* sizeOld);
void __asan_unpoison_memory_region(void const volatile* address, std::size_t size);
}
#endif
#ifdef QV_FIBER_TSAN
extern "C" {
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#endif

namespace TQ::System {

namespace {

thread_local Fiber* tCurrent = nullptr;
thread_local Fiber* tStarting = nullptr;

// Rounds a destroyed fiber is resumed for: its waits answer at once once cancelled, so a few
// suffice; work that still will not end is given up.
constexpr int kFinishRounds = 1000;

// The frames a finished run left on the stack (its entry never returns) keep their poisoned
// red zones in AddressSanitizer's shadow: cleared before the stack is used again or unmapped, so
// that later frames at those addresses do not read as overflows.
void unpoison([[maybe_unused]] void* stack, [[maybe_unused]] std::size_t bytes) {
#ifdef QV_FIBER_ASAN
    __asan_unpoison_memory_region(stack, bytes);
#endif
}

}  // namespace

struct Fiber::Context {
    ucontext_t fiber{};
    ucontext_t caller{};
    // The stack of whoever ran or resumed the fiber, as AddressSanitizer reported it.
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
    void* tsanFiber = nullptr;
    void* tsanCaller = nullptr;
};

Fiber::Fiber(std::size_t stackBytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    stackBytes_ = (stackBytes + page - 1) / page * page;
    mappingBytes_ = stackBytes_ + page;
    // Reserved, not committed: the pages are backed as the stack reaches them. The lowest page
    // stays inaccessible, so an overflow faults instead of writing over other memory.
    void* mapping =
        mmap(nullptr, mappingBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        logLine("WARNING: a command's stack could not be reserved.");
        return;
    }
    char* usable = static_cast<char*>(mapping) + page;
    if (mprotect(usable, stackBytes_, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, mappingBytes_);
        logLine("WARNING: a command's stack could not be reserved.");
        return;
    }
    mapping_ = mapping;
    stack_ = usable;
    context_ = new Context;
#ifdef QV_FIBER_TSAN
    context_->tsanFiber = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
    if (running_) {
        // Destroyed from its own work: nothing on this stack may go. Kept, never freed.
        logLine("WARNING: a command's fiber was destroyed while it ran; its stack is kept.");
        return;
    }
    if (busy_) {
        cancelWaits();
        if (!finish(kFinishRounds)) {
            // Objects on the stack may still be registered elsewhere (windows with the display):
            // the memory stays mapped so that nothing reads freed pages.
            logLine("WARNING: a command did not end when its waits were cancelled; its stack is kept.");
            return;
        }
    }
    if (context_) {
#ifdef QV_FIBER_TSAN
        __tsan_destroy_fiber(context_->tsanFiber);
#endif
        delete context_;
    }
    if (mapping_) {
        unpoison(stack_, stackBytes_);
        munmap(mapping_, mappingBytes_);
    }
}

void Fiber::entry() {
    Fiber* self = tStarting;
    tStarting = nullptr;
#ifdef QV_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->context_->callerBottom, &self->context_->callerSize);
#endif
    // No exception may unwind past this frame: there is nothing above it on this stack.
    try {
        self->work_();
    } catch (const std::exception& e) {
        logLine(std::string("WARNING: a command ended with an error: ") + e.what());
    } catch (...) {
        logLine("WARNING: a command ended with an unknown error.");
    }
    self->work_ = nullptr;
    self->busy_ = false;
    self->switchOut(true);
    // Never resumed: the next run makes the context anew.
}

void Fiber::switchIn() {
    Context& c = *context_;
    tCurrent = this;
    running_ = true;
#ifdef QV_FIBER_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, stack_, stackBytes_);
#endif
#ifdef QV_FIBER_TSAN
    c.tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(c.tsanFiber, 0);
#endif
    swapcontext(&c.caller, &c.fiber);
#ifdef QV_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    running_ = false;
    tCurrent = nullptr;
}

void Fiber::switchOut(bool ending) {
    Context& c = *context_;
#ifdef QV_FIBER_ASAN
    void* fake = nullptr;
    // Ending: the fiber's fake stack is released.
    __sanitizer_start_switch_fiber(ending ? nullptr : &fake, c.callerBottom, c.callerSize);
#else
    (void)ending;
#endif
#ifdef QV_FIBER_TSAN
    __tsan_switch_to_fiber(c.tsanCaller, 0);
#endif
    swapcontext(&c.fiber, &c.caller);
#ifdef QV_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fake, &c.callerBottom, &c.callerSize);
#endif
}

bool Fiber::run(std::function<void()> work) {
    if (!valid() || busy_ || tCurrent || !work) return false;
    Context& c = *context_;
    unpoison(stack_, stackBytes_);
    if (getcontext(&c.fiber) != 0) return false;
    c.fiber.uc_stack.ss_sp = stack_;
    c.fiber.uc_stack.ss_size = stackBytes_;
    c.fiber.uc_link = nullptr;
    makecontext(&c.fiber, &Fiber::entry, 0);
    work_ = std::move(work);
    cancelled_ = false;
    busy_ = true;
    tStarting = this;
    switchIn();
    return !busy_;
}

bool Fiber::resume() {
    if (!busy_) return true;
    if (running_ || tCurrent) return false;
    switchIn();
    return !busy_;
}

bool Fiber::finish(int rounds) {
    while (busy_ && !running_ && !tCurrent && rounds-- > 0) resume();
    return !busy_;
}

void Fiber::suspend() {
    if (Fiber* f = tCurrent) f->switchOut(false);
}

bool Fiber::inside() { return tCurrent != nullptr; }

Fiber* Fiber::current() { return tCurrent; }

bool Fiber::currentCancelled() { return tCurrent && tCurrent->cancelled_; }

}  // namespace TQ::System
