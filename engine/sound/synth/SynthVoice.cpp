/*
 * Turns one voice's parameters into sound, mono, a piece at a time. SynthVoice::set derives
 * pitches, widths, filter and modulation values; noteOn opens the gate; tick advances envelopes
 * and LFOs and aims a volume ramp; render then consumes up to tickCounter frames. Within a piece
 * the three oscillators run in order over one shared buffer, so a later one can add to, multiply
 * or replace what the earlier ones left. Filters, distortion, the DC blocker and the volume ramp
 * follow. set should run before noteOn, which reads the transpose and key sync it derived, and
 * tick must precede render so that a ramp and a frame count exist.
 */
#include "engine/sound/synth/SynthVoice.h"

#include "engine/sound/synth/NanReport.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace TQ::V2 {

namespace {
constexpr float kPi = 3.14159265358979f;
// Decay and release multiply the level, which approaches zero without arriving in any useful time.
// At this floor Envelope::tick sets the level to 0 and the state to off, which is how a voice
// comes to an end.
constexpr float kEnvelopeFloor = 0.00012207031f;  // 2^-13
// The noise filter's frequency with the highest pitch offset at 44.1 kHz: the cap that keeps it
// stable at every rate.
const float kNoiseTop = std::exp2(((64.5f + 64.0f) / 128.0f - 1.0f) * 10.0f);

// Phase as a share of one period: 0x40000000 gives 0.25. The conversion to float rounds, so the
// topmost values, such as 0xFFFFFFFF, give exactly 1.0.
float fraction(std::uint32_t v) { return static_cast<float>(v) * (1.0f / 4294967296.0f); }
}  // namespace

//==================================================================================================
// Oscillators

void Oscillator::retune() {
    const float factor = info ? info->rateFactor : 1.0f;
    // A pitch of 0 gives 2^-5 = 0.03125 before the rate factor. The cap is applied after the
    // factor, so a low sample rate cannot push the coefficient beyond it.
    noiseFrequency = std::min(std::exp2(((pitch + 64.0f) / 128.0f - 1.0f) * 10.0f) * factor, kNoiseTop);
    const double base = info ? info->baseIncrement : 12740000.0;
    // Pitch plus note equal to 60 gives the base increment, and 12 more doubles it. The minimum of
    // 1 keeps a very low pitch from reaching 0, since renderCorners divides by the increment's
    // fraction.
    increment = std::max<std::uint32_t>(toPhase(std::exp2((pitch + note - 60.0) / 12.0) * base), 1u);
}

