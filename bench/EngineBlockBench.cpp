// What one audio block costs the engine with an empty song, per block size: the fixed work of
// block processing (song lock, host time, bus clearing, master level, meters and gain) that every
// block pays before any voice sounds. And a stopped engine's block once its output has settled,
// with the master stages passing over the silence against the same blocks run in full. And the
// block a host's idle audio thread pays with a song loaded in the plug-in.
#include "engine/core/Engine.h"
#include "engine/core/MasterBus.h"
#include "engine/core/Plugin.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "tests/support/VstTestHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

void emptyBlock(benchmark::State& state) {
    static const std::unique_ptr<TQ::Engine> engine = std::make_unique<TQ::Engine>();
    const int frames = static_cast<int>(state.range(0));
    engine->setSampleRate(48000.0f);
    for (auto _ : state) {
        engine->outputTaken();
        benchmark::DoNotOptimize(engine->processBlock(frames));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["frames"] = frames;
}
BENCHMARK(emptyBlock)->RangeMultiplier(2)->Range(32, 4096);

// Blocks of a settled stopped engine, alternately with the silent pass and in full; the counter
// `passingOverFull` is the first's time over the second's in this run.
void stoppedBlock(benchmark::State& state) {
    static const std::unique_ptr<TQ::Engine> engine = std::make_unique<TQ::Engine>();
    const int frames = static_cast<int>(state.range(0));
    engine->setSampleRate(48000.0f);
    const auto blocks = [&](int count) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            engine->outputTaken();
            benchmark::DoNotOptimize(engine->processBlock(frames));
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The compressor's follower settles within about two seconds of silence.
    blocks(4 * 48000 / frames + 1);
    double passing = 0.0, full = 0.0;
    for (auto _ : state) {
        TQ::MasterBus::setSkipsSilence(true);
        passing += blocks(8);
        TQ::MasterBus::setSkipsSilence(false);
        full += blocks(8);
    }
    TQ::MasterBus::setSkipsSilence(true);
    state.SetItemsProcessed(state.iterations() * 16 * frames);
    state.counters["frames"] = frames;
    state.counters["passingOverFull"] = full > 0.0 ? passing / full : 0.0;
    state.counters["silentBlocks"] = static_cast<double>(engine->master().silentBlocks());
}
BENCHMARK(stoppedBlock)->Arg(256)->Arg(512)->Arg(1024);

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the desktop program's audio thread pays the plug-in while nothing sounds: the plug-in with
// the library loaded and a song with its reverb on (the song the program's idle test loads),
// blocks of 512 frames at 48 kHz through processReplacing with the host's transport stopped.
// Argument 0: the song was loaded and never played; 1: it played for two seconds, then was
// stopped, and its tails rang out (the blocks run until the output has been exact zeros for ten
// seconds; tailSeconds says how long after the stop the last sound was). Second argument 1: the
// processor's caches are filled with other data before each block, as the 10 ms a host's idle
// audio thread sleeps between blocks leave them on a busy machine. Counters: us per block (the
// thread's processor time) and budgetShare (of the block's 10.67 ms).
void idleSongBlock(benchmark::State& state) {
    constexpr int kFrames = 512;
    constexpr double kRate = 48000.0;
    constexpr int kBlocksPerSecond = static_cast<int>(kRate / kFrames);
    TQ::test::VstTestHost host;
    if (!host.create(&TQ::DUVorudPlugin::create).ok() || !host.open().ok() || !host.setSampleRate(kRate).ok() ||
        !host.setBlockSize(kFrames).ok() || !host.resume().ok())
        return state.SkipWithError("the plug-in did not start");
    TQ::Engine& engine = static_cast<TQ::DUVorudPlugin*>(TQ::Vst::AudioEffectX::fromEffect(host.effect()))->engine();
    engine.waitForLibrary();
    const std::string song = std::string(QV_BENCH_DATA_DIR) + "/model/module-rich.xml";
    if (TQ::loadSongDocument(engine, song.c_str()) != TQ::kLoadDone)
        return state.SkipWithError("the song did not load");
    TQ::Vst::AEffect* effect = host.effect();
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(std::max(effect->numOutputs, 1)),
                                            std::vector<float>(kFrames));
    std::vector<float*> out;
    for (auto& channel : outputs) out.push_back(channel.data());
    const auto block = [&] {
        effect->processReplacing(effect, out.data(), out.data(), kFrames);
        return std::all_of(outputs.begin(), outputs.end(), [](const std::vector<float>& channel) {
            return std::all_of(channel.begin(), channel.end(), [](float x) { return x == 0.0f; });
        });
    };
    // A host runs blocks before anything plays: the level and gain glide to their settings.
    for (int b = 0; b < 4 * kBlocksPerSecond; ++b) block();
    double tailSeconds = 0.0;
    if (state.range(0) == 1) {
        engine.playSong(-1, 0);
        for (int b = 0; b < 2 * kBlocksPerSecond; ++b) block();
        engine.stop();
        int silent = 0, sinceStop = 0, lastSound = 0;
        for (; silent < 10 * kBlocksPerSecond && sinceStop < 600 * kBlocksPerSecond; ++sinceStop) {
            if (block()) ++silent;
            else silent = 0, lastSound = sinceStop;
        }
        if (silent < 10 * kBlocksPerSecond) return state.SkipWithError("the tails did not end within ten minutes");
        tailSeconds = lastSound / static_cast<double>(kBlocksPerSecond);
    }
    // Calls the host records are reserved, so that no timed block pays for the host's growth.
    host.reserveCalls(static_cast<std::size_t>(64) * 1024 * 1024 / sizeof(TQ::test::VstHostCall));
    const bool cold = state.range(1) == 1;
    std::vector<std::uint64_t> other(cold ? 32 * 1024 * 1024 / sizeof(std::uint64_t) : 0);
    double cpu = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        for (int b = 0; b < 20; ++b) {
            for (std::size_t i = 0; i < other.size(); i += 8) ++other[i];
            benchmark::ClobberMemory();
            const double start = threadSeconds();
            benchmark::DoNotOptimize(block());
            cpu += threadSeconds() - start;
        }
        blocks += 20;
    }
    const double perBlock = blocks > 0 ? cpu / static_cast<double>(blocks) : 0.0;
    state.counters["us"] = perBlock * 1e6;
    state.counters["budgetShare"] = perBlock / (kFrames / kRate);
    state.counters["tailSeconds"] = tailSeconds;
}
BENCHMARK(idleSongBlock)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
