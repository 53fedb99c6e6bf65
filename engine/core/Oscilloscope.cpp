#include "engine/core/Oscilloscope.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace TQ {

Oscilloscope::Oscilloscope() {
    constexpr double pi = std::numbers::pi;
    for (int i = 0; i < 256; ++i) {
        lookup[static_cast<std::size_t>(i)] = i * 9999 / 10000;
        const double v =
            (std::cos(pi - pi * i / 256.0) + 0.25 * std::sin(2.0 * pi * i / 256.0 - pi / 2.0)) * 128.0 + 160.0;
        shading[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    for (Ring& ring : rings) {
        ring.owner = this;
        ring.samples = makeZeroedArray<float>(kRingSamples);
    }
}

void Oscilloscope::clearChannel(int channel) {
    if (channel < 0 || channel > kChannels) return;
    const int first = channel == kChannels ? 0 : channel;
    const int last = channel == kChannels ? kChannels - 1 : channel;
    for (int c = first; c <= last; ++c) {
        Ring& ring = rings[static_cast<std::size_t>(c)];
        std::fill_n(ring.samples.get(), kRingSamples, 0.0f);
        ring.dirty = 1;
        ring.counter = 0;
        ring.level = -1.0f;
        ring.readIndex = -1;
    }
}

void Oscilloscope::reset() {
    clearChannel(kChannels);
    peak = 0.0f;
}

}  // namespace TQ
