// Writes the state text of any patch: the bytes become the patch's floats (NaN, infinities and
// huge values included), its routings and their count. The writer must stay inside the patch
// and its tables, and write at most the 16 routing lines that exist.
#include "engine/sound/synth/Synth.h"
#include "ui/panels/SynthState.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TQ::V2::Patch patch;
    std::size_t at = 0;
    const auto take = [&](void* out, std::size_t n) {
        const std::size_t k = size - at < n ? size - at : n;
        std::memcpy(out, data + at, k);
        at += k;
    };
    take(patch.voice, sizeof patch.voice);
    take(patch.channel, sizeof patch.channel);
    take(patch.modulations, sizeof patch.modulations);
    take(&patch.modulationCount, sizeof patch.modulationCount);
    std::string text;
    TQ::patchStateText(patch, text, TQ::SynthSection::kRoutings);
    int lines = 0;
    for (char c : text) lines += c == '\n';
    if (lines > TQ::V2::kModulations) std::abort();
    TQ::patchStateText(patch, text, TQ::SynthSection::kAll);
    if (text.find("(null)") != std::string::npos) std::abort();
    return 0;
}
