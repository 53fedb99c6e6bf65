#include "engine/sound/reverb/ReverbFDN.h"

#include <immintrin.h>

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

// What a block's samples share.
struct ReverbFDN::Block {
    float gainTarget, mixTarget;
    Stage stage1, stage2;
    float p, q;
    float beta[kLines], alpha[kLines], lambda[kLines];
    std::uint32_t preDelaySamples;
};

// The lines one at a time.
struct ReverbFDN::PlainLines {
    ReverbFDN& r;
    const Block& b;
    void step(std::uint32_t n, const float (&feed)[kLines], float (&o)[kLines]) {
        for (int i = 0; i < kLines; ++i) {
            const float u = r.input_[i];
            r.lowPass_[i] = (u + r.inputPrevious_[i] - b.p * r.lowPass_[i]) * b.q;
            const float y = (u + r.lowPass_[i] * b.lambda[i]) * b.beta[i] + b.alpha[i] * r.damped_[i];
            r.damped_[i] = y;
            const std::uint32_t mainMask = static_cast<std::uint32_t>(kMainRing[i]) - 1;
            float* ring = r.main_[i];
            ring[n & mainMask] = y * 0.35355338f + 1e-20f;
            const float v = ring[(n - static_cast<std::uint32_t>(r.mainLength[i])) & mainMask];
            const std::uint32_t apMask = static_cast<std::uint32_t>(kAllPassRing[i]) - 1;
            float* ap = r.allPass_[i];
            const float w = r.allPassOut_[i];
            float sv;
            if (i < 4) {
                sv = v + 0.6f * w + feed[i];
                o[i] = w - 0.6f * sv;
            } else {
                sv = v - 0.6f * w + feed[i];
                o[i] = w + 0.6f * sv;
            }
            ap[n & apMask] = sv;
            r.allPassOut_[i] = ap[(n - static_cast<std::uint32_t>(r.allPassLength[i])) & apMask];
        }
    }
    void setInput(const float (&next)[kLines]) {
        std::memcpy(r.inputPrevious_, r.input_, sizeof r.input_);
        std::memcpy(r.input_, next, sizeof r.input_);
    }
    void finish() {}
};

void ReverbFDN::process(int count, float* const* inputs, float* const* outputs) {
    if (count < 1 || !inputs || !outputs || !inputs[0] || !outputs[0]) return;
    const float* inLeft = inputs[0];
    const float* inRight = inputs[1] ? inputs[1] : inputs[0];
    float* outLeft = outputs[0];
    float* outRight = outputs[1];

    Block b{};
    b.gainTarget = std::pow(10.0f, outputLevel / 20.0f);
    b.mixTarget = dryWetMix;
    b.stage1 = makeStage(eq1Level, eq1Frequency, fs);
    b.stage2 = makeStage(eq2Level, eq2Frequency, fs);
    const float t = static_cast<float>(std::tan(kPi * crossoverFrequency / fs));
    b.p = 1.0f - 1.0f / t;
    b.q = 1.0f / (1.0f / t + 1.0f);
    const float cd = static_cast<float>(std::cos(2.0 * kPi * dampingFrequency / fs));
    for (int i = 0; i < kLines; ++i) {
        const float gm = std::exp(decayConstant[i] / midDecayTime);
        const float gl = std::exp(decayConstant[i] / lowDecayTime);
        const float rho = (1.0f - gm * gm * cd) / (1.0f - gm * gm);
        b.alpha[i] = rho - std::sqrt(std::max(rho * rho - 1.0f, 0.0f));
        b.beta[i] = (1.0f - b.alpha[i]) * gm;
        b.lambda[i] = gl / gm - 1.0f;
    }
    b.preDelaySamples = static_cast<std::uint32_t>(std::clamp(fs / 1000.0f * preDelay, 0.0f, float(kMaxPreDelay)));

    if (wideLines) {
        runWide(b, count, inLeft, inRight, outLeft, outRight);
        return;
    }
    PlainLines lines{*this, b};
    run(b, lines, count, inLeft, inRight, outLeft, outRight);
}

