#include "tools/SongRender.h"

#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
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

SongPlayer::SongPlayer() = default;
SongPlayer::~SongPlayer() = default;

bool SongPlayer::load(const char* path, double sampleRate, std::string& error,
                      const std::function<void(Engine&)>& prepare) {
    sampleRate_ = sampleRate;
    // An offline render serves no client: the user's live link stays free for a running program.
    engine_ = std::make_unique<Engine>(Engine::LiveLink::none);
    if (!engine_->slots) {
        error = "the engine could not start";
        return false;
    }
    engine_->followHostTempo = 0;
    engine_->setSampleRate(static_cast<float>(sampleRate));
    const int loaded = loadSong(*engine_, path);
    if (loaded != kLoadDone) {
        error = loaded == kLoadFailed ? "the file could not be loaded" : "the file could not be read whole";
        return false;
    }
    if (prepare) prepare(*engine_);
    engine_->settleMasterLevels();
    if (!engine_->playSong(0, 0)) {
        error = "the song does not play";
        return false;
    }
    return true;
}

std::size_t SongPlayer::play(const Sink& sink, std::size_t& total) {
    total = 0;
    if (!engine_) return 0;
    Engine& engine = *engine_;
    const auto& bus = engine.outputBus;
    const auto deliver = [&] {
        sink(bus.channels[0], bus.channels[1], kBlock);
        total += kBlock;
    };
    // An hour at most, so a song that loops for ever still ends.
    const std::size_t songLimit = static_cast<std::size_t>(sampleRate_ * 3600.0);
    // A song whose jumps lead back to a row it has played plays for ever: it ends where a jump to
    // another order entry lands on a row of it already played (a loop inside one entry, a pattern
    // loop, is played out; a jump back to rows of an entry not yet played goes on).
    constexpr int kRows = 256;
    // Grown to the furthest entry reached: most songs use a few of the 65,536 entries.
    std::vector<bool> seen;
    int lastOrder = -1;
    while (engine.isPlaying() && total < songLimit) {
        if (engine.processBlock(kBlock) != Engine::kBlockDone) break;
        const int order = engine.currentOrder;
        const int row = engine.slots ? (*engine.slots)[0].row : 0;
        if (order >= 0 && order < 65536 && row >= 0 && row < kRows) {
            const std::size_t at = static_cast<std::size_t>(order) * kRows + static_cast<std::size_t>(row);
            if (at >= seen.size()) seen.resize((static_cast<std::size_t>(order) + 1) * kRows, false);
            if (order != lastOrder && seen[at]) break;
            seen[at] = true;
            lastOrder = order;
        }
        deliver();
    }
    const std::size_t songFrames = total;
    // The song is over: its notes are stopped as the transport's stop does, and ring out.
    engine.stop();
    const std::size_t tailLimit = total + static_cast<std::size_t>(sampleRate_ * 10.0);
    const std::size_t quietNeeded = static_cast<std::size_t>(sampleRate_);
    std::size_t quiet = 0;
    while (quiet < quietNeeded && total < tailLimit) {
        if (engine.processBlock(kBlock) != Engine::kBlockDone) break;
        for (int i = 0; i < kBlock; ++i) {
            if (std::fabs(bus.channels[0][i]) < kSilence && std::fabs(bus.channels[1][i]) < kSilence) ++quiet;
            else
                quiet = 0;
        }
        deliver();
    }
    return songFrames;
}

bool renderSong(const char* path, double sampleRate, SongRender& out) {
    out.left.clear();
    out.right.clear();
    out.sampleRate = sampleRate;
    out.songFrames = 0;
    SongPlayer player;
    if (!player.load(path, sampleRate, out.error)) return false;
    std::size_t total = 0;
    out.songFrames = player.play(
        [&](const float* left, const float* right, int frames) {
            out.left.insert(out.left.end(), left, left + frames);
            out.right.insert(out.right.end(), right, right + frames);
        },
        total);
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
