/*
 * Keeps the bus records and the reverb unit pointer that the whole process shares, handing out
 * references to the records and rewriting them only when their wiring changes.
 */
#include "engine/sound/SendBus.h"

#include <atomic>
#include <cassert>

namespace TQ {

namespace {

SendBus buses[kSendBusCount];
std::atomic<ReverbUnit*> reverbUnits{nullptr};

}  // namespace

SendBus& sendBus(int index) {
    assert(index >= 0 && index < kSendBusCount);
    return buses[index];
}

void setSendBus(int index, std::int32_t capacity, std::int32_t channels, Buffer* buffers) {
    if (index < 0 || index >= kSendBusCount) return;
    SendBus& bus = buses[index];
    if (!buffers) capacity = channels = 0;
    if (bus.capacity == capacity && bus.channels == channels && bus.buffers == buffers) return;
    bus.capacity = capacity;
    bus.channels = channels;
    bus.buffers = buffers;
    // New buffers may hold anything, so the bus counts as written until it is cleared.
    bus.written = true;
}

ReverbUnit* sharedReverbUnits() { return reverbUnits.load(std::memory_order_acquire); }

void setSharedReverbUnits(ReverbUnit* units) { reverbUnits.store(units, std::memory_order_release); }

}  // namespace TQ
