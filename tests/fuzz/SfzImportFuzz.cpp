// The SFZ importer on arbitrary text, in a folder that holds one small sample ("a.wav") for
// regions to name. Whatever imports must name only samples that exist, and their sounds must
// stay finite.
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/Sample.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace {

const std::string& folder() {
    static const std::string path = [] {
        char name[] = "/tmp/qv-fuzz-sfz-XXXXXX";
        const char* made = mkdtemp(name);
        const std::string dir = made ? made : "/tmp";
        // A 16-bit mono WAV of 8 frames.
        const unsigned char wav[] = {'R', 'I', 'F', 'F', 52, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                     ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x44, 0xAC, 0,   0,   0x88, 0x58,
                                     1,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  16,   0,   0,   0,    1,
                                     0,   2,   0,   3,   0,  4, 0,   5,   0,   6,    0,    7,   0,   8,    0};
        if (std::FILE* f = std::fopen((dir + "/a.wav").c_str(), "wb")) {
            std::fwrite(wav, 1, sizeof wav, f);
            std::fclose(f);
        }
        return dir;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string path = folder() + "/in.sfz";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    static auto bank = std::make_unique<TQ::DUVorudInstruments>(2, 64);
    bank->clear();
    TQ::Instrument& target = *bank->instrumentAt(0);
    const int result = target.importFile(path.c_str(), *bank, 0);
    if (result < 1 || result > 4) std::abort();
    if (result != 2) return 0;  // the target is left as it was
    std::set<int> used;
    target.collectSamples(used);
    for (int s : used)
        if (s > 0 && (!bank->sample(s) || bank->sample(s)->isDefault())) std::abort();
    // The folder's sample is finite: so is every sound made of it, whatever the opcodes say.
    for (int s : used) {
        const TQ::StereoBuffer& sound = bank->sample(s)->audio.buffer;
        for (int c = 0; c < sound.channels; ++c)
            for (std::uint32_t i = 0; sound.channel[c] && i < sound.capacity; ++i)
                if (!std::isfinite(sound.channel[c][i])) std::abort();
    }
    return 0;
}
