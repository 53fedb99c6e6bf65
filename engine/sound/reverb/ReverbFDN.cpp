#include "engine/sound/reverb/ReverbFDN.h"

#include "engine/sound/Transpose8.h"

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
    float* at = store_.get();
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
    if (ringsWritten_) std::memset(store_.get(), 0, kStoreSize * sizeof(float));
    ringsWritten_ = false;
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
    ringsWritten_ = true;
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

    // Runs of eight samples and more where the rings allow; what is left sample by sample.
    int done = 0;
    if (runsOfSamples && wideSupported())
        for (const int limit = longestRun(); count - done >= 8;) {
            const int n = std::min(count - done, limit) & ~7;
            if (n == 0) break;
            runSamples(b, n, inLeft + done, inRight + done, outLeft + done, outRight ? outRight + done : nullptr);
            done += n;
        }
    if (done == count) return;
    inLeft += done, inRight += done, outLeft += done;
    if (outRight) outRight += done;
    if (wideLines && wideSupported()) {
        runWide(b, count - done, inLeft, inRight, outLeft, outRight);
        return;
    }
    PlainLines lines{*this, b};
    run(b, lines, count - done, inLeft, inRight, outLeft, outRight);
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
    // Asked once: the answer never changes, and process asks on every call.
    static const bool avx = [] {
        __builtin_cpu_init();  // may run before the processor's model is read
        return __builtin_cpu_supports("avx");
    }();
    return avx;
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

//--------------------------------------------------------------------------------------------------
// Runs of samples. Within a run no line reads what the run writes: a main ring is read `mainLength`
// samples back and an all-pass ring `allPassLength` + 1 back, both at least the run's length. So
// every ring is read and written in runs, and the all-pass stages and the matrix, which depend on
// no sample of the same run, work on eight samples at once; only the crossover and damping
// filters, the output equaliser and the glides go sample by sample. Each value is computed with
// the operations of the sample-by-sample form, in its order, so the samples are the same.

namespace {

constexpr int kRunLimit = 64;

// Short copies inline: a library call per run of a few dozen samples costs as much as the copy.
__attribute__((target("avx"))) inline void copyFloats(float* to, const float* from, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(to + i, _mm256_loadu_ps(from + i));
    for (; i < count; ++i) to[i] = from[i];
}

// `count` samples of a ring from index `from` (wrapping), and back.
__attribute__((target("avx"))) inline void readRun(const float* ring, std::uint32_t mask, std::uint32_t from, int count,
                                                   float* to) {
    const std::uint32_t at = from & mask;
    const int first = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(count), mask + 1 - at));
    copyFloats(to, ring + at, first);
    copyFloats(to + first, ring, count - first);
}

__attribute__((target("avx"))) inline void writeRun(float* ring, std::uint32_t mask, std::uint32_t from, int count,
                                                    const float* values) {
    const std::uint32_t at = from & mask;
    const int first = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(count), mask + 1 - at));
    copyFloats(ring + at, values, first);
    copyFloats(ring, values + first, count - first);
}

// A run of a ring in place where it does not wrap, else copied into `scratch`.
__attribute__((target("avx"))) inline const float* runOf(const float* ring, std::uint32_t mask, std::uint32_t from,
                                                         int count, float* scratch) {
    const std::uint32_t at = from & mask;
    if (at + static_cast<std::uint32_t>(count) <= mask + 1) return ring + at;
    readRun(ring, mask, from, count, scratch);
    return scratch;
}

// Where a run of a ring is written: in place where it does not wrap, else `scratch` (then
// writeRun).
inline float* runTo(float* ring, std::uint32_t mask, std::uint32_t from, int count, float* scratch) {
    const std::uint32_t at = from & mask;
    return at + static_cast<std::uint32_t>(count) <= mask + 1 ? ring + at : scratch;
}

// a + b + c + d from the left, as the sample-by-sample sums run.
__attribute__((target("avx"))) inline __m256 sum4(__m256 a, __m256 b, __m256 c, __m256 d) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a, b), c), d);
}

}  // namespace

int ReverbFDN::longestRun() const {
    int run = kRunLimit;
    for (int i = 0; i < kLines; ++i) run = std::min({run, mainLength[i], allPassLength[i] + 1});
    return std::max(run, 0);
}

