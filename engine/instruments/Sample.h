// A sample: the sound a key of an instrument plays, with its playback defaults, loop, sustain
// loop and vibrato settings, as the song sees it. The audio itself (buffers, overviews, file
// reading and rendering) belongs to the instruments subsystem and joins this record there.
#pragma once

#include "engine/instruments/Envelope.h"

#include <cstdint>
#include <string>

namespace TQ {

/// The family of instrument objects (samples, the synthesiser, the guitars).
class DUVorudSynth {
public:
    virtual ~DUVorudSynth() = default;
};

/// The description of a sample's audio content.
struct SampleData {
    std::string filename;
    std::int32_t speed = 0;  // playback rate in Hz of the base note
    std::int32_t pitch = 60;  // base note
    std::uint32_t sampleRate = 0;
    std::int32_t bits = 0;
    std::int32_t channels = 0;
    std::int32_t frames = 0;

    /// No file name, speed 0, base note 60, no audio.
    void clear() { *this = SampleData(); }
};

struct Vibrato {
    std::int32_t speed = 0;
    std::int32_t waveform = 0;
    std::int32_t depth = 0;
    std::int32_t rate = -1;  // -1 = none
};

class DUVorudSample : public DUVorudSynth {
public:
    explicit DUVorudSample(int slot = 0) : index(slot) { clear(); }

    /// Every setting to its default and no audio; the slot number stays.
    void clear();
    /// As clear() leaves it (the test for a free sample slot).
    bool isDefault() const;

    SampleData audio;
    std::string name;
    std::int32_t defaultVolume = 64;
    std::int32_t globalVolume = 64;
    std::int32_t defaultPan = -1;  // -1 = none
    std::int32_t defaultDepth = -1;
    std::int32_t defaultTheta = -1;
    std::int32_t spare = 0;
    std::int32_t index = 0;  // slot in its bank
    LoopRegion loop;
    LoopRegion sustain;
    Vibrato vibrato;
};

}  // namespace TQ
