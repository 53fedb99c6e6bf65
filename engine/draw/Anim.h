// Keyframe curves played against a clock: the fades of the drawing contexts, the splash and intro
// overlays, the pattern views' smooth scrolling, colour transitions and the animated texts.
//
// A curve is a list of (time, value) keys; the easing stored with key k shapes the segment that
// ends at key k. Its clock starts at the first reading and runs in real time, or, while a video
// is exported, in steps of exactly one frame per reading. Curves are used on the user-interface
// thread, by the drawing the video export drives, and by cell code on the audio thread: a curve of
// up to four keys never allocates, not even when it is copied.
#pragma once

#include "platform/SystemTime.h"
#include "engine/draw/IDrawContext.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace TQ {

/// The process-wide frame rate of video capture: 0 normally; while set, every animation clock
/// advances by exactly 1 / rate per reading instead of following the clock.
inline std::atomic<double>& fixedFrameRateSetting() {
    static std::atomic<double> rate{0.0};
    return rate;
}
inline double fixedFrameRate() { return fixedFrameRateSetting().load(std::memory_order_relaxed); }
inline void setFixedFrameRate(double fps) { fixedFrameRateSetting().store(fps, std::memory_order_relaxed); }

/// A running clock as the curves and fades keep it: -1 until its first reading; then seconds
/// since that reading (real time), or one frame step more at each reading (fixed frames).
struct AnimClock {
    double start = -1;  // the time of the first reading, or the frame step in fixed-frame mode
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

/// What an easing is given of the segment it shapes. Linear and smootherstep receive the
/// duration and the change (B - A); the spline receives the end time, the end value B and the
/// slopes of the neighbouring segments (0 where there is none).
struct AnimSegment {
    double t0 = 0;
    double a = 0;
    double t1OrDuration = 0;
    double bOrChange = 0;
    double prevSlope = 0;
    double nextSlope = 0;
};

namespace detail {

/// A growable list that keeps its first N elements inline: filling and copying up to N never
/// allocates. Elements must be trivially copyable. Once it grows past N the elements move to the
/// heap, whose pointer then shares the inline room (curves are copied into fixed-size slots).
template <typename E, int N>
class InlineList {
    static_assert(std::is_trivially_copyable_v<E> && N >= 2);

public:
    constexpr InlineList() = default;
    ~InlineList() { release(); }
    InlineList(const InlineList& other) { copyFrom(other); }
    InlineList& operator=(const InlineList& other) {
        if (this != &other) {
            count_ = 0;
            copyFrom(other);
        }
        return *this;
    }
    InlineList(InlineList&& other) noexcept { take(other); }
    InlineList& operator=(InlineList&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    int size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const E& operator[](int i) const { return data()[i]; }
    E& operator[](int i) { return data()[i]; }

    void push_back(const E& e) {
        if (count_ == capacity_) grow(capacity_ * 2);
        data()[count_++] = e;
    }

private:
    bool onHeap() const { return capacity_ > N; }
    E* data() { return onHeap() ? heap_ : inline_; }
    const E* data() const { return onHeap() ? heap_ : inline_; }

    void release() {
        if (onHeap()) delete[] heap_;
        capacity_ = N;
        count_ = 0;
    }
    // Rare (curves of more than N keys), so kept out of line.
    [[gnu::noinline]] void grow(int capacity) {
        E* bigger = new E[static_cast<std::size_t>(capacity)];
        for (int i = 0; i < count_; ++i) bigger[i] = data()[i];
        if (onHeap()) delete[] heap_;
        heap_ = bigger;
        capacity_ = capacity;
    }
    // Assumes an empty list.
    void copyFrom(const InlineList& other) {
        if (other.count_ > capacity_) grow(other.count_);
        std::copy(other.data(), other.data() + other.count_, data());
        count_ = other.count_;
    }
    // Assumes an empty list without a heap block.
    void take(InlineList& other) noexcept {
        if (other.onHeap()) {
            heap_ = other.heap_;
            capacity_ = std::exchange(other.capacity_, N);
        } else {
            std::copy(other.inline_, other.inline_ + other.count_, inline_);
        }
        count_ = std::exchange(other.count_, 0);
    }

    union {
        E inline_[N] = {};
        E* heap_;
    };
    int count_ = 0;
    int capacity_ = N;
};

}  // namespace detail

/// A keyframe curve over float values or 8-bit colour channels.
template <typename T>
class Anim {
public:
    /// Answers the value at time t of the segment, converted to T.
    using Easing = T (*)(const AnimSegment& segment, double t);

    struct Key {
        double time = 0;  // seconds from the start: the running sum of the durations added
        double value = 0;
        Easing easing = nullptr;  // shapes the segment that ends here (the first key's: nothing)
    };

    /// A + x (B - A), x the fraction of the segment passed.
    static T linear(const AnimSegment& s, double t) {
        const double x = (t - s.t0) / s.t1OrDuration;
        return convert(s.a + x * s.bOrChange);
    }
    /// A + (6x^5 - 15x^4 + 10x^3)(B - A): flat at both ends.
    static T smootherstep(const AnimSegment& s, double t) {
        const double x = (t - s.t0) / s.t1OrDuration;
        return convert(s.a + x * x * x * (x * (6 * x - 15) + 10) * s.bOrChange);
    }
    /// A cubic through A and B whose end tangents average this segment's slope with its
    /// neighbours' (flat where a neighbour is missing or flat, and for a flat segment).
    static T spline(const AnimSegment& s, double t) {
        const double d = s.t1OrDuration - s.t0;
        const double a = s.a;
        const double b = s.bOrChange;
        const double slope = (b - a) / d;
        const double g = slope == 0 || s.prevSlope == 0 ? 0 : (s.prevSlope + slope) / 2;
        const double h = slope == 0 || s.nextSlope == 0 ? 0 : (s.nextSlope + slope) / 2;
        const double p1 = static_cast<double>(convert(a + g * d / 3));
        const double p2 = static_cast<double>(convert(b - h * d / 3));
        const double x = (t - s.t0) / d;
        const double y = 1 - x;
        return convert(a * y * y * y + 3 * p1 * x * y * y + 3 * p2 * x * x * y + b * x * x * x);
    }

