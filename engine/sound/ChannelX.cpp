#include "engine/sound/ChannelX.h"

#include "engine/sound/Buffer.h"
#include "platform/Vectors.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace TQ {

bool ChannelX::process(Buffer* buffers, int channelCount, int frames, const Channel*) {
    meterCount = std::clamp(channelCount, 0, kMeters);
    for (int c = 0; c < meterCount; ++c) {
        const float peak = peakMagnitude(buffers[c].data, frames);
        float held = meters[c] * 0.9f;
        if (held < 0.0001f) held = 0.0f;
        meters[c] = std::max(peak, held);
    }
    return false;
}

void ChannelX::reset() {
    std::fill(std::begin(meters), std::end(meters), 0.0f);
}

float ChannelX::peak() const {
    float p = 0.0f;
    for (int c = 0; c < meterCount; ++c) p = std::max(p, meters[c]);
    return p;
}

}  // namespace TQ