// Always inlined, so that the vector form's lines are compiled into its caller's instructions.
template <class Lines>
[[gnu::always_inline]] inline void ReverbFDN::run(const Block& b, Lines& lines, int count, const float* inLeft, const float* inRight,
                           float* outLeft, float* outRight) {
    for (int s = 0; s < count; ++s) {
        const std::uint32_t n = sampleIndex;
        gainSmoothed = gainSmoothed * 0.999f + b.gainTarget * 0.001f;
        mixSmoothed = mixSmoothed * 0.999f + b.mixTarget * 0.001f;
        const float xl = inLeft[s], xr = inRight[s];
        constexpr std::uint32_t preMask = kPreDelayRing - 1;
        preDelayLeft_[n & preMask] = xl;
        preDelayRight_[n & preMask] = xr;
        const float j = 0.3f * preDelayRight_[(n - b.preDelaySamples) & preMask];
        const float qv = 0.3f * preDelayLeft_[(n - b.preDelaySamples) & preMask];
        const float feed[kLines] = {-j, -j, j, j, -qv, -qv, qv, qv};
        float o[kLines];
        lines.step(n, feed, o);
        const float m0 = o[0] + o[1] + o[2] + o[3] + o[4] + o[5] + o[6] + o[7];
        const float m1 = (o[4] + o[5] + o[6] + o[7]) - (o[0] + o[1] + o[2] + o[3]);
        const float m2 = (o[2] + o[3] + o[6] + o[7]) - (o[0] + o[1] + o[4] + o[5]);
        const float m3 = (o[0] + o[1] + o[6] + o[7]) - (o[2] + o[3] + o[4] + o[5]);
        const float m4 = (o[1] + o[3] + o[5] + o[7]) - (o[0] + o[2] + o[4] + o[6]);
        const float m5 = (o[0] + o[2] + o[5] + o[7]) - (o[1] + o[3] + o[4] + o[6]);
        const float m6 = (o[0] + o[3] + o[4] + o[7]) - (o[1] + o[2] + o[5] + o[6]);
        const float m7 = (o[1] + o[2] + o[4] + o[7]) - (o[0] + o[3] + o[5] + o[6]);
        lines.setInput({m7, m3, m5, m1, m6, m2, m4, m0});
        const float rl = 0.37f * (m1 + m2);
        const float rr = 0.37f * (m1 - m2);
        const float m = mixSmoothed + 1.0f;
        const float el = b.stage2.run(b.stage1.run(rl, eqState_[0][0], true), eqState_[0][1], false);
        const float er = b.stage2.run(b.stage1.run(rr, eqState_[1][0], true), eqState_[1][1], false);
        outLeft[s] = (el * (1.0f - m / 2.0f) + xl * m) * gainSmoothed * 0.5f;
        if (outRight) outRight[s] = (er * (1.0f - m / 2.0f) + xr * m) * gainSmoothed * 0.5f;
        ++sampleIndex;
    }
    lines.finish();
}

bool ReverbFDN::wideSupported() {
    __builtin_cpu_init();  // may run before the processor's model is read
    return __builtin_cpu_supports("avx");
}

// The lines side by side in one 8-lane vector, their states held in it through the block: each
// lane does what the plain step does for its line, in the same order and without fused
// multiply-adds, so both give the same samples. The rings are written and read a lane at a time.
struct ReverbFDN::WideLines {
    ReverbFDN& r;
    __m256 p, q, lambda, beta, alpha;
    __m256 lowPass, damped, allPassOut, input, inputPrevious;
    __m256 sides;  // the sign that turns the first four lines' sums into the last four's
    std::uint32_t mainMask[kLines], apMask[kLines], mainLength[kLines], apLength[kLines];