// Saw-triangle and pulse: straight segments, with the two frames per period that hold a corner
// integrated over the frame (states 2, 4, 5, 7). Most frames lie on a segment, so they take the
// short, predictable path; the corners take the table.
template <bool Saw, bool Ring>
void Oscillator::renderCorners(float* buffer, int n) {
    const float G = gain;
    const float c = fraction(increment), w = fraction(width);
    const float f = 1.0f - c, g = 1.0f / c;
    // The previous frame's side of the width is recomputed from the phase instead of being stored.
    // A call can therefore continue where the last one stopped, whichever form rendered it, and a
    // changed width takes effect at once.
    bool previous = (phase - increment) < width;
    // A corner at 0 never takes the "a" branches, so its 1 / w is never used.
    const float e = -G / (1.0f - w), a = w > 0.0f ? G / w : 0.0f, cp = 2.0f * G / c;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t l = phase;
        phase += increment;
        const bool wrap = l < increment, below = l < width;
        // Bits: 4 for a wrap, 2 for the previous frame below the width, 1 for this one. State 2
        // passes the width, 5 wraps from above it to below it, 4 wraps and jumps over the whole
        // lower part, 7 wraps and jumps over the whole upper part.
        const int state = (wrap ? 4 : 0) + (previous ? 2 : 0) + (below ? 1 : 0);
        previous = below;
        float v = 0.0f;
        if constexpr (Saw) {
            // The line rises from -G at phase 0 to G at the width and falls back to -G. r - c adds
            // the offsets from the width at both ends of the frame, which is twice their mean, so
            // a segment is averaged over the frame just as a corner is. The shared +G comes after
            // the branches.
            const float o = fraction(l) - w, r = 2.0f * o;
            if (state == 0 || state == 3) [[likely]] {
                v = (r - c) * (below ? a : e);
            } else {
                switch (state) {
                    case 2:
                        v = (o * o * e - (o - c) * (o - c) * a) * g;
                        break;
                    case 4:
                        v = -((r + f) * e * f + G) * g;
                        break;
                    case 5:
                        v = -((o + f) * (o + f) * e + G - o * o * a) * g;
                        break;
                    case 7:
                        v = -((r + f) * a * f + G) * g;
                        break;
                    // States 1 and 6 cannot arise. Without a wrap the phase does not fall, so it
                    // cannot go from above the width to below it; with a wrap it does not rise, so
                    // it cannot go from below to above.
                    default:
                        v = 0.0f;
                        break;
                }
            }
            v += G;
        } else {
            const float o = fraction(l);
            if (state == 0 || state == 3) [[likely]] {
                v = below ? G : -G;
            } else {
                switch (state) {
                    case 2:
                        // The mean of both levels, weighted by the time spent on each. With G = 1,
                        // width 0.5, increment 0.1 and phase 0.53, 0.07 of the frame lies at +1
                        // and 0.03 at -1: (0.5 - 0.53) * 20 + 1 = 0.4.
                        v = (w - o) * cp + G;
                        break;
                    case 4:
                        v = cp * w - G;
                        break;
                    case 5:
                        v = cp * o - G;
                        break;
                    case 7:
                        v = (w - 1.0f) * cp + G;
                        break;
                    default:
                        v = 0.0f;
                        break;
                }
            }
        }
        buffer[i] = Ring ? buffer[i] * v : buffer[i] + v;
    }
}

namespace {
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));
using Words8 = std::uint32_t __attribute__((vector_size(32)));

// renderCorners eight frames at a time, with the same operations in the same order (so the same
// samples): every lane takes the segment value, and only a vector that holds a corner forms the
// corner values and picks each lane's by its state. Answers the phase after `vectors` x 8 frames.
template <bool Saw, bool Ring>
__attribute__((target("avx2"))) std::uint32_t cornersWide(float* buffer, int vectors, std::uint32_t phase,
                                                          std::uint32_t increment, std::uint32_t width, float G) {
    const float c = fraction(increment), w = fraction(width);
    const float f = 1.0f - c, g = 1.0f / c;
    const float e = -G / (1.0f - w), a = w > 0.0f ? G / w : 0.0f, cp = 2.0f * G / c;
    const Floats8 zero = {};
    const Words8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
    const Words8 offsets = lanes * increment;
    for (int k = 0; k < vectors; ++k, buffer += 8) {
        const Words8 l = phase + offsets;
        phase += 8u * increment;
        // Each lane derives its own previous side from its own phase, so no lane waits for its
        // neighbour. The unsigned subtraction wraps at 2^32 just as the frame-by-frame phase does.
        const Ints8 wrap = l < increment, below = l < width, previous = (l - increment) < width;
        const Floats8 x = __builtin_convertvector(l, Floats8) * (1.0f / 4294967296.0f);
        Floats8 v;
        if constexpr (Saw) {
            const Floats8 o = x - w, r = 2.0f * o;
            v = (r - c) * (below ? zero + a : zero + e);
        } else {
            v = below ? zero + G : zero - G;
        }
        // A corner: a wrap, or the width passed (segments are states 0 and 3).
        const Ints8 corner = wrap | (previous ^ below);
        if (!_mm256_testz_si256(reinterpret_cast<__m256i>(corner), reinterpret_cast<__m256i>(corner))) [[unlikely]] {
            // Vector comparisons yield all ones or zero per lane, so masking with 4, 2 and 1
            // builds the same state number as in renderCorners.
            const Ints8 state = (wrap & 4) | (previous & 2) | (below & 1);
            Floats8 v2, v4, v5, v7;
            if constexpr (Saw) {
                const Floats8 o = x - w, r = 2.0f * o;
                v2 = (o * o * e - (o - c) * (o - c) * a) * g;
                v4 = -((r + f) * e * f + G) * g;
                v5 = -((o + f) * (o + f) * e + G - o * o * a) * g;
                v7 = -((r + f) * a * f + G) * g;
            } else {
                v2 = (w - x) * cp + G;
                v4 = zero + (cp * w - G);
                v5 = cp * x - G;
                v7 = zero + ((w - 1.0f) * cp + G);
            }
            v = corner ? zero : v;  // states 1 and 6 never occur; like the frame-by-frame form, 0
            v = state == 2 ? v2 : v;
            v = state == 4 ? v4 : v;
            v = state == 5 ? v5 : v;
            v = state == 7 ? v7 : v;
        }
        if constexpr (Saw) v += G;
        Floats8 out;
        std::memcpy(&out, buffer, sizeof out);
        out = Ring ? out * v : out + v;
        std::memcpy(buffer, &out, sizeof out);
    }
    return phase;
}

