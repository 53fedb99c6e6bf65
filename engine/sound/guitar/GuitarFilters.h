// The string's loop filters: a symmetric three-tap FIR (linear phase, one sample of delay) and a
// one-pole low-pass. Both have unity gain at DC, so the loop gain alone sets how long a note
// rings; their phase delay is taken off the loop length so notes stay in tune.
#pragma once

#include <cmath>
#include <numbers>

namespace TQ::GuitarParts {

template <class T>
class Filter {
public:
    virtual ~Filter() = default;
    /// False while the filter passes its input unchanged.
    virtual bool isActive() const = 0;
    /// Takes a setting in [0, 1]; anything else (NaN included) is ignored.
    virtual void set(T a) = 0;
    virtual T process(T x) = 0;
    /// Delay in samples at frequency f for the given rate.
    virtual double phaseDelay(double f, double rate) = 0;
};

/// y = (x + x2) c0 + x1 c1; c1 = (a + 1) / 2, c0 = (1 - a) / 4.
template <class T>
class FIR3 final : public Filter<T> {
public:
    bool isActive() const override { return c1 != T(1); }
    void set(T a) override {
        if (!(a >= T(0) && a <= T(1))) return;
        c1 = (a + T(1)) / T(2);
        c0 = (T(1) - a) / T(4);
    }
    T process(T x) override {
        const T y = (x + x2) * c0 + x1 * c1;
        x2 = x1;
        x1 = x;
        return y;
    }
    double phaseDelay(double, double) override { return 1.0; }

    T c0 = T(0), c1 = T(1);
    T x1 = T(0), x2 = T(0);
};

/// y = b x + g y1; b = a, g = 1 - a.
template <class T>
class LPF final : public Filter<T> {
public:
    bool isActive() const override { return b != T(1); }
    void set(T a) override {
        if (!(a >= T(0) && a <= T(1))) return;
        b = a;
        g = T(1) - a;
        cachedFrequency = -1.0;
    }
    T process(T x) override {
        T y = b * x + g * y1;
        if (std::isnan(y)) y = T(0);
        y1 = y;
        return y;
    }
    // The pole's phase lag, -arg(b / (1 - g e^-jw)) / w, cached for the last frequency and rate.
    double phaseDelay(double f, double rate) override {
        if (f == cachedFrequency && rate == cachedRate) return cachedDelay;
        const double w = 2.0 * std::numbers::pi * f / rate;
        double d = 0.0;
        if (w > 0.0) d = std::atan2(g * std::sin(w), 1.0 - g * std::cos(w)) / w;
        cachedFrequency = f;
        cachedRate = rate;
        cachedDelay = d;
        return d;
    }

    T b = T(1), g = T(0);
    T y1 = T(0);

private:
    double cachedFrequency = -1.0, cachedRate = 0.0, cachedDelay = 0.0;
};

}  // namespace TQ::GuitarParts
