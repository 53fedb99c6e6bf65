// The channel strip's signal processors in the shape of generated DSP classes: a three-band
// equaliser and a compressor, each with a fixed set of virtual operations, parameters registered
// by label, and a wrapper that sets them by name.
#pragma once

#include <cstring>

namespace Faust {

/// Where a DSP registers its parameters: one address per label.
class UI {
public:
    virtual ~UI() = default;
    virtual void addParameter(const char* label, float* zone) = 0;
};

class DSP {
public:
    virtual ~DSP() = default;
    virtual int getNumInputs() { return 1; }
    virtual int getNumOutputs() { return 1; }
    virtual int getInputRate(int channel) { return channel == 0 ? 1 : -1; }
    virtual int getOutputRate(int channel) { return channel == 0 ? 1 : -1; }
    virtual void instanceConstants(int sampleRate) = 0;
    virtual void instanceResetUserInterface() = 0;
    virtual void instanceClear() = 0;
    virtual void init(int sampleRate) { instanceInit(sampleRate); }
    virtual void instanceInit(int sampleRate) {
        instanceConstants(sampleRate);
        instanceResetUserInterface();
        instanceClear();
    }
    virtual int getSampleRate() { return sampleRate_; }
    virtual void buildUserInterface(UI& ui) = 0;
    virtual void compute(int count, float** inputs, float** outputs) = 0;

protected:
    /// The rate as given and the one the formulas use (1 .. 192 kHz).
    void storeRate(int sampleRate);
    int sampleRate_ = 0;
    float fs_ = 44100.0f;
};

/// Low shelf at 100 Hz, a peaking section at 2.5 kHz (2.5 kHz wide) and a high shelf at 10 kHz,
/// gains in dB. Every corner stays below 0.45 of the rate, so low rates keep a stable filter.
/// The three sections run sample by sample, one channel per vector lane where many run together
/// (each lane with its own coefficients), with fused multiply-adds where the processor has them;
/// every path (alone, a pair, many) runs the same operations, so all give the same samples.
class EQ final : public DSP {
public:
    /// One sample's coefficients: the low shelf (b0, b1, a1), the all-pass (k2, its middle term),
    /// the peaking section's share of the all-pass's difference ((1 + gM)(1 - k2)/2) and the high
    /// shelf (b0, b1, a1).
    enum Coefficient { kLowB0, kLowB1, kLowA1, kK2, kC, kPeak, kHighB0, kHighB1, kHighA1, kCoefficients };
    /// The states: the last input and low-shelf output, the all-pass's last two, the last mix and
    /// output.
    enum State { kX1, kS1, kV1, kV2, kU1, kY1, kStates };

    void instanceConstants(int sampleRate) override;
    void instanceResetUserInterface() override { low_ = mid_ = high_ = 0.0f; }
    void instanceClear() override;
    void buildUserInterface(UI& ui) override;
    void compute(int count, float** inputs, float** outputs) override;
    /// Two filters (a stereo pair's) in one pass, each on its own channel and state; gives what
    /// each one's compute gives.
    static void computePair(EQ& left, EQ& right, int count, float* const* inputs, float* const* outputs);
    /// `n` filters, each with its own settings on its own channel (inputs[i] to outputs[i], in
    /// place is fine), side by side in vector lanes; gives what each one's compute gives. A
    /// channel must not be another one's input.
    static void computeMany(EQ* const* eqs, int n, int count, const float* const* inputs, float* const* outputs);
    /// Whether this processor runs the filters in vector lanes (AVX with FMA; same results).
    static bool wideSupported();
    /// Whether the filter's states are all 0: silence then passes through unchanged and leaves them so.
    bool atRest() const {
        for (const float z : state_)
            if (z != 0.0f) return false;
        return true;
    }

private:
    friend class Compressor;  // runs the filters inside its own passes
    void prepare();
    static void run(EQ* const* eqs, int n, int count, const float* const* inputs, float* const* outputs);

    float low_ = 0.0f, mid_ = 0.0f, high_ = 0.0f;
    double tl_ = 0.0, th_ = 0.0, k1_ = 0.0, k2_ = 0.0;
    float builtFor_[3] = {};  // the gains the coefficients below were built for
    bool built_ = false;
    float coefficients_[kCoefficients] = {};
    float state_[kStates] = {};
};

/// Peak-following compressor: attack and release in 1/256 s, knee smoothing in ms, threshold in
/// half-dB above -60 dB, ratio in sixteenths, makeup gain in 1.5 dB steps around 64.
/// The peak follower and the attack smoothing run on every sample; the gain computer and its knee
/// smoothing work once per 16 samples, and the gain moves linearly between those points (a lag of
/// at most 16 samples against time constants of milliseconds). The followers of many compressors
/// (every channel of every strip of a block) run side by side, one channel per vector lane.
class Compressor final : public DSP {
public:
    static constexpr int kGainStep = 16;
    /// Followers that run side by side: up to four vectors of sixteen lanes (or eight of eight).
    static constexpr int kLanes = 64;

