// The strip filters' vector forms: the equalisers and the compressors' followers, one channel per
// lane. The lanes do the plain paths' operations in their order, fused multiply-adds only where
// written (GCC would contract a product and a sum written as plain vector arithmetic, which
// AVX-512's intrinsics are, so contraction is off here), so all give the same samples to the bit.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#else
#pragma GCC optimize("fp-contract=off")
#endif

#include "engine/sound/FaustWide.h"

#include "engine/sound/Faust.h"
#include "engine/sound/Transpose8.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics take an undefined vector for an unused merge source, which its
// -Wmaybe-uninitialized reports inside its own header.
#if defined(__clang__)
#define QUIET_UNDEFINED_BEGIN
#define QUIET_UNDEFINED_END
#else
#define QUIET_UNDEFINED_BEGIN                                                                  \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
        _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define QUIET_UNDEFINED_END _Pragma("GCC diagnostic pop")
#endif

namespace Faust {

using TQ::transpose8;

bool Wide::supported() {
    __builtin_cpu_init();  // may run before the processor's model is read
    return __builtin_cpu_supports("avx");
}

bool Wide::enabled = Wide::supported();

bool Wide::supported16() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

bool Wide::enabled16 = Wide::supported16();

namespace {
// The switch alone may be turned on by a test; the processor must have the forms too.
bool sixteenLanes() {
    static const bool has16 = Wide::supported16();
    return Wide::enabled16 && has16;
}
}  // namespace

bool Wide::use16() { return enabled && sixteenLanes(); }

bool EQ::wideSupported() { return Wide::supported() && Wide::fused(); }

namespace {

// V vectors of eight lanes; their recursions are independent, so side by side they overlap in
// the processor. Each lane does the plain follower's operations in its order:
// e = max(|x|, (1 - pr)|x| + pr e), s = (1 - pa) e + pa s.
template <int V>
__attribute__((target("avx"))) void detect(const float* const* inputs, int steps, const float* pr, const float* pa,
                                           float* envelope, float* smooth, float* level, int levelStride) {
    __m256 e[V], s[V], release[V], notRelease[V], attack[V], notAttack[V];
    const __m256 one = _mm256_set1_ps(1.0f), magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    for (int v = 0; v < V; ++v) {
        release[v] = _mm256_loadu_ps(pr + 8 * v);
        notRelease[v] = _mm256_sub_ps(one, release[v]);
        attack[v] = _mm256_loadu_ps(pa + 8 * v);
        notAttack[v] = _mm256_sub_ps(one, attack[v]);
        e[v] = _mm256_loadu_ps(envelope + 8 * v);
        s[v] = _mm256_loadu_ps(smooth + 8 * v);
    }
    alignas(32) float turned[V][8][8];  // [vector][sample][lane]
    for (int j = 0; j < steps; ++j) {
        for (int h = 0; h < Compressor::kGainStep; h += 8) {
            const int at = j * Compressor::kGainStep + h;
            for (int v = 0; v < V; ++v) {
                __m256 r[8];
                for (int c = 0; c < 8; ++c) r[c] = _mm256_loadu_ps(inputs[8 * v + c] + at);
                transpose8(r);
                for (int t = 0; t < 8; ++t) _mm256_store_ps(turned[v][t], r[t]);
            }
            for (int t = 0; t < 8; ++t)
#pragma GCC unroll 8
                for (int v = 0; v < V; ++v) {
                    const __m256 ax = _mm256_and_ps(_mm256_load_ps(turned[v][t]), magnitude);
                    // std::max(ax, y) takes y only when ax < y: the same as y > ax ? y : ax.
                    e[v] = _mm256_max_ps(
                        _mm256_add_ps(_mm256_mul_ps(notRelease[v], ax), _mm256_mul_ps(release[v], e[v])), ax);
                    s[v] = _mm256_add_ps(_mm256_mul_ps(notAttack[v], e[v]), _mm256_mul_ps(attack[v], s[v]));
                }
        }
        for (int v = 0; v < V; ++v) {
            alignas(32) float levels[8];
            _mm256_store_ps(levels, s[v]);
            for (int c = 0; c < 8; ++c) level[(8 * v + c) * levelStride + j] = levels[c];
        }
    }
    for (int v = 0; v < V; ++v) {
        _mm256_storeu_ps(envelope + 8 * v, e[v]);
        _mm256_storeu_ps(smooth + 8 * v, s[v]);
    }
}

// The same with W vectors of sixteen lanes (AVX-512): each sixteen channels' eight samples are
// turned by one 16x8 transpose.
QUIET_UNDEFINED_BEGIN
// Eight samples of sixteen channels turned into eight vectors of the sixteen channels' samples
// with one pass of in-lane shuffles for both halves: row k holds, from sample `at`, channel k and
// k + 4 (k < 4) or k + 4 and k + 8 (k >= 4) side by side, so that the last step's lane picks
// (s0, s2 of one row, s0, s2 of the other) give the channels in order.
__attribute__((target("avx512f"))) inline __m512 eightAndEight(const float* const* inputs, int k, int at) {
    const int low = k < 4 ? k : k + 4;
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(_mm256_loadu_ps(inputs[low] + at))),
                           _mm256_castps_pd(_mm256_loadu_ps(inputs[low + 4] + at)), 1));
}

