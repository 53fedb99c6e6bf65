// Building the shared services object (its pools hold about half a million items) and taking
// and returning pool items, as the audio thread does for every note.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/support/Constants.h"
#include "engine/support/FixedPool.h"
#include "engine/core/Global.h"

namespace {

// The whole object: its constant tables, pools, buffers and log. Compare with the tables alone.
void BM_GlobalAcquireRelease(benchmark::State& state) {
    for (auto _ : state) {
        TQ::Global* g = TQ::Global::acquire(nullptr, true);
        benchmark::DoNotOptimize(g);
        TQ::Global::release();
    }
}
BENCHMARK(BM_GlobalAcquireRelease)->Unit(benchmark::kMillisecond);

void BM_ConstantsAlone(benchmark::State& state) {
    for (auto _ : state) {
        auto c = std::make_unique<TQ::Constants>();
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_ConstantsAlone)->Unit(benchmark::kMillisecond);

// A pool of 262,144 voice-sized items: building it must not touch the items.
struct VoiceSized {
    char bytes[512] = {};
};

void BM_PoolConstruction(benchmark::State& state) {
    for (auto _ : state) {
        TQ::FixedPool<VoiceSized> pool(262144);
        benchmark::DoNotOptimize(&pool);
    }
}
BENCHMARK(BM_PoolConstruction)->Unit(benchmark::kMicrosecond);

// One block's worth of note starts and ends: take n items, then return them.
void BM_PoolAllocateRelease(benchmark::State& state) {
    TQ::FixedPool<VoiceSized> pool(262144);
    std::vector<VoiceSized*> held(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (auto& p : held) p = pool.allocate();
        for (auto* p : held) pool.release(p);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PoolAllocateRelease)->Arg(64)->Arg(4096);

}  // namespace
