#include "engine/sound/synth/SynthEffects.h"

#include "engine/sound/synth/NanReport.h"
#include "platform/Vectors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include <xmmintrin.h>

namespace TQ::V2 {

bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {
constexpr float kPi = 3.14159265358979f;

using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));

// Chosen once when the library loads, off the audio thread.
const bool kAvx2 = hasAvx2();

template <class Ints>
[[gnu::always_inline]] inline bool finiteIn(const float* samples, int n) {
    constexpr int kWidth = sizeof(Ints) / sizeof(std::int32_t);
    Ints bad = {}, bad2 = {};
    int i = 0;
    for (; i + 2 * kWidth <= n; i += 2 * kWidth) {
        Ints bits, bits2;
        std::memcpy(&bits, samples + i, sizeof bits);
        std::memcpy(&bits2, samples + i + kWidth, sizeof bits2);
        bad |= (bits & 0x7f800000) == 0x7f800000;
        bad2 |= (bits2 & 0x7f800000) == 0x7f800000;
    }
    bad |= bad2;
    std::int32_t any = 0;
    for (int j = 0; j < kWidth; ++j) any |= bad[j];
    for (; i < n; ++i) any |= (std::bit_cast<std::int32_t>(samples[i]) & 0x7f800000) == 0x7f800000;
    return any == 0;
}

__attribute__((target("avx2"))) bool finiteAvx2(const float* samples, int n) { return finiteIn<Ints8>(samples, n); }

// f = 2^((cutoff / 128 - 1) x 10) x 44100 / rate, never above its 44.1 kHz top (1.0): above
// that the filters leave their stable range and stay poisoned.
float cutoffFrequency(float cutoff, const RateInfo* info) {
    const float f = std::exp2((cutoff / 128.0f - 1.0f) * 10.0f) * (info ? info->rateFactor : 1.0f);
    return std::min(f, 1.0f);
}
}  // namespace

std::int32_t toInt(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return static_cast<std::int32_t>(-2147483647 - 1);
    return static_cast<std::int32_t>(x);
}

std::uint32_t toPhase(double x) {
    if (!(x == x)) return 0;
    x = std::clamp(x, -9.0e18, 9.0e18);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x)));
}

float bitsToFraction(std::uint32_t bits) { return std::bit_cast<float>(0x3f800000u | (bits >> 9)) - 1.0f; }

bool allFinite(const float* samples, int n) {
    using Ints4 = std::int32_t __attribute__((vector_size(16)));
    return kAvx2 ? finiteAvx2(samples, n) : finiteIn<Ints4>(samples, n);
}

void RateInfo::prepare(int sampleRate) {
    const int r = std::max(sampleRate, 1);
    rate = static_cast<float>(r);
    msRate = rate / 1000.0f;
    baseIncrement = 5.6183665e11f / rate;
    rateFactor = 44100.0f / rate;
    boostCos = std::cos(942.47784f / rate);
    boostSin = std::sin(942.47784f / rate);
    dcCoefficient = 1.0f - 126.0f / rate;
    frameSize = std::clamp(static_cast<std::int32_t>(rate * 128.0f / 44100.0f + 0.5f), 1, kMaxFrames);
    inverseFrameSize = 1.0f / static_cast<float>(frameSize);
}

float fastSin(float x) {
    x = std::fmod(x, 2.0f * kPi);
    if (x < 0.0f) x += 2.0f * kPi;
    if (x > 4.712389f) x -= 2.0f * kPi;
    else if (x > 1.5707964f) x = kPi - x;
    const float x2 = x * x;
    return x * (1.0f + x2 * (-0.16666f + x2 * (0.0083143f - 0.00018542f * x2)));
}

float fastAtan(float x) {
    const float a = std::fabs(x);
    const float sign = x < 0.0f ? -1.0f : 1.0f;
    const float x2 = x * x;
    if (a < 1.0f) return (0.43157974f * x2 + 1.0f) * a / ((0.76443946f * x2 + 0.05831938f) * x2 + 1.0f) * sign;
    return ((-1.0f * x2 - 0.43159798f) * a / ((0.76443946f * x2 + 1.0f) * x2 + 0.05831938f) + 1.5707964f) * sign;
}

//==================================================================================================
// Filters

void Filter::set(float modeValue, float cutoff, float resonance) {
    mode = static_cast<FilterMode>(std::clamp(toInt(modeValue), 0, 7));
    const float f = cutoffFrequency(cutoff, info);
    const float r = std::min(resonance, 127.0f) / 128.0f;
    if (mode < FilterMode::ladderLow) {
        frequency = f;
        damping = 1.0f - r;
    } else {
        const float c = f * 0.5f, o = 1.0f - c;
        ladderP = c + 0.8f * c * o;
        ladderB = 2.0f * ladderP - 1.0f;
        ladderK = ((5.6f * o * o + (1.0f - o)) * 0.5f * o + 1.0f) * 2.0f * r;
    }
}

