#include "engine/sound/Faust.h"

#include "engine/sound/FaustWide.h"
#include "platform/Vectors.h"

#include <algorithm>
#include <iterator>
#include <bit>
#include <cstdint>
#include <cmath>

namespace Faust {

namespace {

// The 8-lane forms where the processor has them and they are not turned off.
inline bool wide() { return Wide::enabled; }

constexpr double kPi = 3.14159265358979323846;
constexpr float kDecibelsPerOctave = 6.0205999132796f;  // 20 log10 2

// A corner frequency the bilinear transform can take at rate fs: tan() stays finite and the
// shelves stable below 0.45 fs.
double corner(double frequency, double fs) { return std::min(frequency, 0.45 * fs); }

// log2 and 2^x for the compressor's gain computer: the exponent taken from the bits, the
// mantissa's part by a polynomial (error below 2e-6 in log2, 1e-5 relative in 2^x: below
// 0.0001 dB). Zero gives -127 (-765 dB), which counts as silence.
// The polynomials on one value or on four (the same operations lane by lane, so both give the
// same results).
template <class T>
inline T log2Polynomial(T m) {
    // log2(1 + m) on [0, 1), minimax of degree 7.
    return m * (1.4426898816672f +
                m * (-0.72116591947498f +
                     m * (0.47868480909345f +
                          m * (-0.34730547155299f +
                               m * (0.24187369696082f +
                                    m * (-0.13753123777116f + m * (0.052064690894143f + m * -0.0093104962134977f)))))));
}

template <class T>
inline T exp2Polynomial(T f) {
    // 2^f on [0, 1), minimax of degree 6.
    return 1.0f + f * (0.69314718056f +
                       f * (0.24022650695f +
                            f * (0.05550410866f + f * (0.00961812911f + f * (0.00133335581f + f * 0.00015403530f)))));
}

inline float fastLog2(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const float exponent = static_cast<float>(static_cast<int>((bits >> 23) & 0xff) - 127);
    const float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u) - 1.0f;  // [0, 1)
    return exponent + log2Polynomial(m);
}

inline float fastExp2(float x) {
    x = std::clamp(x, -126.0f, 126.0f);
    const float whole = std::floor(x);
    const float f = x - whole;  // [0, 1)
    return exp2Polynomial(f) * std::bit_cast<float>(static_cast<std::uint32_t>(static_cast<int>(whole) + 127) << 23);
}

using TQ::Vectors::Float4;
using TQ::Vectors::Int4;
using TQ::Vectors::load4;
using TQ::Vectors::store4;

inline Float4 fastLog2(Float4 x) {
    const Int4 bits = std::bit_cast<Int4>(x);
    const Float4 exponent = __builtin_convertvector(((bits >> 23) & 0xff) - 127, Float4);
    const Float4 m = std::bit_cast<Float4>((bits & 0x007fffff) | 0x3f800000) - 1.0f;
    return exponent + log2Polynomial(m);
}

inline Float4 fastExp2(Float4 x) {
    x = x < -126.0f ? Float4{} - 126.0f : x;
    x = x > 126.0f ? Float4{} + 126.0f : x;
    // floor: truncation, one lower for negative fractions.
    Float4 whole = __builtin_convertvector(__builtin_convertvector(x, Int4), Float4);
    whole = whole > x ? whole - 1.0f : whole;
    const Float4 f = x - whole;
    const Int4 scale = (__builtin_convertvector(whole, Int4) + 127) << 23;
    return exp2Polynomial(f) * std::bit_cast<Float4>(scale);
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

void EQ::prepare() {
    if (built_ && builtFor_[0] == low_ && builtFor_[1] == mid_ && builtFor_[2] == high_) return;
    const double gl = std::pow(10.0, low_ / 20.0), gm = std::pow(10.0, mid_ / 20.0), gh = std::pow(10.0, high_ / 20.0);
    const double il = 1.0 / tl_, nl = 1.0 / (1.0 + il);
    const double ih = 1.0 / th_, nh = 1.0 / (1.0 + ih);
    // Each shelf is one first-order section (its low and high parts share one pole). The peaking
    // section's output, (s + a) + gM (a - s) with the all-pass's a = k2 v + c v' + v'' and
    // v = s - k2 v'' - c v', is 2 s - (1 + gM)(1 - k2)(v - v''): half of it feeds the high shelf.
    const double k[kCoefficients] = {nl * (gl + il),       nl * (gl - il),
                                     (1.0 - il) * nl,      k2_,
                                     k1_ * (1.0 + k2_),    0.5 * (1.0 + gm) * (1.0 - k2_),
                                     nh * (1.0 + gh * ih), nh * (1.0 - gh * ih),
                                     (1.0 - ih) * nh};
    for (int i = 0; i < kCoefficients; ++i) coefficients_[i] = static_cast<float>(k[i]);
    builtFor_[0] = low_, builtFor_[1] = mid_, builtFor_[2] = high_;
    built_ = true;
}

void EQ::run(EQ* const* eqs, int n, int count, const float* const* inputs, float* const* outputs) {
    if (count <= 0 || n <= 0) return;
    // Batches of lanes, so that any number of filters runs without allocating.
    constexpr int kBatch = 64;
    Wide::EqLane lanes[kBatch];
    for (int first = 0; first < n; first += kBatch) {
        const int m = std::min(kBatch, n - first);
        for (int i = 0; i < m; ++i) {
            EQ& e = *eqs[first + i];
            e.prepare();
            lanes[i] = {e.coefficients_, e.state_, inputs[first + i], outputs[first + i]};
        }
        if (wide()) Wide::equaliseLanes(lanes, m, count);
        else Wide::equalisePlain(lanes, m, count);
    }
}

void EQ::compute(int count, float** inputs, float** outputs) {
    EQ* const self[1] = {this};
    run(self, 1, count, inputs, outputs);
}

void EQ::computePair(EQ& left, EQ& right, int count, float* const* inputs, float* const* outputs) {
    EQ* const pair[2] = {&left, &right};
    run(pair, 2, count, inputs, outputs);
}

void EQ::computeMany(EQ* const* eqs, int n, int count, const float* const* inputs, float* const* outputs) {
    run(eqs, n, count, inputs, outputs);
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

const Compressor::Gains& Compressor::gains() {
    const float key[7] = {attack_, release_, knee_, threshold_, ratio_, makeup_, fs_};
    if (gainsValid_ && std::equal(std::begin(key), std::end(key), std::begin(gainsFor_))) return gains_;
    const double fs = fs_;
    Gains& g = gains_;
    g.makeup = static_cast<float>(std::pow(10.0, (1.5 * makeup_ - 96.0) / 20.0));
    g.q = 1.0f / (1.0f + ratio_ / 16.0f) - 1.0f;
    g.pk = knee_ / 1000.0f > 0.0f ? static_cast<float>(std::exp(-1000.0 / (fs * knee_))) : 0.0f;
    g.pa = attack_ / 256.0f > 0.0f ? static_cast<float>(std::exp(-256.0 / (fs * attack_))) : 0.0f;
    g.pr = release_ / 256.0f > 0.0f ? static_cast<float>(std::exp(-256.0 / (fs * release_))) : 0.0f;
    g.offset = 60.0f - threshold_ / 2.0f;
    g.kneeOver[0] = 1.0f;
    for (int n = 1; n <= kGainStep; ++n) g.kneeOver[n] = g.kneeOver[n - 1] * g.pk;
    std::copy(std::begin(key), std::end(key), std::begin(gainsFor_));
    gainsValid_ = true;
    return gains_;
}

namespace {

constexpr int kChunk = 16;  // gain points a pass works on

// The followers lane by lane, as the vector form runs them (same operations, same order).
void detectPlain(int lanes, const float* const* inputs, int steps, const float* pr, const float* pa, float* envelope,
                 float* smooth, float* level, int levelStride) {
    for (int c = 0; c < lanes; ++c) {
        float e = envelope[c], s = smooth[c];
        const float* in = inputs[c];
        for (int j = 0; j < steps; ++j) {
            for (int n = 0; n < Compressor::kGainStep; ++n) {
                const float ax = std::fabs(in[j * Compressor::kGainStep + n]);
                e = std::max(ax, (1.0f - pr[c]) * ax + pr[c] * e);
                s = (1.0f - pa[c]) * e + pa[c] * s;
            }
            level[c * levelStride + j] = s;
        }
        envelope[c] = e, smooth[c] = s;
    }
}

alignas(32) constexpr float kRamp[Compressor::kGainStep] = {
    1.0f / 16, 2.0f / 16,  3.0f / 16,  4.0f / 16,  5.0f / 16,  6.0f / 16,  7.0f / 16,  8.0f / 16,
    9.0f / 16, 10.0f / 16, 11.0f / 16, 12.0f / 16, 13.0f / 16, 14.0f / 16, 15.0f / 16, 1.0f};

}  // namespace

void Compressor::overLevels(const Gains& g, float* level, int steps) {
    const Float4 zero = {};
    const int padded = (steps + 3) & ~3;
    for (int j = steps; j < padded; ++j) level[j] = 0.0f;
    // Silence gives -inf dB, which the max turns into no gain change.
    for (int j = 0; j < padded; j += 4) {
        const Float4 over = kDecibelsPerOctave * fastLog2(load4(level + j)) + g.offset;
        store4(level + j, over > zero ? over : zero);
    }
}

void Compressor::applyGains(const Gains& g, float* level, int steps, const float* in, float* out) {
    constexpr int M = kGainStep;
    const int padded = (steps + 3) & ~3;
    for (int j = 0; j < padded; j += 4) store4(level + j, fastExp2(load4(level + j) / kDecibelsPerOctave));
    if (wide()) {
        Wide::ramp(in, out, level, steps, factor_, g.makeup, kRamp);
        return;
    }
    float factor = factor_;
    for (int j = 0; j < steps; ++j, in += M, out += M) {
        const float target = level[j];
        const float from = factor * g.makeup, step = (target - factor) * g.makeup;
        for (int n = 0; n < M; n += 4) store4(out + n, load4(in + n) * (from + step * load4(kRamp + n)));
        factor = target;
    }
    factor_ = factor;
}

void Compressor::applyTail(const Gains& g, int m, const float* in, float* out) {
    for (int n = 0; n < m; ++n) {
        const float ax = std::fabs(in[n]);
        envelope_ = std::max(ax, (1.0f - g.pr) * ax + g.pr * envelope_);
        smooth_ = (1.0f - g.pa) * envelope_ + g.pa * smooth_;
    }
    const float over = std::max(0.0f, kDecibelsPerOctave * fastLog2(smooth_) + g.offset);
    gain_ = g.kneeOver[m] * gain_ + (1.0f - g.kneeOver[m]) * g.q * over;
    const float target = fastExp2(gain_ / kDecibelsPerOctave);
    const float from = factor_ * g.makeup, step = (target - factor_) * g.makeup;
    for (int n = 0; n < m; ++n) out[n] = in[n] * (from + step * static_cast<float>(n + 1) / static_cast<float>(m));
    factor_ = target;
}

void Compressor::computeMany(Compressor* const* cs, int n, int count, const float* const* inputs,
                             float* const* outputs) {
    run(cs, n, count, inputs, outputs, nullptr);
}

void Compressor::equaliseAndCompress(EQ* const* eqs, Compressor* const* cs, int n, int count, float* const* channels) {
    // Elsewhere the followers turn the channels into lanes themselves.
    if (!Wide::use16()) {
        EQ::run(eqs, n, count, channels, channels);
        eqs = nullptr;
    }
    run(cs, n, count, channels, channels, eqs);
}

// With eqs (only where use16(), inputs the outputs): each channel equalised first, a chunk at a
// time.
void Compressor::run(Compressor* const* cs, int n, int count, const float* const* inputs, float* const* outputs,
                     EQ* const* eqs) {
    constexpr int M = kGainStep;
    if (count < 0) count = 0;
    for (int first = 0; first < n; first += kLanes) {
        const int lanes = std::min(kLanes, n - first);
        Compressor* const* group = cs + first;
        Wide::EqLane eqLanes[kLanes];
        for (int c = 0; eqs && c < lanes; ++c) {
            EQ& e = *eqs[first + c];
            e.prepare();
            eqLanes[c] = {e.coefficients_, e.state_, outputs[first + c], outputs[first + c]};
        }
        const Gains* g[kLanes];
        float pr[kLanes] = {}, pa[kLanes] = {}, envelope[kLanes] = {}, smooth[kLanes] = {};
        const float* in[kLanes];
        for (int c = 0; c < kLanes; ++c) {
            if (c < lanes) {
                g[c] = &group[c]->gains();
                pr[c] = g[c]->pr, pa[c] = g[c]->pa;
                envelope[c] = group[c]->envelope_, smooth[c] = group[c]->smooth_;
            }
            in[c] = inputs[first + (c < lanes ? c : 0)];  // lanes beyond the group follow its first
        }
        // Whole steps a chunk at a time: every follower over the chunk, then each gain computer.
        int i = 0;
        for (int steps; (steps = std::min(kChunk, (count - i) / M)) > 0; i += steps * M) {
            const float* at[kLanes];
            for (int c = 0; c < kLanes; ++c) at[c] = in[c] + i;
            if (Wide::use16()) {
                // Every lane's level side by side, a step per row: the gain computers run sixteen
                // lanes at a time too.
                alignas(64) float rows[kChunk][kLanes];
                float gain[kLanes] = {}, kneeStep[kLanes] = {}, kneeTake[kLanes] = {}, offsets[kLanes] = {};
                for (int c = 0; c < lanes; ++c) {
                    offsets[c] = g[c]->offset;
                    gain[c] = group[c]->gain_;
                    kneeStep[c] = g[c]->kneeOver[M], kneeTake[c] = (1.0f - g[c]->kneeOver[M]) * g[c]->q;
                }
                if (eqs) Wide::equaliseDetectRows(eqLanes, lanes, i, steps, pr, pa, envelope, smooth, &rows[0][0]);
                else Wide::detectRows(lanes, at, steps, pr, pa, envelope, smooth, &rows[0][0]);
                Wide::gainRows(lanes, steps, &rows[0][0], offsets, gain, kneeStep, kneeTake);
                for (int c = 0; c < lanes; ++c) {
                    Compressor& k = *group[c];
                    k.gain_ = gain[c];
                    Wide::ramp16(inputs[first + c] + i, outputs[first + c] + i, &rows[0][c], kLanes, steps, k.factor_,
                                 g[c]->makeup, kRamp);
                }
                continue;
            }
            alignas(16) float level[kLanes][kChunk];
            if (wide()) {
                Wide::detectLanes(lanes, at, steps, pr, pa, envelope, smooth, &level[0][0], kChunk);
            } else {
                detectPlain(lanes, at, steps, pr, pa, envelope, smooth, &level[0][0], kChunk);
            }
            // The gain computers: levels in dB, the knee smoothing (the channels' recursions side
            // by side, so they overlap), the gains applied.
            float gain[kLanes], kneeStep[kLanes], kneeTake[kLanes];
            for (int c = 0; c < lanes; ++c) {
                group[c]->overLevels(*g[c], level[c], steps);
                gain[c] = group[c]->gain_;
                kneeStep[c] = g[c]->kneeOver[M], kneeTake[c] = (1.0f - g[c]->kneeOver[M]) * g[c]->q;
            }
            for (int j = 0; j < steps; ++j)
                for (int c = 0; c < lanes; ++c)
                    level[c][j] = gain[c] = kneeStep[c] * gain[c] + kneeTake[c] * level[c][j];
            for (int c = 0; c < lanes; ++c) {
                group[c]->gain_ = gain[c];
                group[c]->applyGains(*g[c], level[c], steps, inputs[first + c] + i, outputs[first + c] + i);
            }
        }
        if (eqs && count > i) {
            float* tail[kLanes];
            for (int c = 0; c < lanes; ++c) tail[c] = outputs[first + c] + i;
            EQ::run(eqs + first, lanes, count - i, tail, tail);
        }
        for (int c = 0; c < lanes; ++c) {
            Compressor& k = *group[c];
            k.envelope_ = envelope[c], k.smooth_ = smooth[c];
            if (count > i) k.applyTail(*g[c], count - i, inputs[first + c] + i, outputs[first + c] + i);
            k.level_ = k.gain_;
        }
    }
}

void Compressor::compute(int count, float** inputs, float** outputs) {
    Compressor* const self[1] = {this};
    computeMany(self, 1, count, inputs, outputs);
}

void Compressor::computePair(Compressor& left, Compressor& right, int count, float* const* inputs,
                             float* const* outputs) {
    Compressor* const pair[2] = {&left, &right};
    computeMany(pair, 2, count, inputs, outputs);
}

}  // namespace Faust
