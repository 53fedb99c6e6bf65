// The process-wide display flags of concert mode: the notation ink that every score view draws
// with. Written on the user-interface thread, read once per render by whichever thread renders,
// so they are atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace TQ {

struct ConcertDisplay {
    std::atomic<std::uint8_t> flag{0xFF};     // the display flag of its own
    std::atomic<std::uint8_t> inkFlag{0xFF};  // non-zero: black ink; 0: white ink
    std::atomic<std::uint8_t> inkGrey{0};     // grey level of the default ink (0 black, 255 white)
};

inline ConcertDisplay concertDisplay;

/// Stores v in the display flag and the ink flag, and the ink grey 0 when v is 0xFF, else 0xFF:
/// 0xFF gives black notation on white, 0 white notation for the dark full-score background.
inline void setConcertDisplayFlags(std::uint8_t v) {
    concertDisplay.flag.store(v, std::memory_order_relaxed);
    concertDisplay.inkFlag.store(v, std::memory_order_relaxed);
    concertDisplay.inkGrey.store(v == 0xFF ? 0 : 0xFF, std::memory_order_relaxed);
}

}  // namespace TQ
