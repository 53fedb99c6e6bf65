// Feeds arbitrary bytes to the synthesizer's bank reader, then plays a note of every slot it
// loaded: whatever a file holds, parsing stays inside the bytes and the sound stays finite.
#include "engine/io/BoundedReader.h"
#include "engine/sound/synth/PatchBank.h"
#include "engine/sound/synth/Synth.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TQ::V2::PatchBank bank;
    static auto synth = std::make_unique<TQ::V2::Synth>();
    bank.init();
    TQ::BoundedReader reader(data, size);
    bank.parse(reader);
    synth->init(bank.memory(), 44100);
    synth->setGlobals(bank.globals());
    static float out[512];
    for (int slot = 0; slot < 4; ++slot) {
        synth->channelStates[0].program = static_cast<std::uint8_t>(slot);
        synth->slots[0].channel = 0;
        synth->storeVoiceValues(0);
        synth->voices[0].noteOn(60, 127);
        for (float& v : out) v = 0.0f;
        synth->renderVoice(0, out, 512);
        for (float v : out)
            if (!std::isfinite(v)) std::abort();
    }
    return 0;
}
