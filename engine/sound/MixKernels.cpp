#include "engine/sound/MixKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace TQ {

float sourceScale(const SampleData& audio) {
    if (!audio.buffer.channel[0]) return 1.0f / 32768.0f;  // compact values, taken as u - 32768
    if (audio.buffer.scale != 0.0f) return 1.0f;
    const int bits = audio.bits > 0 && audio.bits <= 32 ? audio.bits : 16;
    return std::ldexp(1.0f, -bits);
}

namespace {

int sourceChannels(const SampleData& audio) {
    const int n = audio.buffer.channels < audio.channels || audio.channels <= 0 ? audio.buffer.channels : audio.channels;
    return n > 2 ? 2 : n;
}

// The four values around a position, raw (compact values less 32768).
struct Taps {
    float y0, y1, y2, y3;
};

inline Taps tapsOf(const float* s, std::int32_t i) { return {s[i - 1], s[i], s[i + 1], s[i + 2]}; }
inline Taps tapsOf(const std::uint16_t* s, std::int32_t i) {
    return {static_cast<float>(s[i - 1]) - 32768.0f, static_cast<float>(s[i]) - 32768.0f,
            static_cast<float>(s[i + 1]) - 32768.0f, static_cast<float>(s[i + 2]) - 32768.0f};
}

inline float cubic(const Taps& y, float t) {
    const float a = (y.y2 - y.y0) * 0.5f;
    const float b = (y.y3 - y.y0) * 0.5f + 1.5f * (y.y1 - y.y2);
    return ((y.y0 - y.y1 + a - b + b * t) * t + a) * t + y.y1;
}

template <class Source>
void cubicPlainChannel(float* out, const Source* s, const SamplePosition* p, int count, float scale) {
    for (int k = 0; k < count; ++k) out[k] = cubic(tapsOf(s, p[k].frame), p[k].fraction) * scale;
}

template <class Source>
void linearPlainChannel(float* out, const Source* s, const SamplePosition* p, int count, float scale) {
    for (int k = 0; k < count; ++k) {
        const Taps y = tapsOf(s, p[k].frame);
        out[k] = (y.y1 + p[k].fraction * (y.y2 - y.y1)) * scale;
    }
}

// Runs a per-channel body over the source's channels, float or compact.
template <class Body>
inline void eachChannel(float* const* outputs, const SampleData& audio, Body body) {
    const float scale = sourceScale(audio);
    const int n = sourceChannels(audio);
    for (int c = 0; c < n; ++c) {
        if (!outputs[c]) continue;
        if (const float* f = audio.buffer.channel[c])
            body(outputs[c], f, scale);
        else if (const std::uint16_t* u = audio.buffer.compact[c])
            body(outputs[c], u, scale);
    }
}

void cubicPlain(float* const* outputs, const SampleData& audio, const SamplePosition* p, int count) {
    eachChannel(outputs, audio, [&](float* out, auto* s, float scale) { cubicPlainChannel(out, s, p, count, scale); });
}

void linearPlain(float* const* outputs, const SampleData& audio, const SamplePosition* p, int count) {
    eachChannel(outputs, audio, [&](float* out, auto* s, float scale) { linearPlainChannel(out, s, p, count, scale); });
}

// Vector kernels: the taps of W positions are gathered into lanes, then evaluated W at a time.
// The tail that fills no whole vector is done one at a time.

template <int W, class Source>
inline void gatherTaps(const Source* s, const SamplePosition* p, float (&y)[4][W], float (&t)[W]) {
    for (int l = 0; l < W; ++l) {
        const Taps v = tapsOf(s, p[l].frame);
        y[0][l] = v.y0;
        y[1][l] = v.y1;
        y[2][l] = v.y2;
        y[3][l] = v.y3;
        t[l] = p[l].fraction;
    }
}

template <class Source>
__attribute__((target("sse2"))) void cubicSseChannel(float* out, const Source* s, const SamplePosition* p, int count,
                                                     float scale) {
    const __m128 half = _mm_set1_ps(0.5f), oneHalf = _mm_set1_ps(1.5f), g = _mm_set1_ps(scale);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        alignas(16) float y[4][4];
        alignas(16) float t[4];
        gatherTaps<4>(s, p + k, y, t);
        const __m128 y0 = _mm_load_ps(y[0]), y1 = _mm_load_ps(y[1]), y2 = _mm_load_ps(y[2]), y3 = _mm_load_ps(y[3]);
        const __m128 tt = _mm_load_ps(t);
        const __m128 a = _mm_mul_ps(_mm_sub_ps(y2, y0), half);
        const __m128 b = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(y3, y0), half), _mm_mul_ps(oneHalf, _mm_sub_ps(y1, y2)));
        __m128 r = _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_sub_ps(y0, y1), a), b), _mm_mul_ps(b, tt));
        r = _mm_add_ps(_mm_mul_ps(r, tt), a);
        r = _mm_add_ps(_mm_mul_ps(r, tt), y1);
        _mm_storeu_ps(out + k, _mm_mul_ps(r, g));
    }
    cubicPlainChannel(out + k, s, p + k, count - k, scale);
}

template <class Source>
__attribute__((target("sse2"))) void linearSseChannel(float* out, const Source* s, const SamplePosition* p, int count,
                                                      float scale) {
    const __m128 g = _mm_set1_ps(scale);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        alignas(16) float y[4][4];
        alignas(16) float t[4];
        gatherTaps<4>(s, p + k, y, t);
        const __m128 y1 = _mm_load_ps(y[1]), y2 = _mm_load_ps(y[2]);
        const __m128 r = _mm_add_ps(y1, _mm_mul_ps(_mm_load_ps(t), _mm_sub_ps(y2, y1)));
        _mm_storeu_ps(out + k, _mm_mul_ps(r, g));
    }
    linearPlainChannel(out + k, s, p + k, count - k, scale);
}

// a * b + c, fused into one rounding where the processor has FMA. The fused form lives in its own
// function so that the shared body below stays compiled for plain AVX.
__attribute__((target("avx,fma"))) inline __m256 fusedMulAdd(__m256 a, __m256 b, __m256 c) {
    return _mm256_fmadd_ps(a, b, c);
}
template <bool Fused>
__attribute__((target("avx"))) inline __m256 mulAdd(__m256 a, __m256 b, __m256 c) {
    if constexpr (Fused) return fusedMulAdd(a, b, c);
    else return _mm256_add_ps(_mm256_mul_ps(a, b), c);
}

