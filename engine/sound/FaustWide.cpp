// The stereo pair's equaliser and compressor detector with both sides in one 8-lane vector (left
// in the low half, right in the high half). The lanes do the 4-lane path's operations in its
// order, with no fused multiply-add, so both give the same samples to the bit.
#include "engine/sound/FaustWide.h"

#include "engine/sound/Faust.h"

#include <immintrin.h>

namespace Faust {

namespace {

__attribute__((target("avx"))) inline __m256 twice(const float* column) {
    const __m128 c = _mm_loadu_ps(column);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(c), c, 1);
}

__attribute__((target("avx"))) inline __m256 halves(const float* low, const float* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

__attribute__((target("avx"))) inline __m256 spread(float v) { return _mm256_set1_ps(v); }

// [fill, v0, v1, v2] in each half.
__attribute__((target("avx"))) inline __m256 shiftOne(__m256 v, __m256 fill) {
    return _mm256_blend_ps(_mm256_permute_ps(v, _MM_SHUFFLE(2, 1, 0, 0)), fill, 0x11);
}

// [fill, fill, v0, v1] in each half.
__attribute__((target("avx"))) inline __m256 shiftTwo(__m256 v, __m256 fill) {
    return _mm256_blend_ps(_mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 0, 0)), fill, 0x33);
}

// a > b ? a : b, lane by lane (what the instruction gives, NaN and signed zeros included).
__attribute__((target("avx"))) inline __m256 larger(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }

__attribute__((target("avx"))) inline __m256 mulAdd(__m256 a, __m256 b, __m256 c) {
    return _mm256_add_ps(_mm256_mul_ps(a, b), c);
}

// Lane 3 of each of four vectors, in their order, in each half.
__attribute__((target("avx"))) inline __m256 lastOfEach(const __m256 (&v)[4]) {
    return _mm256_shuffle_ps(_mm256_unpackhi_ps(v[0], v[1]), _mm256_unpackhi_ps(v[2], v[3]), _MM_SHUFFLE(3, 2, 3, 2));
}

}  // namespace

bool Wide::supported() {
    __builtin_cpu_init();  // may run before the processor's model is read
    return __builtin_cpu_supports("avx");
}

bool EQ::wideSupported() { return Wide::supported(); }

__attribute__((target("avx"))) int EQ::runPairWide(EQ& left, EQ& right, int count, const float* const* inputs,
                                                   float* const* outputs) {
    const EQ& m = left;  // both filters have these matrices
    __m256 stateToOut[4], inToOut[4], stateToState[4], inToState[4];
    for (int j = 0; j < 4; ++j) {
        stateToOut[j] = twice(m.stateToOut_[j]);
        inToOut[j] = twice(m.inToOut_[j]);
        stateToState[j] = twice(m.stateToState_[j]);
        inToState[j] = twice(m.inToState_[j]);
    }
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    __m256 s = halves(left.state_, right.state_);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256 x = halves(inL + i, inR + i);
        // Each lane's value spread over its own side's four lanes.
        const __m256 s0 = _mm256_permute_ps(s, 0x00), s1 = _mm256_permute_ps(s, 0x55);
        const __m256 s2 = _mm256_permute_ps(s, 0xaa), s3 = _mm256_permute_ps(s, 0xff);
        const __m256 x0 = _mm256_permute_ps(x, 0x00), x1 = _mm256_permute_ps(x, 0x55);
        const __m256 x2 = _mm256_permute_ps(x, 0xaa), x3 = _mm256_permute_ps(x, 0xff);
        const auto apply = [&](const __m256 (&fromState)[4], const __m256 (&fromInput)[4])
                               __attribute__((target("avx"))) {
            const __m256 states = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(fromState[0], s0), _mm256_mul_ps(fromState[1], s1)),
                _mm256_add_ps(_mm256_mul_ps(fromState[2], s2), _mm256_mul_ps(fromState[3], s3)));
            const __m256 ins = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(fromInput[0], x0), _mm256_mul_ps(fromInput[1], x1)),
                _mm256_add_ps(_mm256_mul_ps(fromInput[2], x2), _mm256_mul_ps(fromInput[3], x3)));
            return _mm256_add_ps(states, ins);
        };
        const __m256 y = apply(stateToOut, inToOut);
        s = apply(stateToState, inToState);
        _mm_storeu_ps(outL + i, _mm256_castps256_ps128(y));
        _mm_storeu_ps(outR + i, _mm256_extractf128_ps(y, 1));
    }
    _mm_storeu_ps(left.state_, _mm256_castps256_ps128(s));
    _mm_storeu_ps(right.state_, _mm256_extractf128_ps(s, 1));
    return i;
}