// Chosen once when the library loads, off the audio thread.
const bool kWide = hasAvx2();
}  // namespace

bool Oscillator::wideSupported() { return kWide; }

template <bool Saw, bool Ring>
void Oscillator::renderCornersWide(float* buffer, int n) {
    const int vectors = n / 8;
    phase = cornersWide<Saw, Ring>(buffer, vectors, phase, increment, width, gain);
    // The remaining n % 8 frames take the frame-by-frame form: 20 frames are two vectors and 4
    // single frames. The member phase must be written back first, as renderCorners starts from it.
    renderCorners<Saw, Ring>(buffer + 8 * vectors, n - 8 * vectors);
}

void Oscillator::render(float* buffer, const VoiceBuffers& buffers, int n, bool wide) {
    const float G = gain;
    // kWide is tested here as well as the caller's wish, because cornersWide would execute AVX2
    // instructions the processor may lack. The other modes fall through to the switch.
    if (wide && kWide) {
        if (mode == OscMode::sawTriangle)
            return ring ? renderCornersWide<true, true>(buffer, n) : renderCornersWide<true, false>(buffer, n);
        if (mode == OscMode::pulse)
            return ring ? renderCornersWide<false, true>(buffer, n) : renderCornersWide<false, false>(buffer, n);
    }
    switch (mode) {
        case OscMode::off:
            return;
        case OscMode::sawTriangle:
            return ring ? renderCorners<true, true>(buffer, n) : renderCorners<true, false>(buffer, n);
        case OscMode::pulse:
            return ring ? renderCorners<false, true>(buffer, n) : renderCorners<false, false>(buffer, n);
        case OscMode::sine:
            for (int i = 0; i < n; ++i) {
                const std::uint32_t l = phase;
                phase += increment;
                // A quarter turn is added and the upper half mirrored, so the angle stays within
                // the half period that the polynomial covers. Phase 0x50000000 becomes 0x90000000
                // and folds to 0x6FFFFFFF, the same point phase 0x2FFFFFFF reaches.
                std::uint32_t x = l + 0x40000000u;
                if (x & 0x80000000u) x = ~x;
                const float y = (1.0f + bitsToFraction(x << 1)) * kPi - 1.5f * kPi;
                const float y2 = y * y;
                const float v = y * (1.0f + y2 * (-0.16666f + y2 * (0.0083143f - 0.00018542f * y2))) * G;
                buffer[i] = ring ? buffer[i] * v : buffer[i] + v;
            }
            return;
        case OscMode::noise:
            for (int i = 0; i < n; ++i) {
                seed = seed * 196314165u + 907633515u;
                const float x = bitsToFraction(seed) * 2.0f - 1.0f;
                // The order matters: the low state takes the band value of the previous frame, the
                // high part is formed from the new low state, and only then does the band state
                // move. Swapping these steps changes the filter's response and its stability.
                noiseLow += noiseBand * noiseFrequency;
                const float high = x - noiseDamping * noiseBand - noiseLow;
                noiseBand += high * noiseFrequency;
                const float v = ((noiseLow + high) * noiseDamping + noiseBand) * G;
                buffer[i] = ring ? buffer[i] * v : buffer[i] + v;
            }
            return;
        case OscMode::fm:
            for (int i = 0; i < n; ++i) {
                const std::uint32_t l = phase;
                phase += increment;
                // What earlier oscillators left in the buffer is the modulator, counted in half
                // turns: a sample of 0.25 shifts the phase by 0.5. The result replaces the buffer
                // instead of being added. With a width above 0 the oscillator also modulates
                // itself through its last output, and ring is then ignored.
                float out = fastSin(((feedback + buffer[i]) * 2.0f + fraction(l)) * 2.0f * kPi) * G;
                if (fmWidth > 0.0f) feedback = fmWidth * out;
                else if (ring) out *= buffer[i];
                buffer[i] = out;
            }
            return;
        case OscMode::auxA:
        case OscMode::auxB: {
            const float* aux = mode == OscMode::auxA ? buffers.auxA : buffers.auxB;
            // With no aux buffer bound the mix so far stays untouched. Otherwise the stereo pair
            // is summed to mono, and without ring it overwrites what earlier oscillators wrote.
            if (!aux) return;
            for (int i = 0; i < n; ++i) {
                const float v = (aux[2 * i] + aux[2 * i + 1]) * G * 0.6f;
                buffer[i] = ring ? buffer[i] * v : v;
            }
            return;
        }
    }
}