// The AVX body, with or without FMA. The fused instance is only reached from the kernel compiled
// for FMA, which inlines it whole (flatten), so no FMA instruction runs where AVX alone is present.
template <bool Fused, class Source>
__attribute__((target("avx"))) void cubicAvxChannel(float* out, const Source* s, const SamplePosition* p, int count,
                                                    float scale) {
    const __m256 half = _mm256_set1_ps(0.5f), oneHalf = _mm256_set1_ps(1.5f), g = _mm256_set1_ps(scale);
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        alignas(32) float y[4][8];
        alignas(32) float t[8];
        gatherTaps<8>(s, p + k, y, t);
        const __m256 y0 = _mm256_load_ps(y[0]), y1 = _mm256_load_ps(y[1]), y2 = _mm256_load_ps(y[2]),
                     y3 = _mm256_load_ps(y[3]);
        const __m256 tt = _mm256_load_ps(t);
        const __m256 a = _mm256_mul_ps(_mm256_sub_ps(y2, y0), half);
        const __m256 b = mulAdd<Fused>(_mm256_sub_ps(y3, y0), half, _mm256_mul_ps(oneHalf, _mm256_sub_ps(y1, y2)));
        __m256 r = mulAdd<Fused>(b, tt, _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(y0, y1), a), b));
        r = mulAdd<Fused>(r, tt, a);
        r = mulAdd<Fused>(r, tt, y1);
        _mm256_storeu_ps(out + k, _mm256_mul_ps(r, g));
    }
    cubicPlainChannel(out + k, s, p + k, count - k, scale);
}

// Sixteen Catmull-Rom values at once, as cubic() works one.
__attribute__((target("avx512f"))) inline __m512 catmullRom16(__m512 y0, __m512 y1, __m512 y2, __m512 y3, __m512 tt) {
    const __m512 half = _mm512_set1_ps(0.5f), oneHalf = _mm512_set1_ps(1.5f);
    const __m512 a = _mm512_mul_ps(_mm512_sub_ps(y2, y0), half);
    const __m512 b = _mm512_fmadd_ps(_mm512_sub_ps(y3, y0), half, _mm512_mul_ps(oneHalf, _mm512_sub_ps(y1, y2)));
    __m512 r = _mm512_fmadd_ps(b, tt, _mm512_sub_ps(_mm512_add_ps(_mm512_sub_ps(y0, y1), a), b));
    r = _mm512_fmadd_ps(r, tt, a);
    return _mm512_fmadd_ps(r, tt, y1);
}

template <class Source>
__attribute__((target("avx512f"))) void cubicAvx512Channel(float* out, const Source* s, const SamplePosition* p,
                                                           int count, float scale) {
    const __m512 g = _mm512_set1_ps(scale);
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        alignas(64) float y[4][16];
        alignas(64) float t[16];
        gatherTaps<16>(s, p + k, y, t);
        const __m512 y0 = _mm512_load_ps(y[0]), y1 = _mm512_load_ps(y[1]), y2 = _mm512_load_ps(y[2]),
                     y3 = _mm512_load_ps(y[3]);
        const __m512 tt = _mm512_load_ps(t);
        _mm512_storeu_ps(out + k, _mm512_mul_ps(catmullRom16(y0, y1, y2, y3, tt), g));
    }
    cubicPlainChannel(out + k, s, p + k, count - k, scale);
}

// Run kernels: the positions of a run are worked out from its first one and its stride.

template <class Source>
void cubicPlainRunChannel(float* out, const Source* s, std::int64_t first, std::int64_t stride, int count,
                          float scale) {
    std::int64_t at = first;
    for (int k = 0; k < count; ++k, at += stride) {
        const SamplePosition p = samplePositionAt(at);
        out[k] = cubic(tapsOf(s, p.frame), p.fraction) * scale;
    }
}

void cubicPlainRun(float* const* outputs, const SampleData& audio, std::int64_t first, std::int64_t stride,
                   int count) {
    eachChannel(outputs, audio,
                [&](float* out, auto* s, float scale) { cubicPlainRunChannel(out, s, first, stride, count, scale); });
}

// Sixteen positions at a time: their frames and fractions from two vectors of eight fixed-point
// positions, the four taps of each by gathers. Compact sources have no 16-bit gather: they run
// the plain loop (voices list their runs instead: measured, that is faster).
__attribute__((target("avx512f"))) void cubicAvx512RunChannel(float* out, const float* s, std::int64_t first,
                                                              std::int64_t stride, int count, float scale) {
    const __m512 g = _mm512_set1_ps(scale), one = _mm512_set1_ps(1.0f);
    const __m512i exponent = _mm512_set1_epi32(0x3f800000);
    __m512i low = _mm512_set_epi64(first + 7 * stride, first + 6 * stride, first + 5 * stride, first + 4 * stride,
                                   first + 3 * stride, first + 2 * stride, first + stride, first);
    __m512i high = _mm512_add_epi64(low, _mm512_set1_epi64(8 * stride));
    const __m512i step16 = _mm512_set1_epi64(16 * stride);
    int k = 0;
    // The masked forms with a zero source throughout: the plain ones leave lanes undefined, which
    // the compiler reports as uninitialised.
    constexpr __mmask8 all8 = 0xFF;
    const __mmask16 all16 = 0xFFFF;
    const __m512i zero = _mm512_setzero_si512();
    const auto join = [zero](__m256i a, __m256i b) __attribute__((target("avx512f"))) {
        const __m512i lower = _mm512_mask_inserti64x4(zero, all8, zero, a, 0);
        return _mm512_mask_inserti64x4(lower, all8, lower, b, 1);
    };
    // A capture keeps the lambda from converting to a function pointer, whose vector return
    // would need AVX-512 in the caller; the default one, as the mask needs no capture of its own.
    const auto gather = [=](__m512i frame, const float* at) __attribute__((target("avx512f"))) {
        return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), all16, frame, at, 4);
    };
    for (; k + 16 <= count; k += 16) {
        const __m512i frame = join(_mm512_maskz_cvtepi64_epi32(all8, _mm512_maskz_srai_epi64(all8, low, 32)),
                                   _mm512_maskz_cvtepi64_epi32(all8, _mm512_maskz_srai_epi64(all8, high, 32)));
        const __m512i bits = join(_mm512_maskz_cvtepi64_epi32(all8, low), _mm512_maskz_cvtepi64_epi32(all8, high));
        const __m512 tt =
            _mm512_sub_ps(_mm512_castsi512_ps(_mm512_or_si512(_mm512_maskz_srli_epi32(all16, bits, 9), exponent)), one);
        const __m512 y0 = gather(frame, s - 1), y1 = gather(frame, s), y2 = gather(frame, s + 1),
                     y3 = gather(frame, s + 2);
        _mm512_storeu_ps(out + k, _mm512_mul_ps(catmullRom16(y0, y1, y2, y3, tt), g));
        low = _mm512_add_epi64(low, step16);
        high = _mm512_add_epi64(high, step16);
    }
    cubicPlainRunChannel(out + k, s, first + k * stride, stride, count - k, scale);
}