__attribute__((target("avx512f"))) inline void transpose16x8(__m512 (&r)[8]) {
    const __m512 t0 = _mm512_unpacklo_ps(r[0], r[1]), t1 = _mm512_unpackhi_ps(r[0], r[1]);
    const __m512 t2 = _mm512_unpacklo_ps(r[2], r[3]), t3 = _mm512_unpackhi_ps(r[2], r[3]);
    const __m512 t4 = _mm512_unpacklo_ps(r[4], r[5]), t5 = _mm512_unpackhi_ps(r[4], r[5]);
    const __m512 t6 = _mm512_unpacklo_ps(r[6], r[7]), t7 = _mm512_unpackhi_ps(r[6], r[7]);
    // Lane by lane: s0 holds sample 0 of four channels, then sample 4 of them, and so on.
    const __m512 s0 = _mm512_shuffle_ps(t0, t2, 0x44), s1 = _mm512_shuffle_ps(t0, t2, 0xEE);
    const __m512 s2 = _mm512_shuffle_ps(t1, t3, 0x44), s3 = _mm512_shuffle_ps(t1, t3, 0xEE);
    const __m512 s4 = _mm512_shuffle_ps(t4, t6, 0x44), s5 = _mm512_shuffle_ps(t4, t6, 0xEE);
    const __m512 s6 = _mm512_shuffle_ps(t5, t7, 0x44), s7 = _mm512_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm512_shuffle_f32x4(s0, s4, 0x88), r[4] = _mm512_shuffle_f32x4(s0, s4, 0xDD);
    r[1] = _mm512_shuffle_f32x4(s1, s5, 0x88), r[5] = _mm512_shuffle_f32x4(s1, s5, 0xDD);
    r[2] = _mm512_shuffle_f32x4(s2, s6, 0x88), r[6] = _mm512_shuffle_f32x4(s2, s6, 0xDD);
    r[3] = _mm512_shuffle_f32x4(s3, s7, 0x88), r[7] = _mm512_shuffle_f32x4(s3, s7, 0xDD);
}

// The compressors' peak followers and attack smoothing of V vectors of sixteen lanes, a sample at
// a time: e = max(|x|, (1 - pr)|x| + pr e), s = (1 - pa) e + pa s.
template <int V>
struct Follow16 {
    __m512 e[V], s[V], release[V], notRelease[V], attack[V], notAttack[V];
    __attribute__((target("avx512f"))) void load(const float* pr, const float* pa, const float* envelope,
                                                 const float* smooth) {
        const __m512 one = _mm512_set1_ps(1.0f);
        for (int v = 0; v < V; ++v) {
            release[v] = _mm512_loadu_ps(pr + 16 * v);
            notRelease[v] = _mm512_sub_ps(one, release[v]);
            attack[v] = _mm512_loadu_ps(pa + 16 * v);
            notAttack[v] = _mm512_sub_ps(one, attack[v]);
            e[v] = _mm512_loadu_ps(envelope + 16 * v);
            s[v] = _mm512_loadu_ps(smooth + 16 * v);
        }
    }
    [[gnu::always_inline]] __attribute__((target("avx512f"))) inline void step(int v, __m512 x) {
        const __m512 ax = _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(0x7fffffff)));
        e[v] = _mm512_max_ps(_mm512_add_ps(_mm512_mul_ps(notRelease[v], ax), _mm512_mul_ps(release[v], e[v])), ax);
        s[v] = _mm512_add_ps(_mm512_mul_ps(notAttack[v], e[v]), _mm512_mul_ps(attack[v], s[v]));
    }
    __attribute__((target("avx512f"))) void store(float* envelope, float* smooth) const {
        for (int v = 0; v < V; ++v) {
            _mm512_storeu_ps(envelope + 16 * v, e[v]);
            _mm512_storeu_ps(smooth + 16 * v, s[v]);
        }
    }
};

// AVX-512VL too: the rows' halves then load into any of 32 registers.
template <int W, bool Rows>
__attribute__((target("avx512f,avx512vl"))) void detect16(const float* const* inputs, int steps, const float* pr,
                                                          const float* pa, float* envelope, float* smooth, float* level,
                                                          int levelStride) {
    Follow16<W> follow;
    follow.load(pr, pa, envelope, smooth);
    alignas(64) float turned[W][8][16];  // [vector][sample][lane]
    for (int j = 0; j < steps; ++j) {
        for (int h = 0; h < Compressor::kGainStep; h += 8) {
            const int at = j * Compressor::kGainStep + h;
            for (int w = 0; w < W; ++w) {
                __m512 r[8];
                for (int k = 0; k < 8; ++k) r[k] = eightAndEight(inputs + 16 * w, k, at);
                transpose16x8(r);
                for (int t = 0; t < 8; ++t) _mm512_store_ps(turned[w][t], r[t]);
            }
            for (int t = 0; t < 8; ++t)
#pragma GCC unroll 4
                for (int w = 0; w < W; ++w) follow.step(w, _mm512_load_ps(turned[w][t]));
        }
        for (int w = 0; w < W; ++w) {
            if constexpr (Rows) {
                _mm512_storeu_ps(level + j * levelStride + 16 * w, follow.s[w]);
            } else {
                alignas(64) float levels[16];
                _mm512_store_ps(levels, follow.s[w]);
                for (int c = 0; c < 16; ++c) level[(16 * w + c) * levelStride + j] = levels[c];
            }
        }
    }
    follow.store(envelope, smooth);
}
QUIET_UNDEFINED_END

