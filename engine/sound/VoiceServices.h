// What the voices take from the process's shared services object: the three pools, the tables
// they look pitches and pan laws up in, and the note counters and texts they keep for the
// editor. The services object registers them when it is built and withdraws them when it goes;
// the voices never reach for the object itself.
#pragma once

#include "engine/sound/NotePools.h"

#include <cstdint>

namespace TQ {

struct VoiceServices {
    FramePool* frames = nullptr;
    NotePool* notes = nullptr;
    NoteGroupPool* groups = nullptr;

    const float* pitchRate = nullptr;     // 256 notes: the tuning's rate factor of each
    const float* linearSlide = nullptr;   // [k] 2^(k/192), [256 + k] 2^(-k/192)
    const float* fineSlide = nullptr;     // [k] 2^(k/768), [16 + k] 2^(-k/768)
    const std::uint8_t* panSinMono = nullptr;  // 65 steps each
    const std::uint8_t* panCosMono = nullptr;
    const std::uint8_t* panSinStereo = nullptr;
    const std::uint8_t* panCosStereo = nullptr;
    const std::uint8_t* rotation = nullptr;  // [256][65][65] points {x, y}

    std::int32_t (*activeNotes)[120] = nullptr;  // [262][120]
    char (*noteTexts)[9] = nullptr;              // [128][9]: 0..63 ended, 64..127 started
};

/// The registered services; every pointer is null while none are registered.
const VoiceServices& voiceServices();
void setVoiceServices(const VoiceServices& services);

}  // namespace TQ