    __attribute__((target("avx"))) WideLines(ReverbFDN& reverb, const Block& b) : r(reverb) {
        p = _mm256_set1_ps(b.p);
        q = _mm256_set1_ps(b.q);
        lambda = _mm256_loadu_ps(b.lambda);
        beta = _mm256_loadu_ps(b.beta);
        alpha = _mm256_loadu_ps(b.alpha);
        lowPass = _mm256_loadu_ps(r.lowPass_);
        damped = _mm256_loadu_ps(r.damped_);
        allPassOut = _mm256_loadu_ps(r.allPassOut_);
        input = _mm256_loadu_ps(r.input_);
        inputPrevious = _mm256_loadu_ps(r.inputPrevious_);
        sides = _mm256_setr_ps(0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f, -0.0f, -0.0f);
        for (int i = 0; i < kLines; ++i) {
            mainMask[i] = static_cast<std::uint32_t>(kMainRing[i]) - 1;
            apMask[i] = static_cast<std::uint32_t>(kAllPassRing[i]) - 1;
            mainLength[i] = static_cast<std::uint32_t>(r.mainLength[i]);
            apLength[i] = static_cast<std::uint32_t>(r.allPassLength[i]);
        }
    }
    __attribute__((target("avx"))) void step(std::uint32_t n, const float (&feed)[kLines], float (&o)[kLines]) {
        const __m256 u = input;
        lowPass = _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(u, inputPrevious), _mm256_mul_ps(p, lowPass)), q);
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(u, _mm256_mul_ps(lowPass, lambda)), beta),
                                       _mm256_mul_ps(alpha, damped));
        damped = y;
        alignas(32) float written[kLines], read[kLines];
        _mm256_store_ps(written, _mm256_add_ps(_mm256_mul_ps(y, _mm256_set1_ps(0.35355338f)), _mm256_set1_ps(1e-20f)));
        for (int i = 0; i < kLines; ++i) {
            float* ring = r.main_[i];
            ring[n & mainMask[i]] = written[i];
            read[i] = ring[(n - mainLength[i]) & mainMask[i]];
        }
        const __m256 v = _mm256_load_ps(read);
        const __m256 w = allPassOut;
        const __m256 six = _mm256_set1_ps(0.6f);
        // v + 0.6w on the first four lines, v - 0.6w (= v + -(0.6w)) on the others; o likewise.
        const __m256 sv =
            _mm256_add_ps(_mm256_add_ps(v, _mm256_xor_ps(_mm256_mul_ps(six, w), sides)), _mm256_loadu_ps(feed));
        const __m256 out = _mm256_add_ps(w, _mm256_xor_ps(_mm256_mul_ps(six, sv), _mm256_xor_ps(sides, _mm256_set1_ps(-0.0f))));
        _mm256_storeu_ps(o, out);
        _mm256_store_ps(written, sv);
        for (int i = 0; i < kLines; ++i) {
            float* ap = r.allPass_[i];
            ap[n & apMask[i]] = written[i];
            read[i] = ap[(n - apLength[i]) & apMask[i]];
        }
        allPassOut = _mm256_load_ps(read);
    }
    __attribute__((target("avx"))) void setInput(const float (&next)[kLines]) {
        inputPrevious = input;
        input = _mm256_loadu_ps(next);
    }
    __attribute__((target("avx"))) void finish() {
        _mm256_storeu_ps(r.lowPass_, lowPass);
        _mm256_storeu_ps(r.damped_, damped);
        _mm256_storeu_ps(r.allPassOut_, allPassOut);
        _mm256_storeu_ps(r.input_, input);
        _mm256_storeu_ps(r.inputPrevious_, inputPrevious);
    }
};

__attribute__((target("avx"))) void ReverbFDN::runWide(const Block& b, int count, const float* inLeft,
                                                       const float* inRight, float* outLeft, float* outRight) {
    WideLines lines(*this, b);
    run(b, lines, count, inLeft, inRight, outLeft, outRight);
}

}  // namespace TQ