// log2 and 2^x of sixteen values as Compressor's plain forms work four: the same operations in the
// same order, the polynomials by Horner's rule from the innermost term (the coefficients are the
// plain forms', highest last).
constexpr float kLog2Terms[8] = {1.4426898816672f,  -0.72116591947498f, 0.47868480909345f,  -0.34730547155299f,
                                 0.24187369696082f, -0.13753123777116f, 0.052064690894143f, -0.0093104962134977f};
constexpr float kExp2Terms[6] = {0.69314718056f, 0.24022650695f, 0.05550410866f,
                                 0.00961812911f, 0.00133335581f, 0.00015403530f};
constexpr float kDecibelsPerOctave = 6.0205999132796f;

QUIET_UNDEFINED_BEGIN
__attribute__((target("avx512f"))) inline __m512 fastLog2x16(__m512 x) {
    const __m512i bits = _mm512_castps_si512(x);
    const __m512 exponent = _mm512_cvtepi32_ps(_mm512_sub_epi32(
        _mm512_and_si512(_mm512_srai_epi32(bits, 23), _mm512_set1_epi32(0xff)), _mm512_set1_epi32(127)));
    const __m512 m =
        _mm512_sub_ps(_mm512_castsi512_ps(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x007fffff)),
                                                          _mm512_set1_epi32(0x3f800000))),
                      _mm512_set1_ps(1.0f));
    __m512 t = _mm512_mul_ps(m, _mm512_set1_ps(kLog2Terms[7]));
    for (int k = 6; k >= 0; --k) t = _mm512_mul_ps(m, _mm512_add_ps(_mm512_set1_ps(kLog2Terms[k]), t));
    return _mm512_add_ps(exponent, t);
}

__attribute__((target("avx512f"))) inline __m512 fastExp2x16(__m512 x) {
    const __m512 low = _mm512_set1_ps(-126.0f), high = _mm512_set1_ps(126.0f);
    x = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, low, _CMP_LT_OQ), x, low);
    x = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, high, _CMP_GT_OQ), x, high);
    __m512 whole = _mm512_cvtepi32_ps(_mm512_cvttps_epi32(x));
    whole = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(whole, x, _CMP_GT_OQ), whole,
                                 _mm512_sub_ps(whole, _mm512_set1_ps(1.0f)));
    const __m512 f = _mm512_sub_ps(x, whole);
    const __m512i scale = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvttps_epi32(whole), _mm512_set1_epi32(127)), 23);
    __m512 t = _mm512_mul_ps(f, _mm512_set1_ps(kExp2Terms[5]));
    for (int k = 4; k >= 0; --k) t = _mm512_mul_ps(f, _mm512_add_ps(_mm512_set1_ps(kExp2Terms[k]), t));
    return _mm512_mul_ps(_mm512_add_ps(_mm512_set1_ps(1.0f), t), _mm512_castsi512_ps(scale));
}
}  // namespace

__attribute__((target("avx512f"))) void Wide::gainRows(int lanes, int steps, float* rows, const float* offsets,
                                                       float* gain, const float* kneeStep, const float* kneeTake) {
    constexpr int S = Compressor::kLanes;
    const __m512 zero = _mm512_setzero_ps(), perOctave = _mm512_set1_ps(kDecibelsPerOctave);
    for (int c = 0; c < lanes; c += 16) {
        const __m512 offset = _mm512_loadu_ps(offsets + c), step = _mm512_loadu_ps(kneeStep + c),
                     take = _mm512_loadu_ps(kneeTake + c);
        __m512 g = _mm512_loadu_ps(gain + c);
        for (int j = 0; j < steps; ++j) {
            float* at = rows + j * S + c;
            // The plain form's over > 0 ? over : 0, its knee step and its factor.
            const __m512 over =
                _mm512_max_ps(_mm512_add_ps(_mm512_mul_ps(perOctave, fastLog2x16(_mm512_loadu_ps(at))), offset), zero);
            g = _mm512_add_ps(_mm512_mul_ps(step, g), _mm512_mul_ps(take, over));
            _mm512_storeu_ps(at, fastExp2x16(_mm512_div_ps(g, perOctave)));
        }
        _mm512_storeu_ps(gain + c, g);
    }
}
QUIET_UNDEFINED_END

