// A speech voice: steps through a phoneme string one frame per advance and imposes the phonemes'
// formants on the sound it is given. It makes no voiced source of its own: the channel's sound is
// the voicing, filtered noise supplies aspiration and frication.
//
// Threads: a voice has no lock. Its callers (block processing, and the code language's speech
// built-in under the module lock) keep it to one thread at a time. Nothing here allocates, waits
// or writes: the note and phrase traces go to the synthesizer's diagnostics ring.
#pragma once

#include <bit>
#include <cstdint>

namespace TQ::Speech {

/// The process-wide speech rate: the sample rate, 2 pi / rate and -pi / rate.
struct RateValues {
    std::int32_t rate;
    float w;
    float minusPiOverRate;
};

/// Sets the rate every voice computes its resonators for (the synthesizer's rate at its init).
void setSpeechRate(int rate);
RateValues speechRate();

/// A resonator's seven values: a, c1, c2, minus the pole radius, frequency (Hz), bandwidth (Hz),
/// gain.
inline constexpr int kResonatorValues = 7;
enum ResonatorValue : int { kA, kC1, kC2, kMinusRadius, kFrequency, kBandwidth, kGain };

/// Sets a resonator's values for frequency f and bandwidth b (Hz) at the speech rate: unity at
/// 0 Hz, times g.
void setResonator(float* values, float f, float b, float g);

/// A resonator's two past outputs, driven by the values it is bound to.
struct ResonatorState {
    const float* values = nullptr;
    float y1 = 0.0f, y2 = 0.0f;

    float process(float x) {
        const float y = values[kA] * x + values[kC1] * y1 + values[kC2] * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/// Number of phoneme names a phrase may use; entry kPause of the table has none.
inline constexpr int kPhonemeNames = 51;
inline constexpr int kPause = 51;
inline constexpr int kTargets = 69;
inline constexpr int kTargetColumns = 19;

struct Phoneme {
    const char* name;       // up to three characters; null for the pause phoneme
    std::int8_t count;      // targets it plays, 1 to 4
    std::int8_t targets[4];
};

extern const Phoneme kPhonemes[kPhonemeNames + 1];
extern const float kTargetTable[kTargets][kTargetColumns];

/// Target columns.
enum TargetColumn : int {
    kF1, kB1, kF2, kB2, kF3, kB3, kFN, kAV, kAH, kAF, kAB, kA1, kA2, kA3, kA4, kAN, kA5, kDuration, kRank
};

/// The speech settings a channel strip's voices read, in their order in the channel record.
enum Setting : int { kVoicing, kAspiration, kFrication, kDry, kResonance, kDetune, kNoise, kTone, kSettings };

/// The voice's states.
enum class State : std::int32_t {
    fromStart = 0,  // speaking from the phrase start (first target one frame)
    starting = 2,   // the next target lasts one frame
    speaking = 3,
    paused = 4,     // at a '_' until a note-on or a new phrase
    released = 5,   // speaking on to the next '_'
};

class Voice {
public:
    static constexpr int kPhraseLength = 1024;
    static constexpr int kResonators = 7;
    static constexpr int kValues = kResonators * 7 + 4;  // resonators R0..R6, then the sources
    static constexpr int kMaxMultiplier = 1000;          // keeps frame counts in range

    Voice();

    void init();
    /// Takes at most kPhraseLength characters of `text` (null: an empty phrase).
    void setPhrase(const char* text);
    void noteOn();
    void noteOff();
    /// Moves one frame on (every caller passes 1) and sets the target values.
    void advance(int units = 1);
    /// Speech-processes `count` mono samples in place (channel strip form).
    void renderChannel(float* samples, int count);
    /// Processes `count` interleaved stereo frames: reads the left, writes both sides.
    void renderSynth(float* frames, int count);
    /// Target values for position x between target a (x = 0) and target b (x = 1).
    void setTargets(int a, int b, float x);

    bool hasPhrase() const { return phraseLength_ > 0; }
    const char* phrase() const { return phrase_; }
    int phraseLength() const { return phraseLength_; }
    State state() const { return state_; }
    int currentTarget() const { return currentTarget_; }
    int previousTarget() const { return previousTarget_; }
    int framesLeft() const { return framesLeft_; }
    int phoneme() const { return phoneme_; }
    const float* workingValues() const { return working_; }
    const float* outputResonator() const { return output_; }
    const float* targetValues() const { return target_; }

    /// The eight speech settings (a channel record's); null for synthesizer voices.
    const float* settings = nullptr;

private:
    enum : int { kVoicingValue = kResonators * 7, kAspirationValue, kFricationValue, kBypassValue };

    /// The setting held where the voice stays finite; `fallback` for a missing or non-finite one.
    float setting(int index, float fallback, float low, float high) const;
    /// Reads the next phoneme at the read position; false when a '_' paused the voice.
    bool readPhoneme();
    void wrap();
    void glideStep(int count);
    /// One sample through the sources, formants, DC blockers and output resonator.
    float sample(float x, float bypassed, bool bypassFrication);
    float rnd() {
        seed_ = seed_ * 196314165u + 907633515u;
        const std::uint32_t bits = (seed_ >> 9) | 0x40000000u;
        return std::bit_cast<float>(bits) - 3.0f;
    }
    void trace(int kind, State before);

    float working_[kValues] = {};
    float target_[kValues] = {};
    float steps_[kValues] = {};
    ResonatorState formants_[kResonators];
    float output_[kResonatorValues] = {}, noiseFilter_[kResonatorValues] = {};
    float previousSource_ = 0.0f;
    char phrase_[kPhraseLength + 1] = {};
    std::int32_t phraseLength_ = 0;
    std::uint32_t seed_ = 0;
    float noise_ = 0.0f;
    std::int32_t stepCounter_ = 0, targetPosition_ = 4, framesLeft_ = 0, phoneme_ = kPause, multiplier_ = 1;
    float frameScale_ = 1.0f;
    std::int32_t readPosition_ = 0;
    std::int32_t previousTarget_ = 18, currentTarget_ = 18;
    State state_ = State::fromStart;
    bool initialised_ = false;
    float dc1_ = 0.0f, dc2_ = 0.0f;
    ResonatorState outputState_, noiseState_;
};

}  // namespace TQ::Speech