// Adding kernels: each frame's value, as the plain writing kernels above store it, is added into
// the target's channels times their gains. A mono source is interpolated once for both. The FMA
// and AVX-512F writing kernels fuse multiply-adds, so their values differ within float rounding.

struct Cubic {
    template <class Source>
    static float at(const Source* s, SamplePosition p) {
        return cubic(tapsOf(s, p.frame), p.fraction);
    }
};
struct Linear {
    template <class Source>
    static float at(const Source* s, SamplePosition p) {
        const Taps y = tapsOf(s, p.frame);
        return y.y1 + p.fraction * (y.y2 - y.y1);
    }
};

// The positions of a list, or of a run (worked from its first one and its stride).
struct Listed {
    const SamplePosition* p;
    SamplePosition operator()(int k) const { return p[k]; }
};
struct Run {
    std::int64_t first, stride;
    SamplePosition operator()(int k) const { return samplePositionAt(first + k * stride); }
};

// A channel's gain at each frame: one for all, or a ramp's own.
struct OneGain {
    float g;
    float operator()(int) const { return g; }
};
struct RampGain {
    const float* g;
    float operator()(int k) const { return g[k]; }
};

// A product's magnitude bits (a NaN's above every number's), for the audibility test: one integer
// compare against the floor's.
inline std::uint32_t magnitudeBits(float v) { return std::bit_cast<std::uint32_t>(v) & 0x7fffffffu; }
constexpr std::uint32_t kFloorBits = std::bit_cast<std::uint32_t>(kAudibleFloor);

template <class Interpolation, class Source, class Positions, class Gain>
inline bool addMonoWith(float* left, float* right, Gain gl, Gain gr, const Source* s, Positions at, int count,
                        float scale) {
    // The channels present chosen once, outside the loop. The loudest product's bits are kept, and
    // compared once at the end.
    std::uint32_t loudest = 0;
    if (left && right) {
        for (int k = 0; k < count; ++k) {
            const float v = Interpolation::at(s, at(k)) * scale;
            const float l = v * gl(k), r = v * gr(k);
            left[k] += l;
            right[k] += r;
            loudest = std::max(loudest, std::max(magnitudeBits(l), magnitudeBits(r)));
        }
    } else if (float* const o = left ? left : right) {
        const Gain g = left ? gl : gr;
        for (int k = 0; k < count; ++k) {
            const float p = Interpolation::at(s, at(k)) * scale * g(k);
            o[k] += p;
            loudest = std::max(loudest, magnitudeBits(p));
        }
    }
    return loudest >= kFloorBits;
}

template <class Interpolation, class Source, class Positions>
inline bool addMono(const SampleMixTarget& t, const Source* s, Positions at, int count, float scale) {
    if (t.ramp[0] || t.ramp[1])
        return addMonoWith<Interpolation>(t.channel[0], t.channel[1], RampGain{t.ramp[0]}, RampGain{t.ramp[1]}, s, at,
                                          count, scale);
    return addMonoWith<Interpolation>(t.channel[0], t.channel[1], OneGain{t.gain[0]}, OneGain{t.gain[1]}, s, at, count,
                                      scale);
}

template <class Interpolation, class Source, class Positions>
inline bool addChannel(const SampleMixTarget& t, int c, const Source* s, Positions at, int count, float scale) {
    if (t.ramp[c])
        return addMonoWith<Interpolation>(t.channel[c], nullptr, RampGain{t.ramp[c]}, RampGain{}, s, at, count, scale);
    return addMonoWith<Interpolation>(t.channel[c], nullptr, OneGain{t.gain[c]}, OneGain{}, s, at, count, scale);
}

template <class Interpolation, class Positions>
bool addFrames(const SampleMixTarget& t, const SampleData& audio, Positions at, int count) {
    const float scale = sourceScale(audio);
    if (sourceChannels(audio) <= 1) {
        if (const float* f = audio.buffer.channel[0]) return addMono<Interpolation>(t, f, at, count, scale);
        if (const std::uint16_t* u = audio.buffer.compact[0]) return addMono<Interpolation>(t, u, at, count, scale);
        return false;
    }
    bool heard = false;
    for (int c = 0; c < 2; ++c) {
        if (!t.channel[c]) continue;
        if (const float* f = audio.buffer.channel[c]) heard |= addChannel<Interpolation>(t, c, f, at, count, scale);
        else if (const std::uint16_t* u = audio.buffer.compact[c])
            heard |= addChannel<Interpolation>(t, c, u, at, count, scale);
    }
    return heard;
}

template <class Interpolation>
bool addListed(const SampleMixTarget& t, const SampleData& audio, const SamplePosition* p, int count) {
    return addFrames<Interpolation>(t, audio, Listed{p}, count);
}
template <class Interpolation>
bool addRun(const SampleMixTarget& t, const SampleData& audio, std::int64_t first, std::int64_t stride, int count) {
    return addFrames<Interpolation>(t, audio, Run{first, stride}, count);
}

