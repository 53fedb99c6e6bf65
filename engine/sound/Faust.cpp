#include "engine/sound/Faust.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

namespace Faust {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDecibelsPerOctave = 6.0205999132796f;  // 20 log10 2

// A corner frequency the bilinear transform can take at rate fs: tan() stays finite and the
// shelves stable below 0.45 fs.
double corner(double frequency, double fs) { return std::min(frequency, 0.45 * fs); }

// log2 and 2^x for the compressor's level detector and gain, which work per sample: the
// exponent taken from the bits, the mantissa's part by a polynomial (error below 2e-6 in log2,
// 1e-5 relative in 2^x: below 0.0001 dB). Zero gives -127 (-765 dB), which counts as silence.
inline float fastLog2(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const float exponent = static_cast<float>(static_cast<int>((bits >> 23) & 0xff) - 127);
    const float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u) - 1.0f;  // [0, 1)
    // log2(1 + m), minimax of degree 7.
    const float p =
        m * (1.4426898816672f +
             m * (-0.72116591947498f +
                  m * (0.47868480909345f +
                       m * (-0.34730547155299f + m * (0.24187369696082f + m * (-0.13753123777116f + m * (0.052064690894143f + m * -0.0093104962134977f)))))));
    return exponent + p;
}

inline float fastExp2(float x) {
    x = std::clamp(x, -126.0f, 126.0f);
    const float whole = std::floor(x);
    const float f = x - whole;  // [0, 1)
    // 2^f, minimax of degree 6.
    const float p =
        1.0f + f * (0.69314718056f + f * (0.24022650695f + f * (0.05550410866f + f * (0.00961812911f + f * (0.00133335581f + f * 0.00015403530f)))));
    return p * std::bit_cast<float>(static_cast<std::uint32_t>(static_cast<int>(whole) + 127) << 23);
}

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
        const float over = std::max(0.0f, kDecibelsPerOctave * fastLog2(smooth_) + offset);
        gain_ = (1.0f - pk) * q * over + pk * gain_;
        out[i] = x * fastExp2(gain_ / kDecibelsPerOctave) * makeup;
    }
    level_ = gain_;
}

}  // namespace Faust
