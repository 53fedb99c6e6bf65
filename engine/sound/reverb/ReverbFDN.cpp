#include "engine/sound/reverb/ReverbFDN.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn1000 = 6.9077554;
constexpr double kDelayTime[ReverbFDN::kLines] = {0.219991, 0.256891, 0.192303, 0.210389,
                                                  0.125,    0.127837, 0.174713, 0.153129};
constexpr double kAllPassTime[ReverbFDN::kLines] = {0.019123, 0.027333, 0.029291, 0.024421,
                                                    0.013458, 0.031604, 0.022904, 0.020346};

// One parametric stage (all-pass based) with its two memories.
struct Stage {
    float k, c, a;
    float run(float x, float (&z)[2], bool half) const {
        const float w = x - k * z[1] - c * z[0];
        const float ap = z[1] + c * z[0] + k * w;
        z[1] = z[0];
        z[0] = w;
        const float y = (ap + x) + a * (ap - x);
        return half ? 0.5f * y : y;
    }
};

Stage makeStage(float level, float frequency, float fs) {
    Stage s{};
    s.a = std::pow(10.0f, level / 20.0f);
    const float w = frequency / std::sqrt(std::max(s.a, 0.0f)) * static_cast<float>(2.0 * kPi) / fs;
    s.k = (1.0f - w) / (1.0f + w);
    s.c = static_cast<float>(-std::cos(2.0 * kPi * frequency / fs)) * (1.0f + s.k);
    return s;
}

}  // namespace

void ReverbParams::setAll(const float (&v)[kCount]) {
    outputLevel = v[0];
    dryWetMix = v[1];
    eq2Frequency = v[2];
    eq2Level = v[3];
    eq1Frequency = v[4];
    eq1Level = v[5];
    dampingFrequency = v[6];
    midDecayTime = v[7];
    lowDecayTime = v[8];
    crossoverFrequency = v[9];
    preDelay = v[10];
}

ReverbFDN::ReverbFDN() {
    static_assert([] {
        int n = 2 * kPreDelayRing;
        for (int i = 0; i < kLines; ++i) n += kMainRing[i] + kAllPassRing[i];
        return n + kRings * kStagger;
    }() == kStoreSize);
    float* at = store_;
    const auto take = [&at](int size) {
        float* ring = at;
        at += size + kStagger;
        return ring;
    };
    preDelayLeft_ = take(kPreDelayRing);
    preDelayRight_ = take(kPreDelayRing);
    for (int i = 0; i < kLines; ++i) main_[i] = take(kMainRing[i]);
    for (int i = 0; i < kLines; ++i) allPass_[i] = take(kAllPassRing[i]);
    clearState();
}

void ReverbFDN::computeConstants(int rate) {
    sampleRateSetting = rate;
    fs = static_cast<float>(std::clamp(rate, 1, 192000));
    for (int i = 0; i < kLines; ++i) {
        const double d = std::floor(fs * kDelayTime[i] + 0.5);
        const double a = std::floor(fs * kAllPassTime[i] + 0.5);
        decayConstant[i] = static_cast<float>(-kLn1000 * d / fs);
        mainLength[i] = static_cast<std::int32_t>(std::clamp(d - a, 0.0, kMainRing[i] / 2.0));
        allPassLength[i] = static_cast<std::int32_t>(std::clamp(a - 1.0, 0.0, kAllPassRing[i] / 2.0));
    }
}

void ReverbFDN::clearState() {
    std::memset(store_, 0, sizeof store_);
    for (int i = 0; i < kLines; ++i) {
        lowPass_[i] = damped_[i] = allPassOut_[i] = input_[i] = inputPrevious_[i] = 0.0f;
    }
    std::memset(eqState_, 0, sizeof eqState_);
    gainSmoothed = mixSmoothed = 0.0f;
    sampleIndex = 0;
}

void ReverbFDN::reset(int rate) {
    computeConstants(rate);
    static_cast<ReverbParams&>(*this) = ReverbParams();
    clearState();
}

