// The strip filters' vector forms: the stereo pair's equaliser with both sides in one 8-lane vector
// (left in the low half, right in the high half), and the compressors' followers one channel per
// lane. The lanes do the plain paths' operations in their order, with no fused multiply-add, so
// both give the same samples to the bit.
#include "engine/sound/FaustWide.h"

#include "engine/sound/Faust.h"
#include "engine/sound/Transpose8.h"

#include <immintrin.h>

namespace Faust {

using TQ::transpose8;

namespace {

__attribute__((target("avx"))) inline __m256 twice(const float* column) {
    const __m128 c = _mm_loadu_ps(column);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(c), c, 1);
}

__attribute__((target("avx"))) inline __m256 halves(const float* low, const float* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

}  // namespace

bool Wide::supported() {
    __builtin_cpu_init();  // may run before the processor's model is read
    return __builtin_cpu_supports("avx");
}

bool Wide::enabled = Wide::supported();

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

}  // namespace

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

void Wide::detectLanes(int lanes, const float* const* inputs, int steps, const float* pr, const float* pa,
                       float* envelope, float* smooth, float* level, int levelStride) {
    if (lanes > 8) detect<2>(inputs, steps, pr, pa, envelope, smooth, level, levelStride);
    else detect<1>(inputs, steps, pr, pa, envelope, smooth, level, levelStride);
}

}  // namespace Faust