// The adding run with AVX-512F, sixteen frames at a time. Between loop points a run's sixteen
// positions lie within a few frames of each other, so their taps come from a window of 32 source
// values by permutes rather than gathers (slow on some processors). The arithmetic is written as
// the plain adding kernel's, but AVX-512F brings FMA and the compiler fuses products into the sums
// that take them, so the sums equal the plain kernel's within float rounding; stretches whose
// window would leave the source, or whose positions spread too far (fast steps), take the plain
// loop.
__attribute__((target("avx512f"))) inline void loadWindow(const float* s, __m512& lo, __m512& hi) {
    lo = _mm512_loadu_ps(s);
    hi = _mm512_loadu_ps(s + 16);
}
__attribute__((target("avx512f"))) inline void loadWindow(const std::uint16_t* s, __m512& lo, __m512& hi) {
    // Masked forms with every lane set: the plain ones leave lanes the compiler reports unset.
    constexpr __mmask16 all = 0xFFFF;
    const __m512 offset = _mm512_set1_ps(32768.0f);
    const auto widen = [offset](const std::uint16_t* at) __attribute__((target("avx512f"))) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        return _mm512_sub_ps(_mm512_maskz_cvtepi32_ps(all, _mm512_maskz_cvtepu16_epi32(all, words)), offset);
    };
    lo = widen(s);
    hi = widen(s + 16);
}

// The run's values sixteen at a time, handed to `emit(k, lanes used, values)`; stretches the
// window cannot serve go to `plain(k, first position, lanes)`. A forward run whose every stretch
// the window serves (told from its stride and ends) runs without the check per stretch; either
// way each stretch's window and values are the same.
template <class Source, class Emit, class Plain>
__attribute__((target("avx512f"))) inline void cubicAvx512Windows(const Source* s, std::int64_t capacity,
                                                                  std::int64_t first, std::int64_t stride, int count,
                                                                  float scale, Emit emit, Plain plain) {
    const __m512 half = _mm512_set1_ps(0.5f), oneHalf = _mm512_set1_ps(1.5f), one = _mm512_set1_ps(1.0f);
    const __m512 g = _mm512_set1_ps(scale);
    const __m512i exponent = _mm512_set1_epi32(0x3f800000), one32 = _mm512_set1_epi32(1);
    // Lane offsets 0..15 strides from a stretch's first position (32.32 fixed point), split into
    // whole frames and fraction bits: a lane's fraction is the stretch's plus its own, its frame
    // the stretch's plus its own plus the carry, all in 32-bit lanes.
    alignas(64) std::int32_t laneFrames[16];
    alignas(64) std::uint32_t laneBits[16];
    for (int l = 0; l < 16; ++l) {
        const std::int64_t offset = l * stride;
        laneFrames[l] = static_cast<std::int32_t>(offset >> 32);
        laneBits[l] = static_cast<std::uint32_t>(offset);
    }
    const __m512i offsetFrames = _mm512_load_si512(laneFrames), offsetBits = _mm512_load_si512(laneBits);
    // The sixteen values from `base` on, from the window of 32 source values at `low` (the
    // window's first value): positions relative to it stay below 2^31 frames.
    const auto values = [=](std::int64_t base, std::int64_t low) __attribute__((target("avx512f"))) {
        const __m512i bits = _mm512_add_epi32(_mm512_set1_epi32(static_cast<std::int32_t>(base)), offsetBits);
        const __mmask16 carry = _mm512_cmplt_epu32_mask(bits, offsetBits);
        const __m512i whole =
            _mm512_add_epi32(_mm512_set1_epi32(static_cast<std::int32_t>((base >> 32) - low)), offsetFrames);
        const __m512i index = _mm512_mask_add_epi32(whole, carry, whole, one32);
        const __m512 tt = _mm512_sub_ps(
            _mm512_castsi512_ps(_mm512_or_si512(_mm512_maskz_srli_epi32(0xFFFF, bits, 9), exponent)), one);
        __m512 wlo, whi;
        loadWindow(s + low, wlo, whi);
        // index is each position's frame less `low`: y0 sits one before it.
        const __m512i i0 = _mm512_sub_epi32(index, one32), i2 = _mm512_add_epi32(index, one32),
                      i3 = _mm512_add_epi32(i2, one32);
        const __m512 y0 = _mm512_permutex2var_ps(wlo, i0, whi), y1 = _mm512_permutex2var_ps(wlo, index, whi),
                     y2 = _mm512_permutex2var_ps(wlo, i2, whi), y3 = _mm512_permutex2var_ps(wlo, i3, whi);
        const __m512 a = _mm512_mul_ps(_mm512_sub_ps(y2, y0), half);
        const __m512 b =
            _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(y3, y0), half), _mm512_mul_ps(oneHalf, _mm512_sub_ps(y1, y2)));
        __m512 r = _mm512_add_ps(_mm512_sub_ps(_mm512_add_ps(_mm512_sub_ps(y0, y1), a), b), _mm512_mul_ps(b, tt));
        r = _mm512_add_ps(_mm512_mul_ps(r, tt), a);
        r = _mm512_add_ps(_mm512_mul_ps(r, tt), y1);
        return _mm512_mul_ps(r, g);
    };
    // The last stretch of a run may be short: its lanes past the run are worked out but neither
    // loaded nor stored (masked).
    const auto used = [count](int k) { return static_cast<__mmask16>((1u << std::min(16, count - k)) - 1u); };
    // Every stretch of a forward run starting at or after the first frame has its window at its
    // first position's y0 (or, near the source's end, ending inside it) when its sixteen positions
    // span at most 28 frames and the run's last one leaves y3 inside the source.
    if (count > 0 && stride >= 0 && 15 * stride <= (std::int64_t{28} << 32) && first >= 0 && capacity >= 31 &&
        (first + (count - 1) * stride) >> 32 <= capacity - 3) {
        for (int k = 0; k < count; k += 16) {
            const std::int64_t base = first + k * stride;
            emit(k, used(k), values(base, std::min((base >> 32) - 1, capacity - 32)));
        }
        return;
    }
    for (int k = 0; k < count; k += 16) {
        const int lanes = std::min(16, count - k);
        const std::int64_t base = first + k * stride;
        const std::int64_t f0 = base >> 32, fn = (base + (lanes - 1) * stride) >> 32;
        // The window's first value: y0 of the lowest position, or earlier so that the window
        // ends inside the source (short samples, the end of a long one).
        const std::int64_t low = std::min(std::min(f0, fn) - 1, capacity - 32);
        if (std::max(f0, fn) - low > 29 || low < -1) {
            plain(k, base, lanes);
            continue;
        }
        emit(k, used(k), values(base, low));
    }
}

