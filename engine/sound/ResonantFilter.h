// The two-pole resonant low-pass filter of every sample voice, addressed by a cutoff step and a
// resonance step from 0 to 127 (cutoff 127 = off), with the process-wide tables that turn steps
// into frequencies, coefficients and damping for the current sample rate.
#pragma once

#include <cstdint>

namespace TQ {

struct ResonantFilter {
    // History of up to eight channels: {before-last 1-4, last 1-4, before-last 5-8, last 5-8}.
    float history[16] = {};
    std::int32_t cutoff = 127;
    std::int32_t resonance = 0;
    std::int32_t range = 2;
    float a0 = 1.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;

    /// Zeroes the history (coefficients and steps stay).
    void clear();
    /// Cutoff 127, resonance 0, range 2, off, history cleared.
    void reset();
    /// Recomputes the coefficients when a step or the range changed; range -1 keeps the range.
    /// Steps outside 0..127 and ranges outside 0..2 are held to their ends.
    void set(int cutoffStep, int resonanceStep, int newRange);
    bool isOff() const { return a0 == 1.0f && a1 == 0.0f && a2 == 0.0f; }
    /// Filters in place: channel count 1 or 2 the first two pointers, 4, 6 or 8 that many, any
    /// other none. Each pointer is advanced past the block.
    void process(float** channels, int frames, int channelCount);
};

/// Fills the tables for a sample rate. Callers hold the song's lock, so no voice reads them
/// while they change.
void buildFilterTables(float sampleRate);
/// The frequency of a step in a range (0..2), in hertz.
float filterTableValue(int range, int step);
/// The inverse normalised angular cutoff of a step in a range.
float filterCoefficient(int range, int step);
/// The damping of a resonance step.
float filterDamping(int step);
/// The step 1..127 of a range whose frequency is nearest (ties keep the lower step).
std::int32_t filterCutoffIndex(int range, float frequency);
/// The step 0..127 whose damping is nearest to 2 x 10^(dB / 20).
std::int32_t filterResonanceIndex(float decibels);

}  // namespace TQ
