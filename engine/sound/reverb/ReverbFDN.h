// The feedback-delay-network reverb: eight delay lines mixed through an 8 x 8 Hadamard matrix,
// a decay time below and above a crossover per line, high-frequency damping, an all-pass
// diffuser per line, an input pre-delay, two equaliser stages and a smoothed dry/wet mix. Every
// ring is the object's own, reserved when it is built; nothing is allocated while it runs.
#pragma once

#include "engine/support/ZeroedArray.h"

#include <cstdint>

namespace TQ {

/// The 11 parameters, in the order reverb presets list them.
struct ReverbParams {
    float outputLevel = 0.0f;           // dB
    float dryWetMix = 0.0f;             // -1 reverb only, 0 equal halves, +1 input only
    float eq2Frequency = 1500.0f;       // Hz
    float eq2Level = 0.0f;              // dB
    float eq1Frequency = 315.0f;        // Hz
    float eq1Level = 0.0f;              // dB
    float dampingFrequency = 6000.0f;   // Hz
    float midDecayTime = 2.0f;          // s to fall 60 dB above the crossover
    float lowDecayTime = 3.0f;          // s below it
    float crossoverFrequency = 200.0f;  // Hz
    float preDelay = 60.0f;             // ms

    static constexpr int kCount = 11;
    void setAll(const float (&values)[kCount]);
};

class ReverbFDN : public ReverbParams {
public:
    static constexpr int kLines = 8;
    static constexpr int kPreDelayRing = 16384;
    static constexpr int kMaxPreDelay = 8192;
    static constexpr int kMainRing[kLines] = {32768, 32768, 16384, 32768, 16384, 16384, 16384, 16384};
    static constexpr int kAllPassRing[kLines] = {2048, 4096, 4096, 4096, 2048, 4096, 4096, 2048};

    ReverbFDN();
    virtual ~ReverbFDN() = default;
    ReverbFDN(const ReverbFDN&) = delete;
    ReverbFDN& operator=(const ReverbFDN&) = delete;

    virtual int inputCount() { return 2; }
    virtual int outputCount() { return 2; }
    virtual int inputRate(int channel) { return channel == 0 || channel == 1 ? 1 : -1; }
    virtual int outputRate(int channel) { return channel == 0 || channel == 1 ? 1 : -1; }
    /// Every constant from the rate (clamped to 1 .. 192 kHz); parameters and state stay.
    virtual void computeConstants(int rate);
    virtual void clearState();
    virtual void init(int rate) { reset(rate); }
    /// Constants, default parameters, cleared state.
    virtual void reset(int rate);
    virtual int sampleRate() { return sampleRateSetting; }
    /// Inputs and outputs: two pointers each; a missing second input repeats the first, a
    /// missing second output is not written. In place is fine.
    virtual void process(int count, float* const* inputs, float* const* outputs);

    float gainSmoothed = 0.0f;
    float mixSmoothed = 0.0f;
    /// Counts samples; every ring size divides 2^32, so its wrap is seamless.
    std::uint32_t sampleIndex = 0;
    std::int32_t sampleRateSetting = 0;
    float fs = 1.0f;
    std::int32_t mainLength[kLines] = {};
    std::int32_t allPassLength[kLines] = {};
    float decayConstant[kLines] = {};

    /// Whether this processor runs the lines eight at a time in one vector (same samples).
    static bool wideSupported();
    /// Runs the lines in one vector (where the processor can); off, one at a time.
    bool wideLines = wideSupported();
    /// Runs the network a run of samples at a time where its rings allow it (the shortest line
    /// at least that long; where the processor can): each ring read and written in runs, the
    /// matrix over eight samples at once, only the lines' filters sample by sample. Same samples.
    bool runsOfSamples = wideSupported();

private:
    struct Block;
    struct PlainLines;
    struct WideLines;
    template <class Lines>
    void run(const Block& block, Lines& lines, int count, const float* inLeft, const float* inRight, float* outLeft,
             float* outRight);
    void runWide(const Block& block, int count, const float* inLeft, const float* inRight, float* outLeft,
                 float* outRight);
    /// The longest run the rings allow: no line reads what the same run writes.
    int longestRun() const;
    /// One run of `count` samples (a multiple of 8, at most longestRun()).
    void runSamples(const Block& block, int count, const float* inLeft, const float* inRight, float* outLeft,
                    float* outRight);

    // Every ring in one store, each starting a little further into a cache line's set than the
    // one before: rings whose sizes are multiples of 4 KB written at the same index would all
    // land in one set of the processor's first cache and push each other out every sample.
    static constexpr int kStagger = 80;  // floats between the rings beyond their sizes
    static constexpr int kRings = 2 + 2 * kLines;
    static constexpr int kStoreSize = 2 * kPreDelayRing + 3 * 32768 + 5 * 16384 + 3 * 2048 + 5 * 4096 + kRings * kStagger;
    // On fresh zero pages: a network that never runs (most songs reverberate with the combs or
    // not at all) costs no memory, and a clear writes the rings only after a run wrote them.
    ZeroedArray<float> store_ = makeZeroedArray<float>(kStoreSize);
    bool ringsWritten_ = false;
    float* preDelayLeft_;
    float* preDelayRight_;
    float* main_[kLines];
    float* allPass_[kLines];
    float lowPass_[kLines] = {};
    float damped_[kLines] = {};
    float allPassOut_[kLines] = {};
    float input_[kLines] = {};
    float inputPrevious_[kLines] = {};
    float eqState_[2][2][2] = {};  // [channel][stage][z1, z2]
};

}  // namespace TQ