    /// Appends a key `duration` seconds after the last one, reached with the easing. A curve
    /// whose first key comes with a positive duration first gets a key at 0 with the same
    /// value, so it holds that value until then.
    void addKey(double value, double duration, Easing easing) {
        if (keys.empty() && duration > 0) addKey(value, 0, linear);
        end += duration;
        keys.push_back({end, value, easing});
    }

    /// The value at a time: the first key's before the first key, the last key's from the last
    /// on, 0 without keys. A key less than 1e-9 s ahead counts as reached.
    T valueAt(double t) const {
        const int n = keys.size();
        if (n == 0) return T{};
        int c = n - 1;
        for (int k = 0; k < n; ++k) {
            if (keys[k].time > t) {
                c = keys[k].time - t < 1e-9 ? k : k - 1;
                break;
            }
        }
        if (c < 0) return convert(keys[0].value);
        if (c >= n - 1) return convert(keys[n - 1].value);
        const Key& from = keys[c];
        const Key& to = keys[c + 1];
        // Keys at one time: the later one holds (no division by a zero length).
        if (!(to.time > from.time)) return convert(to.value);
        const Easing easing = to.easing;
        if (easing == &spline) {
            const double prev = c == 0 || from.easing == &smootherstep ? 0 : slopeBetween(c - 1, c);
            const double next = c + 2 >= n || keys[c + 2].easing == &smootherstep ? 0 : slopeBetween(c + 1, c + 2);
            return easing({from.time, from.value, to.time, to.value, prev, next}, t);
        }
        return easing({from.time, from.value, to.time - from.time, to.value - from.value, 0, 0}, t);
    }

    /// Advances the clock (jumping back by the loop's length at its end) and answers the value
    /// there.
    T value() {
        clock.advance();
        if (loopEnd != -1 && clock.elapsed >= loopEnd) {
            const double length = loopEnd - loopStart;
            clock.elapsed -= length;
            // In real time the start moves too, so the next reading stays in the loop.
            if (fixedFrameRate() == 0) clock.start += length;
        }
        return valueAt(clock.elapsed);
    }

    /// Whether the clock has passed the last key.
    bool finished() const { return clock.started() && clock.elapsed >= end; }

    detail::InlineList<Key, 4> keys;
    AnimClock clock;
    double end = 0;  // the time of the last key
    double loopStart = -1;
    double loopEnd = -1;  // -1: no loop

private:
    // The slope of the segment between two keys (0 for keys at one time).
    double slopeBetween(int i, int j) const {
        const double span = keys[j].time - keys[i].time;
        return span > 0 ? (keys[j].value - keys[i].value) / span : 0;
    }

    static T convert(double v) {
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(v);
        } else {
            // Truncated to an integer; the byte keeps its low 8 bits. Values no integer holds
            // (NaN, far out of range) become 0 rather than undefined.
            if (!(v > -9.0e18 && v < 9.0e18)) return T{};
            return static_cast<T>(static_cast<long long>(v));
        }
    }
};

/// An animated colour: one byte curve per byte of an RGBA word in memory order (alpha, blue,
/// green, red).
struct AnimColour {
    Anim<std::uint8_t> component[4];

    /// The current colour (0xRRGGBBAA); advances every component's clock.
    RGBA value() {
        RGBA c = 0;
        for (int i = 0; i < 4; ++i) c |= static_cast<RGBA>(component[i].value()) << (8 * i);
        return c;
    }
    bool finished() const {
        for (const auto& a : component)
            if (!a.finished()) return false;
        return true;
    }
};

/// Each curve holds its byte of the colour; the clocks restart.
inline void animSetColour(AnimColour& colour, const RGBA& value) {
    for (int i = 0; i < 4; ++i) {
        Anim<std::uint8_t> a;
        a.addKey((value >> (8 * i)) & 0xFF, 0, Anim<std::uint8_t>::linear);
        colour.component[i] = a;
    }
}

/// Each curve runs from its byte of `from` to that of `to` over the duration; the clocks restart.
inline void animFadeColour(AnimColour& colour, const RGBA& from, const RGBA& to, double duration,
                           Anim<std::uint8_t>::Easing easing) {
    for (int i = 0; i < 4; ++i) {
        Anim<std::uint8_t> a;
        a.addKey((from >> (8 * i)) & 0xFF, 0, Anim<std::uint8_t>::linear);
        a.addKey((to >> (8 * i)) & 0xFF, duration, easing);
        colour.component[i] = a;
    }
}

/// An animated point: the pattern views' smooth scrolling.
struct AnimPosition {
    /// Stores the point; both curves hold 0.
    explicit AnimPosition(const Point& p) : x(p.x), y(p.y) {
        curveX.addKey(0, 0, Anim<float>::linear);
        curveY.addKey(0, 0, Anim<float>::linear);
    }

    std::int32_t x = 0;
    std::int32_t y = 0;
    Anim<float> curveX;
    Anim<float> curveY;
};

}  // namespace TQ
