// A channel's strip in a playback slot: the two effect-column states (the cell's own effect and
// the key-map cell's), the three-band equaliser, the compressor, the send objects (the reverb send
// is the one fed), the channel's peak meters and its two speech voices.
#pragma once

#include "engine/sound/EffectColumn.h"
#include "engine/sound/Faust.h"
#include "engine/sound/SendEffect.h"
#include "engine/sound/speech/Voice.h"

#include <cstdint>
#include <memory>
#include <span>

namespace TQ {

class Buffer;
class Channel;

class ChannelX {
public:
    static constexpr int kMeters = 8;

    /// `renders`: the strip filters its channel and speaks (the first playback's strips, and
    /// strips of their own). A strip that does not (every other playback's) keeps its effect-column
    /// states and sends only, and speaks through `speaker`: 63 slots of 65 strips each would
    /// otherwise carry 23 MB of filters and voices that never run.
    explicit ChannelX(int number = 0, bool renders = true);
    virtual ~ChannelX() = default;
    ChannelX(const ChannelX&) = delete;
    ChannelX& operator=(const ChannelX&) = delete;

    /// Runs the strip over a block: takes changed equaliser and compressor settings from
    /// `settings` (values a song holds out of range are held where the filters stay finite), the
    /// reverb send's level when the channel sets one, then finishBlock from sample 0. True when
    /// the equaliser or the compressor changed the buffers.
    bool process(Buffer* buffers, int channelCount, int frames, const Channel* settings, double sampleRate);
    /// Equaliser, compressor, meters (when `meter`) and reverb send over samples start ..
    /// frames - 1 of the first two buffers.
    bool finishBlock(Buffer* buffers, int channelCount, int frames, int start, bool meter = true);
    /// Runs `count` strips over their blocks, each as its process would (strips[i] on buffers[i]
    /// with settings[i]; one channel count, length and rate for all), their equalisers and their
    /// compressors' peak followers side by side. The strips send into the reverb bus in their order.
    /// Given `mix` (`mixChannels` channels), each strip's block is then added into it in the
    /// strips' order, as mixIntoBus adds it: in the send's pass where that pass serves.
    static void processMany(ChannelX* const* strips, Buffer* const* buffers, const Channel* const* settings, int count,
                            int channelCount, int frames, double sampleRate, float* const* mix = nullptr,
                            int mixChannels = 0);
    /// Meters, effect states and sends back to rest.
    void reset();
    float peak() const;

    int channel = 0;
    const Channel* record = nullptr;  // the live settings of its channel
    float meters[kMeters] = {};
    int meterCount = 2;

    EffectColumnState effects[2];
    DistortionS distortion;
    DelayS delay;
    ReverbS reverb;

    /// The settings as the filters last took them (low, mid, high; 64 neutral), and the
    /// compressor's (attack, release, knee, threshold, ratio, gain); NaN until the first block.
    float eqSettings[3];
    float compressorSettings[6];
    int eqRate = -1;
    int compressorRate = -1;

private:
    struct Filters {
        Faust::Effect<Faust::EQ> equalisers[2];
        Faust::Effect<Faust::Compressor> compressors[2];
        Speech::Voice speech[2];
    };
    std::unique_ptr<Filters> filters_;

public:
    /// Left and right; empty in a strip that does not render.
    std::span<Faust::Effect<Faust::EQ>> equalisers;
    std::span<Faust::Effect<Faust::Compressor>> compressors;
    float compressorLevel = 0.0f;  // dB, of the left compressor
    bool renders() const { return filters_ != nullptr; }

    /// The speech voices (left, right), bound to the channel's speech settings when they move;
    /// empty in a strip that does not render.
    std::span<Speech::Voice> speech;
    bool speaking() const { return !speech.empty() && speech[0].hasPhrase(); }
    /// Both voices one frame on, reading `settings`' speech settings (null: the defaults).
    void advanceSpeech(const Channel* settings);
    /// The strip whose voices speak for this one's notes and code: a playback that does not
    /// render its own channels speaks on the strip that renders them.
    ChannelX* speaker = nullptr;
    ChannelX& speechStrip() { return speaker ? *speaker : *this; }

private:
    const float* compressorLevelZone_ = nullptr;  // the left compressor's "Compressor Level"

    /// A block between the strip's stages.
    struct Pass {
        float* io[2] = {};
        int channels = 0;  // of the block, at most 2
        int count = 0;     // samples from the start
        int silence = -1;  // whether the block is silent; -1 not looked at yet
        bool changed = false;
        bool equalise = false;  // the equalisers still have to run over the block
        bool compress = false;  // the compressors still have to run over the block
    };
    /// Speech, changed settings and the send level: the first steps of process.
    void takeSettings(Buffer* buffers, int channelCount, int frames, const Channel* settings, double sampleRate);
    /// Decides whether the equalisers and the compressors run over the block.
    Pass plan(Buffer* buffers, int channelCount, int frames, int start);
    /// What follows the compressors: their level, the meters and the send.
    bool finish(const Pass& pass, Buffer* buffers, int channelCount, int frames, int start, bool meter,
                float* const* mix = nullptr, int mixChannels = 0);
};

}  // namespace TQ