// How an adding run reaches one target channel: not at all, with one gain, or a gain per frame.
enum class Reach { none, gain, ramp };

// Calls `to` with the way each side of the target is reached (nothing when neither is), so that
// one kernel is instantiated per pair.
template <class To>
void withReach(const SampleMixTarget& t, const To& to) {
    const auto reach = [&t](int c) { return !t.channel[c] ? Reach::none : t.ramp[c] ? Reach::ramp : Reach::gain; };
    constexpr auto none = Reach::none, gain = Reach::gain, ramp = Reach::ramp;
    switch (static_cast<int>(reach(0)) * 3 + static_cast<int>(reach(1))) {
        case 1:
            return to.template operator()<none, gain>();
        case 2:
            return to.template operator()<none, ramp>();
        case 3:
            return to.template operator()<gain, none>();
        case 4:
            return to.template operator()<gain, gain>();
        case 5:
            return to.template operator()<gain, ramp>();
        case 6:
            return to.template operator()<ramp, none>();
        case 7:
            return to.template operator()<ramp, gain>();
        case 8:
            return to.template operator()<ramp, ramp>();
        default:
            return;  // no channel to add into
    }
}

// Adds sixteen values (the lanes used) times the channel's gains into it; `loudest` keeps the
// largest magnitude bits of the products added, lane by lane.
template <Reach How>
__attribute__((target("avx512f"))) inline void addLanes(float* out, const float* ramp, __m512 one, int k,
                                                        __mmask16 used, __m512 v, __m512i& loudest) {
    if constexpr (How != Reach::none) {
        const __m512 gain = How == Reach::ramp ? _mm512_maskz_loadu_ps(used, ramp + k) : one;
        const __m512 product = _mm512_mul_ps(v, gain);
        _mm512_mask_storeu_ps(out + k, used, _mm512_add_ps(_mm512_maskz_loadu_ps(used, out + k), product));
        const __m512i magnitude =
            _mm512_maskz_and_epi32(used, _mm512_castps_si512(product), _mm512_set1_epi32(0x7fffffff));
        loudest = _mm512_mask_max_epu32(loudest, used, loudest, magnitude);
    }
}

// The adding run into a target whose channels' reach is fixed, so the loop tests none of it.
template <Reach Left, Reach Right, class Source>
__attribute__((target("avx512f"))) bool cubicAvx512AddRunTo(const SampleMixTarget& t, const Source* s,
                                                            std::int64_t capacity, std::int64_t first,
                                                            std::int64_t stride, int count, float scale) {
    float* const left = t.channel[0];
    float* const right = t.channel[1];
    const float* const rampLeft = t.ramp[0];
    const float* const rampRight = t.ramp[1];
    const __m512 gLeft = _mm512_set1_ps(t.gain[0]), gRight = _mm512_set1_ps(t.gain[1]);
    __m512i loudest = _mm512_setzero_si512();
    bool heard = false;
    const auto add = [ =, &loudest ](int k, __mmask16 used, __m512 v) __attribute__((target("avx512f"))) {
        addLanes<Left>(left, rampLeft, gLeft, k, used, v, loudest);
        addLanes<Right>(right, rampRight, gRight, k, used, v, loudest);
    };
    const auto plain = [&](int k, std::int64_t base, int lanes) {
        heard |= addMono<Cubic>(t.from(k), s, Run{base, stride}, lanes, scale);
    };
    cubicAvx512Windows(s, capacity, first, stride, count, scale, add, plain);
    return heard || _mm512_cmpge_epu32_mask(loudest, _mm512_set1_epi32(static_cast<std::int32_t>(kFloorBits))) != 0;
}

template <class Source>
__attribute__((target("avx512f"))) bool cubicAvx512AddRunChannel(const SampleMixTarget& t, const Source* s,
                                                                 std::int64_t capacity, std::int64_t first,
                                                                 std::int64_t stride, int count, float scale) {
    bool heard = false;
    withReach(t, [&]<Reach Left, Reach Right>() {
        heard = cubicAvx512AddRunTo<Left, Right, Source>(t, s, capacity, first, stride, count, scale);
    });
    return heard;
}

// The writing run with AVX-512F: windows of values where they serve (as the adding run), gathers
// for the stretches they cannot.
__attribute__((target("avx512f"))) void cubicAvx512Run(float* const* outputs, const SampleData& audio,
                                                       std::int64_t first, std::int64_t stride, int count) {
    const auto capacity = static_cast<std::int64_t>(audio.buffer.capacity);
    eachChannel(outputs, audio, [&](float* out, auto* s, float scale) {
        if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(s)>>, float>) {
            const auto store = [out](int k, __mmask16 used, __m512 v)
                                   __attribute__((target("avx512f"))) { _mm512_mask_storeu_ps(out + k, used, v); };
            const auto gathered = [&](int k, std::int64_t base, int lanes) __attribute__((target("avx512f"))) {
                cubicAvx512RunChannel(out + k, s, base, stride, lanes, scale);
            };
            cubicAvx512Windows(s, capacity, first, stride, count, scale, store, gathered);
        } else {
            cubicPlainRunChannel(out, s, first, stride, count, scale);
        }
    });
}

// A mono sample goes to the target as it is; a stereo one adds each channel into its side alone.
// Whether any product was heard.
template <class PerChannel>
bool addEachSourceChannel(const SampleMixTarget& t, const SampleData& audio, const PerChannel& one) {
    if (sourceChannels(audio) <= 1) return one(t, 0);
    bool heard = false;
    for (int c = 0; c < 2; ++c) {
        if (!t.channel[c]) continue;
        SampleMixTarget alone;
        alone.channel[0] = t.channel[c];
        alone.gain[0] = t.gain[c];
        alone.ramp[0] = t.ramp[c];
        heard |= one(alone, c);
    }
    return heard;
}

__attribute__((target("avx512f"))) bool cubicAvx512AddRun(const SampleMixTarget& t, const SampleData& audio,
                                                          std::int64_t first, std::int64_t stride, int count) {
    const float scale = sourceScale(audio);
    const auto capacity = static_cast<std::int64_t>(audio.buffer.capacity);
    const auto one = [&](const SampleMixTarget& target, int c) {
        if (const float* f = audio.buffer.channel[c])
            return cubicAvx512AddRunChannel(target, f, capacity, first, stride, count, scale);
        if (const std::uint16_t* u = audio.buffer.compact[c])
            return cubicAvx512AddRunChannel(target, u, capacity, first, stride, count, scale);
        return false;
    };
    return addEachSourceChannel(t, audio, one);
}

