// A channel's strip in a playback slot: which channel it is, the settings record it plays with,
// and its level meters.
//
// SEAM: the strip's processing (effect-column states, equaliser, compressor, reverb send, speech
// voices) comes with the effect column. Until then the strip only measures the channel's peak
// level (process answers that it changed nothing), so slots can tell when a channel has fallen
// silent.
#pragma once

#include <cstdint>

namespace TQ {

class Buffer;
class Channel;

class ChannelX {
public:
    static constexpr int kMeters = 8;

    explicit ChannelX(int number = 0) : channel(number) {}
    virtual ~ChannelX() = default;
    ChannelX(const ChannelX&) = delete;
    ChannelX& operator=(const ChannelX&) = delete;

    /// Measures the peak of each buffer (meters hold the higher of the new peak and the old one
    /// decayed by 0.9, 0 below 0.0001). False: the strip changed nothing in the buffers.
    bool process(Buffer* buffers, int channelCount, int frames, const Channel* settings);
    /// Meters and effect states back to rest.
    void reset();
    float peak() const;

    int channel = 0;
    const Channel* record = nullptr;  // the live settings of its channel
    float meters[kMeters] = {};
    int meterCount = 2;
};

}  // namespace TQ
