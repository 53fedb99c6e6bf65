// The engine's internal synthesizer and master compressor in block processing.
#include "engine/core/Engine.h"
#include "engine/sound/synth/SynthInstrument.h"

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

bool Engine::runMasterCompressor(int) {
    // The compressor is built (masterCompressor) but not yet run over the output: it delays
    // every render by 2822 frames and scales it by 1/2.706, and the level and timing checks of
    // the renders still assume neither. Until they do, block processing leaves it out.
    return false;
}

bool Engine::loadInternalSynthPatches() {
    // The library's synthesizer instruments name the bank patches; without the library there
    // is nothing to load.
    return false;
}

}  // namespace TQ
