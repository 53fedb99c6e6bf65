// One synthesizer note: three oscillators into a mono buffer, two filters in one of three
// routings, distortion, a DC blocker and a volume that follows the amplitude envelope; two
// envelopes and two LFOs tick at control rate (128 frames at 44.1 kHz). set derives everything
// from the 59 voice parameters; noteOn starts it; tick and render run on the audio thread and
// allocate nothing.
#pragma once

#include "engine/instruments/SynthParameters.h"
#include "engine/sound/synth/SynthEffects.h"

#include <cstdint>

namespace TQ::V2 {

/// The synth's shared working buffers a voice reads and writes (each kMaxFrames frames).
struct VoiceBuffers {
    float* voice = nullptr;       // mono
    float* second = nullptr;      // mono, the parallel filter's output
    const float* auxA = nullptr;  // stereo
    const float* auxB = nullptr;  // stereo
};

enum class OscMode : std::int32_t { off = 0, sawTriangle, pulse, sine, noise, fm, auxA, auxB };
enum class EnvState : std::int32_t { off = 0, release, attack, decay, sustain };

struct Oscillator {
    OscMode mode = OscMode::off;
    bool ring = false;
    std::uint32_t phase = 0, increment = 0, width = 0;
    float fmWidth = 0.0f;
    float noiseFrequency = 0.0f, noiseDamping = 1.0f;
    std::uint32_t seed = 0;
    float gain = 0.0f;
    float noiseLow = 0.0f, noiseBand = 0.0f, feedback = 0.0f;
    float pitch = 0.0f;  // semitones from the note
    float note = 0.0f;
    const RateInfo* info = nullptr;

    /// Recomputes the noise frequency and phase increment from pitch and note.
    void retune();
    /// Adds (or, ring-modulated, multiplies) n frames into `buffer`. `wide` lets saw-triangle and
    /// pulse run eight frames at a time where the processor can; both forms give the same samples.
    void render(float* buffer, const VoiceBuffers& buffers, int n, bool wide = true);
    /// Whether this processor runs the eight-frame form.
    static bool wideSupported();

private:
    template <bool Saw, bool Ring>
    void renderCorners(float* buffer, int n);
    template <bool Saw, bool Ring>
    void renderCornersWide(float* buffer, int n);
};

struct Envelope {
    float out = 0.0f;
    EnvState state = EnvState::off;
    float level = 0.0f;
    float attack = 0.0f, decay = 0.0f, sustain = 0.0f, sustainFactor = 1.0f, release = 0.0f, gain = 0.0f;
    void set(const float* p);
    void tick(bool gate);
};

struct Lfo {
    std::int32_t mode = 0;
    bool sync = false, oneShot = false;
    std::uint32_t phase = 0, increment = 0, startPhase = 0;
    float amplitude = 0.0f, offset = 0.0f, out = 0.0f;
    std::uint32_t seed = 0, lastPhase = 0;
    void set(const float* p);
    void tick();
};

class SynthVoice {
public:
    static constexpr std::uint32_t kSeeds[3] = {0xdeadbeefu, 0xbaadf00du, 0xd3adc0deu};

    /// Binds the voice to its synth's rate and buffers, then resets it.
    void prepare(const RateInfo* rate, const VoiceBuffers& buffers, std::uint32_t lfoSeed1, std::uint32_t lfoSeed2);
    /// Phases 0, fixed noise seeds, all filter, distortion and DC states 0, no key.
    void reset();
    /// Derives every value from the 59 voice parameters (held to their ranges by the caller) and
    /// the key; nothing to do when both are as last time.
    void set(const float* p);
    void noteOn(float key, float velocity);
    void tick();
    /// Adds `n` frames into `output` (mono); n never crosses a tick.
    void render(float* output, int n);

    // render in stages, for voices rendered side by side (Synth::renderNoteVoice): oscillators
    // and filters do not change at ticks, so they may run over a whole block before the pieces.
    /// Whether its oscillators read the synth's aux buffers (as they stand when it renders).
    bool readsAux() const;
    /// The oscillators into `buffer` (cleared first).
    void renderOscillators(float* buffer, int n);
    /// The parallel routing's mix of both filters' outputs into `buffer`.
    void mixParallel(float* buffer, const float* second, int n) const;
    /// Distortion and DC blocker over one piece (n never crosses a tick), then volume x sample
    /// added into `output`. False, with nothing added, when a sample is not finite.
    bool finishPiece(float* buffer, float* output, int n);

    float key = -1.0f, velocity = 0.0f;
    bool gate = false;
    float volume = 0.0f, volumeStep = 0.0f;
    float transpose = 0.0f;
    std::int32_t routing = 0;
    float balance1 = 1.0f, balance2 = 1.0f;
    std::int32_t keySync = 0;
    Oscillator osc[3];
    Envelope env[2];
    Lfo lfo[2];
    Filter filter[2];
    Distortion dist;
    float dcX = 0.0f, dcY = 0.0f;
    bool dcEnabled = false;
    std::int32_t tickCounter = 0;

    /// The DC blocker over n frames of `buffer`, in place (render runs it while dcEnabled).
    void blockDc(float* buffer, int n);

private:
    void clearStates();

    const RateInfo* info_ = nullptr;
    VoiceBuffers buffers_;
    // What set last derived from; reset (and so a new rate) forgets it.
    float derivedFrom_[kVoiceParameters] = {};
    float derivedKey_ = 0.0f;
    bool derived_ = false;
};

}  // namespace TQ::V2
