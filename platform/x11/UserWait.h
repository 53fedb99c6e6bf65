// Waiting for the user without holding the host's thread. Inside a command's fiber a wait
// suspends the fiber: the host's call returns, its next idle pumps our windows' events (which
// answer the box or menu) and resumes the fiber, which looks again. Elsewhere (the diagnostic
// tool, tests, code not run by the editor) the wait pumps the events itself, as a modal loop.
#pragma once

#include <functional>

namespace TQ::X11 {

enum class WaitEnd {
    answered,   // the condition holds
    cancelled,  // the fiber's waits were cancelled (its editor is closing): answer as the user's cancel
    timedOut,
    noDisplay,  // the display went away
};

/// Waits until `answered` holds; `timeoutMs` < 0 waits without limit. A fiber whose waits were
/// cancelled ends the wait at once (even before looking at the condition's first answer).
WaitEnd waitForUser(const std::function<bool()>& answered, int timeoutMs = -1);

/// Lets about `ms` milliseconds of events be handled before going on (a grab that failed is
/// tried again after it): inside a fiber one suspend, else a pump of that long.
void pauseForEvents(int ms);

/// Whether waits answer at once now (the calling fiber's were cancelled).
bool waitsCancelled();

}  // namespace TQ::X11