// The adding run with AVX2, eight frames at a time, for processors without AVX-512F. Its taps
// come by permutes (gathers are slow on many of these processors): where the eight positions lie
// within eight frames, each tap from the eight values at its own offset, else from a window of 16
// source values. Its arithmetic is the plain adding kernel's, operation for operation and
// without fused multiply-adds, so it adds exactly what that one adds. Stretches whose window would
// leave the source, or whose positions spread too far (fast steps), and the last frames that fill
// no eight, take the plain loop.
__attribute__((target("avx2"))) inline __m256 load8(const float* s) { return _mm256_loadu_ps(s); }
__attribute__((target("avx2"))) inline __m256 load8(const std::uint16_t* s) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    return _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(words)), _mm256_set1_ps(32768.0f));
}
template <class Source>
__attribute__((target("avx2"))) inline void loadWindow8(const Source* s, __m256& lo, __m256& hi) {
    lo = load8(s);
    hi = load8(s + 8);
}

// The value at each lane's index (0..15) of a window held as two halves.
__attribute__((target("avx2"))) inline __m256 pick16(__m256 lo, __m256 hi, __m256i index) {
    const __m256 upper = _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(7)));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, index), _mm256_permutevar8x32_ps(hi, index), upper);
}

template <Reach How>
__attribute__((target("avx2"))) inline void addLanes8(float* out, const float* ramp, __m256 gain, int k, __m256 v,
                                                      __m256i& loudest) {
    if constexpr (How != Reach::none) {
        const __m256 g = How == Reach::ramp ? _mm256_loadu_ps(ramp + k) : gain;
        const __m256 product = _mm256_mul_ps(v, g);
        _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_loadu_ps(out + k), product));
        loudest =
            _mm256_max_epu32(loudest, _mm256_and_si256(_mm256_castps_si256(product), _mm256_set1_epi32(0x7fffffff)));
    }
}

