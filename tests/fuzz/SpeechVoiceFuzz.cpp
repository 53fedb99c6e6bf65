// Feeds arbitrary bytes to a speech voice as its phrase (digit runs, phrases past 1,024
// characters, every byte value), with note-ons and note-offs taken from the input, and renders a
// sawtooth through it. The voice never reads past its phrase, keeps its target in the table and
// its output finite.
#include "engine/sound/speech/Voice.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TQ::Speech::Voice voice;
    const std::string phrase(reinterpret_cast<const char*>(data), size);  // cut at the first NUL
    voice.setPhrase(phrase.c_str());
    check(voice.phraseLength() <= TQ::Speech::Voice::kPhraseLength);
    float block[64];
    float phase = 0.0f;
    for (int frame = 0; frame < 300; ++frame) {
        const std::uint8_t control = size ? data[static_cast<std::size_t>(frame) % size] : 0;
        if (control == 0x01) voice.noteOn();
        if (control == 0x02) voice.noteOff();
        voice.advance(1);
        check(voice.currentTarget() >= 0 && voice.currentTarget() < TQ::Speech::kTargets);
        for (float& s : block) {
            s = phase - 0.5f;
            phase += 0.01f;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        voice.renderChannel(block, 64);
        for (float s : block) check(std::isfinite(s));
    }
    return 0;
}
