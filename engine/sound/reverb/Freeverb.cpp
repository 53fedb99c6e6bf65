#include "engine/sound/reverb/Freeverb.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace TQ {

namespace {

constexpr float kInputGain = 0.015f;
constexpr float kWetScale = 3.0f;
constexpr float kDryScale = 2.0f;
constexpr float kDampScale = 0.4f;

// Keeps the feedback loops out of denormal numbers: tiny values round to 0 (single precision,
// which IEEE arithmetic keeps the compiler from folding away).
inline float flush(float v) { return (v + 0.1f) - 0.1f; }

// Zeroes the first `count` samples of a line, writing only those that are not zero already (their
// bits: a negative zero is cleared as well): the pages a line never wrote are only read, and
// reading leaves them unbacked.
void clearLine(float* samples, int count) {
    for (int i = 0; i < count; ++i)
        if (std::bit_cast<std::uint32_t>(samples[i]) != 0) samples[i] = 0.0f;
}

inline float comb(Freeverb::Comb& c, float input, float damping, float feedback) {
    const float out = c.line.data[c.index];
    c.filterState = flush((c.filterState - out) * damping + out);
    c.line.data[c.index] = flush(c.filterState * feedback + input);
    if (++c.index >= c.length) c.index = 0;
    return out;
}

inline float allPass(Freeverb::AllPass& a, float x) {
    const float b = a.line.data[a.index];
    a.line.data[a.index] = flush(b * 0.5f + x);
    if (++a.index >= a.length) a.index = 0;
    return b - x;
}

}  // namespace

Freeverb::Freeverb() {
    float* at = store_.get();
    for (auto& c : combs) {
        c.line.data = at;
        at += kLineStride;
    }
    for (auto& a : allPasses) {
        a.line.data = at;
        at += kLineStride;
    }
    damping.target = 0.2f;
    feedback.target = 0.84f;
    dryGain.target = 0.8f;
    wet1.target = 0.99f;
    wet2.target = 0.0f;
    setSampleRate(44100.0);
}

void Freeverb::setParameters(const Parameters& p) {
    dryGain.target = p.dry * kDryScale;
    wet1.target = (p.width + 1.0f) * (p.wet * kWetScale * 0.5f);
    wet2.target = (1.0f - p.width) * (p.wet * kWetScale * 0.5f);
    gain = p.mode < 0.5f ? kInputGain : 0.0f;
    roomSize = p.roomSize;
    damp = p.damp;
    wet = p.wet;
    dry = p.dry;
    width = p.width;
    mode = p.mode;
    if (p.mode >= 0.5f) {
        damping.target = 0.0f;
        feedback.target = 1.0f;
    } else {
        damping.target = p.damp * kDampScale;
        feedback.target = p.roomSize * 0.28f + 0.7f;
    }
}

void Freeverb::setSampleRate(double r) {
    if (!(r > 0.0)) return;
    // Past kMaxRate every line would need more than kMaxLength samples, so a higher rate (up to
    // infinity) is taken as kMaxRate: no length changes, and the arithmetic below stays in range.
    r = std::min(r, kMaxRate);
    if (static_cast<float>(r) == sampleRate) return;
    sampleRate = static_cast<float>(r);
    const auto rate = static_cast<std::int64_t>(r);
    auto resize = [rate](auto& filter, int tuning) {
        // A line runs only below its length (at its first sample when that is 0), and every
        // clear leaves the samples from there on zero: clearing up to the length it had clears
        // all it could have written.
        clearLine(filter.line.data, std::max(filter.length, 1));
        const std::int64_t length = rate * tuning / 44100;
        if (length != filter.length && length <= kMaxLength) {
            filter.index = 0;
            filter.length = static_cast<std::int32_t>(length);
        }
    };
    for (int i = 0; i < kCombs; ++i) {
        resize(combs[i], kCombTuning[i]);
        resize(combs[kCombs + i], kCombTuning[i] + kStereoSpread);
        combs[i].filterState = combs[kCombs + i].filterState = 0.0f;
    }
    for (int i = 0; i < kAllPasses; ++i) {
        resize(allPasses[i], kAllPassTuning[i]);
        resize(allPasses[kAllPasses + i], kAllPassTuning[i] + kStereoSpread);
    }
    linesClear_ = true;
    quietBlocks_ = 0;
}

bool Freeverb::resting() const {
    const auto home = [](const Smoothed& s) { return s.current + (s.target - s.current) * 0.01f == s.current; };
    return linesClear_ && home(damping) && home(feedback) && home(dryGain) && home(wet1) && (ranMono_ || home(wet2));
}

bool Freeverb::linesAllZero() const {
    const auto zero = [](const float* samples, int count) {
        for (int i = 0; i < count; ++i)
            if (samples[i] != 0.0f) return false;
        return true;
    };
    for (const auto& c : combs)
        if (c.filterState != 0.0f || !zero(c.line.data, std::max(c.length, 1))) return false;
    for (const auto& a : allPasses)
        if (!zero(a.line.data, std::max(a.length, 1))) return false;
    return true;
}

void Freeverb::endBlock(bool quiet) {
    if (!quiet) {
        quietBlocks_ = 0;
        return;
    }
    if (quietBlocks_++ % 16 == 0) linesClear_ = linesAllZero();
}

float Freeverb::runLeft(float input) {
    float s = 0.0f;
    for (int i = 0; i < kCombs; ++i) s += comb(combs[i], input, damping.current, feedback.current);
    for (int i = 0; i < kAllPasses; ++i) s = allPass(allPasses[i], s);
    return s;
}

float Freeverb::runRight(float input) {
    float s = 0.0f;
    for (int i = kCombs; i < 2 * kCombs; ++i) s += comb(combs[i], input, damping.current, feedback.current);
    for (int i = kAllPasses; i < 2 * kAllPasses; ++i) s = allPass(allPasses[i], s);
    return s;
}

void Freeverb::processStereo(float* left, float* right, int count) {
    if (!left || !right || count <= 0) return;
    linesClear_ = false;
    ranMono_ = false;
    bool quiet = true;
    for (int n = 0; n < count; ++n) {
        const float input = (left[n] + right[n]) * gain;
        damping.step();
        feedback.step();
        const float yl = runLeft(input);
        const float yr = runRight(input);
        quiet &= input == 0.0f && yl == 0.0f && yr == 0.0f;
        dryGain.step();
        wet1.step();
        wet2.step();
        const float l = left[n], r = right[n];
        left[n] = wet1.current * yl + wet2.current * yr + dryGain.current * l;
        right[n] = wet1.current * yr + wet2.current * yl + dryGain.current * r;
    }
    endBlock(quiet);
}

void Freeverb::processMono(float* samples, int count) {
    if (!samples || count <= 0) return;
    linesClear_ = false;
    ranMono_ = true;
    bool quiet = true;
    for (int n = 0; n < count; ++n) {
        const float input = samples[n] * gain;
        damping.step();
        feedback.step();
        const float y = runLeft(input);
        quiet &= input == 0.0f && y == 0.0f;
        dryGain.step();
        wet1.step();
        samples[n] = wet1.current * y + dryGain.current * samples[n];
    }
    endBlock(quiet);
}

}  // namespace TQ
