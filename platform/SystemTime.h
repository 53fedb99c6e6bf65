// The clocks of the user interface and the animations: monotonic, so that a change of the
// wall clock never makes an animation jump or stall.
#pragma once

#include <chrono>
#include <cstdint>

namespace TQ {

/// Milliseconds of a monotonic clock (its origin is arbitrary; only differences count).
inline std::uint64_t getTimeMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

/// The same clock in seconds, with sub-millisecond resolution.
inline double getTimeSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace TQ
