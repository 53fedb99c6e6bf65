/*
 * Finds the peak of at most two channels, derives one gain from it and multiplies the frames in
 * place, so the balance between channels is kept.
 */
#include "engine/instruments/NormaliseCopy.h"

#include "engine/instruments/SampleData.h"

#include <cmath>

namespace TQ {

float copyGain(float peak, int bits) {
    if (!(peak > 0.0f)) return 0.0f;
    const float full = bits == 32 ? 0.5f : static_cast<float>(std::ldexp(1.0, bits - 1) - 1.0);
    // At 16 bits a peak of 0.5 gives 32767 / 0.5 = 65534.
    return full / peak;
}

float peakAmplitude(const SampleData& data) {
    float peak = 0.0f;
    for (int c = 0; c < data.channels && c < 2; ++c) {
        const float* frames = data.buffer.channel[c];
        if (!frames) continue;
        // fmax returns the other operand when one is not a number, so such frames do not affect
        // the peak.
        for (std::int32_t i = 0; i < data.frames; ++i) peak = std::fmax(peak, std::fabs(frames[i]));
    }
    return peak;
}

bool normaliseCopy(SampleData& data) {
    const float gain = copyGain(peakAmplitude(data), data.bits);
    if (gain == 0.0f) return false;
    for (int c = 0; c < data.channels && c < 2; ++c) {
        float* frames = data.buffer.channel[c];
        if (!frames) continue;
        for (std::int32_t i = 0; i < data.frames; ++i) frames[i] *= gain;
    }
    data.framesChanged();
    return true;
}

}  // namespace TQ
