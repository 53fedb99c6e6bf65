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
class EQ final : public DSP {
public:
    void instanceConstants(int sampleRate) override;
    void instanceResetUserInterface() override { low_ = mid_ = high_ = 0.0f; }
    void instanceClear() override;
    void buildUserInterface(UI& ui) override;
    void compute(int count, float** inputs, float** outputs) override;

private:
    float low_ = 0.0f, mid_ = 0.0f, high_ = 0.0f;
    float tl_ = 0.0f, th_ = 0.0f, k1_ = 0.0f, k2_ = 0.0f;
    float x1_ = 0.0f, lowLp_ = 0.0f, lowHp_ = 0.0f;
    float v1_ = 0.0f, v2_ = 0.0f;
    float u1_ = 0.0f, highLp_ = 0.0f, highHp_ = 0.0f;
};

/// Peak-following compressor: attack and release in 1/256 s, knee smoothing in ms, threshold in
/// half-dB above -60 dB, ratio in sixteenths, makeup gain in 1.5 dB steps around 64.
class Compressor final : public DSP {
public:
    void instanceConstants(int sampleRate) override;
    void instanceResetUserInterface() override;
    void instanceClear() override { envelope_ = smooth_ = gain_ = 0.0f; }
    void buildUserInterface(UI& ui) override;
    void compute(int count, float** inputs, float** outputs) override;

private:
    float attack_ = 5.0f, release_ = 5.0f, knee_ = 10.0f, threshold_ = 60.0f, ratio_ = 16.0f, makeup_ = 92.0f;
    float level_ = 0.0f;  // "Compressor Level": the gain change of the last sample, dB
    float envelope_ = 0.0f, smooth_ = 0.0f, gain_ = 0.0f;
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
