// What one audio block costs the engine with an empty song, per block size: the fixed work of
// block processing (song lock, host time, bus clearing, master level, meters and gain) that every
// block pays before any voice sounds. And a stopped engine's block once its output has settled,
// with the master stages passing over the silence against the same blocks run in full.
#include "engine/core/Engine.h"
#include "engine/core/MasterBus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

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

}  // namespace
