// The reverb bus: the channels' sends are reverberated once per block into the output bus.
#include "engine/core/Engine.h"

#include "engine/core/Global.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/reverb/ReverbUnit.h"

#include <algorithm>

namespace TQ {

bool Engine::renderSendReverb(int frames) {
    if (!global) return false;
    // The units follow the engine's rate on the audio thread, between their blocks, and only when it changed.
    if (sampleRate != global->sendBusRate) {
        setSendBusesSampleRate(sampleRate, global->reverbUnits, Global::kReverbUnits);
        global->sendBusRate = sampleRate;
    }
    float* outputs[2] = {outputBus.channels[0], outputBus.channels[1]};
    const int count = std::clamp(frames, 0, static_cast<int>(Buffer::kFrames));
    global->reverb.process(outputs, std::clamp<int>(outputBus.channelCount, 1, 2), count);
    // Sends write only the block's frames: clearing those (not the whole 16k buffer) keeps an
    // idle block cheap.
    const SendBus& bus = sendBus(kReverbBus);
    for (int c = 0; c < bus.channels && bus.buffers; ++c) bus.buffers[c].clear(count);
    return true;
}

void Engine::applyReverbPreset(int type, int amount) {
    if (global) applyReverbPresetToUnits(type, global->reverbUnits, Global::kReverbUnits);
    if (!slots) return;
    const auto level = static_cast<std::uint8_t>(std::clamp(amount, 0, 255));
    for (auto& slot : slots->slots)
        for (auto& list : slot->voices)
            if (ChannelX* strip = list.processor()) strip->reverb.setLevel(level);
    // The guitars send to the reverb at the song's amount too.
    for (auto& guitar : guitarModels)
        if (guitar) guitar->reverb.setLevel(level);
}

}  // namespace TQ