    void instanceConstants(int sampleRate) override;
    void instanceResetUserInterface() override;
    void instanceClear() override {
        envelope_ = smooth_ = gain_ = 0.0f;
        factor_ = 1.0f;
    }
    void buildUserInterface(UI& ui) override;
    void compute(int count, float** inputs, float** outputs) override;
    /// Two compressors (a stereo pair's) in one pass, each with its own detector on its own
    /// channel; gives what each one's compute gives.
    static void computePair(Compressor& left, Compressor& right, int count, float* const* inputs,
                            float* const* outputs);
    /// `n` compressors, each with its own settings on its own channel (inputs[i] to outputs[i],
    /// in place is fine), in one pass with their followers side by side; gives what each one's
    /// compute gives. A channel must not be another one's input.
    static void computeMany(Compressor* const* compressors, int n, int count, const float* const* inputs,
                            float* const* outputs);
    /// EQ::computeMany(equalisers, n, count, channels, channels), then computeMany(compressors, n,
    /// count, channels, channels), with the same samples and states; where the 16-lane forms run,
    /// the followers take the equalised samples while they are still in lanes.
    static void equaliseAndCompress(EQ* const* equalisers, Compressor* const* compressors, int n, int count,
                                    float* const* channels);
    /// Whether the detector has fallen to 0 and the gain come back to 1 (before makeup): silence
    /// then passes through unchanged and leaves it so (the threshold is never 600 dB out).
    bool atRest() const { return envelope_ == 0.0f && smooth_ == 0.0f && gain_ == 0.0f && factor_ == 1.0f; }

private:
    /// What a block derives from the settings and the rate.
    struct Gains {
        float makeup, q, pk, pa, pr, offset;
        float kneeOver[kGainStep + 1];  // the knee pole over 0 .. 16 samples
    };
    static void run(Compressor* const* compressors, int n, int count, const float* const* inputs, float* const* outputs,
                    EQ* const* equalisers);
    const Gains& gains();
    /// Whole steps' (at most 16) smoothed levels become the levels over the threshold, in dB.
    void overLevels(const Gains& g, float* level, int steps);
    /// The steps' smoothed gains in dB (overwritten) become factors, ramped over the input.
    void applyGains(const Gains& g, float* level, int steps, const float* in, float* out);
    /// A last part step of `m` samples, sample by sample.
    void applyTail(const Gains& g, int m, const float* in, float* out);

    float attack_ = 5.0f, release_ = 5.0f, knee_ = 10.0f, threshold_ = 60.0f, ratio_ = 16.0f, makeup_ = 92.0f;
    float level_ = 0.0f;  // "Compressor Level": the gain change of the last sample, dB
    float envelope_ = 0.0f, smooth_ = 0.0f, gain_ = 0.0f;
    float factor_ = 1.0f;  // the linear gain (without makeup) reached at the last gain point
    Gains gains_{};
    float gainsFor_[7] = {};  // the settings and rate gains_ was derived from
    bool gainsValid_ = false;
};

/// The base every wrapped DSP shares.
class Context {
public:
    virtual ~Context() = default;
};

/// A DSP with its parameters reachable by label; unknown labels write into a dummy.
template <class T>
class Effect final : public Context, private UI {
public:
    static constexpr int kMaxParameters = 16;

    Effect() {
        dsp.buildUserInterface(*this);
        dsp.instanceClear();
    }

    void set(const char* label, float value) { *zone(label) = value; }
    float get(const char* label) { return *zone(label); }
    /// Where the parameter `label` lives, for a caller that reads it on every block; it lives as
    /// long as the effect.
    const float* address(const char* label) { return zone(label); }

    T dsp;

private:
    void addParameter(const char* label, float* zone) override {
        if (count_ < kMaxParameters) entries_[count_++] = {label, zone};
    }
    float* zone(const char* label) {
        for (int i = 0; i < count_; ++i)
            if (std::strcmp(entries_[i].label, label) == 0) return entries_[i].zone;
        return &dummy_;
    }

    struct Entry {
        const char* label;
        float* zone;
    };
    Entry entries_[kMaxParameters] = {};
    int count_ = 0;
    float dummy_ = 0.0f;
};

}  // namespace Faust
