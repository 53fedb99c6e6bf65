/*
 * Handles failed contract checks, either stopping the process or logging.
 */
#include "platform/ProgrammingError.h"

#include "platform/SystemLog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace TQ::System {

void programmingError(const char* what, std::atomic<bool>& reported) {
#ifndef NDEBUG
    (void)reported;
    std::fprintf(stderr, "Assertion failed: %s\n", what);
    std::abort();
#else
    // The exchange returns the old value, so of several threads failing together just one logs.
    if (!reported.exchange(true)) logLine(std::string("ERROR: Assertion failed: ") + what);
#endif
}

}  // namespace TQ::System
