/*
 * Lists the presets or samples of a SoundFont bank on the standard output, or renders presets as
 * one-second WAV files. For rendering, playPresets opens the bank once and keeps one engine for
 * all presets: renderPreset rebuilds a one-note song in it and fills a sample buffer, which is
 * then written to disk. Because engine and buffer are shared, each render first clears what the
 * last one left. Failures return 1, the listings and finished renders 0.
 */
#include "tools/QvtoolSoundFont.h"

#include "engine/core/Engine.h"
#include "engine/instruments/SoundFont.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/cells/Track.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "tools/SongRender.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace Qvtool {

namespace {

std::string withoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// An empty reason means the file itself could be read, so its content is at fault. Always returns
// 1, so callers can pass it straight on as their status.
int unreadable(const char* path) {
    const std::string why = TQ::Tools::unreadableReason(path);
    if (why.empty()) {
        std::fprintf(stderr, "ERROR: %s is no readable SoundFont bank.\n", path);
    } else {
        std::fprintf(stderr, "ERROR: Reading %s failed: %s.\n", path, why.c_str());
    }
    return 1;
}

}  // namespace

int listPresets(const char* path) {
    auto presets = TQ::SF2::listPresets(path);
    if (!presets) return unreadable(path);
    // Sorts by bank, then preset number: 128-000, 000-005, 000-001 become 000-001, 000-005,
    // 128-000. Duplicates keep their order. playPresets counts in the bank's unsorted order, so a
    // place in this list need not be its index.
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

namespace {

// Renders preset `index` of the bank read from `file` into `render`; false when it does not
// import.
bool renderPreset(TQ::Engine& engine, const TQ::SF2::Bank& bank, const std::string& file, std::uint32_t index, int key,
                  double rate, TQ::Tools::SongRender& render) {
    TQ::Module& song = *engine.module;
    engine.panic();
    song.instruments.clear();
    TQ::Instrument& instrument = *song.instruments.instrumentAt(0);
    const std::string preset = file + "::" + std::to_string(index);
    const int result = TQ::Instrument::importSoundFont(instrument, bank, index, song.instruments, -1);
    // Only 2 counts as a successful import.
    if (result != 2) {
        std::fprintf(stderr, "ERROR: %s did not import (result %d).\n", preset.c_str(), result);
        return false;
    }
    // The song becomes a single order playing pattern 0, with the note in its first row. The note
    // has to be in place before the playlists are built from the pattern.
    song.clearOrderList();
    song.orders[0].pattern[0] = 0;
    song.countUsedOrders();
    TQ::DUVorudRow& cell = *song.pattern(0)->track(0)->row(0);
    cell.pitch = static_cast<std::uint16_t>(key);
    // Cells count instruments from 1, so this is the one imported into slot 0.
    cell.instrument = 1;
    engine.buildAllPatternPlaylists(0, nullptr);
    engine.buildSongPlaylist(0, nullptr, 0);
    engine.settleMasterLevels();
    if (!engine.playSong(0, 0)) return false;
    // The caller passes the same buffer for each preset; samples left in it would count towards
    // the loop's length below.
    render = TQ::Tools::SongRender();
    render.sampleRate = rate;
    // The master compressor's lookahead delays the output: its first frames still hold the end of
    // the previous preset, and this one's second ends that much later. Each file starts at its note.
    const std::size_t delay = TQ::CompressorS::kDelayFrames;
    const std::size_t frames = static_cast<std::size_t>(rate) + delay;
    constexpr int kBlock = 512;
    while (render.left.size() < frames) {
        // The last block is cut to fit: 1300 frames come as 512, 512 and 276.
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, frames - render.left.size()));
        engine.processBlock(n);
        render.left.insert(render.left.end(), engine.output().channels[0], engine.output().channels[0] + n);
        render.right.insert(render.right.end(), engine.output().channels[1], engine.output().channels[1] + n);
    }
    // Both channels lose the same number of frames, so they stay aligned and one second remains,
    // 44100 frames at a rate of 44100.
    render.left.erase(render.left.begin(), render.left.begin() + static_cast<std::ptrdiff_t>(delay));
    render.right.erase(render.right.begin(), render.right.begin() + static_cast<std::ptrdiff_t>(delay));
    render.songFrames = render.left.size();
    engine.panic();
    return true;
}

// Writes one preset's sound; false, with the reason on stderr, when the file cannot be written.
bool written(const char* out, const TQ::Tools::SongRender& render) {
    std::string problem;
    if (TQ::Tools::writeFloatWav(out, render, &problem)) return true;
    std::fprintf(stderr, "ERROR: Writing %s failed: %s.\n", out, problem.c_str());
    return false;
}

}  // namespace

int playPresets(const char* path, const char* out, double rate) {
    std::string file = path;
    // "bank.sf2::12" means preset 12 of bank.sf2, with out naming a file; without "::" out names a
    // folder for all presets.
    const auto at = file.find("::");
    const bool one = at != std::string::npos;
    if (one) file.resize(at);
    // Read and parsed once: every preset imports from it.
    TQ::SF2::Bank bank;
    if (!bank.open(file.c_str())) return unreadable(file.c_str());
    const auto presets = bank.presets();
    // An offline render serves no client.
    auto engine = std::make_unique<TQ::Engine>(TQ::Engine::LiveLink::none);
    engine->setFollowHostTempo(false);
    // Must equal the rate given to renderPreset, which sets the frame count and the WAV's rate.
    engine->setSampleRate(static_cast<float>(rate));
    // Bank 128 holds percussion by SoundFont convention, so it gets a key of its own. The index
    // must be in range before this is called.
    const auto keyOf = [&](std::size_t i) { return presets[i].record.bank == 128 ? 38 : 60; };
    TQ::Tools::SongRender render;
    if (one) {
        const unsigned long index = std::strtoul(path + at + 2, nullptr, 10);
        if (index >= presets.size()) return unreadable(path);
        if (!renderPreset(*engine, bank, file, static_cast<std::uint32_t>(index), keyOf(index), rate, render)) return 1;
        return written(out, render) ? 0 : 1;
    }
    std::error_code error;
    // With the error code this does not throw; a folder that could not be made shows when the
    // files are written.
    std::filesystem::create_directories(out, error);
    int status = 0;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        char name[32];
        // Pads to at least three digits: 7 gives 007.wav, 1000 gives 1000.wav.
        std::snprintf(name, sizeof name, "%03zu.wav", i);
        const std::string target = (std::filesystem::path(out) / name).string();
        // A preset that fails to render is not written, and the loop goes on to the next one with
        // the status kept at 1.
        if (!renderPreset(*engine, bank, file, static_cast<std::uint32_t>(i), keyOf(i), rate, render) ||
            !written(target.c_str(), render)) {
            status = 1;
            continue;
        }
        // Printed only for files written, tying each file number to its bank and preset.
        std::printf("%03zu %03u-%03u\n", i, unsigned{presets[i].record.bank}, unsigned{presets[i].record.preset});
    }
    return status;
}

}  // namespace Qvtool
