// The level of an audio copy of a pattern selection: the render is scaled so that its peak
// reaches full scale. The pattern editor's Copy Audio and `qvtool render` scale alike.
#pragma once

namespace TQ {

class SampleData;

/// The factor that brings `peak` to full scale at `bits` bits: 0.5 for 32-bit floats, else
/// 2^(bits - 1) - 1; 0 for a silent render (peak 0 or not a number), which stays as it is.
float copyGain(float peak, int bits);

/// The largest absolute value over the frames of every channel of the sound.
float peakAmplitude(const SampleData& data);

/// Scales every frame of the sound by copyGain of its peak. False, with nothing changed, for a
/// silent sound. User-interface thread or a tool; never the audio thread (it walks the sound).
bool normaliseCopy(SampleData& data);

}  // namespace TQ
