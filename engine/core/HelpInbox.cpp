/*
 * Passes requests between two threads without a lock, each thread advancing only its own counter.
 */
#include "engine/core/HelpInbox.h"

namespace TQ {

bool HelpInbox::put(const HelpRequest& request) {
    const std::uint64_t at = put_.load(std::memory_order_relaxed);
    // The counters run on past the ring size: 20 put less 4 taken is 16, full.
    if (at - taken_.load(std::memory_order_acquire) >= kRequests) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    requests_[at % kRequests] = request;
    put_.store(at + 1, std::memory_order_release);
    return true;
}

bool HelpInbox::take(HelpRequest& request) {
    const std::uint64_t at = taken_.load(std::memory_order_relaxed);
    if (at == put_.load(std::memory_order_acquire)) return false;
    request = requests_[at % kRequests];
    // Only after the copy, since this lets put reuse the slot.
    taken_.store(at + 1, std::memory_order_release);
    return true;
}

}  // namespace TQ