namespace {
// The ladder over a block, both steps per frame. The poles are linear but for the saturation of
// the last, so each step expands every pole into terms of the step's input and the previous
// first three poles (formed beside the loop-carried path) minus a constant times the previous
// saturated output: the serial path from one output to the next is one multiply, one add and
// the saturation y - y^3/6, regrouped to two multiplies deep. Non-finite states are sticky
// (every pole feeds the next frame), so one check per block finds a blow-up.
template <bool High>
void renderLadder(MoogFilter& m, float* samples, int n, int stride, float b, float p, float k) {
    constexpr float kThird = 1.0f / 3.0f, kSixth = 1.0f / 6.0f;
    const float tinyP = kTiny * p, c = 1.0f - b;
    const float p2 = p * p, p3 = p2 * p;
    const float pc = p * c, p2c = p2 * c, p3c = p3 * c;
    const float k1 = k * p, k2 = k1 * p, k3 = k2 * p, k4 = b + k3 * p;
    float in = m.in, y1 = m.y1, y2 = m.y2, y3 = m.y3, y4 = m.y4;
    for (int i = 0; i < n; ++i) {
        float& x = samples[i * stride];
        const float s = x * kThird;
        float y4Before = y4;
        for (int step = 0; step < 2; ++step) {
            y4Before = y4;
            const float u = (s + in) * p + tinyP;
            in = s;
            const float a1 = u - b * y1;
            const float a2 = (p * u - b * y2) + pc * y1;
            const float a3 = (p2 * u + p2c * y1) + (pc * y2 - b * y3);
            const float a4 = (p3 * u + p3c * y1) + (p2c * y2 + pc * y3);
            y1 = a1 - k1 * y4;
            y2 = a2 - k2 * y4;
            y3 = a3 - k3 * y4;
            const float v = a4 - k4 * y4;
            y4 = (v - kTiny) - (v * v) * (v * kSixth);
        }
        if constexpr (High) {
            const float h = s + kTiny - k * y4Before;
            x = 3.0f * (h - 3.0f * (y3 - y4) - y4);
        } else {
            x = 3.0f * y4;
        }
    }
    m.in = in;
    m.y1 = y1;
    m.y2 = y2;
    m.y3 = y3;
    m.y4 = y4;
    if (!std::isfinite(y4)) {
        // Silence the block from the first bad frame on and start again from rest.
        postNan(NanSource::ladder);
        m.reset();
        int first = 0;
        while (first < n && std::isfinite(samples[first * stride])) ++first;
        for (int i = first; i < n; ++i) samples[i * stride] = 0.0f;
    }
}

// 8 x 8 floats transposed in place: rows become columns (lanes become frames and back).
[[gnu::always_inline]] inline void transpose8(Floats8* r) {
    Floats8 t[8], u[8];
    for (int j = 0; j < 8; j += 2) {
        t[j] = __builtin_shufflevector(r[j], r[j + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[j + 1] = __builtin_shufflevector(r[j], r[j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int j = 0; j < 8; j += 4) {
        u[j] = __builtin_shufflevector(t[j], t[j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[j + 1] = __builtin_shufflevector(t[j], t[j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[j + 2] = __builtin_shufflevector(t[j + 1], t[j + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[j + 3] = __builtin_shufflevector(t[j + 1], t[j + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int j = 0; j < 4; ++j) {
        r[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// renderLadder with a filter per lane, in Sets vectors of eight lanes: eight frames of every lane
// are loaded and transposed so that each vector holds one frame of its lanes. The sets' steps
// are independent, so their chains overlap. The low and high outputs are both formed and each
// lane takes its own. Unused lanes read `idle` (zeros) and write `spare`.
template <int Sets>
[[gnu::always_inline]] inline std::uint32_t laddersInLanes(Filter* const* filters, float* const* samples, int count,
                                                           int n, const float* idle, float* spare) {
    constexpr int kLanes = 8 * Sets;
    constexpr float kThird = 1.0f / 3.0f, kSixth = 1.0f / 6.0f;
    Floats8 b[Sets] = {}, p[Sets] = {}, k[Sets] = {}, in[Sets] = {};
    Floats8 y1[Sets] = {}, y2[Sets] = {}, y3[Sets] = {}, y4[Sets] = {};
    Ints8 high[Sets] = {};
    const float* from[kLanes];
    float* to[kLanes];
    for (int j = 0; j < kLanes; ++j) {
        from[j] = j < count ? samples[j] : idle;
        to[j] = j < count ? samples[j] : spare;
        if (j >= count) continue;
        const Filter& f = *filters[j];
        const int q = j / 8, l = j % 8;
        b[q][l] = f.ladderB;
        p[q][l] = f.ladderP;
        k[q][l] = f.ladderK;
        in[q][l] = f.moog.in;
        y1[q][l] = f.moog.y1;
        y2[q][l] = f.moog.y2;
        y3[q][l] = f.moog.y3;
        y4[q][l] = f.moog.y4;
        high[q][l] = f.mode == FilterMode::ladderHigh ? -1 : 0;
    }
    Floats8 tinyP[Sets], c[Sets], p2[Sets], p3[Sets], pc[Sets], p2c[Sets], p3c[Sets];
    Floats8 k1[Sets], k2[Sets], k3[Sets], k4[Sets];
    for (int q = 0; q < Sets; ++q) {
        tinyP[q] = kTiny * p[q];
        c[q] = 1.0f - b[q];
        p2[q] = p[q] * p[q];
        p3[q] = p2[q] * p[q];
        pc[q] = p[q] * c[q];
        p2c[q] = p2[q] * c[q];
        p3c[q] = p3[q] * c[q];
        k1[q] = k[q] * p[q];
        k2[q] = k1[q] * p[q];
        k3[q] = k2[q] * p[q];
        k4[q] = b[q] + k3[q] * p[q];
    }
    // One frame of every set: x[q] in, its output out.
    auto frame = [&](Floats8 * x) __attribute__((always_inline)) {
        Floats8 s[Sets], y4Before[Sets];
        for (int q = 0; q < Sets; ++q) {
            s[q] = x[q] * kThird;
            y4Before[q] = y4[q];
        }
        for (int step = 0; step < 2; ++step) {
            for (int q = 0; q < Sets; ++q) {
                y4Before[q] = y4[q];
                const Floats8 u = (s[q] + in[q]) * p[q] + tinyP[q];
                in[q] = s[q];
                const Floats8 a1 = u - b[q] * y1[q];
                const Floats8 a2 = (p[q] * u - b[q] * y2[q]) + pc[q] * y1[q];
                const Floats8 a3 = (p2[q] * u + p2c[q] * y1[q]) + (pc[q] * y2[q] - b[q] * y3[q]);
                const Floats8 a4 = (p3[q] * u + p3c[q] * y1[q]) + (p2c[q] * y2[q] + pc[q] * y3[q]);
                y1[q] = a1 - k1[q] * y4[q];
                y2[q] = a2 - k2[q] * y4[q];
                y3[q] = a3 - k3[q] * y4[q];
                const Floats8 v = a4 - k4[q] * y4[q];
                y4[q] = (v - kTiny) - (v * v) * (v * kSixth);
            }
        }
        for (int q = 0; q < Sets; ++q) {
            const Floats8 h = s[q] + kTiny - k[q] * y4Before[q];
            x[q] = high[q] ? 3.0f * (h - 3.0f * (y3[q] - y4[q]) - y4[q]) : 3.0f * y4[q];
        }
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Floats8 rows[Sets][8];
        for (int j = 0; j < kLanes; ++j) std::memcpy(&rows[j / 8][j % 8], from[j] + i, sizeof(Floats8));
        for (int q = 0; q < Sets; ++q) transpose8(rows[q]);
        for (int t = 0; t < 8; ++t) {
            Floats8 x[Sets];
            for (int q = 0; q < Sets; ++q) x[q] = rows[q][t];
            frame(x);
            for (int q = 0; q < Sets; ++q) rows[q][t] = x[q];
        }
        for (int q = 0; q < Sets; ++q) transpose8(rows[q]);
        for (int j = 0; j < kLanes; ++j) std::memcpy(to[j] + i, &rows[j / 8][j % 8], sizeof(Floats8));
    }
    for (; i < n; ++i) {
        Floats8 x[Sets];
        for (int j = 0; j < kLanes; ++j) x[j / 8][j % 8] = from[j][i];
        frame(x);
        for (int j = 0; j < kLanes; ++j) to[j][i] = x[j / 8][j % 8];
    }
    std::uint32_t bad = 0;
    for (int j = 0; j < count; ++j) {
        MoogFilter& m = filters[j]->moog;
        const int q = j / 8, l = j % 8;
        m.in = in[q][l];
        m.y1 = y1[q][l];
        m.y2 = y2[q][l];
        m.y3 = y3[q][l];
        m.y4 = y4[q][l];
        if (!std::isfinite(m.y4)) bad |= 1u << j;
    }
    return bad;
}

template <int Sets>
__attribute__((target("avx2"))) std::uint32_t laddersAvx2(Filter* const* filters, float* const* samples, int count,
                                                          int n, const float* idle, float* spare) {
    return laddersInLanes<Sets>(filters, samples, count, n, idle, spare);
}

template <int Sets>
std::uint32_t laddersPlain(Filter* const* filters, float* const* samples, int count, int n, const float* idle,
                           float* spare) {
    return laddersInLanes<Sets>(filters, samples, count, n, idle, spare);
}
}  // namespace

std::uint32_t renderLadders(Filter* const* filters, float* const* samples, int count, int n, float* scratch,
                            bool wide) {
    count = std::clamp(count, 0, kLadderLanes);
    if (count == 0 || n <= 0) return 0;
    // Unused lanes read zeros from the scratch's first half and write its second half.
    float* idle = scratch;
    float* spare = scratch + n;
    if (count % 8 != 0) std::memset(idle, 0, static_cast<std::size_t>(n) * sizeof(float));
    const bool avx2 = wide && kAvx2;
    if (count > 8)
        return avx2 ? laddersAvx2<2>(filters, samples, count, n, idle, spare)
                    : laddersPlain<2>(filters, samples, count, n, idle, spare);
    return avx2 ? laddersAvx2<1>(filters, samples, count, n, idle, spare)
                : laddersPlain<1>(filters, samples, count, n, idle, spare);
}

void Filter::render(float* samples, int n, int stride) {
    if (mode == FilterMode::off) return;
    if (mode == FilterMode::ladderLow) return renderLadder<false>(moog, samples, n, stride, ladderB, ladderP, ladderK);
    if (mode == FilterMode::ladderHigh) return renderLadder<true>(moog, samples, n, stride, ladderB, ladderP, ladderK);
    const float f = frequency, q = damping;
    float l = low, b = band;
    for (int i = 0; i < n; ++i) {
        float& x = samples[i * stride];
        const float in = x + kTiny;
        const float l1 = l + f * b - kTiny;
        const float b1 = b + f * (in - q * b - l1);
        const float l2 = l1 + f * b1;
        const float h2 = in - q * b1 - l2;
        const float b2 = b1 + f * h2;
        l = l2;
        b = b2;
        switch (mode) {
            case FilterMode::low:
                x = l2;
                break;
            case FilterMode::band:
                x = b2;
                break;
            case FilterMode::high:
                x = h2;
                break;
            case FilterMode::notch:
                x = l2 + h2;
                break;
            case FilterMode::all:
                x = l2 + b2 + h2;
                break;
            case FilterMode::off:
            case FilterMode::ladderLow:
            case FilterMode::ladderHigh:
                break;
        }
    }
    low = l;
    band = b;
}

//==================================================================================================
// Distortion

void Distortion::reset() {
    decimatorPhase = 0;
    held[0] = held[1] = 0.0f;
    filters[0].reset();
    filters[1].reset();
}

void Distortion::set(float modeValue, float g, float p1, float p2) {
    mode = std::clamp(toInt(modeValue), 0, 10);
    inputGain = std::exp2((g - 32.0f) / 16.0f);
    filtered = false;
    switch (mode) {
        case 1:
            volume = (p1 / 128.0f) / std::atan(inputGain);
            bias = (p2 / 128.0f - 0.5f) * 2.0f * inputGain;
            break;
        case 2:
            volume = p1 / 128.0f;
            bias = (p2 / 128.0f - 0.5f) * 2.0f * inputGain;
            break;
        case 3:
            crushStep = toInt(p1 * 256.0f + 1.0f);
            crushGain = 32768.0f / (p1 * 256.0f + 1.0f) * inputGain;
            crushMask = toInt(p2) << 9;
            break;
        case 4:
            decimatorIncrement =
                toPhase(static_cast<double>(toPhase(std::exp2((p1 / 128.0 - 1.0) * 10.0) * 2147483648.0)) * 2.0);
            break;
        default:
            if (mode >= 5) {
                filtered = true;
                for (auto& f : filters) f.set(static_cast<float>(mode - 4), p1, p2);
            }
            break;
    }
}

float Distortion::shape(float x) const {
    switch (mode) {
        case 1:
            return fastAtan(x * inputGain + bias) * volume;
        case 2:
            return std::clamp(x * inputGain + bias, -1.0f, 1.0f) * volume;
        case 3: {
            const std::int64_t v =
                std::clamp<std::int64_t>(static_cast<std::int64_t>(toInt(x * crushGain)) * crushStep, -32767, 32767);
            return static_cast<float>(static_cast<std::int32_t>(v) ^ crushMask) / 32768.0f;
        }
        default:
            return x;
    }
}

void Distortion::renderMono(float* samples, int n) {
    if (mode == 0) return;
    if (filtered) {
        filters[0].render(samples, n);
        return;
    }
    if (mode == 4) {
        for (int i = 0; i < n; ++i) {
            const std::uint32_t before = decimatorPhase;
            decimatorPhase += decimatorIncrement;
            if (decimatorPhase < before) held[0] = samples[i];
            samples[i] = held[0];
        }
        return;
    }
    for (int i = 0; i < n; ++i) samples[i] = shape(samples[i]);
}

void Distortion::renderStereo(float* interleaved, int n) {
    if (mode == 0) return;
    if (filtered) {
        filters[0].render(interleaved, n, 2);
        filters[1].render(interleaved + 1, n, 2);
        return;
    }
    if (mode == 4) {
        for (int i = 0; i < n; ++i) {
            const std::uint32_t before = decimatorPhase;
            decimatorPhase += decimatorIncrement;
            if (decimatorPhase < before) {
                held[0] = interleaved[2 * i];
                held[1] = interleaved[2 * i + 1];
            }
            interleaved[2 * i] = held[0];
            interleaved[2 * i + 1] = held[1];
        }
        return;
    }
    for (int i = 0; i < 2 * n; ++i) interleaved[i] = shape(interleaved[i]);
}

//==================================================================================================
// DC blocker and bass boost

void DCFilter::renderMono(float* samples, int n) {
    const float c = info ? info->dcCoefficient : 0.99714f;
    float px = x[0], py = y[0];
    for (int i = 0; i < n; ++i) {
        const float in = samples[i];
        py = py * c + in - px;
        px = in;
        samples[i] = py;
    }
    x[0] = px;
    y[0] = py;
}

void DCFilter::renderStereo(float* interleaved, int n) {
    const float c = info ? info->dcCoefficient : 0.99714f;
    for (int s = 0; s < 2; ++s) {
        float px = x[s], py = y[s];
        for (int i = 0; i < n; ++i) {
            const float in = interleaved[2 * i + s];
            py = py * c + in - px;
            px = in;
            interleaved[2 * i + s] = py;
        }
        x[s] = px;
        y[s] = py;
    }
}

void BassBoost::reset() {
    for (int s = 0; s < 2; ++s) x1[s] = x2[s] = y1[s] = y2[s] = 0.0f;
}

void BassBoost::set(float amount) {
    enabled = toInt(amount) != 0;
    if (!enabled || !info) return;
    const float A = std::exp2(amount / 128.0f);
    const float c = info->boostCos, s = info->boostSin;
    const float l = std::sqrt(2.0f * A) * s;
    const float norm = 1.0f / ((A + 1.0f) + (A - 1.0f) * c + l);
    b0 = A * ((A + 1.0f) - (A - 1.0f) * c + l) * norm;
    b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) * norm;
    b2 = A * ((A + 1.0f) - (A - 1.0f) * c - l) * norm;
    a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) * norm;
    a2 = ((A + 1.0f) + (A - 1.0f) * c - l) * norm;
}

void BassBoost::renderStereo(float* interleaved, int n) {
    if (!enabled) return;
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < n; ++i) {
            const float x = interleaved[2 * i + s] + kTiny;
            const float y = b0 * x + b1 * x1[s] + b2 * x2[s] - a1 * y1[s] - a2 * y2[s];
            x2[s] = x1[s];
            x1[s] = x;
            y2[s] = y1[s];
            y1[s] = y;
            interleaved[2 * i + s] = y - kTiny;
        }
    }
}

//==================================================================================================
// Modulated delay

void ModDelay::prepare(const RateInfo* rate, float* left, float* right, std::uint32_t frames) {
    info = rate;
    memory[0] = left;
    memory[1] = right;
    length = frames;  // a power of two
    mask = frames - 1;
    reset();
}

void ModDelay::reset() {
    writeIndex = 0;
    phase = 0;
    if (written)
        for (auto* m : memory)
            if (m) std::memset(m, 0, length * sizeof(float));
    written = false;
}

void ModDelay::touch() {
    if (written) return;
    for (auto* m : memory)
        if (m) std::memset(m, 0, length * sizeof(float));
}

void ModDelay::set(float a, float fb, float t0, float t1, float modRate, float modDepth, float modPhase) {
    wet = (a - 64.0f) / 64.0f;
    dry = 1.0f - std::fabs(wet);
    feedback = (fb - 64.0f) / 64.0f;
    const float k = static_cast<float>(static_cast<int>(length) - 1 - 1023) / 128.0f;
    delay[0] = std::clamp(toInt(k * t0), 0, static_cast<int>(length) - 1025);
    delay[1] = std::clamp(toInt(k * t1), 0, static_cast<int>(length) - 1025);
    increment = toPhase(std::exp2((modRate / 128.0 - 1.0) * 10.0) * (info ? info->rateFactor : 1.0f) * 1973915.5);
    depth = std::clamp(toInt(modDepth * 1023.0f / 128.0f), 0, 1023);
    offset = toPhase(static_cast<double>(toInt((modPhase - 64.0f) / 128.0 * 2147483648.0)) * 2.0);
}

float ModDelay::step(int side, float x, float dryGain) {
    const std::uint32_t q = phase + (side ? offset : 0u);
    std::uint32_t t = q * 2u;
    if (q >= 0x80000000u) t = ~t;
    const std::uint64_t m = static_cast<std::uint64_t>(t) * static_cast<std::uint32_t>(depth);
    const std::uint32_t position =
        writeIndex - static_cast<std::uint32_t>(delay[side]) - static_cast<std::uint32_t>(m >> 32);
    const float fraction = bitsToFraction(static_cast<std::uint32_t>(m));
    float* mem = memory[side];
    const float a = mem[position & mask];
    const float h = a + (mem[(position - 1) & mask] - a) * fraction;
    mem[writeIndex] = h * feedback + x;
    return h * wet + x * dryGain;
}

void ModDelay::renderChorus(float* interleaved, int n) {
    if (wet == 0.0f || !memory[0]) return;
    written = true;
    for (int i = 0; i < n; ++i) {
        interleaved[2 * i] = step(0, interleaved[2 * i] + kTiny, dry);
        interleaved[2 * i + 1] = step(1, interleaved[2 * i + 1] + kTiny, dry);
        advance();
    }
}

//==================================================================================================
// Compressor

void Compressor::reset() {
    peak[0] = peak[1] = 0.0f;
    pendingFalls[0] = pendingFalls[1] = 0;
    rmsSum[0] = rmsSum[1] = 0.0f;
    gain[0] = gain[1] = 1.0f;
    if (memoryWritten) std::memset(memory.get(), 0, 2 * (kLookahead + kRms) * sizeof(float));
    memoryWritten = false;
    rmsIndex = 0;
    lookIndex = 0;
}

void Compressor::set(float mode, float st, float ag, float la, float th, float ra, float at, float re, float g) {
    // The same parameters again over what the last call left leave every field as it is (the
    // mode unchanged resets nothing, the lookahead unchanged keeps the delay's position, which
    // stays below it): nothing is worked out again. A NaN never compares equal, so it is.
    const float inputs[10] = {mode, st, ag, la, th, ra, at, re, g, msFactor};
    LastSet& last = lastSet_;
    if (last.valid && std::equal(std::begin(inputs), std::end(inputs), std::begin(last.inputs)) &&
        stateMode == last.stateMode && lookahead == last.lookahead && lookIndex < lookahead &&
        inverseThreshold == last.inverseThreshold && outputGain == last.outputGain && ratio == last.ratio &&
        attack == last.attack && release == last.release)
        return;
    // Off, peak, RMS; a value from outside (a file, code) counts as the nearest.
    const int m = std::clamp(toInt(mode), 0, 2);
    const std::int32_t next = (m == 0 ? 4 : m - 1) | (toInt(st) != 0 ? 2 : 0);
    if (next != stateMode) {
        stateMode = next;
        reset();
    }
    lookahead = std::clamp(toInt(msFactor * la), 0, kLookahead);
    if (lookIndex >= lookahead) lookIndex = 0;
    const float T = thresholdLevel(th);
    inverseThreshold = 1.0f / T;
    outputGain = std::exp2((g - 64.0f) / 16.0f) * (toInt(ag) != 0 ? 1.0f : T);
    ratio = ra / 128.0f;
    attack = std::exp2(-at * 12.0f / 128.0f);
    release = std::exp2(-re * 16.0f / 128.0f);
    last.valid = true;
    std::copy(std::begin(inputs), std::end(inputs), std::begin(last.inputs));
    last.stateMode = stateMode, last.lookahead = lookahead;
    last.inverseThreshold = inverseThreshold, last.outputGain = outputGain, last.ratio = ratio;
    last.attack = attack, last.release = release;
}

namespace {

// A follower's fall, `count` times over (fewer once it stands still: a value that its fall
// leaves as it is stays so).
float fallRepeated(float p, std::int64_t count) {
    for (; count > 0; --count) {
        const float next = p * 0.9998f + kTiny;
        if (next == p) break;
        p = next;
    }
    return p;
}

}  // namespace

float Compressor::follower(int side) const { return fallRepeated(peak[side], pendingFalls[side]); }

void Compressor::settleFollowers() {
    for (int s = 0; s < 2; ++s)
        if (pendingFalls[s] != 0) {
            peak[s] = follower(s);
            pendingFalls[s] = 0;
        }
}

template <typename Sample>
void Compressor::renderWith(Sample sample, int n) {
    if ((stateMode & 4) || !levels) return;
    settleFollowers();
    memoryWritten = true;
    n = std::min(n, kMaxFrames);
    const bool stereo = (stateMode & 2) != 0, rms = (stateMode & 1) != 0;
    Frame* const rmsFrames = rmsMemory();
    Frame* const lookFrames = lookMemory();
    for (int i = 0; i < n; ++i) {
        const float in[2] = {sample(i, 0), sample(i, 1)};
        float level[2];
        const int sides = stereo ? 2 : 1;
        for (int s = 0; s < sides; ++s) {
            const float x = stereo ? in[s] : (in[0] + in[1]) * 0.5f;
            if (rms) {
                const float v = x + kTiny;
                const float sq = v * v;
                rmsSum[s] += sq - rmsFrames[rmsIndex][s];
                rmsFrames[rmsIndex][s] = sq;
                // In float the running sum drifts below 0 after loud passages; that is 0.
                if (rmsSum[s] < 0.0f) rmsSum[s] = 0.0f;
                level[s] = std::sqrt(rmsSum[s] / kRms) * inverseThreshold;
            } else {
                peak[s] = std::max(std::fabs(x), peak[s] * 0.9998f + kTiny);
                level[s] = peak[s] * inverseThreshold;
            }
        }
        if (rms) rmsIndex = (rmsIndex + 1) & (kRms - 1);
        if (!stereo) level[1] = level[0];
        levels[2 * i] = level[0];
        levels[2 * i + 1] = level[1];
    }
    int index = lookIndex;
    for (int s = 0; s < 2; ++s) {
        index = lookIndex;
        for (int i = 0; i < n; ++i) {
            float& x = sample(i, s);
            const float level = levels[2 * i + s];
            float delayed;
            if (lookahead > 0) {
                delayed = lookFrames[index][s];
                lookFrames[index][s] = x * inverseThreshold;
                if (++index >= lookahead) index = 0;
            } else {
                delayed = x * inverseThreshold;
            }
            const float target = level >= 1.0f ? 1.0f / ((level - 1.0f) * ratio + 1.0f) : 1.0f;
            gain[s] += (target - gain[s]) * (gain[s] > target ? attack : release);
            x = delayed * outputGain * gain[s];
        }
    }
    lookIndex = index;
}

void Compressor::renderInterleaved(float* interleaved, int n) {
    renderWith([interleaved](int i, int s) -> float& { return interleaved[2 * i + s]; }, n);
}

namespace {

using Vectors::Float4;

// The magnitude of each lane, by its bits (a NaN stays a NaN).
inline Float4 magnitudeOf(Float4 x) {
    const Vectors::Int4 bits = Vectors::magnitudeBits(x);
    Float4 m;
    __builtin_memcpy(&m, &bits, sizeof m);
    return m;
}

// One step of a peak follower: its fall, then the new magnitude if that is larger. maxps answers
// its second operand unless the first is greater, as std::max(|x|, fallen) does.
inline Float4 followPeak(Float4 p, Float4 magnitude) { return _mm_max_ps(p * 0.9998f + kTiny, magnitude); }

// The peak-following stereo form over two separate channels with a lookahead (the master's): the
// same operations in the same order as renderWith, but both sides' followers, gains, delay and
// output run in one pass over the frames. Its output equals renderWith's bit for bit; with
// `scale`, each output sample is then multiplied by it.
template <bool kScaled>
void renderStereoPeak(Compressor& c, float* left, float* right, int n, float scale) {
    const float inverse = c.inverseThreshold, ratio = c.ratio, attack = c.attack, release = c.release;
    const float output = c.outputGain;
    // The two sides in the first two lanes of one vector: each lane takes the scalar steps, in
    // their order, and every choice is a lane select, so that a level crossing the threshold
    // costs no mispredicted branch. The division is made in every lane and kept where the level
    // asks for it. (The other two lanes follow silence and are never read.) The followers are
    // a chain of dependent steps a frame long; the delay and the output of the same frame ride
    // along in the time it waits for them.
    Float4 p = {c.peak[0], c.peak[1], 0.0f, 0.0f}, g = {c.gain[0], c.gain[1], 1.0f, 1.0f};
    const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
    Compressor::Frame* const memory = c.lookMemory();
    const int lookahead = c.lookahead;
    int index = c.lookIndex < lookahead ? std::max(c.lookIndex, 0) : 0;
    for (int i = 0; i < n; ++i) {
        const Float4 x = {left[i], right[i], 0.0f, 0.0f};
        p = followPeak(p, magnitudeOf(x));
        const Float4 level = p * inverse;
        const Float4 t = level >= 1.0f ? one / ((level - 1.0f) * ratio + 1.0f) : one;
        const Float4 step = g > t ? Float4{attack, attack, attack, attack} : Float4{release, release, release, release};
        g += (t - g) * step;
        // The frame the delay hands back is read before this one takes its place.
        const Float4 held = {memory[index][0], memory[index][1], 0.0f, 0.0f};
        const Float4 scaled = x * inverse;
        memory[index][0] = scaled[0];
        memory[index][1] = scaled[1];
        if (++index >= lookahead) index = 0;
        Float4 y = held * output * g;
        if constexpr (kScaled) y *= scale;
        left[i] = y[0];
        right[i] = y[1];
    }
    c.peak[0] = p[0], c.peak[1] = p[1], c.gain[0] = g[0], c.gain[1] = g[1];
    c.lookIndex = index;
}

// The smallest magnitude whose level (magnitude x inverse, rounded as the followers' is) reaches 1.
// 0 when no magnitude reaches it or every one does.
float levelFloor(float inverse) {
    if (!(inverse > 0.0f) || !std::isfinite(1.0f / inverse)) return 0.0f;
    float floor = 1.0f / inverse;
    while (floor > 0.0f && std::nextafter(floor, 0.0f) * inverse >= 1.0f) floor = std::nextafter(floor, 0.0f);
    while (floor * inverse < 1.0f) floor = std::nextafter(floor, HUGE_VALF);
    return floor;
}

// Whether no frame of the block can take either side's level to 1. A follower's value of 1 or
// more only falls by its step (its fall, a 5,000th, is far above the kTiny it adds back), so
// while the start and every magnitude stay below `floor` (itself above 1), so does every value
// the follower takes, and its level stays below 1. A NaN or an infinity anywhere answers false.
bool staysBelowThreshold(const Compressor& c, const float* left, const float* right, int n, float floor) {
    // A follower with falls pending is at most its upper bound.
    const auto most = [&c](int s) { return c.pendingFalls[s] != 0 ? c.peakBounds[s][1] : c.peak[s]; };
    if (!(floor > 1.0f) || !(most(0) < floor) || !(most(1) < floor)) return false;
    return !anyAtOrAbove(left, n, floor) && !anyAtOrAbove(right, n, floor);
}

// ---- The followers below the threshold, with their falls left pending.
//
// Below the threshold a follower's value is not read within the block, and it only matters
// once a frame comes near it. A fall, p -> p x a + b (a = 0.9998, b = kTiny, each operation
// rounded to float), keeps order, so a follower that only falls moves one way; and it lies
// between two straight lines: for p >= 0, p A- + B- <= fall(p) <= p A+ + B+ with A = a (1 -+ u)^2
// (u = 2^-24, the float's relative rounding) and B about b (1 -+ u). Repeating those lines
// bounds the follower after any number of pending falls. A frame whose magnitude lies below
// the lower bound leaves the follower falling; one above the upper bound becomes the follower
// (the falls before it need never be made); one in between (rare: the bounds are a few parts
// in ten thousand apart) has the pending falls made one by one, as the frame loop would. Runs of
// 64 or 16 frames are passed over with one look at their largest magnitude while it stays below
// the follower's lower bound at either end of the run (between its ends a follower that moves
// one way is never below both).

// A line p x factor + add, and the same line repeated `times` times over.
struct FallLine {
    double factor = 1.0, add = 0.0;

    constexpr FallLine repeated(int times) const {
        FallLine line;
        for (int i = 0; i < times; ++i) line = {line.factor * factor, line.add * factor + add};
        return line;
    }
    constexpr double operator()(double p) const { return p * factor + add; }
};

// A line after one, sixteen and sixty-four falls.
struct FallLines {
    FallLine one, sixteen, sixtyFour;
};

constexpr FallLines fallLines(double factor, double add) {
    const FallLine one{factor, add};
    return {one, one.repeated(16), one.repeated(64)};
}

constexpr double kUnitRounding = 1.0 / 16777216.0;
constexpr double kSmallestNormal = 1.1754943508222875e-38;
// The product may also gain or lose a subnormal's worth (rounded among subnormals, or flushed to
// zero).
constexpr double kFallFactor = static_cast<double>(0.9998f), kFallAdd = static_cast<double>(kTiny);
constexpr FallLines kFallLow = fallLines(kFallFactor * (1.0 - kUnitRounding) * (1.0 - kUnitRounding),
                                         (kFallAdd - kSmallestNormal) * (1.0 - kUnitRounding));
constexpr FallLines kFallHigh = fallLines(kFallFactor * (1.0 + kUnitRounding) * (1.0 + kUnitRounding),
                                          (kFallAdd + kSmallestNormal) * (1.0 + kUnitRounding));
// Room for the double arithmetic's own rounding in the bounds, far below their distance.
constexpr double kBoundMargin = 1e-7;

// One side's follower over the n frames of `x`, its falls pending where no frame comes near it.
void followLazily(Compressor& c, int side, const float* x, int n) {
    float value = c.peak[side];
    std::int64_t pending = c.pendingFalls[side];
    double low = c.peakBounds[side][0], high = c.peakBounds[side][1];
    if (pending == 0) low = high = value;
    // The lines hold for followers of at least 0; anything else is followed frame by frame.
    const bool bounded = value >= 0.0f;
    int i = 0;
    const auto exactStep = [&value](float magnitude) {
        const float fallen = value * 0.9998f + kTiny;
        value = fallen > magnitude ? fallen : magnitude;
    };
    // The largest magnitude of the frames [at, at + count), count a multiple of 16.
    const auto largest = [x](int at, int count) {
        Float4 m0 = {}, m1 = {};
        for (int k = at; k < at + count; k += 8) {
            m0 = Vectors::largerPeak(magnitudeOf(Vectors::load4(x + k)), m0);
            m1 = Vectors::largerPeak(magnitudeOf(Vectors::load4(x + k + 4)), m1);
        }
        const Float4 m = Vectors::largerPeak(m0, m1);
        return static_cast<double>(std::max(std::max(m[0], m[1]), std::max(m[2], m[3])));
    };
    // Passes over `count` frames from i when none reaches the follower's lower bound at either
    // end of them (after the first fall and after the last).
    const auto passOver = [&](int count, const FallLine& lowLine, const FallLine& highLine) {
        if (!bounded || n - i < count) return false;
        const double least = std::min(kFallLow.one(low), lowLine(low));
        if (!(largest(i, count) < least * (1.0 - kBoundMargin))) return false;
        low = lowLine(low);
        high = highLine(high);
        pending += count;
        i += count;
        return true;
    };
    while (i < n) {
        if (passOver(64, kFallLow.sixtyFour, kFallHigh.sixtyFour)) continue;
        if (passOver(16, kFallLow.sixteen, kFallHigh.sixteen)) continue;
        for (const int end = std::min(n, i + 16); i < end; ++i) {
            const float magnitude = std::fabs(x[i]);
            if (pending == 0 || !bounded) {
                exactStep(magnitude);
                low = high = value;
                continue;
            }
            low = kFallLow.one(low);
            high = kFallHigh.one(high);
            if (static_cast<double>(magnitude) < low * (1.0 - kBoundMargin)) {
                ++pending;
                continue;
            }
            if (static_cast<double>(magnitude) <= high * (1.0 + kBoundMargin)) {
                value = fallRepeated(value, pending);
                exactStep(magnitude);
            } else {
                value = magnitude;
            }
            pending = 0;
            low = high = value;
        }
    }
    c.peak[side] = value;
    c.pendingFalls[side] = pending;
    c.peakBounds[side][0] = low;
    c.peakBounds[side][1] = high;
}

// renderStereoPeak over a block that staysBelowThreshold: every frame's target is 1, so the
// followers need not be read within the block and the gains only release. The gains step first
// while they move (they no longer wait on the followers), the followers take the block with
// their falls pending where nothing comes near them (followLazily), then the delay and output go
// four frames at a time. The same values as renderStereoPeak: its output bit for bit.
template <bool kScaled>
void renderStereoPeakBelow(Compressor& c, float* left, float* right, int n, float scale) {
    // With the target fixed, a gain's next value depends on it alone: one that its step leaves
    // as it is (the release has come as near 1 as rounding lets it) stays for the whole block.
    const float attack = c.attack, release = c.release;
    const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
    Float4 g = {c.gain[0], c.gain[1], 1.0f, 1.0f};
    const auto stepOf = [&](Float4 gain) {
        return gain + (one - gain) * (gain > one ? Float4{attack, attack, attack, attack}
                                                 : Float4{release, release, release, release});
    };
    const Float4 next = stepOf(g);
    const bool still = next[0] == g[0] && next[1] == g[1];
    // The gains of each frame, per side, while they move.
    float* const gains[2] = {c.levels, c.levels + kMaxFrames};
    if (!still) {
        for (int i = 0; i < n; ++i) {
            g = stepOf(g);
            gains[0][i] = g[0];
            gains[1][i] = g[1];
        }
    }
    c.gain[0] = g[0], c.gain[1] = g[1];

    // The followers take the frames before the output takes their place.
    followLazily(c, 0, left, n);
    followLazily(c, 1, right, n);
    const float inverse = c.inverseThreshold, output = c.outputGain;
    Compressor::Frame* const memory = c.lookMemory();
    const int lookahead = c.lookahead;
    int index = c.lookIndex < lookahead ? std::max(c.lookIndex, 0) : 0;
    for (int i = 0; i < n;) {
        // The frames up to the delay's wrap, four at a time: (left, right) pairs in memory.
        const int run = std::min(n - i, lookahead - index);
        float* const held = memory[index];
        int k = 0;
        for (; k + 4 <= run; k += 4) {
            const Float4 a = Vectors::load4(held + 2 * k), b = Vectors::load4(held + 2 * k + 4);
            const Float4 heldLeft = __builtin_shufflevector(a, b, 0, 2, 4, 6);
            const Float4 heldRight = __builtin_shufflevector(a, b, 1, 3, 5, 7);
            const Float4 l = Vectors::load4(left + i + k) * inverse, r = Vectors::load4(right + i + k) * inverse;
            Vectors::store4(held + 2 * k, __builtin_shufflevector(l, r, 0, 4, 1, 5));
            Vectors::store4(held + 2 * k + 4, __builtin_shufflevector(l, r, 2, 6, 3, 7));
            const Float4 gainLeft = still ? Float4{g[0], g[0], g[0], g[0]} : Vectors::load4(gains[0] + i + k);
            const Float4 gainRight = still ? Float4{g[1], g[1], g[1], g[1]} : Vectors::load4(gains[1] + i + k);
            Float4 outLeft = heldLeft * output * gainLeft, outRight = heldRight * output * gainRight;
            if constexpr (kScaled) outLeft *= scale, outRight *= scale;
            Vectors::store4(left + i + k, outLeft);
            Vectors::store4(right + i + k, outRight);
        }
        for (; k < run; ++k) {
            const float heldLeft = held[2 * k], heldRight = held[2 * k + 1];
            held[2 * k] = left[i + k] * inverse;
            held[2 * k + 1] = right[i + k] * inverse;
            float outLeft = heldLeft * output * (still ? g[0] : gains[0][i + k]);
            float outRight = heldRight * output * (still ? g[1] : gains[1][i + k]);
            if constexpr (kScaled) outLeft *= scale, outRight *= scale;
            left[i + k] = outLeft;
            right[i + k] = outRight;
        }
        i += run;
        index += run;
        if (index >= lookahead) index = 0;
    }
    c.lookIndex = index;
}

template <bool kScaled>
void renderStereo(Compressor& c, float* left, float* right, int n, float scale) {
    if (staysBelowThreshold(c, left, right, n, c.levelFloorNow()))
        renderStereoPeakBelow<kScaled>(c, left, right, n, scale);
    else {
        c.settleFollowers();
        renderStereoPeak<kScaled>(c, left, right, n, scale);
    }
}

}  // namespace

float Compressor::levelFloorNow() {
    // A NaN threshold never equals itself: its floor is worked out every time.
    if (!floorKnown_ || !(floorFor_ == inverseThreshold)) {
        floorFor_ = inverseThreshold;
        floor_ = levelFloor(inverseThreshold);
        floorKnown_ = true;
    }
    return floor_;
}

bool Compressor::restsOnSilence() const {
    if (stateMode != 2 || !levels || lookahead <= 0 || pendingFalls[0] != 0 || pendingFalls[1] != 0) return false;
    const auto positive = [](float v) { return v > 0.0f && std::isfinite(v); };
    if (!positive(inverseThreshold) || !positive(outputGain) || !positive(gain[0]) || !positive(gain[1])) return false;
    // Silence takes renderStereoPeakBelow's path, where a follower only falls and a gain only
    // releases: both must be where their step leaves them, by the same operations.
    const float floor = levelFloor(inverseThreshold);
    if (!(floor > 1.0f) || !(peak[0] < floor) || !(peak[1] < floor)) return false;
    const Float4 p = {peak[0], peak[1], 0.0f, 0.0f};
    const Float4 fallen = p * 0.9998f + kTiny;
    const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
    const Float4 g = {gain[0], gain[1], 1.0f, 1.0f};
    const Float4 released =
        g + (one - g) * (g > one ? Float4{attack, attack, attack, attack} : Float4{release, release, release, release});
    return fallen[0] == p[0] && fallen[1] == p[1] && released[0] == g[0] && released[1] == g[1];
}

void Compressor::skipSilence(int n) {
    memoryWritten = true;
    n = std::clamp(n, 0, kMaxFrames);
    const int index = lookIndex < lookahead ? std::max(lookIndex, 0) : 0;
    lookIndex = (index + n) % lookahead;
}

void Compressor::renderPlanar(float* left, float* right, int n, const float* scale) {
    if (stateMode == 2 && levels && lookahead > 0 && left != right) {
        memoryWritten = true;
        n = std::min(n, kMaxFrames);
        if (scale) renderStereo<true>(*this, left, right, n, *scale);
        else renderStereo<false>(*this, left, right, n, 1.0f);
        return;
    }
    float* sides[2] = {left, right};
    renderWith([&sides](int i, int s) -> float& { return sides[s][i]; }, n);
    if (scale) {
        const int frames = std::clamp(n, 0, kMaxFrames);
        multiplyInPlace(left, frames, *scale);
        if (right != left) multiplyInPlace(right, frames, *scale);
    }
}

//==================================================================================================
// Reverb

void Reverb::reset() {
    std::memset(comb, 0, sizeof comb);
    std::memset(allPass, 0, sizeof allPass);
    std::memset(combIndex, 0, sizeof combIndex);
    std::memset(allPassIndex, 0, sizeof allPassIndex);
    std::memset(dampState, 0, sizeof dampState);
    lowCutState[0] = lowCutState[1] = 0.0f;
}

void Reverb::set(float time, float highCut, float lowCutValue, float amount, const RateInfo& info) {
    const float e = (64.0f / (time + 1.0f)) * (64.0f / (time + 1.0f)) * info.rateFactor;
    combGain[0] = std::pow(0.9663846f, e);
    combGain[1] = std::pow(0.9581864f, e);
    combGain[2] = std::pow(0.9537839f, e);
    combGain[3] = std::pow(0.95093316f, e);
    allPassGain[0] = std::pow(0.9942601f, e);
    allPassGain[1] = std::pow(0.9980447f, e);
    // Rate-scaled coefficients stop at 1, where they sit at 44.1 kHz with the top value.
    damping = std::min(highCut / 128.0f * info.rateFactor, 1.0f);
    inputGain = amount / 128.0f;
    const float c = lowCutValue / 128.0f;
    lowCut = std::min(c * c * c * c * info.rateFactor, 1.0f);
}

void Reverb::render(const float* send, float* mix, int n) {
    for (int i = 0; i < n; ++i) {
        const float x = send[i] * inputGain + kTiny;
        for (int s = 0; s < 2; ++s) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                std::int32_t& at = combIndex[s][k];
                float& d = dampState[s][k];
                const float input = (k & 1) ? -x : x;
                const float c = (comb[s][k][at] * combGain[k] + input - d) * damping + d;
                d = c;
                comb[s][k][at] = c;
                if (++at >= kCombLength[s][k]) at = 0;
                sum += c;
            }
            float y = sum;
            for (int k = 0; k < 2; ++k) {
                std::int32_t& at = allPassIndex[s][k];
                const float old = allPass[s][k][at];
                const float v = y + allPassGain[k] * old;
                allPass[s][k][at] = v;
                y = old - allPassGain[k] * v;
                if (++at >= kAllPassLength[s][k]) at = 0;
            }
            lowCutState[s] += (y - lowCutState[s]) * lowCut;
            mix[2 * i + s] += y - lowCutState[s];
        }
    }
}

}  // namespace TQ::V2
