#include "engine/sound/Faust.h"

#include <algorithm>
#include <cmath>

namespace Faust {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A corner frequency the bilinear transform can take at rate fs: tan() stays finite and the
// shelves stable below 0.45 fs.
double corner(double frequency, double fs) { return std::min(frequency, 0.45 * fs); }

}  // namespace

void DSP::storeRate(int sampleRate) {
    sampleRate_ = sampleRate;
    fs_ = static_cast<float>(std::clamp(sampleRate, 1, 192000));
}

//--------------------------------------------------------------------------------------------------
// Equaliser

void EQ::instanceConstants(int sampleRate) {
    storeRate(sampleRate);
    const double fs = fs_;
    tl_ = static_cast<float>(std::tan(kPi * corner(100.0, fs) / fs));
    const float tb = static_cast<float>(std::tan(kPi * corner(2500.0, fs) / fs));
    th_ = static_cast<float>(std::tan(kPi * corner(10000.0, fs) / fs));
    k2_ = (1.0f - tb) / (1.0f + tb);
    k1_ = static_cast<float>(-std::cos(2.0 * kPi * corner(2500.0, fs) / fs));
}

void EQ::instanceClear() { x1_ = lowLp_ = lowHp_ = v1_ = v2_ = u1_ = highLp_ = highHp_ = 0.0f; }

void EQ::buildUserInterface(UI& ui) {
    ui.addParameter("High", &high_);
    ui.addParameter("Low", &low_);
    ui.addParameter("Mid", &mid_);
}

void EQ::compute(int count, float** inputs, float** outputs) {
    const float gl = std::pow(10.0f, low_ / 20.0f);
    const float gm = std::pow(10.0f, mid_ / 20.0f);
    const float gh = std::pow(10.0f, high_ / 20.0f);
    const float il = 1.0f / tl_, ih = 1.0f / th_;
    const float al = 1.0f - il, nl = 1.0f / (1.0f + il);
    const float ah = 1.0f - ih, nh = 1.0f / (1.0f + ih);
    const float c = k1_ * (1.0f + k2_);
    const float* in = inputs[0];
    float* out = outputs[0];
    for (int i = 0; i < count; ++i) {
        const float x = in[i];
        // Low shelf: split at 100 Hz, the low part scaled.
        lowLp_ = (x + x1_ - al * lowLp_) * nl;
        lowHp_ = ((x - x1_) * il - al * lowHp_) * nl;
        x1_ = x;
        const float s = gl * lowLp_ + lowHp_;
        // Peaking section around an all-pass (direct form II).
        const float v = s - k2_ * v2_ - c * v1_;
        const float a = k2_ * v + c * v1_ + v2_;
        v2_ = v1_;
        v1_ = v;
        const float u = (s + a) + gm * (a - s);
        // High shelf on half of it (the peaking section's factor 1/2).
        highLp_ = ((u + u1_) * 0.5f - ah * highLp_) * nh;
        highHp_ = ((u - u1_) * 0.5f * ih - ah * highHp_) * nh;
        u1_ = u;
        out[i] = gh * highHp_ + highLp_;
    }
}

//--------------------------------------------------------------------------------------------------
// Compressor

void Compressor::instanceConstants(int sampleRate) { storeRate(sampleRate); }

void Compressor::instanceResetUserInterface() {
    attack_ = 5.0f;
    release_ = 5.0f;
    knee_ = 10.0f;
    threshold_ = 60.0f;
    ratio_ = 16.0f;
    makeup_ = 92.0f;
    level_ = 0.0f;
}

void Compressor::buildUserInterface(UI& ui) {
    ui.addParameter("Attack", &attack_);
    ui.addParameter("Release", &release_);
    ui.addParameter("Knee Attack", &knee_);
    ui.addParameter("Threshold", &threshold_);
    ui.addParameter("Ratio", &ratio_);
    ui.addParameter("Makeup Gain", &makeup_);
    ui.addParameter("Compressor Level", &level_);
}

void Compressor::compute(int count, float** inputs, float** outputs) {
    const double fs = fs_;
    const float makeup = static_cast<float>(std::pow(10.0, (1.5 * makeup_ - 96.0) / 20.0));
    const float q = 1.0f / (1.0f + ratio_ / 16.0f) - 1.0f;
    const float pk = knee_ / 1000.0f > 0.0f ? static_cast<float>(std::exp(-1000.0 / (fs * knee_))) : 0.0f;
    const float pa = attack_ / 256.0f > 0.0f ? static_cast<float>(std::exp(-256.0 / (fs * attack_))) : 0.0f;
    const float pr = release_ / 256.0f > 0.0f ? static_cast<float>(std::exp(-256.0 / (fs * release_))) : 0.0f;
    const float offset = 60.0f - threshold_ / 2.0f;
    const float* in = inputs[0];
    float* out = outputs[0];
    for (int i = 0; i < count; ++i) {
        const float x = in[i];
        const float ax = std::fabs(x);
        envelope_ = std::max(ax, (1.0f - pr) * ax + pr * envelope_);
        smooth_ = (1.0f - pa) * envelope_ + pa * smooth_;
        // Silence gives -inf dB, which the max turns into no gain change.
        const float over = std::max(0.0f, 20.0f * std::log10(smooth_) + offset);
        gain_ = (1.0f - pk) * q * over + pk * gain_;
        out[i] = x * std::pow(10.0f, gain_ / 20.0f) * makeup;
    }
    level_ = gain_;
}

}  // namespace Faust
