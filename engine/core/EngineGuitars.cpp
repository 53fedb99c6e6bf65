// The engine's two physical-model guitars in block processing, and the objects cell code reaches.
#include "engine/core/Engine.h"
#include "engine/formula/FormulaContext.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/synth/SynthInstrument.h"

namespace TQ {

bool Engine::renderGuitars(int frames) {
    float* outputs[2] = {outputBus.channels[0], outputBus.channels[1]};
    const int channels = std::clamp<int>(outputBus.channelCount, 1, 2);
    bool any = false;
    for (auto& guitar : guitarModels)
        if (guitar) {
            guitar->renderOutput(outputs, channels, frames);
            any = true;
        }
    return any;
}

void Engine::bindCodeObjects(FormulaContext& context) {
    context.synth = synth.get();
    for (int i = 0; i < 2; ++i) context.guitars[i] = guitarModels[i].get();
}

}  // namespace TQ
