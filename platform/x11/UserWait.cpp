/*
 * Waits by looking at a condition again after each turn of event handling: a suspend inside a
 * fiber, a short wait and a pump elsewhere. The answer is checked before the time limit, so one
 * that arrives as the time runs out still counts.
 */
#include "platform/x11/UserWait.h"

#include "platform/Fiber.h"
#include "platform/x11/Connection.h"

#include <algorithm>
#include <cstdint>

namespace TQ::X11 {

using System::Fiber;

bool waitsCancelled() { return Fiber::currentCancelled(); }

WaitEnd waitForUser(const std::function<bool()>& answered, int timeoutMs) {
    const std::int64_t end = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    for (;;) {
        if (Fiber::currentCancelled()) return WaitEnd::cancelled;
        if (answered()) return WaitEnd::answered;
        if (!Connection::display()) return WaitEnd::noDisplay;
        // Without a limit this stays at 50 and never times out; a longer limit is waited for in
        // slices of at most 50 ms.
        const std::int64_t left = end < 0 ? 50 : end - nowMs();
        if (left <= 0) return WaitEnd::timedOut;
        if (Fiber::inside()) {
            // Back to the host; its next idle has pumped our events when this returns.
            Fiber::suspend();
            continue;
        }
        Connection::waitForEvent(static_cast<int>(std::min<std::int64_t>(left, 50)));
        Connection::pump();
    }
}

void pauseForEvents(int ms) {
    if (Fiber::inside()) {
        Fiber::suspend();
        return;
    }
    Connection::pumpUntil([] { return false; }, ms);
}

}  // namespace TQ::X11
