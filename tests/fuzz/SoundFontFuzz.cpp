// The SoundFont reader on arbitrary bytes: the chunk tree, both listings and the conversion of
// the first presets into instruments. Whatever imports must name only samples that exist.
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/SoundFont.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// One scratch file per process: the importer reads banks from disk, and takes a preset path for
// a bank's only when the file is named ".sf2".
const std::string& scratch() {
    static const std::string path = [] {
        char name[] = "/tmp/qv-fuzz-XXXXXX.sf2";
        const int fd = mkstemps(name, 4);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    TQ::SF2::File file;
    const bool parsed = file.parse(data, size);
    std::FILE* f = std::fopen(scratch().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const auto presets = TQ::SF2::listPresets(scratch().c_str());
    const auto samples = TQ::SF2::listSamples(scratch().c_str());
    if (parsed != presets.has_value() || parsed != samples.has_value()) std::abort();
    static auto bank = std::make_unique<TQ::DUVorudInstruments>(2, 64);
    for (std::size_t p = 0; presets && p < std::min<std::size_t>(presets->size(), 3); ++p) {
        bank->clear();
        TQ::Instrument& target = *bank->instrumentAt(0);
        const int result = target.importFile((scratch() + "::" + std::to_string(p)).c_str(), *bank, 0);
        if (result < 0 || result > 4) std::abort();
        if (result != 2) continue;  // the target is left as it was
        std::set<int> used;
        target.collectSamples(used);
        for (int s : used)
            if (s > 0 && (!bank->sample(s) || bank->sample(s)->isDefault())) std::abort();
    }
    return 0;
}
