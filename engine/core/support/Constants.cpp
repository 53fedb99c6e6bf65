#include "engine/core/support/Constants.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

namespace TQ {

namespace {

std::atomic<const Constants*> sharedConstants{nullptr};

constexpr double kSqrt2 = 1.4142135623730951;

std::uint8_t truncatedByte(double v) {
    return static_cast<std::uint8_t>(static_cast<int>(v));
}

// The point (row l, column d) turned by theta about the centre (32, 32), clipped to the square
// along the ray from the centre and truncated toward zero. The quadrant rule and the order of
// the clipping tests decide the exact bytes, so they stay as they are.
RotationPoint rotatePoint(int l, int d, double theta) {
    constexpr double pi = std::numbers::pi;
    if (l == 32 && d == 32) return {32, 32};  // the centre has no angle
    const double m = l - 32;
    const double e = d - 32;
    const double a = std::sqrt(e * e + m * m);
    double h = std::asin(std::fabs(m) / a);
    if (l < 32 && d < 32)
        h = 2 * pi - h;
    else if (l < 32)
        h = h + pi;
    else if (d >= 32)
        h = pi - h;
    h += theta;
    double x = std::sin(h) * a + 32;
    double y = 64 - (std::cos(h) * a + 32);
    if (x > 64) {
        y = (y - 32) * 32 / (x - 32) + 32;
        x = 64;
    }
    if (x < 0) {
        y = 32 - (y - 32) * 32 / (x - 32);
        x = 0;
    }
    if (y > 64) {
        x = (x - 32) * 32 / (y - 32) + 32;
        y = 64;
    }
    if (y < 0) {
        x = 32 - (x - 32) * 32 / (y - 32);
        y = 0;
    }
    return {truncatedByte(x), truncatedByte(y)};
}

}  // namespace

Constants::Constants() {
    std::memcpy(magic, kMagic, sizeof magic);
    // Both pitch tables were reset to 44,100 Hz by their own construction.

    for (int k = 0; k < kSlideSteps; ++k) {
        linearSlide[k] = static_cast<float>(std::exp2(k / 192.0));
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

    for (int j = 0; j < kAngles; ++j) {
        const double theta = j * std::numbers::pi / 128;
        for (int l = 0; l < kSquare; ++l)
            for (int d = 0; d < kSquare; ++d) rotation[j][l][d] = rotatePoint(l, d, theta);
    }
}

Constants::~Constants() {
    const Constants* self = this;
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
    return c->pitch.names[scheme];
}

}  // namespace TQ
