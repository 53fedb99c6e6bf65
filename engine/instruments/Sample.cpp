#include "engine/instruments/Sample.h"

namespace TQ {

void DUVorudSample::clear() {
    audio.clear();
    name.clear();
    defaultVolume = 64;
    globalVolume = 64;
    defaultPan = -1;
    defaultDepth = -1;
    defaultTheta = -1;
    spare = 0;
    loop.clear();
    sustain.clear();
    vibrato = Vibrato();
}

bool DUVorudSample::isDefault() const {
    return name.empty() && defaultVolume == 64 && globalVolume == 64 && defaultPan == -1 && defaultDepth == -1 &&
           defaultTheta == -1 && spare == 0 && audio.filename.empty() && audio.speed == 0 && audio.sampleRate == 0 &&
           audio.frames == 0 && loop.type == 0 && loop.begin == 0 && loop.end == 0 && sustain.type == 0 &&
           sustain.begin == 0 && sustain.end == 0 && vibrato.speed == 0 && vibrato.waveform == 0 &&
           vibrato.depth == 0 && vibrato.rate == -1;
}

}  // namespace TQ
