// The engine's master stages, after the voices, the synthesizer, the guitars and the reverb have
// filled the output bus: the song's level (gliding 1% a block towards its setting), the raw
// capture's tap, the meters, the master compressor and the song's gain (gliding likewise), in
// that order. Audio thread, except where said.
#pragma once

#include "engine/core/OutputBus.h"

#include <memory>

namespace TQ {

class AudioCapture;
class CompressorS;

class MasterBus {
public:
    /// Over the engine's bus, without a compressor until one is made (a detached engine has none).
    explicit MasterBus(Audio::OutputBus& bus);
    ~MasterBus();
    MasterBus(const MasterBus&) = delete;
    MasterBus& operator=(const MasterBus&) = delete;

    void makeCompressor();
    /// Zeroes the first `frames` (at most the bus capacity) of both channels.
    void clear(int frames);
    /// Multiplies every bus channel in use by `gain` over min(frames, bus frames).
    void applyGain(float gain, int frames);
    /// The song's `level` (96 unity, 0 silence) glides on and scales the block; `capture`, when
    /// given, then takes min(frames, bus frames, blockFrames) of it. The meters follow, then the
    /// compressor over `blockFrames`, then the gain glides towards `gain` and scales the block.
    void process(int level, float gain, int frames, int blockFrames, AudioCapture* capture);
    /// Puts the level and gain on their targets at once, where a host's idle blocks would have
    /// brought them: renders that start playing right after the engine is built begin at full
    /// level. User-interface thread, before playing.
    void settle(int level, float gain);

    float level() const { return levelCurrent_; }
    float levelTarget() const { return levelTarget_; }
    float gain() const { return gainCurrent_; }
    float gainTarget() const { return gainTarget_; }
    /// The output meters: each side holds the block's loudest peak of either channel, and falls
    /// by a tenth a block when nothing louder comes (to 0 below a ten-thousandth).
    float meter(int side) const { return meters_[side & 1]; }
    int meterCount() const { return meterCount_; }
    /// Sets both meters, as a display that starts again would.
    void setMeters(float value) { meters_[0] = meters_[1] = value; }
    /// Null without one.
    CompressorS* compressor() const { return compressor_.get(); }

private:
    void measureMeters(int frames);
    bool runCompressor(int frames);

    Audio::OutputBus& bus_;
    std::unique_ptr<CompressorS> compressor_;
    float levelCurrent_ = 0.0f;
    float levelTarget_ = 0.0f;
    float gainCurrent_ = 0.0f;
    float gainTarget_ = 0.0f;
    float meters_[2] = {0.0f, 0.0f};
    int meterCount_ = 0;
};

}  // namespace TQ