QUIET_UNDEFINED_BEGIN
__attribute__((target("avx512f"))) float Wide::peak16(const float* samples, int count) {
    // max(m, top) keeps top where m is NaN; four running maxima keep the steps from waiting on
    // each other. The largest of magnitudes is the same in any order.
    const __m512i magnitude = _mm512_set1_epi32(0x7fffffff);
    const auto of = [&](const float* at) __attribute__((target("avx512f"))) {
        return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(_mm512_loadu_ps(at)), magnitude));
    };
    __m512 top0 = _mm512_setzero_ps(), top1 = top0, top2 = top0, top3 = top0;
    int i = 0;
    for (; i + 64 <= count; i += 64) {
        top0 = _mm512_max_ps(of(samples + i), top0);
        top1 = _mm512_max_ps(of(samples + i + 16), top1);
        top2 = _mm512_max_ps(of(samples + i + 32), top2);
        top3 = _mm512_max_ps(of(samples + i + 48), top3);
    }
    for (; i + 16 <= count; i += 16) top0 = _mm512_max_ps(of(samples + i), top0);
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, _mm512_max_ps(_mm512_max_ps(top0, top1), _mm512_max_ps(top2, top3)));
    float peak = 0.0f;
    for (const float m : lanes) peak = m > peak ? m : peak;
    for (; i < count; ++i) {
        const float m = samples[i] < 0.0f ? -samples[i] : samples[i];
        peak = m > peak ? m : peak;
    }
    return peak;
}
QUIET_UNDEFINED_END

QUIET_UNDEFINED_BEGIN
namespace {

// sendPeaks16's pass, adding into the mix's channels where Mix says.
template <int Mix>
__attribute__((target("avx512f"))) void sendPeaksMixing(const float* inLeft, const float* inRight, float* outLeft,
                                                        float* outRight, int count, float level, float (&peaks)[2],
                                                        float* mixLeft, float* mixRight) {
    const __m512i magnitude = _mm512_set1_epi32(0x7fffffff);
    const __m512 g = _mm512_set1_ps(level);
    const auto of = [&](__m512 x) __attribute__((target("avx512f"))) {
        return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(x), magnitude));
    };
    // max(m, top) keeps top where m is NaN, as peak16 does.
    __m512 topLeft = _mm512_setzero_ps(), topRight = topLeft;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 l = _mm512_loadu_ps(inLeft + i), r = _mm512_loadu_ps(inRight + i);
        _mm512_storeu_ps(outLeft + i, _mm512_add_ps(_mm512_loadu_ps(outLeft + i), _mm512_mul_ps(l, g)));
        _mm512_storeu_ps(outRight + i, _mm512_add_ps(_mm512_loadu_ps(outRight + i), _mm512_mul_ps(r, g)));
        if constexpr (Mix > 0) _mm512_storeu_ps(mixLeft + i, _mm512_add_ps(_mm512_loadu_ps(mixLeft + i), l));
        if constexpr (Mix > 1) _mm512_storeu_ps(mixRight + i, _mm512_add_ps(_mm512_loadu_ps(mixRight + i), r));
        topLeft = _mm512_max_ps(of(l), topLeft);
        topRight = _mm512_max_ps(of(r), topRight);
    }
    alignas(64) float lanes[2][16];
    _mm512_store_ps(lanes[0], topLeft);
    _mm512_store_ps(lanes[1], topRight);
    float peak[2] = {};
    for (int side = 0; side < 2; ++side)
        for (const float m : lanes[side]) peak[side] = m > peak[side] ? m : peak[side];
    for (; i < count; ++i) {
        outLeft[i] += inLeft[i] * level;
        outRight[i] += inRight[i] * level;
        if constexpr (Mix > 0) mixLeft[i] += inLeft[i];
        if constexpr (Mix > 1) mixRight[i] += inRight[i];
        const float l = inLeft[i] < 0.0f ? -inLeft[i] : inLeft[i], r = inRight[i] < 0.0f ? -inRight[i] : inRight[i];
        peak[0] = l > peak[0] ? l : peak[0];
        peak[1] = r > peak[1] ? r : peak[1];
    }
    peaks[0] = peak[0], peaks[1] = peak[1];
}

}  // namespace

__attribute__((target("avx512f"))) void Wide::sendPeaks16(const float* inLeft, const float* inRight, float* outLeft,
                                                          float* outRight, int count, float level, float (&peaks)[2],
                                                          float* mixLeft, float* mixRight) {
    if (!mixLeft) sendPeaksMixing<0>(inLeft, inRight, outLeft, outRight, count, level, peaks, nullptr, nullptr);
    else if (!mixRight) sendPeaksMixing<1>(inLeft, inRight, outLeft, outRight, count, level, peaks, mixLeft, nullptr);
    else sendPeaksMixing<2>(inLeft, inRight, outLeft, outRight, count, level, peaks, mixLeft, mixRight);
}
QUIET_UNDEFINED_END