//==================================================================================================
// Envelopes and LFOs

void Envelope::set(const float* p) {
    // Added to the level at each tick, full scale being 128. Parameter 0 gives 128, so the peak is
    // reached in one tick; 64 gives 2, which takes 64 ticks from zero.
    attack = std::exp2(7.0f - p[0] * 0.09375f);
    decay = 1.0f - std::exp2(-p[1] * 11.0f / 128.0f);
    sustain = p[2];
    // A factor per tick: 64 gives exactly 1 and holds the level, higher values let it climb to the
    // cap of 128, and lower ones let it sink towards the floor.
    sustainFactor = std::exp2((p[3] - 64.0f) * 0.0019375f);
    release = 1.0f - std::exp2(-p[4] * 11.0f / 128.0f);
    // The cap bounds how long a release can last: from 128 down to the 2^-13 floor takes about
    // 1380 ticks at 0.99, while a factor of 1 would never end.
    if (release >= 0.99f) release = 0.99f;
    gain = p[5] / 128.0f;
}

void Envelope::tick(bool gateOn) {
    // The comparisons rely on the order of EnvState: off and release come before attack. An open
    // gate starts the attack from the present level, so a retrigger during a release does not jump
    // to zero.
    if (state <= EnvState::release && gateOn) {
        state = EnvState::attack;
        level += attack;
        if (level >= 128.0f) {
            level = 128.0f;
            state = EnvState::decay;
        }
    } else if (state < EnvState::attack || gateOn) {
        switch (state) {
            case EnvState::off:
                level = 0.0f;
                break;
            case EnvState::release:
                level *= release;
                break;
            case EnvState::attack:
                level += attack;
                if (level >= 128.0f) {
                    level = 128.0f;
                    state = EnvState::decay;
                }
                break;
            case EnvState::decay:
                level *= decay;
                if (level <= sustain) {
                    level = sustain;
                    state = EnvState::sustain;
                }
                break;
            case EnvState::sustain:
                level = std::min(level * sustainFactor, 128.0f);
                break;
        }
    } else {
        state = EnvState::release;
        level *= release;
    }
    // Checked in each state, not just in release: a decay towards a sustain of 0 ends here even
    // while the gate is open.
    if (level <= kEnvelopeFloor) {
        level = 0.0f;
        state = EnvState::off;
    }
    out = level * gain;
}

