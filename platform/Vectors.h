// Small vector arithmetic over strided float arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

namespace TQ {

/// out[i x strideOut] = a[i x strideA] + b[i x strideB] for i below count (strides in floats);
/// answers 0.
inline int addVectors(const float* a, std::ptrdiff_t strideA, const float* b, std::ptrdiff_t strideB, float* out,
                      std::ptrdiff_t strideOut, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::ptrdiff_t>(i);
        out[k * strideOut] = a[k * strideA] + b[k * strideB];
    }
    return 0;
}

// Contiguous forms, four floats at a time (SSE is part of every x86-64 processor); the results
// equal plain loops'.
namespace Vectors {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { __builtin_memcpy(p, &v, sizeof v); }

/// The magnitude bits of four floats (sign cleared): ordered as the magnitudes are.
inline Int4 magnitudeBits(Float4 v) {
    Int4 bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    return bits & 0x7fffffff;
}

/// The magnitudes of four floats (sign cleared).
inline Float4 magnitudes(Float4 v) {
    const Int4 bits = magnitudeBits(v);
    Float4 m;
    __builtin_memcpy(&m, &bits, sizeof m);
    return m;
}

/// Lane by lane the larger of a magnitude and a running peak; a comparison with NaN is false, so
/// a NaN never replaces the peak.
inline Float4 largerPeak(Float4 m, Float4 top) { return m > top ? m : top; }

inline constexpr std::int32_t kInfinityBits = 0x7f800000;

/// Whether any lane is nonzero: one comparison and one mask move (SSE2), where taking the four
/// lanes out one by one cost the ramps' loops most of their time.
inline bool anyLane(Int4 m) {
    __m128i v;
    __builtin_memcpy(&v, &m, sizeof v);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) != 0xFFFF;
}

}  // namespace Vectors

/// out[i] += in[i] for i below count.
inline void addInPlace(float* out, const float* in, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) Vectors::store4(out + i, Vectors::load4(out + i) + Vectors::load4(in + i));
    for (; i < count; ++i) out[i] += in[i];
}

/// samples[i] *= factor for i below count.
inline void multiplyInPlace(float* samples, int count, float factor) {
    int i = 0;
    for (; i + 4 <= count; i += 4) Vectors::store4(samples + i, Vectors::load4(samples + i) * factor);
    for (; i < count; ++i) samples[i] *= factor;
}

/// The largest magnitude of count samples (0 for none); NaN samples are passed over.
inline float peakMagnitude(const float* samples, int count) {
    using Vectors::Float4;
    const auto magnitude = Vectors::magnitudes;
    // Four running peaks keep the comparisons from waiting on each other.
    const auto larger = Vectors::largerPeak;
    // Named, so that they stay in registers (an array of them went through memory on each step).
    Float4 top0 = {}, top1 = {}, top2 = {}, top3 = {};
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        top0 = larger(magnitude(Vectors::load4(samples + i)), top0);
        top1 = larger(magnitude(Vectors::load4(samples + i + 4)), top1);
        top2 = larger(magnitude(Vectors::load4(samples + i + 8)), top2);
        top3 = larger(magnitude(Vectors::load4(samples + i + 12)), top3);
    }
    for (; i + 4 <= count; i += 4) top0 = larger(magnitude(Vectors::load4(samples + i)), top0);
    const Float4 top = larger(larger(top0, top1), larger(top2, top3));
    float peak = 0.0f;
    for (int k = 0; k < 4; ++k) peak = top[k] > peak ? top[k] : peak;
    for (; i < count; ++i) {
        const float m = samples[i] < 0.0f ? -samples[i] : samples[i];
        peak = m > peak ? m : peak;
    }
    return peak;
}

/// Whether any of count samples has a magnitude at or above `floor` (a positive float).
inline bool anyAtOrAbove(const float* samples, int count, float floor) {
    std::int32_t floorBits;
    __builtin_memcpy(&floorBits, &floor, sizeof floorBits);
    int i = 0;
    Vectors::Int4 any = {};
    for (; i + 4 <= count; i += 4) any |= Vectors::magnitudeBits(Vectors::load4(samples + i)) >= floorBits;
    if (Vectors::anyLane(any)) return true;
    for (; i < count; ++i) {
        std::int32_t bits;
        __builtin_memcpy(&bits, samples + i, sizeof bits);
        if ((bits & 0x7fffffff) >= floorBits) return true;
    }
    return false;
}

}  // namespace TQ