__attribute__((target("avx"))) void Wide::ramp(const float* in, float* out, const float* targets, int steps,
                                               float& factor, float makeup, const float* ramp) {
    const __m256 rampLow = _mm256_loadu_ps(ramp), rampHigh = _mm256_loadu_ps(ramp + 8);
    float f = factor;
    for (int j = 0; j < steps; ++j, in += Compressor::kGainStep, out += Compressor::kGainStep) {
        const float target = targets[j];
        const __m256 from = _mm256_set1_ps(f * makeup), step = _mm256_set1_ps((target - f) * makeup);
        _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_loadu_ps(in), _mm256_add_ps(from, _mm256_mul_ps(step, rampLow))));
        _mm256_storeu_ps(out + 8,
                         _mm256_mul_ps(_mm256_loadu_ps(in + 8), _mm256_add_ps(from, _mm256_mul_ps(step, rampHigh))));
        f = target;
    }
    factor = f;
}

__attribute__((target("avx512f"))) void Wide::ramp16(const float* in, float* out, const float* targets,
                                                     int targetStride, int steps, float& factor, float makeup,
                                                     const float* ramp) {
    const __m512 fractions = _mm512_loadu_ps(ramp);
    float f = factor;
    for (int j = 0; j < steps; ++j, in += Compressor::kGainStep, out += Compressor::kGainStep) {
        const float target = targets[j * targetStride];
        const __m512 from = _mm512_set1_ps(f * makeup), step = _mm512_set1_ps((target - f) * makeup);
        _mm512_storeu_ps(out, _mm512_mul_ps(_mm512_loadu_ps(in), _mm512_add_ps(from, _mm512_mul_ps(step, fractions))));
        f = target;
    }
    factor = f;
}

void Wide::detectRows(int lanes, const float* const* inputs, int steps, const float* pr, const float* pa,
                      float* envelope, float* smooth, float* rows) {
    constexpr int S = Compressor::kLanes;
    if (lanes > 32) detect16<4, true>(inputs, steps, pr, pa, envelope, smooth, rows, S);
    else if (lanes > 16) detect16<2, true>(inputs, steps, pr, pa, envelope, smooth, rows, S);
    else detect16<1, true>(inputs, steps, pr, pa, envelope, smooth, rows, S);
}

int Wide::detectLanes(int lanes, const float* const* inputs, int steps, const float* pr, const float* pa,
                      float* envelope, float* smooth, float* level, int levelStride) {
    if (sixteenLanes()) {
        if (lanes > 32) return detect16<4, false>(inputs, steps, pr, pa, envelope, smooth, level, levelStride), 64;
        if (lanes > 16) return detect16<2, false>(inputs, steps, pr, pa, envelope, smooth, level, levelStride), 32;
        return detect16<1, false>(inputs, steps, pr, pa, envelope, smooth, level, levelStride), 16;
    }
    if (lanes > 32) return detect<8>(inputs, steps, pr, pa, envelope, smooth, level, levelStride), 64;
    if (lanes > 16) return detect<4>(inputs, steps, pr, pa, envelope, smooth, level, levelStride), 32;
    if (lanes > 8) return detect<2>(inputs, steps, pr, pa, envelope, smooth, level, levelStride), 16;
    return detect<1>(inputs, steps, pr, pa, envelope, smooth, level, levelStride), 8;
}

//--------------------------------------------------------------------------------------------------
// Equalisers, one channel per lane, sample by sample. Every form runs the same cascade with the
// same roundings, each product-and-sum fused where the processor has FMA (else rounded twice
// everywhere): ten operations a sample. The shelves are first-order sections in direct form I and
// the all-pass is in direct form II: each recursion then waits on one multiply-add per sample.

namespace {

bool hasFma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}

// The cascade on one lane (z: EQ::State). Fused, __builtin_fmaf becomes one instruction where the
// caller allows FMA.
template <bool Fused>
[[gnu::always_inline]] inline float cascade(const float* k, float* z, float x) {
    const auto madd = [](float a, float b, float c) { return Fused ? __builtin_fmaf(a, b, c) : a * b + c; };
    const auto nmadd = [](float a, float b, float c) { return Fused ? __builtin_fmaf(-a, b, c) : c - a * b; };
    const float s = nmadd(k[EQ::kLowA1], z[EQ::kS1], madd(k[EQ::kLowB0], x, k[EQ::kLowB1] * z[EQ::kX1]));
    const float v = nmadd(k[EQ::kC], z[EQ::kV1], nmadd(k[EQ::kK2], z[EQ::kV2], s));
    const float u = nmadd(k[EQ::kPeak], v - z[EQ::kV2], s);
    const float y = nmadd(k[EQ::kHighA1], z[EQ::kY1], madd(k[EQ::kHighB0], u, k[EQ::kHighB1] * z[EQ::kU1]));
    z[EQ::kX1] = x, z[EQ::kS1] = s, z[EQ::kV2] = z[EQ::kV1], z[EQ::kV1] = v, z[EQ::kU1] = u, z[EQ::kY1] = y;
    return y;
}

