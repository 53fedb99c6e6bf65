// What one audio block costs the engine with an empty song, per block size: the fixed work of
// block processing (song lock, host time, bus clearing, master level, meters and gain) that every
// block pays before any voice sounds.
#include "engine/core/Engine.h"

#include <benchmark/benchmark.h>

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

}  // namespace
