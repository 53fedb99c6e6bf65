// Keyframe curves played against a clock, and the process-wide frame clock setting.
//
// SEAM (animation values): only what the code graphics and the drawing-object fades need: up to
// four keys with linear or smootherstep easing, the clock in real time or in fixed frame steps,
// loops, the animated colour helpers. The spline easing and the animated screen positions come
// with the toolkit's animation values.
#pragma once

#include "ui/toolkit/IDrawContext.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace TQ {

/// The process-wide frame rate of video capture: 0 normally; while set, every animation clock
/// advances by exactly 1 / rate per reading instead of following the wall clock.
inline std::atomic<double>& fixedFrameRateSetting() {
    static std::atomic<double> rate{0.0};
    return rate;
}
inline double fixedFrameRate() { return fixedFrameRateSetting().load(std::memory_order_relaxed); }
inline void setFixedFrameRate(double fps) { fixedFrameRateSetting().store(fps, std::memory_order_relaxed); }

/// Wall-clock seconds, monotonic.
inline double getTimeSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

/// A running clock as the curves and fades keep it: -1 until its first reading; then seconds
/// since that reading (real time), or one frame step more at each reading (fixed frames).
struct AnimClock {
    double start = -1;    // wall-clock start, or the frame step in fixed-frame mode
    double elapsed = -1;

    void reset() { start = elapsed = -1; }
    bool started() const { return start != -1; }
    /// Advances the clock and answers the elapsed seconds.
    double advance() {
        const double fps = fixedFrameRate();
        if (fps != 0) {
            if (start == -1) {
                start = 1.0 / fps;
                elapsed = 0;
            } else {
                elapsed += start;
            }
        } else {
            if (start == -1) start = getTimeSeconds();
            elapsed = getTimeSeconds() - start;
        }
        return elapsed;
    }
};

/// An easing maps the fraction x (0..1) of a segment to the fraction of its change.
using Easing = double (*)(double x);

/// A keyframe curve. Curves hold a handful of keys, kept inline so that building and copying
/// one never allocates (code builds them on the audio thread); keys past kMaxKeys are ignored.
template <typename T>
class Anim {
public:
    static constexpr int kMaxKeys = 4;

    struct Key {
        double time = 0;
        double value = 0;
    };

    static double linear(double x) { return x; }
    static double smootherstep(double x) { return x * x * x * (x * (6 * x - 15) + 10); }

    /// Appends a key reached `duration` seconds after the last one. A curve that starts with a
    /// positive duration holds its first value until then.
    void addKey(double value, double duration, Easing easing) {
        if (keyCount == 0 && duration > 0) addKey(value, 0, linear);
        if (keyCount == kMaxKeys) return;
        end += duration;
        keys[keyCount] = {end, value};
        easings[keyCount] = easing;
        ++keyCount;
    }

    /// The value at a time: the first value before the first key, the last after the last; 0
    /// without keys.
    T valueAt(double t) const {
        const int n = keyCount;
        if (n == 0) return T{};
        int c = n - 1;
        for (int k = 0; k < n; ++k) {
            if (keys[k].time > t) {
                // A key missed by less than 1e-9 counts as reached.
                c = keys[k].time - t < 1e-9 ? k : k - 1;
                break;
            }
        }
        if (c < 0) return convert(keys[0].value);
        if (c >= n - 1) return convert(keys[n - 1].value);
        const Key& a = keys[c];
        const Key& b = keys[c + 1];
        const double x = (t - a.time) / (b.time - a.time);
        return convert(a.value + easings[c + 1](x) * (b.value - a.value));
    }

    /// Advances the clock (wrapping at the loop end) and answers the value there.
    T value() {
        double elapsed = clock.advance();
        if (loopEnd != -1 && elapsed >= loopEnd) {
            const double length = loopEnd - loopStart;
            clock.elapsed -= length;
            if (fixedFrameRate() == 0) clock.start += length;
            elapsed = clock.elapsed;
        }
        return valueAt(elapsed);
    }

    /// Whether the clock has passed the last key.
    bool finished() const { return clock.started() && clock.elapsed >= end; }

    Key keys[kMaxKeys] = {};
    Easing easings[kMaxKeys] = {};
    int keyCount = 0;
    AnimClock clock;
    double end = 0;
    double loopStart = -1;
    double loopEnd = -1;

private:
    static T convert(double v) {
        if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v);
        else return static_cast<T>(static_cast<long long>(v));  // bytes are truncated
    }
};

/// An animated colour: one byte curve per byte of 0xRRGGBBAA, red first.
struct AnimColour {
    Anim<std::uint8_t> component[4];

    /// The current colour; advances every component's clock.
    RGBA value() {
        RGBA c = 0;
        for (auto& a : component) c = (c << 8) | a.value();
        return c;
    }
    bool finished() const {
        for (const auto& a : component)
            if (!a.finished()) return false;
        return true;
    }
};

/// The four curves hold the colour's bytes constantly.
inline void animSetColour(AnimColour& colour, RGBA value) {
    for (int i = 0; i < 4; ++i) {
        Anim<std::uint8_t> a;
        a.addKey((value >> (24 - 8 * i)) & 0xFF, 0, Anim<std::uint8_t>::linear);
        colour.component[i] = a;
    }
}

/// The four curves run from the bytes of `from` to those of `to` over the duration.
inline void animFadeColour(AnimColour& colour, RGBA from, RGBA to, double duration, Easing easing) {
    for (int i = 0; i < 4; ++i) {
        Anim<std::uint8_t> a;
        a.addKey((from >> (24 - 8 * i)) & 0xFF, 0, Anim<std::uint8_t>::linear);
        a.addKey((to >> (24 - 8 * i)) & 0xFF, duration, easing);
        colour.component[i] = a;
    }
}

}  // namespace TQ
