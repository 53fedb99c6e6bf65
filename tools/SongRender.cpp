#include "tools/SongRender.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace TQ::Tools {

namespace {

constexpr int kBlock = 512;
constexpr float kSilence = 3.1622776e-5f;  // -90 dBFS

}  // namespace

bool renderSong(const char* path, double sampleRate, SongRender& out) {
    out.left.clear();
    out.right.clear();
    out.sampleRate = sampleRate;
    out.songFrames = 0;
    auto engine = std::make_unique<Engine>();
    if (!engine->slots) {
        out.error = "the engine could not start";
        return false;
    }
    engine->followHostTempo = 0;
    engine->setSampleRate(static_cast<float>(sampleRate));
    const int loaded = loadSong(*engine, path);
    if (loaded != kLoadDone) {
        out.error = loaded == kLoadFailed ? "the file could not be loaded" : "the file could not be read whole";
        return false;
    }
    if (!engine->playSong(0, 0)) {
        out.error = "the song does not play";
        return false;
    }
    const auto block = [&] {
        if (engine->processBlock(kBlock) != Engine::kBlockDone) return false;
        const auto& bus = engine->outputBus;
        out.left.insert(out.left.end(), bus.channels[0], bus.channels[0] + kBlock);
        out.right.insert(out.right.end(), bus.channels[1], bus.channels[1] + kBlock);
        return true;
    };
    // An hour at most, so a song that loops for ever still ends.
    const std::size_t songLimit = static_cast<std::size_t>(sampleRate * 3600.0);
    // A song whose jumps lead back to an order entry it has left plays for ever: it ends where it
    // comes back (a loop inside one entry, a pattern loop, is played out).
    std::vector<bool> seen(65536, false);
    int lastOrder = -1;
    while (engine->isPlaying() && out.left.size() < songLimit) {
        const std::size_t before = out.left.size();
        if (!block()) break;
        const int order = engine->currentOrder;
        if (order != lastOrder && order >= 0 && order < static_cast<int>(seen.size())) {
            if (seen[static_cast<std::size_t>(order)]) {
                out.left.resize(before);
                out.right.resize(before);
                break;
            }
            seen[static_cast<std::size_t>(order)] = true;
            lastOrder = order;
        }
    }
    out.songFrames = out.left.size();
    // The song is over: its notes are stopped as the transport's stop does, and ring out.
    engine->stop();
    const std::size_t tailLimit = out.left.size() + static_cast<std::size_t>(sampleRate * 10.0);
    const std::size_t quietNeeded = static_cast<std::size_t>(sampleRate);
    std::size_t quiet = 0;
    while (quiet < quietNeeded && out.left.size() < tailLimit) {
        const std::size_t from = out.left.size();
        if (!block()) break;
        for (std::size_t i = from; i < out.left.size(); ++i) {
            if (std::fabs(out.left[i]) < kSilence && std::fabs(out.right[i]) < kSilence)
                ++quiet;
            else
                quiet = 0;
        }
    }
    return true;
}

bool writeFloatWav(const char* path, const SongRender& render) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const std::uint32_t frames = static_cast<std::uint32_t>(std::min(render.left.size(), render.right.size()));
    const std::uint32_t dataBytes = frames * 8;
    const std::uint32_t rate = static_cast<std::uint32_t>(std::lround(render.sampleRate));
    const auto u32 = [&](std::uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    const auto u16 = [&](std::uint16_t v) {
        const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(3);  // IEEE float
    u16(2);
    u32(rate);
    u32(rate * 8);
    u16(8);
    u16(32);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::vector<float> interleaved(static_cast<std::size_t>(frames) * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = render.left[i];
        interleaved[2 * i + 1] = render.right[i];
    }
    const bool written = std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), f) == interleaved.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace TQ::Tools
