// Flush-to-zero and denormals-are-zero for a scope: denormal tails of filters and reverbs would
// otherwise cost many times a normal sample. The thread's previous mode comes back on every way
// out of the scope, so that a host's own settings survive our blocks.
#pragma once

#include <xmmintrin.h>

namespace TQ::System {

class ScopedNoDenormals {
public:
    /// The processor's flush-to-zero (bit 15) and denormals-are-zero (bit 6) modes.
    static constexpr unsigned kModes = 0x8040;

    ScopedNoDenormals() : previous_(_mm_getcsr()) { _mm_setcsr(previous_ | kModes); }
    ~ScopedNoDenormals() { _mm_setcsr(previous_); }
    ScopedNoDenormals(const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator=(const ScopedNoDenormals&) = delete;

private:
    unsigned previous_;
};

}  // namespace TQ::System
