// The engine's internal synthesizer in block processing.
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

}  // namespace TQ