void Lfo::set(const float* p) {
    mode = std::clamp(toInt(p[0]), 0, 4);
    sync = toInt(p[1]) != 0;
    oneShot = toInt(p[2]) != 0;
    // The phase moves once per tick, not per frame. Parameter 128 gives 2^30, a quarter cycle per
    // tick; 64 gives 2^25, so a cycle takes 128 ticks.
    increment = toPhase(std::exp2((p[3] / 128.0 - 1.0) * 10.0) * 1073741824.0);
    startPhase = toPhase(static_cast<double>(toInt(p[4] / 128.0 * 2147483648.0)) * 2.0);
    const float g = p[6];
    switch (std::clamp(toInt(p[5]), 0, 2)) {
        case 0:
            amplitude = g, offset = 0.0f;
            break;
        case 1:
            amplitude = -g, offset = 0.0f;
            break;
        default:
            amplitude = g, offset = -g / 2.0f;
            break;
    }
}

void Lfo::tick() {
    float v = 0.0f;
    switch (mode) {
        case 0:
            v = bitsToFraction(phase);
            break;
        case 1:
            // The second half of the cycle is mirrored onto the first, giving a triangle:
            // 0x40000000 gives 0x80000000 after the shift, and 0xC0000000 gives 0x7FFFFFFE.
            v = bitsToFraction(((phase ^ ((phase & 0x80000000u) ? 0x7FFFFFFFu : 0u)) & 0x7FFFFFFFu) << 1);
            break;
        case 2:
            v = (phase & 0x80000000u) ? 0.9999999f : 0.0f;
            break;
        case 3:
            v = fastSin(fraction(phase) * 2.0f * kPi) * 0.5f + 0.5f;
            break;
        default:
            // A new random value is drawn once the phase has wrapped, and held until the next
            // wrap. noteOn sets lastPhase to its maximum for a synced LFO, so a start phase below
            // that draws a fresh value at the first tick.
            if (phase < lastPhase) seed = seed * 196314165u + 907633515u;
            v = bitsToFraction(seed);
            lastPhase = phase;
            break;
    }
    const std::uint32_t before = phase;
    phase += increment;
    out = v * amplitude + offset;
    // A one-shot LFO parks at the end of its cycle. Later ticks wrap again and are put back here,
    // so the output holds its final value until noteOn restarts a synced LFO.
    if (phase < before && oneShot) phase = 0xFFFFFFFFu;
}

//==================================================================================================
// The voice

namespace {
using Floats4 = float __attribute__((vector_size(16)));

}  // namespace

// y = c y' + (x - x'), four frames per turn: the differences d lie beside the recursion, a scan
// within the vector turns them into sum c^(j-k) d_k, and the carried y enters once as c^(j+1) y.
void SynthVoice::blockDc(float* buffer, int n) {
    const float c = info_ ? info_->dcCoefficient : 0.99714f;
    const float c2 = c * c;
    const Floats4 zero = {}, powers = {c, c2, c2 * c, c2 * c2};
    float y = dcY, previous = dcX;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats4 x;
        std::memcpy(&x, buffer + i, sizeof x);
        const Floats4 before = {previous, x[0], x[1], x[2]};
        Floats4 d = x - before;
        // After this step a lane holds d_k + c d_(k-1); the next adds c2 times the lane two
        // before. The last lane ends as d3 + c d2 + c^2 d1 + c^3 d0.
        d += c * __builtin_shufflevector(d, zero, 4, 0, 1, 2);
        d += c2 * __builtin_shufflevector(d, zero, 4, 5, 0, 1);
        const Floats4 out = d + y * powers;
        std::memcpy(buffer + i, &out, sizeof out);
        y = out[3];
        previous = x[3];
    }
    for (; i < n; ++i) {
        y = y * c + (buffer[i] - previous);
        previous = buffer[i];
        buffer[i] = y;
    }
    dcY = y;
    dcX = previous;
}

void SynthVoice::prepare(const RateInfo* rate, const VoiceBuffers& buffers, std::uint32_t lfoSeed1,
                         std::uint32_t lfoSeed2) {
    info_ = rate;
    buffers_ = buffers;
    for (auto& o : osc) o.info = rate;
    for (auto& f : filter) f.info = rate;
    dist.prepare(rate);
    lfo[0].seed = lfoSeed1;
    lfo[1].seed = lfoSeed2;
    reset();
}

