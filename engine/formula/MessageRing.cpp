#include "engine/formula/MessageRing.h"

#include <cstring>

namespace TQ {

namespace {

// Constant-initialised, so the audio thread never meets a first-use guard.
constinit MessageRing processRing;

constexpr std::uint32_t kRoundMask = ~(MessageRing::kSlots - 1);
static_assert((MessageRing::kSlots & (MessageRing::kSlots - 1)) == 0, "positions wrap at 2^32");

// The length of the text that fits a line, not splitting a UTF-8 sequence.
std::size_t fittingLength(std::string_view text) {
    if (text.size() <= MessageRing::kMaxLineLength) return text.size();
    std::size_t n = MessageRing::kMaxLineLength;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

MessageRing& MessageRing::instance() { return processRing; }

std::optional<std::uint32_t> MessageRing::push(std::string_view text) {
    std::uint32_t position = writePosition_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[position % kSlots];
        const std::uint32_t round = position & kRoundMask;
        const auto ahead = static_cast<std::int32_t>(slot.round.load(std::memory_order_acquire) - round);
        if (ahead == 0) {
            // Free for this position: claim it (on failure `position` is reloaded).
            if (writePosition_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                const std::size_t length = fittingLength(text);
                std::memcpy(slot.text, text.data(), length);
                slot.text[length] = '\0';
                slot.length = static_cast<std::uint32_t>(length);
                slot.round.store(round + 1, std::memory_order_release);
                return position % kSlots;
            }
        } else if (ahead < 0) {
            // Still holds the line of the previous round: all 128 are held.
            return std::nullopt;
        } else {
            // Another writer took this position first.
            position = writePosition_.load(std::memory_order_relaxed);
        }
    }
}

bool MessageRing::pop(Line& out) {
    std::uint32_t position = readPosition_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[position % kSlots];
        const std::uint32_t round = position & kRoundMask;
        const auto ahead = static_cast<std::int32_t>(slot.round.load(std::memory_order_acquire) - (round + 1));
        if (ahead == 0) {
            if (readPosition_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                out.length = slot.length;
                std::memcpy(out.text, slot.text, slot.length);
                out.text[slot.length] = '\0';
                slot.round.store(round + kSlots, std::memory_order_release);
                return true;
            }
        } else if (ahead < 0) {
            // Not yet published for this position: nothing (finished) to take.
            return false;
        } else {
            position = readPosition_.load(std::memory_order_relaxed);
        }
    }
}

bool MessageRing::peek(Line& out) const {
    const std::uint32_t position = readPosition_.load(std::memory_order_relaxed);
    const Slot& slot = slots_[position % kSlots];
    if (slot.round.load(std::memory_order_acquire) != (position & kRoundMask) + 1) return false;
    out.length = slot.length;
    std::memcpy(out.text, slot.text, slot.length);
    out.text[slot.length] = '\0';
    return true;
}

std::uint32_t MessageRing::size() const {
    const std::uint32_t read = readPosition_.load(std::memory_order_relaxed);
    const std::uint32_t written = writePosition_.load(std::memory_order_relaxed);
    const std::uint32_t held = written - read;
    // Reads between the two loads can make the difference exceed what was ever held.
    return held > kSlots ? kSlots : held;
}

}  // namespace TQ
