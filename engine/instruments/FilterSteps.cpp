/*
 * Converts filter steps to frequency and damping by formula, and back by trying the steps and
 * keeping the nearest, so both directions agree.
 */
#include "engine/instruments/FilterSteps.h"

#include <algorithm>
#include <cmath>

namespace TQ {

namespace {

// Steps per octave for each range: in range 0, step 0 gives about 130.8 Hz and step 24 twice that.
constexpr float kDivisions[3] = {24.0f, 20.0f, 17.0f};

}  // namespace

float filterStepFrequency(int range, int step) {
    const int r = std::clamp(range, 0, 2);
    return 110.0f * std::exp2(static_cast<float>(std::clamp(step, 0, 127)) / kDivisions[r] + 0.25f);
}

float filterStepDamping(int step) {
    return static_cast<float>(std::exp(-0.0215867355465889 * std::clamp(step, 0, 127)));
}

// Step 0 is not tried. Frequencies beyond either end give 1 or 127.
std::int32_t filterStepForFrequency(int range, float frequency) {
    int best = 127;
    float distance = std::fabs(filterStepFrequency(range, 127) - frequency);
    for (int i = 1; i < 128; ++i) {
        const float d = std::fabs(filterStepFrequency(range, i) - frequency);
        if (d < distance) {
            distance = d;
            best = i;
        }
    }
    return best;
}

// Damping falls from 1 at step 0, so -12 dB (target 0.502) gives step 32, and 0 dB or more gives
// step 0.
std::int32_t filterStepForResonance(float decibels) {
    const float target = 2.0f * std::pow(10.0f, decibels / 20.0f);
    int best = 0;
    float distance = std::fabs(filterStepDamping(0) - target);
    for (int i = 1; i < 128; ++i) {
        const float d = std::fabs(filterStepDamping(i) - target);
        if (d < distance) {
            distance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace TQ
