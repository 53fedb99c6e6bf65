// The physical-model guitar: six waveguide strings mixed to mono, then a wah, the synthesizer's
// distortion and modulated-delay units, a DC blocker, a level stage and the guitar's own channel
// strip (equaliser, compressor, reverb send), added to every output channel. The engine holds
// two; instruments on the internal synthesizer with MIDI channel 2 play the first, channel 3 the
// second. A pattern channel always plays string (channel mod 6).
//
// Construction and setSampleRate allocate (not on the audio thread); updateNote, renderOutput and
// allNotesOff run on the audio thread under the song's lock and never allocate. Cell code writes
// `parameters` directly (plain stores, held to 0..127 by the language).
#pragma once

#include "engine/formula/GuitarAttributes.h"
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleData.h"
#include "engine/cells/Channel.h"
#include "engine/sound/Buffer.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/guitar/GuitarString.h"
#include "engine/sound/synth/SynthEffects.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace TQ {

class Note;

/// A guitar's sound settings: one array in the attribute table's order after the name, so an
/// attribute index reaches its value directly.
struct GuitarPreset {
    static constexpr int kBlocks = 7;  // the guitar as a whole, then strings 1..6
    // Where each part starts: the gain, the blocks, the distortion (mode, gain, param1, param2),
    // the wah (amount, pedal, boost, auto, release, meter) and the delay (amount, feedback, time
    // left, time right, modrate, moddepth, modphase).
    static constexpr int kGain = 0;
    static constexpr int kFirstBlock = 1;
    static constexpr int kDistortion = kFirstBlock + kBlocks * GuitarParts::kStringSettings;
    static constexpr int kWah = kDistortion + 4;
    static constexpr int kDelay = kWah + 6;
    static constexpr int kValues = kDelay + 7;
    static_assert(kValues == Formula::CodeGuitar::kParameters);

    const char* name = nullptr;
    float value[kValues] = {64.0f};  // the gain 64, the rest 0

    float* values() { return value; }
    float& gain() { return value[kGain]; }
    float gain() const { return value[kGain]; }
    /// Block 0 (the guitar as a whole) or string 1..6's settings.
    float* block(int b) { return value + kFirstBlock + b * GuitarParts::kStringSettings; }
    const float* block(int b) const { return value + kFirstBlock + b * GuitarParts::kStringSettings; }
    float* distortion() { return value + kDistortion; }
    const float* distortion() const { return value + kDistortion; }
    float* wah() { return value + kWah; }
    const float* wah() const { return value + kWah; }
    float* delay() { return value + kDelay; }
    const float* delay() const { return value + kDelay; }

    static constexpr int kPresets = 19;
    /// Preset 0..18 (entry 6 has no name).
    static const GuitarPreset& preset(int index);
};

class Guitar : public DUVorudSynth, public ChannelX, public Formula::CodeGuitar {
public:
    template <class T>
    using StringT = GuitarParts::StringT<T>;
    template <class T>
    using Delay = GuitarParts::Delay<T>;
    template <class T>
    using LPF = GuitarParts::LPF<T>;
    template <class T>
    using FIR3 = GuitarParts::FIR3<T>;
    using Impulse = GuitarParts::Impulse;
    using Buffer2x = GuitarParts::Buffer2x;

    static constexpr int kStrings = 6;
    static constexpr int kResponses = 8;
    static constexpr int kRing = 2048;
    /// The body responses' resource names (type "WAVE"), by `pluck.impulse`.
    static const char* const kResponseNames[kResponses];

    /// Takes the body responses (read once per process), builds the strings at 44.1 kHz and
    /// takes preset "acoustic".
    /// `channelRecord` is the channel settings the song stores for this guitar (null: an own one).
    explicit Guitar(Channel* channelRecord = nullptr, int number = 64);
    ~Guitar() override;

    void updateLoops() override {}
    int channelCount() const override { return 1; }
    /// The guitar sounds through renderOutput: a note renders nothing and is never cut short.
    int render(int frames) const { return frames; }
    void allNotesOff() override;

    /// New rate: units reset, lines sized to twice the rate, strings reconfigured. Not for the
    /// audio thread.
    void setSampleRate(double rate);
    using DUVorudSynth::updateNote;
    /// A note of this guitar at the tick's frame offset: plucks new notes, releases ended ones,
    /// updates pitch and damping. True while the note holds its string.
    bool updateNote(int offset, Note& note);
    /// Renders the block and adds it into the first `channels` outputs. Nothing while inactive.
    void renderOutput(float* const* outputs, int channels, int frames);
    /// Clears `frames` samples from `start` in each of the buffers.
    void mixIn(Buffer* buffers, int channels, int frames, int start);

    // Cell code.
    float* guitarParameter(int index) override;
    bool loadGuitarPreset(int preset) override;

    /// The body response played by `pluck.impulse` n (0..7); null past them.
    const SampleData* response(int n) const;

    GuitarPreset parameters;
    /// Frees a string made on fresh zero pages.
    struct StringDelete {
        void operator()(StringT<float>* string) const noexcept;
    };
    std::unique_ptr<StringT<float>, StringDelete> strings[kStrings];
    /// The body responses, shared by every guitar of the process (read only).
    std::span<const SampleData> responses;
    Buffer mix;
    Channel ownRecord;
    Channel* settings = nullptr;  // the guitar's channel record

    // Wah state.
    struct Wah {
        float mix = 0.0f, boost = 1.0f, pedal = 0.5f, depth = 0.0f, manual = 1.0f, automatic = 0.0f;
        float envelope = 0.0f;
        float k = 0.1f, a1 = 0.0f, a2 = 0.0f;
        float y1 = 0.0f, y2 = 0.0f, previous = 0.0f;
        float dry = 1.0f;
    } wah;

    V2::RateInfo rateInfo;
    V2::Distortion drive;  // the synthesizer's distortion unit
    V2::ModDelay modDelay;
    V2::DCFilter dcBlocker;
    float rings[2][kRing] = {};

    double sampleRate = 44100.0;
    double rateRatio = 1.0;
    double fs = 44100.0;
    float envelopeStep = 127.0f / 44100.0f;
    float omega450 = 0.0f;
    float omega225 = 0.0f;
    bool active = false;
    float meter = 0.0f;

    /// The wah stage, in place over n samples (with the current wah settings).
    void runWah(float* x, int n);

private:
    void loadResponses();
    void computeRateConstants();
    const float* block(int string) const { return parameters.block(string + 1); }
};

}  // namespace TQ
