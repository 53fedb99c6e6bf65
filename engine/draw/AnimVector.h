// Building blocks over the keyframe curves for the 3-D scenes and the splash: ready-made curves,
// a vector of curves moved together (positions, directions, colours of cameras and lights), and
// two random helpers on the project's generator. Single-threaded data of the thread that draws.
#pragma once

#include "platform/Random.h"
#include "engine/draw/Anim.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace TQ {

/// A + x^3 (B - A): starts flat and speeds up to the end.
inline float easeInCubic(const AnimSegment& s, double t) {
    const double x = (t - s.t0) / s.t1OrDuration;
    return static_cast<float>(s.a + x * x * x * s.bOrChange);
}

/// A curve that holds one value.
inline Anim<float> animConstant(float value) {
    Anim<float> a;
    a.addKey(value, 0, Anim<float>::linear);
    return a;
}

/// A curve from one value to another over the seconds, shaped by the easing.
inline Anim<float> animRamp(float from, float to, double seconds, Anim<float>::Easing easing) {
    Anim<float> a;
    a.addKey(from, 0, Anim<float>::linear);
    a.addKey(to, seconds, easing);
    return a;
}

/// Whether a curve still runs: it has length and its clock lies between not started (-1) and
/// its end, both included.
inline bool animRunning(const Anim<float>& a) {
    return a.end != 0 && a.clock.elapsed >= -1 && a.clock.elapsed <= a.end;
}

/// N curves used as one animated vector (a position, a direction, a colour, a pair of distances).
template <int N>
class AnimVector {
public:
    using Values = std::array<float, N>;

    explicit AnimVector(const Values& values) { set(values); }

    /// Every element holds its value; the clocks restart.
    void set(const Values& values) {
        for (int i = 0; i < N; ++i) element[i] = animConstant(values[i]);
    }
    /// Appends a key to every element (an empty element first holds the value from 0).
    void addKey(const Values& values, double duration, Anim<float>::Easing easing) {
        for (int i = 0; i < N; ++i) element[i].addKey(values[i], duration, easing);
    }
    /// Every element with keys stays at its last value for the seconds (a flat spline segment,
    /// so the next spline segment starts without a tangent); 0 seconds adds nothing.
    void hold(double seconds) {
        if (seconds == 0) return;
        for (auto& e : element)
            if (!e.keys.empty()) e.addKey(e.keys[e.keys.size() - 1].value, seconds, Anim<float>::spline);
    }
    /// Advances every element's clock (wall clock or one fixed frame, with loop wrap) and
    /// answers the values there.
    Values advance() {
        Values v{};
        for (int i = 0; i < N; ++i) v[i] = element[i].value();
        return v;
    }
    /// The values at the elements' present clocks, which are left alone.
    Values current() const {
        Values v{};
        for (int i = 0; i < N; ++i) v[i] = element[i].valueAt(element[i].clock.elapsed);
        return v;
    }
    bool running() const {
        return std::any_of(std::begin(element), std::end(element), [](const Anim<float>& a) { return animRunning(a); });
    }

    Anim<float> element[N];
};

/// exp(-(i^2 + j^2) / (2 s^2)): the weight of a cell (i, j) away from a centre.
inline double gaussianWeight(int i, int j, double s) {
    return std::exp(-static_cast<double>(i * i + j * j) / (2 * s * s));
}

/// The colour with each of red, green and blue moved by up to +-amount at random (the calling
/// thread's project generator), kept within 0..1; alpha 1.
inline std::array<float, 4> jitterColour(const std::array<float, 4>& base, float amount) {
    std::array<float, 4> c{};
    for (int i = 0; i < 3; ++i) {
        const float r = static_cast<float>(System::rand()) / 16383.0f - 1.0f;
        c[static_cast<std::size_t>(i)] = std::max(std::min(base[static_cast<std::size_t>(i)] + r * amount, 1.0f), 0.0f);
    }
    c[3] = 1;
    return c;
}

}  // namespace TQ
