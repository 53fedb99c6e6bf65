// The tracker's filter steps as numbers: which frequency a cutoff step of a filter range stands
// for and which damping a resonance step gives. The voices' filter tables are built from them,
// and the sound-bank importers use them to turn hertz and decibels into steps. Neither depends
// on the sample rate.
#pragma once

#include <cstdint>

namespace TQ {

/// The frequency of cutoff step 0..127 in range 0..2, in hertz.
float filterStepFrequency(int range, int step);
/// The damping of resonance step 0..127.
float filterStepDamping(int step);
/// The step 1..127 of a range whose frequency is nearest (ties keep the lower step).
std::int32_t filterStepForFrequency(int range, float frequency);
/// The step 0..127 whose damping is nearest to 2 x 10^(dB / 20).
std::int32_t filterStepForResonance(float decibels);

}  // namespace TQ
