/*
 * Records each channel's block peak in the bus and derives one gain, shared by the measured
 * channels, from the running maximum.
 */
#include "engine/core/PeakScaler.h"

#include <algorithm>
#include <cmath>

namespace TQ::Audio {

float PeakScaler::measure(OutputBus& bus, int channels, int frames) {
    float loudest = loudest_.load(std::memory_order_relaxed);
    for (int c = 0; c < channels; ++c) {
        float peak = 0.0f;
        for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(bus.channels[c][i]));
        bus.peaks[c] = peak;
        loudest = std::max(loudest, peak);
    }
    loudest_.store(loudest, std::memory_order_relaxed);
    // A loudest peak of 2 gives 0.5, for quieter later blocks too.
    return loudest > 1.0f ? 1.0f / loudest : 1.0f;
}

}  // namespace TQ::Audio