__attribute__((target("avx"))) void Wide::detectPair(const Detector& d, const float* inLeft, const float* inRight,
                                                     int steps, float (&envelope)[2], float (&smooth)[2],
                                                     float* levelLeft, float* levelRight) {
    constexpr float kBelow = -1e30f;  // as the 4-lane detector's
    const __m256 below = spread(kBelow), zero = _mm256_setzero_ps();
    const __m256 pr = spread(d.pr), notPr = spread(1.0f - d.pr), pr2 = spread(d.releaseOver[1]);
    const __m256 p4 = spread(d.p4), p8 = spread(d.p8), p16 = spread(d.p16), attackOver = spread(d.attackOver);
    const __m256 releaseOver = twice(d.releaseOver), groupsOver = twice(d.groupsOver);
    const __m256 signs = spread(-0.0f);
    __m256 weights[4];
    for (int g = 0; g < 4; ++g) weights[g] = twice(d.weights + 4 * g);
    __m256 e0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(envelope[0])), _mm_set1_ps(envelope[1]), 1);
    __m256 s0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(smooth[0])), _mm_set1_ps(smooth[1]), 1);
    for (int j = 0; j < steps; ++j) {
        const float* inL = inLeft + 16 * j;
        const float* inR = inRight + 16 * j;
        __m256 a[4], b[4];
        for (int g = 0; g < 4; ++g) {
            __m256 x = halves(inL + 4 * g, inR + 4 * g);
            x = _mm256_blendv_ps(x, _mm256_xor_ps(x, signs), _mm256_cmp_ps(x, zero, _CMP_LT_OQ));  // x < 0 ? -x : x
            __m256 y = _mm256_mul_ps(notPr, x);
            __m256 joined = mulAdd(pr, shiftOne(x, below), y);
            x = larger(joined, x);
            y = mulAdd(pr, shiftOne(y, zero), y);
            joined = mulAdd(pr2, shiftTwo(x, below), y);
            a[g] = larger(joined, x);
            b[g] = mulAdd(pr2, shiftTwo(y, zero), y);
        }
        __m256 ga = lastOfEach(a), gb = lastOfEach(b);
        __m256 joined = mulAdd(p4, shiftOne(ga, below), gb);
        ga = larger(joined, ga);
        gb = mulAdd(p4, shiftOne(gb, zero), gb);
        joined = mulAdd(p8, shiftTwo(ga, below), gb);
        ga = larger(joined, ga);
        gb = mulAdd(p8, shiftTwo(gb, zero), gb);
        const __m256 carried = mulAdd(groupsOver, e0, shiftOne(gb, zero));
        const __m256 starts = larger(carried, shiftOne(ga, below));
        // std::max(ga, v) takes v only when ga < v: the same as v > ga ? v : ga.
        e0 = _mm256_permute_ps(larger(mulAdd(p16, e0, gb), ga), _MM_SHUFFLE(3, 3, 3, 3));
        __m256 smoothed = zero;
        const __m256 startsOf[4] = {
            _mm256_permute_ps(starts, 0x00), _mm256_permute_ps(starts, 0x55),
            _mm256_permute_ps(starts, 0xaa), _mm256_permute_ps(starts, 0xff)};
        for (int g = 0; g < 4; ++g) {
            const __m256 e = mulAdd(releaseOver, startsOf[g], b[g]);
            smoothed = _mm256_add_ps(smoothed, _mm256_mul_ps(weights[g], larger(e, a[g])));
        }
        // (s0 + s1) + (s2 + s3) in every lane of each half.
        const __m256 pairs = _mm256_hadd_ps(smoothed, smoothed);
        s0 = mulAdd(attackOver, s0, _mm256_hadd_ps(pairs, pairs));
        levelLeft[j] = _mm256_cvtss_f32(s0);
        levelRight[j] = _mm_cvtss_f32(_mm256_extractf128_ps(s0, 1));
    }
    envelope[0] = _mm256_cvtss_f32(e0);
    envelope[1] = _mm_cvtss_f32(_mm256_extractf128_ps(e0, 1));
    smooth[0] = _mm256_cvtss_f32(s0);
    smooth[1] = _mm_cvtss_f32(_mm256_extractf128_ps(s0, 1));
}

}  // namespace Faust
