/*
 * Turns playback blocks into level and pitch traces, stored per channel by pattern position for
 * display during playback. A block's start and end rows become a span of sample positions, and
 * each channel's single level and pitch is repeated over that span. The written mark is raised
 * before the samples are stored; a later clear zeroes up to that mark and leaves it in place.
 */
#include "engine/core/Oscilloscope.h"
#include "engine/support/Relaxed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace TQ {

Oscilloscope::Oscilloscope() {
    constexpr double pi = std::numbers::pi;
    for (int i = 0; i < 256; ++i) {
        // Gives 0 for 0 and i - 1 for the rest: 255 x 9999 / 10000 is 254.
        lookup[static_cast<std::size_t>(i)] = i * 9999 / 10000;
        // The curve rises from 0 at i = 0 through 192 at i = 128 and rounds to 256 near the top,
        // so without the clamp the last entries would wrap to 0 as a byte.
        const double v =
            (std::cos(pi - pi * i / 256.0) + 0.25 * std::sin(2.0 * pi * i / 256.0 - pi / 2.0)) * 128.0 + 160.0;
        shading[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    for (Ring& ring : rings) {
        ring.owner = this;
        ring.samples = makeZeroedArray<float>(kRingSamples);
    }
}

// The rings are read by the view without a lock while the audio thread writes them: every access
// from either side is a relaxed atomic one (a torn row only affects one picture).
void Oscilloscope::writeBlock(const BlockTrace& trace) {
    // A NaN position would pass through the clamp and make the conversion to int undefined.
    if (!std::isfinite(trace.from) || !std::isfinite(trace.to)) return;
    const int size = std::clamp(relaxedLoad(rowSize), 1, 256);
    // Sample positions of the ring: row r's samples start at r x rowSize (256 rows at most).
    auto index = [&](double rows) {
        const double at = std::clamp(rows, 0.0, 255.999) * size;
        return std::clamp(static_cast<int>(at), 0, kPitchOffset - 1);
    };
    // With row size 6, a block from row 2.0 to 2.5 covers positions 12 to 15, both ends included,
    // and leaves play row 2, play sample 3.
    const int last = index(trace.to);
    int first = trace.to >= trace.from ? index(trace.from) : last;
    // A span that is too long keeps its newest positions.
    first = std::max(first, last - (kMaxBlockSamples - 1));
    // Starts from the stored peak, so blocks can only raise it until a reset.
    float loudest = relaxedLoad(peak);
    for (int c = 0; c < kChannels; ++c) {
        const float level = trace.levels[c];
        const double fraction = std::isfinite(level) ? std::clamp(static_cast<double>(level), 0.0, 1.0) : 0.0;
        const float byte = static_cast<float>(std::floor(fraction * 255.0));
        const float pitch = std::isfinite(trace.pitches[c]) ? std::clamp(trace.pitches[c], -1.0f, 120.0f) : -1.0f;
        loudest = std::max(loudest, static_cast<float>(fraction));
        Ring& ring = rings[static_cast<std::size_t>(c)];
        float* samples = ring.samples.get();
        // Raised before the stores, as a clear reads it to know how far to zero.
        markWritten(c, last + 1);
        for (int i = first; i <= last; ++i) {
            relaxedStore(samples[i], byte);
            relaxedStore(samples[kPitchOffset + i], pitch);
        }
        relaxedStore(ring.readIndex, last);
        relaxedStore(ring.dirty, std::uint8_t{1});
    }
    relaxedStore(peak, std::min(loudest, 1.0f));
    relaxedStore(playRow, static_cast<std::int16_t>(last / size));
    relaxedStore(playSample, static_cast<std::int16_t>(last % size));
}

void Oscilloscope::markWritten(int channel, int end) {
    if (channel < 0 || channel >= kChannels) return;
    std::atomic_ref<std::int32_t> written(rings[static_cast<std::size_t>(channel)].written);
    end = std::clamp(end, 0, kPitchOffset);
    // A failed exchange reloads this value, so the loop also ends once another thread's mark has
    // reached the end.
    std::int32_t seen = written.load(std::memory_order_relaxed);
    // The audio thread and the view's worker may both raise it: the larger end stays.
    while (seen < end)
        if (written.compare_exchange_weak(seen, end, std::memory_order_relaxed)) break;
}

void Oscilloscope::clearChannel(int channel) {
    if (channel < 0 || channel > kChannels) return;
    const int first = channel == kChannels ? 0 : channel;
    const int last = channel == kChannels ? kChannels - 1 : channel;
    for (int c = first; c <= last; ++c) {
        Ring& ring = rings[static_cast<std::size_t>(c)];
        float* samples = ring.samples.get();
        const int written = relaxedLoad(ring.written);
        for (int i = 0; i < written; ++i) {
            relaxedStore(samples[i], 0.0f);
            relaxedStore(samples[kPitchOffset + i], 0.0f);
        }
        relaxedStore(ring.dirty, std::uint8_t{1});
        ring.counter = 0;
        ring.level = -1.0f;
        relaxedStore(ring.readIndex, -1);
    }
}

void Oscilloscope::reset() {
    clearChannel(kChannels);
    relaxedStore(peak, 0.0f);
}

}  // namespace TQ
