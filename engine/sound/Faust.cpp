#include "engine/sound/Faust.h"

#include "platform/Vectors.h"

#include <algorithm>
#include <iterator>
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

// log2 and 2^x for the compressor's gain computer: the exponent taken from the bits, the mantissa's part by a polynomial (error below 2e-6 in log2,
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

using TQ::Vectors::Float4;
using TQ::Vectors::load4;
using TQ::Vectors::store4;

void EQ::instanceConstants(int sampleRate) {
    storeRate(sampleRate);
    const double fs = fs_;
    tl_ = std::tan(kPi * corner(100.0, fs) / fs);
    const double tb = std::tan(kPi * corner(2500.0, fs) / fs);
    th_ = std::tan(kPi * corner(10000.0, fs) / fs);
    k2_ = (1.0 - tb) / (1.0 + tb);
    k1_ = -std::cos(2.0 * kPi * corner(2500.0, fs) / fs);
    built_ = false;
}

void EQ::instanceClear() { std::fill(std::begin(state_), std::end(state_), 0.0f); }

void EQ::buildUserInterface(UI& ui) {
    ui.addParameter("High", &high_);
    ui.addParameter("Low", &low_);
    ui.addParameter("Mid", &mid_);
}

// Each shelf is a first-order section in transposed form (its low and high parts share one pole),
// the all-pass is in direct form II.
template <class T>
T EQ::Step::operator()(T (&state)[4], T x) const {
    const auto k = [](double v) { return static_cast<T>(v); };
    const T s = k(lowB0) * x + state[0];
    state[0] = k(lowB1) * x - k(lowA1) * s;
    const T v = s - k(k2) * state[2] - k(c) * state[1];
    const T a = k(k2) * v + k(c) * state[1] + state[2];
    state[2] = state[1];
    state[1] = v;
    const T u = k(dry) * s + k(wet) * a;
    const T y = k(highB0) * u + state[3];
    state[3] = k(highB1) * u - k(highA1) * y;
    return y;
}

void EQ::prepareBlocks() {
    const double gl = std::pow(10.0, low_ / 20.0), gm = std::pow(10.0, mid_ / 20.0), gh = std::pow(10.0, high_ / 20.0);
    const double il = 1.0 / tl_, nl = 1.0 / (1.0 + il);
    const double ih = 1.0 / th_, nh = 1.0 / (1.0 + ih);
    step_ = {nl * (gl + il), nl * (gl - il), (1.0 - il) * nl,
             k2_, k1_ * (1.0 + k2_), 1.0 - gm, 1.0 + gm,
             0.5 * nh * (1.0 + gh * ih), 0.5 * nh * (1.0 - gh * ih), (1.0 - ih) * nh};
    // The matrices' columns: the response of four steps to one state or one input at 1.
    for (int j = 0; j < 8; ++j) {
        double state[4] = {};
        if (j < 4) state[j] = 1.0;
        float* out = j < 4 ? stateToOut_[j] : inToOut_[j - 4];
        float* next = j < 4 ? stateToState_[j] : inToState_[j - 4];
        for (int n = 0; n < 4; ++n) out[n] = static_cast<float>(step_(state, j == 4 + n ? 1.0 : 0.0));
        for (int i = 0; i < 4; ++i) next[i] = static_cast<float>(state[i]);
    }
    builtFor_[0] = low_, builtFor_[1] = mid_, builtFor_[2] = high_;
    built_ = true;
}