void SynthVoice::clearStates() {
    for (int i = 0; i < 3; ++i) {
        // Phases and envelopes are left alone, so render can call this after a bad piece without
        // restarting the note. The fixed seeds differ per oscillator and make the noise repeat
        // after each clearing.
        osc[i].noiseLow = osc[i].noiseBand = osc[i].feedback = 0.0f;
        osc[i].seed = kSeeds[i];
    }
    for (auto& f : filter) f.reset();
    dist.reset();
    dcX = dcY = 0.0f;
}

void SynthVoice::reset() {
    key = -1.0f;
    velocity = 0.0f;
    gate = false;
    volume = volumeStep = 0.0f;
    for (auto& o : osc) o.phase = 0;
    clearStates();
    for (auto& e : env) {
        e.state = EnvState::off;
        e.level = e.out = 0.0f;
    }
    tickCounter = 0;
    // The derived values depend on the rate that prepare may just have changed. Without this, set
    // could meet equal parameters and keep coefficients for the old rate.
    derived_ = false;
}

void SynthVoice::set(const float* p) {
    // Every block sets its voice again, mostly to the same values: the exponentials are skipped.
    if (derived_ && derivedKey_ == key && std::memcmp(derivedFrom_, p, sizeof derivedFrom_) == 0) return;
    std::memcpy(derivedFrom_, p, sizeof derivedFrom_);
    derivedKey_ = key;
    derived_ = true;
    transpose = p[1] - 64.0f;
    routing = std::clamp(toInt(p[26]), 0, 2);
    keySync = std::clamp(toInt(p[58]), 0, 2);
    // Balance lowers one side and leaves the other at full: 64 gives 1 and 1, 96 gives 0.5 and 1,
    // 32 gives 1 and 0.5. It matters in the parallel routing alone.
    const float b = (p[27] - 64.0f) / 64.0f;
    balance1 = b >= 0.0f ? 1.0f - b : 1.0f;
    balance2 = b >= 0.0f ? 1.0f : 1.0f + b;
    for (int i = 0; i < 3; ++i) {
        const float* q = p + 2 + 6 * i;
        Oscillator& o = osc[i];
        o.mode = static_cast<OscMode>(std::clamp(toInt(q[0]), 0, 7));
        o.ring = (toInt(q[1]) & 1) != 0;
        o.pitch = (q[2] - 64.0f) + (q[3] - 64.0f) / 128.0f;
        o.note = key + transpose;
        o.retune();
        o.gain = q[5] / 128.0f;
        const float w = q[4] / 128.0f;
        o.fmWidth = w;
        // Scaled to half the range and doubled afterwards, so the integer step stays within a
        // signed 32-bit value: 64 gives 2^30, then 2^31, half a period.
        o.width = toPhase(static_cast<double>(toInt(w * 2147483648.0)) * 2.0);
        o.noiseDamping = 1.0f - std::sqrt(std::max(w, 0.0f));
    }
    env[0].set(p + 32);
    env[1].set(p + 38);
    filter[0].set(p[20], p[21], p[22]);
    filter[1].set(p[23], p[24], p[25]);
    lfo[0].set(p + 44);
    lfo[1].set(p + 51);
    dist.set(p[28], p[29], p[30], p[31]);
}

void SynthVoice::noteOn(float noteKey, float noteVelocity) {
    key = noteKey;
    velocity = noteVelocity;
    gate = true;
    // Levels are kept unless key sync is 2, so a retriggered note climbs from where it was. Key
    // sync 1 restarts the oscillator phases; 2 also clears volume, filters and distortion; 0 lets
    // everything run on.
    for (auto& e : env) e.state = EnvState::attack;
    if (keySync == 2) {
        for (auto& e : env) e.level = 0.0f;
        volume = 0.0f;
        clearStates();
    }
    if (keySync >= 1)
        for (auto& o : osc) o.phase = 0;
    for (auto& o : osc) {
        o.note = key + transpose;
        // Pitch follows the new key at once, without waiting for set. The next set sees that the
        // key differs from derivedKey_ and derives everything again.
        o.retune();
    }
    for (auto& l : lfo) {
        if (!l.sync) continue;
        l.phase = l.startPhase;
        l.lastPhase = 0xFFFFFFFFu;
    }
    dcEnabled = true;
    dcX = dcY = 0.0f;
}

