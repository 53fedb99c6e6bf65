// The reverberator behind the reverb bus: off, the feedback-delay network or the comb/all-pass
// reverb, chosen by the reverb preset a song or pattern selects. Everything it needs lives inside
// the unit, so the shared services object builds it once and nothing is allocated later.
#pragma once

#include "engine/sound/reverb/Freeverb.h"
#include "engine/sound/reverb/ReverbFDN.h"

#include <cstdint>

namespace TQ {

struct ReverbPreset {
    const char* name;
    std::int32_t type;  // 0 off, 1 feedback-delay network, other values comb/all-pass
    float parameters[ReverbParams::kCount];
};

inline constexpr int kReverbPresets = 16;
/// Indexed by a song's or pattern's reverb type.
extern const ReverbPreset reverbPresets[kReverbPresets];

/// The preset of a reverb type as a song gives it: types outside 0 .. 15 are "Off".
const ReverbPreset& reverbPresetFor(int type);

struct ReverbUnit {
    static constexpr int kPresetParameters = ReverbParams::kCount;

    /// Off, the comb/all-pass reverb at 44.1 kHz fading in from silence, the network waiting
    /// for its first rate.
    ReverbUnit();
    ReverbUnit(const ReverbUnit&) = delete;
    ReverbUnit& operator=(const ReverbUnit&) = delete;

    /// The preset of `type` (outside 0 .. 15: off) becomes the unit's.
    void applyPreset(int type);
    /// Follows the engine's rate: the comb lines rescale, the network is reset on its first
    /// rate and only recomputes its constants later. The same rate again changes nothing.
    void setSampleRate(float rate);
    /// Runs the unit in place on a stereo pair.
    void process(float* left, float* right, int count);
    /// Runs the unit in place on one channel (the network's mono form, the combs' left half).
    void processMono(float* samples, int count);
    /// Whether a block of zeros would come out as zeros and leave the unit as it is: off, or the
    /// combs at rest. The network is never taken to rest.
    bool resting() const { return type == 0 || (type != 1 && freeverb.resting()); }

    std::int32_t type = 0;
    float presetParameters[kPresetParameters] = {};
    ReverbFDN fdn;
    Freeverb freeverb;
};

}  // namespace TQ
