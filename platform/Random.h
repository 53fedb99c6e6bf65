// The project's pseudo-random generator: the classic linear congruential generator with the
// range 0..32767 that many rules divide by. One state per thread, so the audio thread and the
// user-interface thread never race on it; never glibc rand().
#pragma once

#include <cstdint>

namespace TQ::System {

inline constexpr int kRandMax = 32767;

class Random {
public:
    explicit constexpr Random(std::uint32_t seed = 1) : state_(seed) {}
    constexpr void seed(std::uint32_t s) { state_ = s; }
    /// Next value in 0..32767.
    constexpr int next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

private:
    std::uint32_t state_;
};

/// The calling thread's generator (seeded with 1 on first use, never reseeded by the system).
Random& threadRandom();
/// Next value 0..32767 of the calling thread's generator.
inline int rand() { return threadRandom().next(); }
/// Reseeds the calling thread's generator.
inline void srand(std::uint32_t seed) { threadRandom().seed(seed); }

}  // namespace TQ::System
