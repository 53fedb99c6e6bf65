#include "tools/QvtoolSoundFont.h"

#include "engine/instruments/SoundFont.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace Qvtool {

namespace {

std::string withoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int unreadable(const char* path) {
    std::fprintf(stderr, "ERROR: %s is no readable SoundFont bank.\n", path);
    return 1;
}

}  // namespace

int listPresets(const char* path) {
    auto presets = TQ::SF2::listPresets(path);
    if (!presets) return unreadable(path);
    std::stable_sort(presets->begin(), presets->end(), [](const auto& a, const auto& b) {
        return a.record.bank != b.record.bank ? a.record.bank < b.record.bank : a.record.preset < b.record.preset;
    });
    for (const auto& p : *presets)
        std::printf("%03u-%03u %s\n", unsigned{p.record.bank}, unsigned{p.record.preset},
                    withoutTrailingSpaces(p.name).c_str());
    return 0;
}

int listSamples(const char* path) {
    const auto samples = TQ::SF2::listSamples(path);
    if (!samples) return unreadable(path);
    for (const auto& s : *samples) std::printf("%s\n", s.name.c_str());
    return 0;
}

}  // namespace Qvtool