template <bool Fused>
[[gnu::always_inline]] inline void equaliseOne(const Wide::EqLane& e, int count) {
    float k[EQ::kCoefficients], z[EQ::kStates];
    std::copy_n(e.coefficients, EQ::kCoefficients, k);
    std::copy_n(e.state, EQ::kStates, z);
    for (int i = 0; i < count; ++i) e.out[i] = cascade<Fused>(k, z, e.in[i]);
    std::copy_n(z, EQ::kStates, e.state);
}

__attribute__((target("fma"))) void equalisePlainFused(const Wide::EqLane* lanes, int n, int count) {
    for (int c = 0; c < n; ++c) equaliseOne<true>(lanes[c], count);
}

void equalisePlainRounded(const Wide::EqLane* lanes, int n, int count) {
    for (int c = 0; c < n; ++c) equaliseOne<false>(lanes[c], count);
}

// A group of lanes as the vector forms take it, coefficients and states lane by lane. Lanes
// beyond `n` repeat the first one (coefficients, state, input and output): they compute its
// samples to the bit and store them where it does, so no store has to be left out.
template <int Lanes>
struct EqGroup {
    alignas(64) float k[EQ::kCoefficients][Lanes];
    alignas(64) float z[EQ::kStates][Lanes];
    const float* in[Lanes];
    float* out[Lanes];

    EqGroup(const Wide::EqLane* lanes, int n) {
        for (int c = 0; c < Lanes; ++c) {
            const Wide::EqLane& e = lanes[c < n ? c : 0];
            for (int j = 0; j < EQ::kCoefficients; ++j) k[j][c] = e.coefficients[j];
            for (int j = 0; j < EQ::kStates; ++j) z[j][c] = e.state[j];
            in[c] = e.in;
            out[c] = e.out;
        }
    }
    void storeStates(const Wide::EqLane* lanes, int n) const {
        for (int c = 0; c < std::min(n, Lanes); ++c)
            for (int j = 0; j < EQ::kStates; ++j) lanes[c].state[j] = z[j][c];
    }
    // The last part tile (fewer than 8 samples from `at`): copied into zero-padded rows that the
    // tile code reads and writes as it does the channels.
    struct Tail {
        alignas(64) float rows[Lanes][8] = {};
        const float* in[Lanes];
        float* out[Lanes];
    };
    void takeTail(Tail& t, int at, int m) const {
        for (int c = 0; c < Lanes; ++c) {
            std::copy_n(in[c] + at, m, t.rows[c]);
            t.in[c] = t.out[c] = t.rows[c];
        }
    }
    void giveTail(const Tail& t, int at, int m) const {
        for (int c = 0; c < Lanes; ++c) std::copy_n(t.rows[c], m, out[c] + at);
    }
};

