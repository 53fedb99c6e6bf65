// The reverberator behind the reverb bus.
//
// SEAM, to be filled by the sound engine: only the type and the preset parameters exist; the
// comb/all-pass and feedback-delay-network reverbs are not built yet. A unit is off (type 0), as
// a new unit is until playback applies a reverb preset.
#pragma once

#include <cstdint>

namespace TQ {

struct ReverbUnit {
    static constexpr int kPresetParameters = 11;

    std::int32_t type = 0;  // 0 off, 1 feedback-delay network, other values comb/all-pass
    float presetParameters[kPresetParameters] = {};
};

}  // namespace TQ