__attribute__((target("avx"))) void ReverbFDN::runSamples(const Block& b, int count, const float* inLeft,
                                                          const float* inRight, float* outLeft, float* outRight) {
    const std::uint32_t n0 = sampleIndex;
    constexpr std::uint32_t preMask = kPreDelayRing - 1;
    // The inputs first: the outputs may be the same buffers.
    alignas(32) float xl[kRunLimit], xr[kRunLimit], jv[kRunLimit], qv[kRunLimit], scratch[2][kRunLimit];
    copyFloats(xl, inLeft, count);
    copyFloats(xr, inRight, count);
    writeRun(preDelayLeft_, preMask, n0, count, xl);
    writeRun(preDelayRight_, preMask, n0, count, xr);
    const float* delayedRight = runOf(preDelayRight_, preMask, n0 - b.preDelaySamples, count, scratch[0]);
    const float* delayedLeft = runOf(preDelayLeft_, preMask, n0 - b.preDelaySamples, count, scratch[1]);
    const __m256 three = _mm256_set1_ps(0.3f), six = _mm256_set1_ps(0.6f), minus = _mm256_set1_ps(-0.0f);
    for (int t = 0; t < count; t += 8) {
        _mm256_store_ps(jv + t, _mm256_mul_ps(three, _mm256_loadu_ps(delayedRight + t)));
        _mm256_store_ps(qv + t, _mm256_mul_ps(three, _mm256_loadu_ps(delayedLeft + t)));
    }

    // The all-pass stages, line by line over the run.
    alignas(32) float o[kLines][kRunLimit];
    for (int i = 0; i < kLines; ++i) {
        const std::uint32_t mainMask = static_cast<std::uint32_t>(kMainRing[i]) - 1;
        const std::uint32_t apMask = static_cast<std::uint32_t>(kAllPassRing[i]) - 1;
        const auto apLength = static_cast<std::uint32_t>(allPassLength[i]);
        alignas(32) float vRun[kRunLimit], w[kRunLimit], svRun[kRunLimit];
        const float* v = runOf(main_[i], mainMask, n0 - static_cast<std::uint32_t>(mainLength[i]), count, vRun);
        w[0] = allPassOut_[i];
        readRun(allPass_[i], apMask, n0 - apLength, count - 1, w + 1);
        float* sv = runTo(allPass_[i], apMask, n0, count, svRun);
        const float* feed = i < 4 ? jv : qv;
        const __m256 feedSign = (i & 3) < 2 ? minus : _mm256_setzero_ps();  // -J, -J, +J, +J, -Q, ...
        for (int t = 0; t < count; t += 8) {
            const __m256 vt = _mm256_loadu_ps(v + t), wt = _mm256_load_ps(w + t);
            const __m256 e = _mm256_xor_ps(_mm256_load_ps(feed + t), feedSign);
            __m256 s, out;
            if (i < 4) {
                s = _mm256_add_ps(_mm256_add_ps(vt, _mm256_mul_ps(six, wt)), e);
                out = _mm256_sub_ps(wt, _mm256_mul_ps(six, s));
            } else {
                s = _mm256_add_ps(_mm256_sub_ps(vt, _mm256_mul_ps(six, wt)), e);
                out = _mm256_add_ps(wt, _mm256_mul_ps(six, s));
            }
            _mm256_storeu_ps(sv + t, s);
            _mm256_store_ps(o[i] + t, out);
        }
        if (sv == svRun) writeRun(allPass_[i], apMask, n0, count, sv);
        allPassOut_[i] = allPass_[i][(n0 + static_cast<std::uint32_t>(count) - 1 - apLength) & apMask];
    }

    // The matrix over eight samples at a time, the reverberated pair, and the lines' inputs turned
    // sample by sample (the line k takes the matrix output kFrom[k]).
    static constexpr int kFrom[kLines] = {7, 3, 5, 1, 6, 2, 4, 0};
    alignas(32) float inputs[kRunLimit + 2][kLines], rl[kRunLimit + 1], rr[kRunLimit + 1];
    _mm256_store_ps(inputs[0], _mm256_loadu_ps(inputPrevious_));
    _mm256_store_ps(inputs[1], _mm256_loadu_ps(input_));
    const __m256 share = _mm256_set1_ps(0.37f);
    for (int t = 0; t < count; t += 8) {
        __m256 x[kLines];
        for (int i = 0; i < kLines; ++i) x[i] = _mm256_load_ps(o[i] + t);
        __m256 m[kLines];
        m[0] = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(sum4(x[0], x[1], x[2], x[3]), x[4]), x[5]), x[6]), x[7]);
        m[1] = _mm256_sub_ps(sum4(x[4], x[5], x[6], x[7]), sum4(x[0], x[1], x[2], x[3]));
        m[2] = _mm256_sub_ps(sum4(x[2], x[3], x[6], x[7]), sum4(x[0], x[1], x[4], x[5]));
        m[3] = _mm256_sub_ps(sum4(x[0], x[1], x[6], x[7]), sum4(x[2], x[3], x[4], x[5]));
        m[4] = _mm256_sub_ps(sum4(x[1], x[3], x[5], x[7]), sum4(x[0], x[2], x[4], x[6]));
        m[5] = _mm256_sub_ps(sum4(x[0], x[2], x[5], x[7]), sum4(x[1], x[3], x[4], x[6]));
        m[6] = _mm256_sub_ps(sum4(x[0], x[3], x[4], x[7]), sum4(x[1], x[2], x[5], x[6]));
        m[7] = _mm256_sub_ps(sum4(x[1], x[2], x[4], x[7]), sum4(x[0], x[3], x[5], x[6]));
        _mm256_store_ps(rl + t, _mm256_mul_ps(share, _mm256_add_ps(m[1], m[2])));
        _mm256_store_ps(rr + t, _mm256_mul_ps(share, _mm256_sub_ps(m[1], m[2])));
        __m256 r[kLines];
        for (int k = 0; k < kLines; ++k) r[k] = m[kFrom[k]];
        transpose8(r);
        for (int s = 0; s < 8; ++s) _mm256_store_ps(inputs[t + 2 + s], r[s]);
    }

    // Sample by sample: the lines' crossover and damping filters, eight lines in one vector, and
    // the output (equaliser stages, glides, mix).
    alignas(32) float written[kRunLimit][kLines];
    const __m256 p = _mm256_set1_ps(b.p), q = _mm256_set1_ps(b.q);
    const __m256 lambda = _mm256_loadu_ps(b.lambda), beta = _mm256_loadu_ps(b.beta), alpha = _mm256_loadu_ps(b.alpha);
    const __m256 scale = _mm256_set1_ps(0.35355338f), tiny = _mm256_set1_ps(1e-20f);
    __m256 low = _mm256_loadu_ps(lowPass_), damped = _mm256_loadu_ps(damped_);
    const float gainStep = b.gainTarget * 0.001f, mixStep = b.mixTarget * 0.001f;
    float gain = gainSmoothed, mix = mixSmoothed;
    alignas(32) float gains[kRunLimit], mixes[kRunLimit];
    // The output equaliser, sample by sample beside the lines' filters: each stage with the left and
    // right in two lanes of a vector of its own. In one vector, stage 2 a sample behind, each
    // sample's step would wait for the last one's whole output; apart, each stage waits only for
    // its own memories. Each lane as Stage::run (stage 2's factor 1 is exact).
    alignas(32) float equalised[2][kRunLimit];
    const auto equaliser = [](const Stage& st, const float(&z)[2][2][2], int which) {
        struct Lanes {
            __m128 k, c, level, z0, z1;
        };
        return Lanes{_mm_set1_ps(st.k), _mm_set1_ps(st.c), _mm_set1_ps(st.a),
                     _mm_setr_ps(z[0][which][0], z[1][which][0], 0.0f, 0.0f),
                     _mm_setr_ps(z[0][which][1], z[1][which][1], 0.0f, 0.0f)};
    };
    auto e1 = equaliser(b.stage1, eqState_, 0), e2 = equaliser(b.stage2, eqState_, 1);
    // One step of a stage on x (left, right in lanes 0 and 1).
    const auto step = [](decltype(e1)& e, __m128 x, __m128 half) __attribute__((target("avx"))) {
        const __m128 w = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(e.k, e.z1)), _mm_mul_ps(e.c, e.z0));
        const __m128 ap = _mm_add_ps(_mm_add_ps(e.z1, _mm_mul_ps(e.c, e.z0)), _mm_mul_ps(e.k, w));
        e.z1 = e.z0, e.z0 = w;
        return _mm_mul_ps(half, _mm_add_ps(_mm_add_ps(ap, x), _mm_mul_ps(e.level, _mm_sub_ps(ap, x))));
    };
    const __m128 half = _mm_set1_ps(0.5f), whole = _mm_set1_ps(1.0f);
    for (int t = 0; t < count; ++t) {
        const __m256 u = _mm256_load_ps(inputs[t + 1]), previous = _mm256_load_ps(inputs[t]);
        low = _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(u, previous), _mm256_mul_ps(p, low)), q);
        damped = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(u, _mm256_mul_ps(low, lambda)), beta),
                               _mm256_mul_ps(alpha, damped));
        _mm256_store_ps(written[t], _mm256_add_ps(_mm256_mul_ps(damped, scale), tiny));

        gains[t] = gain = gain * 0.999f + gainStep;
        mixes[t] = mix = mix * 0.999f + mixStep;
        const __m128 y = step(e2, step(e1, _mm_unpacklo_ps(_mm_set_ss(rl[t]), _mm_set_ss(rr[t])), half), whole);
        _mm_store_ss(equalised[0] + t, y);
        _mm_store_ss(equalised[1] + t, _mm_movehdup_ps(y));
    }
    alignas(16) float memory[2][2][4];
    _mm_store_ps(memory[0][0], e1.z0), _mm_store_ps(memory[0][1], e1.z1);
    _mm_store_ps(memory[1][0], e2.z0), _mm_store_ps(memory[1][1], e2.z1);
    for (int ch = 0; ch < 2; ++ch)
        for (int st = 0; st < 2; ++st) eqState_[ch][st][0] = memory[st][0][ch], eqState_[ch][st][1] = memory[st][1][ch];
    // The mix eight samples at a time: (e (1 - m/2) + x m) g / 2 with m the smoothed mix + 1 (a
    // product with one half is the quotient by two, exactly).
    const __m256 one = _mm256_set1_ps(1.0f), oneHalf = _mm256_set1_ps(0.5f);
    for (int side = 0; side < (outRight ? 2 : 1); ++side) {
        const float* dry = side == 0 ? xl : xr;
        float* out = side == 0 ? outLeft : outRight;
        for (int t = 0; t < count; t += 8) {
            const __m256 m = _mm256_add_ps(_mm256_load_ps(mixes + t), one);
            const __m256 wet =
                _mm256_mul_ps(_mm256_load_ps(equalised[side] + t), _mm256_sub_ps(one, _mm256_mul_ps(m, oneHalf)));
            const __m256 sum = _mm256_add_ps(wet, _mm256_mul_ps(_mm256_load_ps(dry + t), m));
            _mm256_storeu_ps(out + t, _mm256_mul_ps(_mm256_mul_ps(sum, _mm256_load_ps(gains + t)), oneHalf));
        }
    }
    gainSmoothed = gain, mixSmoothed = mix;
    _mm256_storeu_ps(lowPass_, low);
    _mm256_storeu_ps(damped_, damped);
    _mm256_storeu_ps(inputPrevious_, _mm256_load_ps(inputs[count]));
    _mm256_storeu_ps(input_, _mm256_load_ps(inputs[count + 1]));

    // The lines' new samples into their main rings, eight samples of each line at a time.
    alignas(32) float lines[kLines][kRunLimit];
    float* to[kLines];
    for (int i = 0; i < kLines; ++i)
        to[i] = runTo(main_[i], static_cast<std::uint32_t>(kMainRing[i]) - 1, n0, count, lines[i]);
    for (int t = 0; t < count; t += 8) {
        __m256 r[kLines];
        for (int s = 0; s < 8; ++s) r[s] = _mm256_load_ps(written[t + s]);
        transpose8(r);
        for (int i = 0; i < kLines; ++i) _mm256_storeu_ps(to[i] + t, r[i]);
    }
    for (int i = 0; i < kLines; ++i)
        if (to[i] == lines[i]) writeRun(main_[i], static_cast<std::uint32_t>(kMainRing[i]) - 1, n0, count, lines[i]);
    sampleIndex = n0 + static_cast<std::uint32_t>(count);
}

}  // namespace TQ