// The cascade on sixteen lanes (always fused: AVX-512 has FMA).
QUIET_UNDEFINED_BEGIN
struct Cascade16 {
    __m512 k[EQ::kCoefficients];
    __m512 z[EQ::kStates];
    [[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 operator()(__m512 x) {
        const __m512 s = _mm512_fnmadd_ps(k[EQ::kLowA1], z[EQ::kS1],
                                          _mm512_fmadd_ps(k[EQ::kLowB0], x, _mm512_mul_ps(k[EQ::kLowB1], z[EQ::kX1])));
        const __m512 v = _mm512_fnmadd_ps(k[EQ::kC], z[EQ::kV1], _mm512_fnmadd_ps(k[EQ::kK2], z[EQ::kV2], s));
        const __m512 u = _mm512_fnmadd_ps(k[EQ::kPeak], _mm512_sub_ps(v, z[EQ::kV2]), s);
        const __m512 y = _mm512_fnmadd_ps(
            k[EQ::kHighA1], z[EQ::kY1], _mm512_fmadd_ps(k[EQ::kHighB0], u, _mm512_mul_ps(k[EQ::kHighB1], z[EQ::kU1])));
        z[EQ::kX1] = x, z[EQ::kS1] = s, z[EQ::kV2] = z[EQ::kV1], z[EQ::kV1] = v, z[EQ::kU1] = u, z[EQ::kY1] = y;
        return y;
    }
};

// transpose16x8 undone: from eight vectors of sixteen channels' samples (sample t in r[t]) to
// vectors of two channels' eight samples each: r[m] holds channel m and m + 4 (m < 4), r[m + 4]
// channel m + 8 and m + 12.
__attribute__((target("avx512f"))) inline void untranspose16x8(__m512 (&r)[8]) {
    const __m512 t0 = _mm512_unpacklo_ps(r[0], r[1]), t1 = _mm512_unpackhi_ps(r[0], r[1]);
    const __m512 t2 = _mm512_unpacklo_ps(r[2], r[3]), t3 = _mm512_unpackhi_ps(r[2], r[3]);
    const __m512 t4 = _mm512_unpacklo_ps(r[4], r[5]), t5 = _mm512_unpackhi_ps(r[4], r[5]);
    const __m512 t6 = _mm512_unpacklo_ps(r[6], r[7]), t7 = _mm512_unpackhi_ps(r[6], r[7]);
    // Quarter j of s[m] holds channel 4j + m's samples 0 .. 3, of s[m + 4] its samples 4 .. 7.
    const __m512 s[8] = {_mm512_shuffle_ps(t0, t2, 0x44), _mm512_shuffle_ps(t0, t2, 0xEE),
                         _mm512_shuffle_ps(t1, t3, 0x44), _mm512_shuffle_ps(t1, t3, 0xEE),
                         _mm512_shuffle_ps(t4, t6, 0x44), _mm512_shuffle_ps(t4, t6, 0xEE),
                         _mm512_shuffle_ps(t5, t7, 0x44), _mm512_shuffle_ps(t5, t7, 0xEE)};
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i high = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
        r[m] = _mm512_permutex2var_ps(s[m], low, s[m + 4]);
        r[m + 4] = _mm512_permutex2var_ps(s[m], high, s[m + 4]);
    }
}

__attribute__((target("avx512f"))) inline void storeHalves(__m512 v, float* low, float* high, int at) {
    _mm256_storeu_ps(low + at, _mm512_castps512_ps256(v));
    _mm256_storeu_ps(high + at, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

// Nothing more to do with a tile's lanes.
struct NoFollow {
    template <int V>
    [[gnu::always_inline]] inline void operator()(__m512 (&)[V][8]) {}
};

// The compressors' followers on the equalised lanes of a tile of eight samples (Follow16's steps).
template <int V>
struct FollowTile : Follow16<V> {
    [[gnu::always_inline]] __attribute__((target("avx512f"))) inline void operator()(__m512 (&r)[V][8]) {
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t)
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) this->step(v, r[v][t]);
    }
};

// `steps` samples (at most 8) from `at` of V groups of sixteen channels: turned into lanes, run
// through the cascades (the groups' recursions side by side, so that they overlap), handed to
// `after` (only for whole tiles), turned back.
template <int V, class After = NoFollow>
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void tile16(Cascade16 (&f)[V], const float* const* in,
                                                                             float* const* out, int at, int steps,
                                                                             After&& after = {}) {
    __m512 r[V][8];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) r[v][k] = eightAndEight(in + 16 * v, k, at);
        transpose16x8(r[v]);
    }
#pragma GCC unroll 8
    for (int t = 0; t < steps; ++t)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) r[v][t] = f[v](r[v][t]);
    after(r);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
        untranspose16x8(r[v]);
        float* const* o = out + 16 * v;
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m) {
            storeHalves(r[v][m], o[m], o[m + 4], at);
            storeHalves(r[v][m + 4], o[m + 8], o[m + 12], at);
        }
    }
}

template <int V>
__attribute__((target("avx512f"))) void equalise16(const Wide::EqLane* lanes, int n, int count) {
    using Group = EqGroup<16 * V>;
    Group g(lanes, n);
    Cascade16 f[V];
    for (int v = 0; v < V; ++v) {
        for (int j = 0; j < EQ::kCoefficients; ++j) f[v].k[j] = _mm512_load_ps(&g.k[j][16 * v]);
        for (int j = 0; j < EQ::kStates; ++j) f[v].z[j] = _mm512_load_ps(&g.z[j][16 * v]);
    }
    int i = 0;
    for (; i + 8 <= count; i += 8) tile16<V>(f, g.in, g.out, i, 8);
    if (i < count) {
        typename Group::Tail t;
        g.takeTail(t, i, count - i);
        tile16<V>(f, t.in, t.out, 0, count - i);
        g.giveTail(t, i, count - i);
    }
    for (int v = 0; v < V; ++v)
        for (int j = 0; j < EQ::kStates; ++j) _mm512_store_ps(&g.z[j][16 * v], f[v].z[j]);
    g.storeStates(lanes, n);
}

// equalise16 over `steps` whole steps from `at`, the followers of the same lanes fed from its tiles
// in lane form: what detect16 gives on the equalised channels, without turning them again.
template <int V>
__attribute__((target("avx512f,avx512vl"))) void equaliseFollow16(const Wide::EqLane* lanes, int n, int at, int steps,
                                                                  const float* pr, const float* pa, float* envelope,
                                                                  float* smooth, float* rows, int rowStride) {
    using Group = EqGroup<16 * V>;
    Group g(lanes, n);
    Cascade16 f[V];
    FollowTile<V> follow;
    follow.load(pr, pa, envelope, smooth);
    for (int v = 0; v < V; ++v) {
        for (int j = 0; j < EQ::kCoefficients; ++j) f[v].k[j] = _mm512_load_ps(&g.k[j][16 * v]);
        for (int j = 0; j < EQ::kStates; ++j) f[v].z[j] = _mm512_load_ps(&g.z[j][16 * v]);
    }
    for (int j = 0; j < steps; ++j) {
        for (int h = 0; h < Compressor::kGainStep; h += 8)
            tile16<V>(f, g.in, g.out, at + j * Compressor::kGainStep + h, 8, follow);
        for (int v = 0; v < V; ++v) _mm512_storeu_ps(rows + j * rowStride + 16 * v, follow.s[v]);
    }
    for (int v = 0; v < V; ++v)
        for (int j = 0; j < EQ::kStates; ++j) _mm512_store_ps(&g.z[j][16 * v], f[v].z[j]);
    follow.store(envelope, smooth);
    g.storeStates(lanes, n);
}
QUIET_UNDEFINED_END

