/*
 * Passes messages from one putting thread to one taking thread through a fixed ring, where each
 * side advances only its own running count and reads the other's to tell full from empty.
 */
#include "engine/core/DetectionInbox.h"

#include "engine/core/Engine.h"

#include <algorithm>
#include <cstring>

namespace TQ {

bool DetectionInbox::put(const std::uint8_t* bytes, std::size_t length) {
    const std::uint64_t at = put_.load(std::memory_order_relaxed);
    // The counts are never reduced to ring positions: 18 put and 2 taken differ by 16, so the ring
    // is full, and slot 18 % 16 = 2 still holds the oldest message.
    if (at - taken_.load(std::memory_order_acquire) >= kMessages) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Message& m = messages_[at % kMessages];
    m.length = bytes ? std::min(length, kMessageBytes) : 0;
    if (m.length) std::memcpy(m.bytes, bytes, m.length);
    put_.store(at + 1, std::memory_order_release);
    return true;
}

bool DetectionInbox::take(std::uint8_t* message, std::size_t& length) {
    const std::uint64_t at = taken_.load(std::memory_order_relaxed);
    if (at == put_.load(std::memory_order_acquire)) return false;
    const Message& m = messages_[at % kMessages];
    length = m.length;
    if (length) std::memcpy(message, m.bytes, length);
    taken_.store(at + 1, std::memory_order_release);
    return true;
}

// The engine's ends of the inbox: the event handler puts, the editor's update takes.

bool Engine::readDetections(const std::uint8_t* bytes, std::size_t length) { return detections_.put(bytes, length); }

bool Engine::takeDetections(std::uint8_t* message, std::size_t& length) { return detections_.take(message, length); }

}  // namespace TQ
