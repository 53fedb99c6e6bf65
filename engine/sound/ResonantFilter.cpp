/*
 * Runs a two-pole recursive low-pass over audio blocks, with coefficients drawn from tables that
 * all filters share. buildFilterTables fills the tables, set turns two steps and a range into a0,
 * a1 and a2, and process applies them while carrying each channel's last two outputs in history.
 * Until the tables are filled, set can only choose a pass-through.
 */
#include "engine/sound/ResonantFilter.h"

#include "engine/instruments/FilterSteps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

float frequencies[3][128];
float coefficients[3][128];
float damping[128];

int clampStep(int step) { return std::clamp(step, 0, 127); }

}  // namespace

void buildFilterTables(float sampleRate) {
    for (int i = 0; i < 128; ++i) {
        for (int r = 0; r < 3; ++r) {
            frequencies[r][i] = filterStepFrequency(r, i);
            coefficients[r][i] = sampleRate / (frequencies[r][i] * 6.2831855f);
        }
        damping[i] = filterStepDamping(i);
    }
}

float filterTableValue(int range, int step) { return frequencies[std::clamp(range, 0, 2)][clampStep(step)]; }
float filterCoefficient(int range, int step) { return coefficients[std::clamp(range, 0, 2)][clampStep(step)]; }
float filterDamping(int step) { return damping[clampStep(step)]; }

// The tables hold the same values as the step functions, so their nearest steps agree.
std::int32_t filterCutoffIndex(int range, float frequency) { return filterStepForFrequency(range, frequency); }

std::int32_t filterResonanceIndex(float decibels) { return filterStepForResonance(decibels); }

void ResonantFilter::clear() { std::memset(history, 0, sizeof history); }

void ResonantFilter::reset() {
    clear();
    cutoff = 127;
    resonance = 0;
    range = 2;
    a0 = 1.0f;
    a1 = a2 = 0.0f;
}

void ResonantFilter::set(int cutoffStep, int resonanceStep, int newRange) {
    if (newRange == -1) newRange = range;
    cutoffStep = clampStep(cutoffStep);
    resonanceStep = clampStep(resonanceStep);
    newRange = std::clamp(newRange, 0, 2);
    // A filter takes values from rebuilt tables only once a step or the range differs.
    if (cutoffStep == cutoff && resonanceStep == resonance && newRange == range) return;
    cutoff = cutoffStep;
    resonance = resonanceStep;
    range = newRange;
    // Step 127 makes each output equal its input; process still records those outputs, so the
    // history is current when a lower step follows.
    if (cutoff == 127) {
        a0 = 1.0f;
        a1 = a2 = 0.0f;
        return;
    }
    const float b = coefficients[range][cutoff];
    const float c = damping[resonance];
    if (!(b > 0.0f)) {  // tables not built yet: stay neutral rather than divide by zero
        a0 = 1.0f;
        a1 = a2 = 0.0f;
        return;
    }
    const float d = std::min((1.0f - c) / b, 2.0f);
    // The three coefficients sum to 1, so a constant input settles at its own value. For b = 1 and
    // c = 1, d is 0, g is 1/3, a2 is -1/3 and a1 is 1.
    const float g = 1.0f / (1.0f + (c - d) * b + b * b);
    a0 = g;
    a2 = -b * b * g;
    a1 = 1.0f - g - a2;
}

void ResonantFilter::process(float** channels, int frames, int channelCount) {
    int n;
    switch (channelCount) {
        case 1:
        // Mono also runs the second slot, so channels needs two entries, the second of which may
        // be null.
        case 2: n = 2; break;
        case 4: n = 4; break;
        case 6: n = 6; break;
        case 8: n = 8; break;
        default: return;
    }
    for (int c = 0; c < n; ++c) {
        // History layout groups channels by four: before-last, then last.
        const int group = (c / 4) * 8;
        // Channel 5 has group 8, so y2 is history[9] and y1 is history[13].
        float& y2 = history[group + c % 4];
        float& y1 = history[group + 4 + c % 4];
        float* p = channels[c];
        if (!p) continue;
        float h1 = y1, h2 = y2;
        for (int i = 0; i < frames; ++i) {
            const float y = a0 * p[i] + a1 * h1 + a2 * h2;
            p[i] = y;
            h2 = h1;
            h1 = y;
        }
        y1 = h1;
        y2 = h2;
        channels[c] = p + frames;
    }
}

}  // namespace TQ
