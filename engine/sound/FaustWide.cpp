// The stereo pair's equaliser with both sides in one 8-lane vector (left in the low half, right in
// the high half). The lanes do the plain path's operations in the plain path's order, with no
// fused multiply-add, so both give the same samples to the bit.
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

}  // namespace

bool EQ::wideSupported() {
    __builtin_cpu_init();  // may run before the processor's model is read
    return __builtin_cpu_supports("avx");
}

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

}  // namespace Faust