// The cascade on eight lanes with FMA (AVX2-era processors).
struct Cascade8 {
    __m256 k[EQ::kCoefficients];
    __m256 z[EQ::kStates];
    [[gnu::always_inline]] __attribute__((target("avx,fma"))) inline __m256 operator()(__m256 x) {
        const __m256 s = _mm256_fnmadd_ps(k[EQ::kLowA1], z[EQ::kS1],
                                          _mm256_fmadd_ps(k[EQ::kLowB0], x, _mm256_mul_ps(k[EQ::kLowB1], z[EQ::kX1])));
        const __m256 v = _mm256_fnmadd_ps(k[EQ::kC], z[EQ::kV1], _mm256_fnmadd_ps(k[EQ::kK2], z[EQ::kV2], s));
        const __m256 u = _mm256_fnmadd_ps(k[EQ::kPeak], _mm256_sub_ps(v, z[EQ::kV2]), s);
        const __m256 y = _mm256_fnmadd_ps(
            k[EQ::kHighA1], z[EQ::kY1], _mm256_fmadd_ps(k[EQ::kHighB0], u, _mm256_mul_ps(k[EQ::kHighB1], z[EQ::kU1])));
        z[EQ::kX1] = x, z[EQ::kS1] = s, z[EQ::kV2] = z[EQ::kV1], z[EQ::kV1] = v, z[EQ::kU1] = u, z[EQ::kY1] = y;
        return y;
    }
};

[[gnu::always_inline]] __attribute__((target("avx,fma"))) inline void tile8(Cascade8& f, const float* const* in,
                                                                            float* const* out, int at, int steps) {
    __m256 r[8];
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) r[c] = _mm256_loadu_ps(in[c] + at);
    transpose8(r);
#pragma GCC unroll 8
    for (int t = 0; t < steps; ++t) r[t] = f(r[t]);
    transpose8(r);
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) _mm256_storeu_ps(out[c] + at, r[c]);
}

__attribute__((target("avx,fma"))) void equalise8(const Wide::EqLane* lanes, int n, int count) {
    using Group = EqGroup<8>;
    Group g(lanes, n);
    Cascade8 f;
    for (int j = 0; j < EQ::kCoefficients; ++j) f.k[j] = _mm256_load_ps(g.k[j]);
    for (int j = 0; j < EQ::kStates; ++j) f.z[j] = _mm256_load_ps(g.z[j]);
    int i = 0;
    for (; i + 8 <= count; i += 8) tile8(f, g.in, g.out, i, 8);
    if (i < count) {
        Group::Tail t;
        g.takeTail(t, i, count - i);
        tile8(f, t.in, t.out, 0, count - i);
        g.giveTail(t, i, count - i);
    }
    for (int j = 0; j < EQ::kStates; ++j) _mm256_store_ps(g.z[j], f.z[j]);
    g.storeStates(lanes, n);
}

}  // namespace

bool Wide::fused() {
    static const bool fma = hasFma();
    return fma;
}

void Wide::equalisePlain(const EqLane* lanes, int n, int count) {
    if (count <= 0 || n <= 0) return;
    if (fused()) equalisePlainFused(lanes, n, count);
    else equalisePlainRounded(lanes, n, count);
}

void Wide::equaliseDetectRows(const EqLane* lanes, int n, int at, int steps, const float* pr, const float* pa,
                              float* envelope, float* smooth, float* rows) {
    constexpr int S = Compressor::kLanes;
    // Sixteen lanes a pass: two groups' cascades and followers side by side would hold more
    // vectors than the processor's 32 registers, and measured slower.
    for (int i = 0; i < n; i += 16)
        equaliseFollow16<1>(lanes + i, std::min(16, n - i), at, steps, pr + i, pa + i, envelope + i, smooth + i,
                            rows + i, S);
}

void Wide::equaliseLanes(const EqLane* lanes, int n, int count) {
    if (count <= 0 || n <= 0) return;
    // Without FMA the vector forms would round as the plain form does, at a few times its cost of
    // a sample in a processor that old: the plain form serves.
    if (!fused()) return equalisePlain(lanes, n, count);
    int i = 0;
    if (sixteenLanes()) {
        for (; n - i > 16; i += 32) equalise16<2>(lanes + i, std::min(32, n - i), count);
        for (; n - i > 8; i += 16) equalise16<1>(lanes + i, std::min(16, n - i), count);
    }
    for (; i < n; i += 8) equalise8(lanes + i, std::min(8, n - i), count);
}

}  // namespace Faust