void ReverbFDN::process(int count, float* const* inputs, float* const* outputs) {
    if (count < 1 || !inputs || !outputs || !inputs[0] || !outputs[0]) return;
    const float* inLeft = inputs[0];
    const float* inRight = inputs[1] ? inputs[1] : inputs[0];
    float* outLeft = outputs[0];
    float* outRight = outputs[1];

    const float gainTarget = std::pow(10.0f, outputLevel / 20.0f);
    const float mixTarget = dryWetMix;
    const Stage stage1 = makeStage(eq1Level, eq1Frequency, fs);
    const Stage stage2 = makeStage(eq2Level, eq2Frequency, fs);
    const float t = static_cast<float>(std::tan(kPi * crossoverFrequency / fs));
    const float p = 1.0f - 1.0f / t;
    const float q = 1.0f / (1.0f / t + 1.0f);
    const float cd = static_cast<float>(std::cos(2.0 * kPi * dampingFrequency / fs));
    float beta[kLines], alpha[kLines], lambda[kLines];
    for (int i = 0; i < kLines; ++i) {
        const float gm = std::exp(decayConstant[i] / midDecayTime);
        const float gl = std::exp(decayConstant[i] / lowDecayTime);
        const float rho = (1.0f - gm * gm * cd) / (1.0f - gm * gm);
        alpha[i] = rho - std::sqrt(std::max(rho * rho - 1.0f, 0.0f));
        beta[i] = (1.0f - alpha[i]) * gm;
        lambda[i] = gl / gm - 1.0f;
    }
    const auto preDelaySamples =
        static_cast<std::uint32_t>(std::clamp(fs / 1000.0f * preDelay, 0.0f, float(kMaxPreDelay)));

    for (int s = 0; s < count; ++s) {
        const std::uint32_t n = sampleIndex;
        gainSmoothed = gainSmoothed * 0.999f + gainTarget * 0.001f;
        mixSmoothed = mixSmoothed * 0.999f + mixTarget * 0.001f;
        const float xl = inLeft[s], xr = inRight[s];
        constexpr std::uint32_t preMask = kPreDelayRing - 1;
        preDelayLeft_[n & preMask] = xl;
        preDelayRight_[n & preMask] = xr;
        const float j = 0.3f * preDelayRight_[(n - preDelaySamples) & preMask];
        const float qv = 0.3f * preDelayLeft_[(n - preDelaySamples) & preMask];
        const float feed[kLines] = {-j, -j, j, j, -qv, -qv, qv, qv};
        float o[kLines];
        for (int i = 0; i < kLines; ++i) {
            const float u = input_[i];
            lowPass_[i] = (u + inputPrevious_[i] - p * lowPass_[i]) * q;
            const float y = (u + lowPass_[i] * lambda[i]) * beta[i] + alpha[i] * damped_[i];
            damped_[i] = y;
            const std::uint32_t mainMask = static_cast<std::uint32_t>(kMainRing[i]) - 1;
            float* ring = main_[i];
            ring[n & mainMask] = y * 0.35355338f + 1e-20f;
            const float v = ring[(n - static_cast<std::uint32_t>(mainLength[i])) & mainMask];
            const std::uint32_t apMask = static_cast<std::uint32_t>(kAllPassRing[i]) - 1;
            float* ap = allPass_[i];
            const float w = allPassOut_[i];
            float sv;
            if (i < 4) {
                sv = v + 0.6f * w + feed[i];
                o[i] = w - 0.6f * sv;
            } else {
                sv = v - 0.6f * w + feed[i];
                o[i] = w + 0.6f * sv;
            }
            ap[n & apMask] = sv;
            allPassOut_[i] = ap[(n - static_cast<std::uint32_t>(allPassLength[i])) & apMask];
        }
        const float m0 = o[0] + o[1] + o[2] + o[3] + o[4] + o[5] + o[6] + o[7];
        const float m1 = (o[4] + o[5] + o[6] + o[7]) - (o[0] + o[1] + o[2] + o[3]);
        const float m2 = (o[2] + o[3] + o[6] + o[7]) - (o[0] + o[1] + o[4] + o[5]);
        const float m3 = (o[0] + o[1] + o[6] + o[7]) - (o[2] + o[3] + o[4] + o[5]);
        const float m4 = (o[1] + o[3] + o[5] + o[7]) - (o[0] + o[2] + o[4] + o[6]);
        const float m5 = (o[0] + o[2] + o[5] + o[7]) - (o[1] + o[3] + o[4] + o[6]);
        const float m6 = (o[0] + o[3] + o[4] + o[7]) - (o[1] + o[2] + o[5] + o[6]);
        const float m7 = (o[1] + o[2] + o[4] + o[7]) - (o[0] + o[3] + o[5] + o[6]);
        std::memcpy(inputPrevious_, input_, sizeof input_);
        input_[0] = m7;
        input_[1] = m3;
        input_[2] = m5;
        input_[3] = m1;
        input_[4] = m6;
        input_[5] = m2;
        input_[6] = m4;
        input_[7] = m0;
        const float rl = 0.37f * (m1 + m2);
        const float rr = 0.37f * (m1 - m2);
        const float m = mixSmoothed + 1.0f;
        const float el = stage2.run(stage1.run(rl, eqState_[0][0], true), eqState_[0][1], false);
        const float er = stage2.run(stage1.run(rr, eqState_[1][0], true), eqState_[1][1], false);
        outLeft[s] = (el * (1.0f - m / 2.0f) + xl * m) * gainSmoothed * 0.5f;
        if (outRight) outRight[s] = (er * (1.0f - m / 2.0f) + xr * m) * gainSmoothed * 0.5f;
        ++sampleIndex;
    }
}

}  // namespace TQ
