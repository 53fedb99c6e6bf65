// Checks for programming errors (a caller breaking an operation's contract). A build for testing
// stops at the first one, so that tests catch it; a release build writes one log line per place
// and lets the operation do nothing, so a user never loses a song to it.
#pragma once

#include <atomic>

namespace TQ::System {

/// Reports a failed check: aborts when assertions are on, else logs "ERROR: Assertion failed:
/// <what>" the first time `reported` is set.
void programmingError(const char* what, std::atomic<bool>& reported);

}  // namespace TQ::System

/// True when the condition holds; otherwise reports it (see above) and answers false.
#define QV_EXPECT(condition, what)                                          \
    ([&]() -> bool {                                                        \
        if (condition) return true;                                         \
        static std::atomic<bool> qvReported{false};                         \
        ::TQ::System::programmingError(what, qvReported);                   \
        return false;                                                       \
    }())
