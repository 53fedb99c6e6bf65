// The send objects that add a channel's signal into a process-wide send bus at a gliding level,
// and the bus processors that run a bus into the engine's output block. Only the reverb bus is
// fed and run; the distortion and delay objects are levelled and reset like it.
#pragma once

#include "engine/sound/SendBus.h"

#include <cstdint>

namespace TQ {

class Buffer;

class SendEffect {
public:
    /// Disabled, level and target 0, bound to `bus`; `step` is the share of the remaining
    /// distance the level moves per sample.
    SendEffect(SendBus* bus_, float step_) : bus(bus_), step(step_) {}
    virtual ~SendEffect() = default;

    /// Disabled, level and target 0.
    virtual void reset() {
        enabled = false;
        level = 0.0f;
        targetLevel = 0.0f;
    }
    /// Enabled unless `value` is 0; the level glides to value / 255. Answers the byte.
    virtual std::uint8_t setLevel(std::uint8_t value) {
        enabled = value != 0;
        targetLevel = value / 255.0f;
        return value;
    }
    /// Adds `count` samples from `start` of a channel's buffers into the bus: bus channel c
    /// takes source channel c modulo `channels`, so a mono source feeds both. A source without
    /// channels adds nothing.
    virtual void send(const Buffer* source, int channels, int count, int start);
    /// What send does with a block of `count` zeros from `start`: the level glides, no bus
    /// sample changes (a sum with zero leaves every value the bus can hold as it was).
    void sendSilence(int channels, int count, int start);
    /// send, measuring the largest magnitude of each source channel over the same samples
    /// (NaN passed over; peaks[c] for c < min(channels, 2)) in the same pass. False, with nothing
    /// done, where this form does not apply: the level glides, the bus is not stereo or cannot
    /// take the whole block, or the processor lacks the sixteen-lane forms. Given `mix`, source
    /// channel c < min(channels, mixChannels, 2) is also added into mix[c] from `start` (what
    /// mixIntoBus adds), in the same pass.
    bool sendMeasuring(const Buffer* source, int channels, int count, int start, float (&peaks)[2],
                       float* const* mix = nullptr, int mixChannels = 0);
    /// Runs the bus into the output block (`outputChannels` channels of `frames`).
    virtual void process(float* const* outputs, int outputChannels, int frames) {
        (void)outputs, (void)outputChannels, (void)frames;
    }

    bool enabled = false;
    SendBus* bus = nullptr;  // not owned
    float level = 0.0f;
    float targetLevel = 0.0f;
    float step = 0.0f;

private:
    /// How many of `count` samples from `start` the bus can take (0 without a bus).
    int busRoom(int count, int start) const;
    /// After a block: a glide that has all but arrived ends on its target; level 0 disables.
    void endBlock();
};

class DistortionS : public SendEffect {
public:
    explicit DistortionS(SendBus* target) : SendEffect(target, 0.001f) {}
    /// Clamps the bus to +-0.25, then adds it into the output.
    void process(float* const* outputs, int outputChannels, int frames) override;
};

class DelayS : public SendEffect {
public:
    explicit DelayS(SendBus* target) : SendEffect(target, 0.01f) {}
    /// The bus and one delayed copy of it (no feedback) into the output. The two lines are the
    /// process's, preallocated for 192 kHz.
    void process(float* const* outputs, int outputChannels, int frames) override;

    std::int32_t writePosition = 0;
    std::int32_t lineLength = 0;  // samples
};

class ReverbS : public SendEffect {
public:
    explicit ReverbS(SendBus* target) : SendEffect(target, 0.01f) {}
    /// Reverberates the bus in place with the shared reverb units, then adds it into the output.
    void process(float* const* outputs, int outputChannels, int frames) override;
};

/// The process-wide delay of the delay bus, in samples (nothing sets it: 0).
extern std::int32_t sendDelaySamples;

/// The rate the send buses run at: set by block processing every block, for both reverb units
/// (acting only on a change). A rate of 0 or less changes nothing.
void setSendBusesSampleRate(float rate, struct ReverbUnit* units, int unitCount);
/// The current engine's rate plus 0.001, truncated (at most 10^9); 44100 while no engine has
/// set one.
std::int32_t currentSampleRate();

/// Applies reverb preset `type` to the units (a type outside 0 .. 15 is off).
void applyReverbPresetToUnits(int type, struct ReverbUnit* units, int unitCount);

}  // namespace TQ
