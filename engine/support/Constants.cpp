/*
 * Fills the slide and pan tables once, in the constructor, and publishes one instance through an
 * atomic pointer. The release store in setShared pairs with the acquire load in shared, so a
 * thread that sees the pointer also sees the tables filled before it was registered. The pointer
 * owns nothing.
 */
#include "engine/support/Constants.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

namespace TQ {

namespace {

std::atomic<const Constants*> sharedConstants{nullptr};

constexpr double kSqrt2 = 1.4142135623730951;

std::uint8_t truncatedByte(double v) {
    // Drops the fraction: 64·√2 = 90.51 becomes 90.
    return static_cast<std::uint8_t>(static_cast<int>(v));
}

}  // namespace

Constants::Constants() {
    std::memcpy(magic, kMagic, sizeof magic);
    // Both pitch tables were reset to 44,100 Hz by their own construction.

    for (int k = 0; k < kSlideSteps; ++k) {
        linearSlide[k] = static_cast<float>(std::exp2(k / 192.0));
        // Downward half: k = 192 puts 0.5 at index 448.
        linearSlide[kSlideSteps + k] = static_cast<float>(std::exp2(-k / 192.0));
    }
    for (int k = 0; k < kFineSlideSteps; ++k) {
        fineSlide[k] = static_cast<float>(std::exp2(k / 768.0));
        fineSlide[kFineSlideSteps + k] = static_cast<float>(std::exp2(-k / 768.0));
    }

    for (int k = 0; k < kPanSteps; ++k) {
        const double angle = k * std::numbers::pi / 128;
        panSinMono[k] = truncatedByte(64 * std::sin(angle));
        panCosMono[k] = truncatedByte(64 * std::cos(angle));
        panSinStereo[k] = truncatedByte(64 * kSqrt2 * std::sin(angle));
        panCosStereo[k] = truncatedByte(64 * kSqrt2 * std::cos(angle));
    }
}

Constants::~Constants() {
    const Constants* self = this;
    // Clears the registration only if it still points here, so destroying another instance leaves
    // it alone.
    sharedConstants.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

bool Constants::hasMagic() const {
    return std::memcmp(magic, kMagic, sizeof kMagic) == 0;
}

const Constants* Constants::shared() {
    return sharedConstants.load(std::memory_order_acquire);
}

void Constants::setShared(const Constants* constants) {
    sharedConstants.store(constants, std::memory_order_release);
}

const NoteNameBlock& noteNameBlock(int scheme) {
    const Constants* c = Constants::shared();
    if (!c) return kDefaultNoteNames;
    if (scheme < 0 || scheme >= kNamingRows) scheme = 0;
    // The reference points into the registered object and is valid only while that object lives.
    return c->pitch.names[scheme];
}

}  // namespace TQ
