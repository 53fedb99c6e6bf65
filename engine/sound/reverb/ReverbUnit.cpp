/*
 * Maps a preset number to settings and routes audio through one of two reverb engines. applyPreset
 * stores the type that process and processMono branch on for each block. setSampleRate updates
 * both engines whichever is selected, so the idle one already has the current rate when a preset
 * switches to it.
 */
#include "engine/sound/reverb/ReverbUnit.h"

#include <algorithm>

namespace TQ {

// A row's position is its preset number, so reordering rows changes what existing songs select.
// Unnamed rows have type 0 and act as off.
const ReverbPreset reverbPresets[kReverbPresets] = {
    {"Off", 0, {}},
    {"Cathedral", 2, {0.9f, 0.25f, 0.5f, 1.0f, 0.0f, 0.0f}},
    {"Interstellar", 2, {1.0f, 0.5f, 0.5f, 0.75f, 0.0f, 0.0f}},
    {"Large Room", 2, {0.5f, 0.25f, 0.5f, 1.0f, 0.0f, 0.0f}},
    {"Small Room", 2, {0.25f, 0.25f, 0.5f, 1.0f, 0.0f, 0.0f}},
    {"Ambience", 2, {0.5f, 0.5f, 0.33f, 0.4f, 1.0f, 0.0f}},
    {"FDN Default", 1, {0.0f, 0.0f, 1500.0f, 0.0f, 315.0f, 0.0f, 6000.0f, 2.0f, 3.0f, 200.0f, 60.0f}},
    {"", 0, {}},
    {"", 0, {}},
    {"", 0, {}},
    {"", 0, {}},
    {"", 0, {}},
    {"", 0, {}},
    {"", 0, {}},
    {"", 0, {}},
    {"", 0, {}},
};

const ReverbPreset& reverbPresetFor(int type) { return reverbPresets[type >= 0 && type < kReverbPresets ? type : 0]; }

ReverbUnit::ReverbUnit() { freeverb.setSampleRate(44100.0); }

void ReverbUnit::applyPreset(int presetType) {
    const ReverbPreset& preset = reverbPresetFor(presetType);
    type = preset.type;
    for (int i = 0; i < kPresetParameters; ++i) presetParameters[i] = preset.parameters[i];
    if (type == 1) {
        fdn.setAll(preset.parameters);
    } else {
        const float* p = preset.parameters;
        // Type 0 lands here too, so choosing Off hands six zeros to the combs.
        freeverb.setParameters({p[0], p[1], p[2], p[3], p[4], p[5]});
    }
}

void ReverbUnit::setSampleRate(float rate) {
    // The negated test rejects NaN as well as zero and negative rates.
    if (!(rate > 0.0f)) return;
    freeverb.setSampleRate(rate);
    // The network clamps its own rate far below this; the bound keeps the conversion to int
    // defined for any rate, infinity included.
    const int whole = static_cast<int>(std::min(rate, static_cast<float>(Freeverb::kMaxRate)) + 0.1f);
    // Adding 0.1 before truncation lets a rate such as 47999.95 become 48000.
    if (fdn.sampleRateSetting == 0) fdn.reset(whole);
    else if (static_cast<float>(fdn.sampleRateSetting) != rate) fdn.computeConstants(whole);
}

void ReverbUnit::process(float* left, float* right, int count) {
    // Off leaves the buffers untouched, so the input passes through.
    if (type == 0) return;
    if (type == 1) {
        float* const io[2] = {left, right};
        fdn.process(count, io, io);
    } else {
        freeverb.processStereo(left, right, count);
    }
}

void ReverbUnit::processMono(float* samples, int count) {
    if (type == 0) return;
    if (type == 1) {
        float* const in[2] = {samples, nullptr};
        fdn.process(count, in, in);
    } else {
        freeverb.processMono(samples, count);
    }
}

}  // namespace TQ
