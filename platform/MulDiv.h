// Scaling an integer by a ratio without intermediate overflow, rounded as the original system's
// arithmetic rounds it (every size the interface scales goes through here).
#pragma once

#include <cstdint>
#include <limits>

namespace TQ {

/// a x b / c with a 64-bit product, rounded half away from zero; -1 when c is 0 or the result
/// does not fit an int (so -1 is also an ordinary answer, as callers of the original expect).
constexpr int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    std::int64_t quotient = product / c;
    const std::int64_t rest = product % c;
    const std::int64_t restMagnitude = rest < 0 ? -rest : rest;
    const std::int64_t divisorMagnitude = c < 0 ? -static_cast<std::int64_t>(c) : c;
    if (2 * restMagnitude >= divisorMagnitude) quotient += (product < 0) != (c < 0) ? -1 : 1;
    if (quotient > std::numeric_limits<int>::max() || quotient < std::numeric_limits<int>::min()) return -1;
    return static_cast<int>(quotient);
}

}  // namespace TQ
