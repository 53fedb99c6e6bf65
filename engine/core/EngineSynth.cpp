// The engine's internal synthesizer and master compressor in block processing.
#include "engine/core/Engine.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <algorithm>

namespace TQ {

bool Engine::renderSynthesizer(int frames) {
    if (!synth) return false;
    if (synth->core->channelMode == 1) {
        // Notes rendered through their channels in stereo: the reverb and delay stay silent, and
        // voices nobody holds any more that fell silent are freed.
        synth->sweepVoices();
        return true;
    }
    synth->renderOutput(outputBus.channels[0], outputBus.channels[1], frames);
    return true;
}

bool Engine::runMasterCompressor(int frames) {
    if (!masterCompressor) return false;
    const int n = std::clamp(std::min(frames, static_cast<int>(outputBus.frames)), 0, Audio::kBusFrames);
    float* const outputs[Audio::kBusChannels] = {outputBus.channels[0], outputBus.channels[1]};
    masterCompressor->process(outputs, Audio::kBusChannels, n);
    return true;
}

}  // namespace TQ
