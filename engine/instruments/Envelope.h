// Loop regions (shared by envelopes and samples) and an instrument's envelopes.
#pragma once

#include <array>
#include <cstdint>

namespace TQ {

struct LoopPosition {
    std::int32_t frame = 0;
    float fraction = 0.0f;  // 0 <= fraction < 1
};

/// In an envelope `begin` and `end` are point indices; in a sample they are frames.
struct LoopRegion {
    std::int32_t type = 0;  // 0 none, 1 forward, 2 ping-pong, 3 reverse
    std::int32_t begin = 0;
    std::int32_t end = 0;
    LoopPosition beginPosition;
    LoopPosition endPosition;

    void clear() { *this = LoopRegion(); }
};

struct EnvelopePoint {
    std::uint16_t tick = 0;   // 0 to 30000
    std::uint16_t value = 0;  // 0 to 64
    float slope = 0.0f;
    std::uint16_t value2 = 0;
    float slope2 = 0.0f;
};

struct Envelope {
    static constexpr int kMaxPoints = 32;

    std::uint8_t enabled = 0;
    std::uint8_t carry = 0;
    LoopRegion loop;
    LoopRegion sustain;
    std::array<EnvelopePoint, kMaxPoints> points{};
    std::uint16_t count = 0;

    /// Flags, both regions and every point's tick and value to 0; no points.
    void clear();
};

}  // namespace TQ