void EQ::compute(int count, float** inputs, float** outputs) {
    if (!built_ || builtFor_[0] != low_ || builtFor_[1] != mid_ || builtFor_[2] != high_) prepareBlocks();
    const float* in = inputs[0];
    float* out = outputs[0];
    Float4 s = load4(state_);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const float x0 = in[i], x1 = in[i + 1], x2 = in[i + 2], x3 = in[i + 3];
        const float s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
        const auto apply = [&](const float (&fromState)[4][4], const float (&fromInput)[4][4]) {
            return ((load4(fromState[0]) * s0 + load4(fromState[1]) * s1) +
                    (load4(fromState[2]) * s2 + load4(fromState[3]) * s3)) +
                   ((load4(fromInput[0]) * x0 + load4(fromInput[1]) * x1) +
                    (load4(fromInput[2]) * x2 + load4(fromInput[3]) * x3));
        };
        store4(out + i, apply(stateToOut_, inToOut_));
        s = apply(stateToState_, inToState_);
    }
    store4(state_, s);
    for (; i < count; ++i) out[i] = step_(state_, in[i]);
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
    constexpr int M = kGainStep;
    const double fs = fs_;
    const float makeup = static_cast<float>(std::pow(10.0, (1.5 * makeup_ - 96.0) / 20.0));
    const float q = 1.0f / (1.0f + ratio_ / 16.0f) - 1.0f;
    const float pk = knee_ / 1000.0f > 0.0f ? static_cast<float>(std::exp(-1000.0 / (fs * knee_))) : 0.0f;
    const float pa = attack_ / 256.0f > 0.0f ? static_cast<float>(std::exp(-256.0 / (fs * attack_))) : 0.0f;
    const float pr = release_ / 256.0f > 0.0f ? static_cast<float>(std::exp(-256.0 / (fs * release_))) : 0.0f;
    const float offset = 60.0f - threshold_ / 2.0f;

    // Powers for the gain points: the knee pole over 1..16 samples, the attack smoothing of a
    // whole step as weights on its envelope values, and the release pole over 1..4 samples.
    float kneeOver[M + 1];
    kneeOver[0] = 1.0f;
    for (int n = 1; n <= M; ++n) kneeOver[n] = kneeOver[n - 1] * pk;
    alignas(16) float weights[M];
    float attackOver = 1.0f;
    for (int n = M - 1; n >= 0; --n) {
        weights[n] = (1.0f - pa) * attackOver;
        attackOver *= pa;
    }
    const Float4 releaseOver = {pr, pr * pr, pr * pr * pr, pr * pr * pr * pr};
    alignas(16) static constexpr float kRamp[M] = {1.0f / M,  2.0f / M,  3.0f / M,  4.0f / M,  5.0f / M,  6.0f / M,
                                                   7.0f / M,  8.0f / M,  9.0f / M,  10.0f / M, 11.0f / M, 12.0f / M,
                                                   13.0f / M, 14.0f / M, 15.0f / M, 1.0f};
    // Below every sum the detector makes; a release pole of 0 still leaves it finite.
    constexpr float kBelow = -1e30f;
    const Float4 below = {kBelow, kBelow, kBelow, kBelow}, zero = {};

    const float* in = inputs[0];
    float* out = outputs[0];
    for (int i = 0; i < count;) {
        const int m = std::min(M, count - i);
        if (m == M) {
            // The peak follower e = max(|x|, (1 - pr)|x| + pr e') composes to max(A, pr^n e' + B)
            // over n samples; a two-step scan gives each lane's (A, B) (A is never below B).
            Float4 smoothed = zero;
            for (int g = 0; g < M; g += 4) {
                Float4 a = load4(in + i + g);
                a = a < zero ? -a : a;
                Float4 b = (1.0f - pr) * a;
                Float4 shifted = __builtin_shufflevector(a, below, 4, 0, 1, 2);
                Float4 joined = pr * shifted + b;
                a = joined > a ? joined : a;
                b = pr * __builtin_shufflevector(b, zero, 4, 0, 1, 2) + b;
                shifted = __builtin_shufflevector(a, below, 4, 5, 0, 1);
                joined = releaseOver[1] * shifted + b;
                a = joined > a ? joined : a;
                b = releaseOver[1] * __builtin_shufflevector(b, zero, 4, 5, 0, 1) + b;
                const Float4 carried = releaseOver * envelope_ + b;
                const Float4 e = carried > a ? carried : a;
                envelope_ = e[3];
                smoothed += load4(weights + g) * e;
            }
            smooth_ = attackOver * smooth_ + ((smoothed[0] + smoothed[1]) + (smoothed[2] + smoothed[3]));
        } else {
            for (int n = 0; n < m; ++n) {
                const float ax = std::fabs(in[i + n]);
                envelope_ = std::max(ax, (1.0f - pr) * ax + pr * envelope_);
                smooth_ = (1.0f - pa) * envelope_ + pa * smooth_;
            }
        }
        // Silence gives -inf dB, which the max turns into no gain change.
        const float over = std::max(0.0f, kDecibelsPerOctave * fastLog2(smooth_) + offset);
        gain_ = kneeOver[m] * gain_ + (1.0f - kneeOver[m]) * q * over;
        const float target = fastExp2(gain_ / kDecibelsPerOctave);
        const float from = factor_ * makeup, step = (target - factor_) * makeup;
        if (m == M) {
            for (int n = 0; n < M; n += 4) store4(out + i + n, load4(in + i + n) * (from + step * load4(kRamp + n)));
        } else {
            for (int n = 0; n < m; ++n) out[i + n] = in[i + n] * (from + step * static_cast<float>(n + 1) / static_cast<float>(m));
        }
        factor_ = target;
        i += m;
    }
    level_ = gain_;
}

}  // namespace Faust
