// Feeds arbitrary bytes to the `synth` element reader; whatever it stored is written and read
// again, and the second reading must give the same patch.
#include "engine/instruments/SynthPatchXml.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool readFrom(TQ::SynthPatchStore& store, const char* text, std::size_t size) {
    TQ::FileBuffer buffer;
    if (!buffer.allocate(static_cast<std::uint32_t>(size))) return false;
    if (size) std::memcpy(buffer.data, text, size);
    TQ::XmlElement e;
    bool any = false;
    while (buffer.nextElement(e))
        if (e.isOpen() && e.opens("synth")) any = TQ::readSynthXml(buffer, e, store) || any;
    return any;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TQ::SynthPatchTable first;
    if (!readFrom(first, reinterpret_cast<const char*>(data), size)) return 0;
    for (int slot = 0; slot < 128; ++slot) {
        char* text = nullptr;
        std::size_t length = 0;
        std::FILE* f = open_memstream(&text, &length);
        TQ::writeSynthXml(f, slot, first);
        std::fclose(f);
        TQ::SynthPatchTable second;
        readFrom(second, text, length);
        TQ::SynthPatchRecord a, b;
        first.getPatch(slot, a);
        second.getPatch(slot, b);
        // Values go through the text as integers; an oscillator that is off is left out.
        for (int i = 0; i < 88; ++i) {
            const bool offOscillator =
                i >= 2 && i < 20 && (i - 2) % 6 != 0 && static_cast<int>(a.values[2 + (i - 2) / 6 * 6]) == 0;
            const bool offDistortion = (i > 28 && i <= 31 && static_cast<int>(a.values[28]) == 0) ||
                                       (i > 68 && i <= 71 && static_cast<int>(a.values[68]) == 0);
            if (!offOscillator && !offDistortion && static_cast<int>(a.values[i]) != static_cast<int>(b.values[i]))
                std::abort();
        }
        std::free(text);
    }
    return 0;
}