// Flattened: the stretch's body inlined into the loop keeps its constants in registers (measured
// 8% less time for a whole render). AVX2 alone brings no FMA, so the plain loop inlined stays exact.
template <Reach Left, Reach Right, class Source>
__attribute__((target("avx2"), flatten)) bool cubicAvx2AddRunTo(const SampleMixTarget& t, const Source* s,
                                                                std::int64_t capacity, std::int64_t first,
                                                                std::int64_t stride, int count, float scale) {
    const __m256 half = _mm256_set1_ps(0.5f), oneHalf = _mm256_set1_ps(1.5f), one = _mm256_set1_ps(1.0f);
    const __m256 g = _mm256_set1_ps(scale), gLeft = _mm256_set1_ps(t.gain[0]), gRight = _mm256_set1_ps(t.gain[1]);
    const __m256i exponent = _mm256_set1_epi32(0x3f800000), one32 = _mm256_set1_epi32(1);
    const __m256i sign = _mm256_set1_epi32(static_cast<std::int32_t>(0x80000000u));
    // Lane offsets 0..7 strides from a stretch's first position, split into whole frames and
    // fraction bits (as the AVX-512F windows): a lane's frame is the stretch's plus its own plus
    // the carry out of the fraction bits.
    alignas(32) std::int32_t laneFrames[8];
    alignas(32) std::uint32_t laneBits[8];
    for (int l = 0; l < 8; ++l) {
        const std::int64_t offset = l * stride;
        laneFrames[l] = static_cast<std::int32_t>(offset >> 32);
        laneBits[l] = static_cast<std::uint32_t>(offset);
    }
    const __m256i offsetFrames = _mm256_load_si256(reinterpret_cast<const __m256i*>(laneFrames));
    const __m256i offsetBits = _mm256_load_si256(reinterpret_cast<const __m256i*>(laneBits));
    const __m256i offsetBitsSigned = _mm256_xor_si256(offsetBits, sign);
    float* const left = t.channel[0];
    float* const right = t.channel[1];
    __m256i loudest = _mm256_setzero_si256();
    bool heard = false;
    // Each lane's frame less `low` (index) and its fraction (tt), for the stretch from `base` on.
    struct Placed {
        __m256i index;
        __m256 tt;
    };
    const auto place = [&](std::int64_t base, std::int64_t low) __attribute__((target("avx2"))) {
        const __m256i bits = _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(base)), offsetBits);
        // Unsigned bits < offset bits: the sum carried. The compare gives -1 there.
        const __m256i carry = _mm256_cmpgt_epi32(offsetBitsSigned, _mm256_xor_si256(bits, sign));
        return Placed{
            _mm256_sub_epi32(
                _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>((base >> 32) - low)), offsetFrames),
                carry),
            _mm256_sub_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(bits, 9), exponent)), one)};
    };
    // The eight values from their taps, added into the target.
    const auto mix = [&](int k, __m256 y0, __m256 y1, __m256 y2, __m256 y3, __m256 tt) __attribute__((target("avx2"))) {
        const __m256 a = _mm256_mul_ps(_mm256_sub_ps(y2, y0), half);
        const __m256 b =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(y3, y0), half), _mm256_mul_ps(oneHalf, _mm256_sub_ps(y1, y2)));
        __m256 r = _mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(y0, y1), a), b), _mm256_mul_ps(b, tt));
        r = _mm256_add_ps(_mm256_mul_ps(r, tt), a);
        r = _mm256_add_ps(_mm256_mul_ps(r, tt), y1);
        const __m256 v = _mm256_mul_ps(r, g);
        addLanes8<Left>(left, t.ramp[0], gLeft, k, v, loudest);
        addLanes8<Right>(right, t.ramp[1], gRight, k, v, loudest);
    };
    // The taps from a window of 16 values at `low`.
    const auto stretch = [&](int k, std::int64_t base, std::int64_t low) __attribute__((target("avx2"))) {
        const auto [index, tt] = place(base, low);
        __m256 wlo, whi;
        loadWindow8(s + low, wlo, whi);
        const __m256i i2 = _mm256_add_epi32(index, one32);
        mix(k, pick16(wlo, whi, _mm256_sub_epi32(index, one32)), pick16(wlo, whi, index), pick16(wlo, whi, i2),
            pick16(wlo, whi, _mm256_add_epi32(i2, one32)), tt);
    };
    // Eight positions within eight frames of the first one's (steps of at most a frame, as most
    // are): each tap is one permute of the eight values from its own place on, y0's at the first
    // position's y0. Reads from one before the first frame to ten after it.
    const auto narrow = [&](int k, std::int64_t base) __attribute__((target("avx2"))) {
        const std::int64_t f0 = base >> 32;
        const auto [index, tt] = place(base, f0);
        const Source* const at = s + f0 - 1;
        mix(k, _mm256_permutevar8x32_ps(load8(at), index), _mm256_permutevar8x32_ps(load8(at + 1), index),
            _mm256_permutevar8x32_ps(load8(at + 2), index), _mm256_permutevar8x32_ps(load8(at + 3), index), tt);
    };
    // Two narrow stretches side by side, from `k` and `k + 8`: each value waits on a long chain
    // of operations, and two chains written together keep the processor busy while each waits.
    const auto narrowPair = [&](int k, std::int64_t base) __attribute__((target("avx2"))) {
        const std::int64_t f0 = base >> 32, g0 = (base + 8 * stride) >> 32;
        const auto [index, tt] = place(base, f0);
        const auto [jndex, uu] = place(base + 8 * stride, g0);
        const Source* const at = s + f0 - 1;
        const Source* const bt = s + g0 - 1;
        const __m256 y0 = _mm256_permutevar8x32_ps(load8(at), index), z0 = _mm256_permutevar8x32_ps(load8(bt), jndex);
        const __m256 y1 = _mm256_permutevar8x32_ps(load8(at + 1), index),
                     z1 = _mm256_permutevar8x32_ps(load8(bt + 1), jndex);
        const __m256 y2 = _mm256_permutevar8x32_ps(load8(at + 2), index),
                     z2 = _mm256_permutevar8x32_ps(load8(bt + 2), jndex);
        const __m256 y3 = _mm256_permutevar8x32_ps(load8(at + 3), index),
                     z3 = _mm256_permutevar8x32_ps(load8(bt + 3), jndex);
        // mix's operations, for both.
        const __m256 a = _mm256_mul_ps(_mm256_sub_ps(y2, y0), half), c = _mm256_mul_ps(_mm256_sub_ps(z2, z0), half);
        const __m256 b =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(y3, y0), half), _mm256_mul_ps(oneHalf, _mm256_sub_ps(y1, y2)));
        const __m256 d =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(z3, z0), half), _mm256_mul_ps(oneHalf, _mm256_sub_ps(z1, z2)));
        __m256 r = _mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(y0, y1), a), b), _mm256_mul_ps(b, tt));
        __m256 q = _mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(z0, z1), c), d), _mm256_mul_ps(d, uu));
        r = _mm256_add_ps(_mm256_mul_ps(r, tt), a);
        q = _mm256_add_ps(_mm256_mul_ps(q, uu), c);
        r = _mm256_add_ps(_mm256_mul_ps(r, tt), y1);
        q = _mm256_add_ps(_mm256_mul_ps(q, uu), z1);
        const __m256 v = _mm256_mul_ps(r, g), w = _mm256_mul_ps(q, g);
        addLanes8<Left>(left, t.ramp[0], gLeft, k, v, loudest);
        addLanes8<Left>(left, t.ramp[0], gLeft, k + 8, w, loudest);
        addLanes8<Right>(right, t.ramp[1], gRight, k, v, loudest);
        addLanes8<Right>(right, t.ramp[1], gRight, k + 8, w, loudest);
    };
    const auto plain = [&](int k, std::int64_t base, int frames) {
        heard |= addMono<Cubic>(t.from(k), s, Run{base, stride}, frames, scale);
    };
    const int whole = count & ~7;
    // A forward run from the first frame on whose steps are at most one frame (eight positions
    // span at most seven frames), and whose last position leaves ten values after it, serves every
    // stretch with the narrow taps.
    if (whole > 0 && stride >= 0 && stride <= (std::int64_t{1} << 32) && first >= 0 &&
        ((first + (count - 1) * stride) >> 32) + 11 <= capacity) {
        int k = 0;
        for (; k + 16 <= whole; k += 16) narrowPair(k, first + k * stride);
        if (k < whole) narrow(k, first + k * stride);
    } else if (whole > 0 && stride >= 0 && 7 * stride <= (std::int64_t{12} << 32) && first >= 0 && capacity >= 15 &&
               (first + (count - 1) * stride) >> 32 <= capacity - 3) {
        // A forward run from the first frame on whose eight positions span at most 12 frames, and
        // whose last position leaves y3 inside the source, has every window inside it: no check
        // per stretch.
        for (int k = 0; k < whole; k += 8) {
            const std::int64_t base = first + k * stride;
            stretch(k, base, std::min((base >> 32) - 1, capacity - 16));
        }
    } else {
        for (int k = 0; k < whole; k += 8) {
            const std::int64_t base = first + k * stride;
            const std::int64_t f0 = base >> 32, fn = (base + 7 * stride) >> 32;
            if (stride >= 0 && fn - f0 <= 7 && f0 >= 0 && f0 + 11 <= capacity) {
                narrow(k, base);
                continue;
            }
            const std::int64_t low = std::min(std::min(f0, fn) - 1, capacity - 16);
            if (std::max(f0, fn) - low > 13 || low < -1) plain(k, base, 8);
            else stretch(k, base, low);
        }
    }
    if (whole < count) plain(whole, first + whole * stride, count - whole);
    // A lane is below the floor where the largest of it and the bits just under the floor's is
    // those bits.
    const __m256i under = _mm256_set1_epi32(static_cast<std::int32_t>(kFloorBits - 1));
    const __m256i below = _mm256_cmpeq_epi32(_mm256_max_epu32(loudest, under), under);
    return heard || _mm256_movemask_epi8(below) != -1;
}

template <class Source>
__attribute__((target("avx2"))) bool cubicAvx2AddRunChannel(const SampleMixTarget& t, const Source* s,
                                                            std::int64_t capacity, std::int64_t first,
                                                            std::int64_t stride, int count, float scale) {
    bool heard = false;
    withReach(t, [&]<Reach Left, Reach Right>() {
        heard = cubicAvx2AddRunTo<Left, Right, Source>(t, s, capacity, first, stride, count, scale);
    });
    return heard;
}