void SynthVoice::tick() {
    // Envelopes go first because the ramp below aims at the new output of env[0]. From volume 0,
    // an output of 64 over 128 frames gives a step of 0.5 / 128 = 0.00390625.
    for (auto& e : env) e.tick(gate);
    for (auto& l : lfo) l.tick();
    const float inverse = info_ ? info_->inverseFrameSize : 1.0f / 128.0f;
    volumeStep = (env[0].out / 128.0f - volume) * inverse;
    // Once the amplitude envelope is off the gate must close, or Envelope::tick would find off
    // with an open gate and start a new attack at the next tick.
    if (env[0].state == EnvState::off) gate = false;
    tickCounter = info_ ? info_->frameSize : 128;
}

bool SynthVoice::readsAux() const {
    for (const auto& o : osc)
        if (o.mode == OscMode::auxA || o.mode == OscMode::auxB) return true;
    return false;
}

void SynthVoice::renderOscillators(float* buffer, int n) {
    std::memset(buffer, 0, static_cast<std::size_t>(n) * sizeof(float));
    // Each oscillator works on what the ones before it left. A ring-modulated first oscillator
    // multiplies the cleared buffer and so gives silence.
    for (auto& o : osc) o.render(buffer, buffers_, n);
}

bool SynthVoice::finishPiece(float* buffer, float* output, int n) {
    dist.renderMono(buffer, n);
    if (dcEnabled) blockDc(buffer, n);
    // Tested before anything reaches `output` or the volume moves, so a bad piece cannot spoil
    // what other voices have already added there.
    if (!allFinite(buffer, n)) return false;
    // The ramp from its start rather than by repeated adds: four frames at a time, the same
    // values as frame by frame.
    const float start = volume, step = volumeStep;
    const Floats4 lanes = {0.0f, 1.0f, 2.0f, 3.0f};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats4 x, out;
        std::memcpy(&x, buffer + i, sizeof x);
        std::memcpy(&out, output + i, sizeof out);
        out += (start + step * (lanes + static_cast<float>(i))) * x + kTiny;
        std::memcpy(output + i, &out, sizeof out);
    }
    for (; i < n; ++i) output[i] += (start + step * static_cast<float>(i)) * buffer[i] + kTiny;
    // Carries the ramp into the next piece. When the pieces since a tick add up to its whole frame
    // count, the volume arrives at the target that tick set, apart from rounding.
    volume = start + step * static_cast<float>(n);
    return true;
}

void SynthVoice::render(float* output, int n) {
    n = std::clamp(n, 0, kMaxFrames);
    float* buffer = buffers_.voice;
    float* second = buffers_.second;
    renderOscillators(buffer, n);
    switch (routing) {
        case 0:
            filter[0].render(buffer, n);
            break;
        case 1:
            filter[0].render(buffer, n);
            filter[1].render(buffer, n);
            break;
        default:
            // The filters work in place, so the oscillators' signal must be copied before either
            // runs; otherwise the second would receive filtered input.
            std::memcpy(second, buffer, static_cast<std::size_t>(n) * sizeof(float));
            filter[1].render(second, n);
            filter[0].render(buffer, n);
            mixParallel(buffer, second, n);
            break;
    }
    if (!finishPiece(buffer, output, n)) {
        std::memset(buffer, 0, static_cast<std::size_t>(n) * sizeof(float));
        postNan(NanSource::voiceRender);
        // A poisoned state would stay poisoned: the voice starts its filters afresh.
        clearStates();
    }
    // Counted down even when the piece was dropped, so control timing stays in step with the
    // output. The clamped n is subtracted, the frames actually handled.
    tickCounter -= n;
}

void SynthVoice::mixParallel(float* buffer, const float* second, int n) const {
    for (int i = 0; i < n; ++i) buffer[i] = buffer[i] * balance1 + second[i] * balance2;
}

}  // namespace TQ::V2
