/*
 * Scales sizes by one atomic value, read and set without a lock.
 */
#include "platform/Dpi.h"

#include "platform/MulDiv.h"

#include <atomic>

namespace TQ {

namespace {
std::atomic<int> gDpi{96};
}  // namespace

int getScreenDpi() { return gDpi.load(std::memory_order_relaxed); }

void setScreenDpi(int dpi) {
    if (dpi >= 1) gDpi.store(dpi, std::memory_order_relaxed);
}

int scaleToDpi(int n) { return MulDiv(n, getScreenDpi(), 96); }

// At 120 dpi, 5 becomes 6.25, plus 0.5, cut to 6.
int scaleToDpiRounded(float x) { return static_cast<int>(static_cast<float>(getScreenDpi()) * x / 96.0f + 0.5f); }

}  // namespace TQ