__attribute__((target("avx2"))) bool cubicAvx2AddRun(const SampleMixTarget& t, const SampleData& audio,
                                                     std::int64_t first, std::int64_t stride, int count) {
    const float scale = sourceScale(audio);
    const auto capacity = static_cast<std::int64_t>(audio.buffer.capacity);
    const auto one = [&](const SampleMixTarget& target, int c) {
        if (const float* f = audio.buffer.channel[c])
            return cubicAvx2AddRunChannel(target, f, capacity, first, stride, count, scale);
        if (const std::uint16_t* u = audio.buffer.compact[c])
            return cubicAvx2AddRunChannel(target, u, capacity, first, stride, count, scale);
        return false;
    };
    return addEachSourceChannel(t, audio, one);
}

__attribute__((target("sse2"))) void cubicSse(float* const* outputs, const SampleData& audio, const SamplePosition* p,
                                              int count) {
    eachChannel(outputs, audio, [&](float* out, auto* s, float scale) { cubicSseChannel(out, s, p, count, scale); });
}
__attribute__((target("sse2"))) void linearSse(float* const* outputs, const SampleData& audio, const SamplePosition* p,
                                               int count) {
    eachChannel(outputs, audio, [&](float* out, auto* s, float scale) { linearSseChannel(out, s, p, count, scale); });
}
__attribute__((target("avx"))) void cubicAvx(float* const* outputs, const SampleData& audio, const SamplePosition* p,
                                             int count) {
    eachChannel(outputs, audio,
                [&](float* out, auto* s, float scale) { cubicAvxChannel<false>(out, s, p, count, scale); });
}
__attribute__((target("avx,fma"), flatten)) void cubicFma(float* const* outputs, const SampleData& audio,
                                                          const SamplePosition* p, int count) {
    eachChannel(outputs, audio,
                [&](float* out, auto* s, float scale) { cubicAvxChannel<true>(out, s, p, count, scale); });
}
__attribute__((target("avx512f"))) void cubicAvx512(float* const* outputs, const SampleData& audio,
                                                    const SamplePosition* p, int count) {
    eachChannel(outputs, audio,
                [&](float* out, auto* s, float scale) { cubicAvx512Channel(out, s, p, count, scale); });
}

bool always() { return true; }
bool hasSse() { return __builtin_cpu_supports("sse"); }
bool hasAvx() { return __builtin_cpu_supports("avx"); }
bool hasFma() { return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma"); }
bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
bool hasAvx512() { return __builtin_cpu_supports("avx512f"); }

const MixKernelInfo kKernels[] = {
    {"cubic plain", 1, cubicPlain, always, cubicPlainRun, addListed<Cubic>, addRun<Cubic>},
    {"linear plain", 0, linearPlain, always, nullptr, addListed<Linear>, addRun<Linear>},
    {"cubic SSE", 1, cubicSse, hasSse, nullptr},
    {"linear SSE", 0, linearSse, hasSse, nullptr},
    {"cubic AVX", 1, cubicAvx, hasAvx, nullptr},
    {"cubic AVX FMA", 1, cubicFma, hasFma, nullptr},
    // The AVX2 adding run beside the AVX list kernel (the writing kernels need no more than AVX).
    {"cubic AVX2", 1, cubicAvx, hasAvx2, nullptr, nullptr, cubicAvx2AddRun},
    {"cubic AVX-512F", 1, cubicAvx512, hasAvx512, cubicAvx512Run, nullptr, cubicAvx512AddRun},
};

}  // namespace

const MixKernelInfo* mixKernels(int& count) {
    count = static_cast<int>(sizeof kKernels / sizeof kKernels[0]);
    return kKernels;
}

const SampleKernels* bestSampleKernels(int mode) {
    // Constant pairs: installed by address, they outlive every render. A run kernel only where
    // one beats listing positions (cubic with AVX-512F). The adding kernels are the plain ones
    // (one loop from position to bus, measured faster than a vector kernel writing a scratch
    // buffer that a second pass adds), but for the runs' with AVX-512F or AVX2, which add in the
    // same one pass.
    constexpr SampleAddKernel cubicAdd = addListed<Cubic>, linearAdd = addListed<Linear>;
    constexpr SampleAddRunKernel cubicAddRun = addRun<Cubic>, linearAddRun = addRun<Linear>;
    static constexpr SampleKernels cubicAvx512Pair{cubicAvx512, cubicAvx512Run, cubicAdd, cubicAvx512AddRun},
        cubicFmaAvx2Pair{cubicFma, nullptr, cubicAdd, cubicAvx2AddRun},
        cubicFmaPair{cubicFma, nullptr, cubicAdd, cubicAddRun},
        cubicAvx2Pair{cubicAvx, nullptr, cubicAdd, cubicAvx2AddRun},
        cubicAvxPair{cubicAvx, nullptr, cubicAdd, cubicAddRun}, cubicSsePair{cubicSse, nullptr, cubicAdd, cubicAddRun},
        cubicPlainPair{cubicPlain, nullptr, cubicAdd, cubicAddRun},
        linearSsePair{linearSse, nullptr, linearAdd, linearAddRun},
        linearPlainPair{linearPlain, nullptr, linearAdd, linearAddRun};
    if (mode == 1) {
        if (hasAvx512()) return &cubicAvx512Pair;
        if (hasFma()) return hasAvx2() ? &cubicFmaAvx2Pair : &cubicFmaPair;
        if (hasAvx2()) return &cubicAvx2Pair;
        if (hasAvx()) return &cubicAvxPair;
        if (hasSse()) return &cubicSsePair;
        return &cubicPlainPair;
    }
    if (mode == 0) return hasSse() ? &linearSsePair : &linearPlainPair;
    return nullptr;
}

SampleMixKernel bestMixKernel(int mode) {
    const SampleKernels* pair = bestSampleKernels(mode);
    return pair ? pair->mix : nullptr;
}

void selectSampleMixer(int mode) {
    if (const SampleKernels* pair = bestSampleKernels(mode)) setSampleKernels(pair);
}

}  // namespace TQ
