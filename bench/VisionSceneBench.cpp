// A live detection message is parsed and reduced on the user-interface thread, once per video
// frame. Its worst case: five or more people pool with the previous frame's, up to 388 entries
// (two full messages of 194 records) merged down to five. The scenes' nearest-pair merge beside
// the merge that compares every pair at every merge, and one whole full message through the
// vision object.
#include "tests/ui/visuals/vision/EveryPairMerge.h"
#include "ui/visuals/vision/Scene.h"
#include "ui/visuals/vision/Vision.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using TQ::AI::Detection;

std::vector<Detection> pooledFrame() {
    std::mt19937 random(68);
    std::vector<Detection> entries;
    for (std::size_t i = 0; i < 2 * TQ::AI::kLiveRecords; ++i) {
        Detection d;
        d.x = static_cast<double>(random() % 1000) / 1000.0;
        d.y = static_cast<double>(random() % 1000) / 1000.0;
        d.weight = static_cast<double>(1 + random() % 100) / 10.0;
        entries.push_back(d);
    }
    return entries;
}

void BM_Vision_PooledFrame(benchmark::State& state) {
    const std::vector<Detection> entries = pooledFrame();
    TQ::AI::LiveScene scene;
    for (auto _ : state) {
        std::vector<Detection> work = entries;
        scene.merge(work, 5);
        benchmark::DoNotOptimize(scene.slot(0).x);
    }
}

void BM_Vision_PooledFrame_EveryPairEveryMerge(benchmark::State& state) {
    const std::vector<Detection> entries = pooledFrame();
    for (auto _ : state) benchmark::DoNotOptimize(TQ::test::mergeEveryPair(entries, 5));
}

// Full messages one after another: each is parsed, pooled with the one before and reduced.
void BM_Vision_FullLiveMessage(benchmark::State& state) {
    std::mt19937 random(7);
    std::vector<std::string> messages;
    for (int m = 0; m < 2; ++m) {
        std::string text = "Ov00000001";
        for (std::size_t r = 0; r < TQ::AI::kLiveRecords; ++r) {
            char record[32];
            std::snprintf(record, sizeof record, "c00[%03u%03u%03u%03u-0.90", unsigned(random() % 1000),
                          unsigned(random() % 1000), unsigned(random() % 300), unsigned(random() % 300));
            text += record;
        }
        messages.push_back(text);
    }
    auto vision = std::make_unique<TQ::AI::Vision<TQ::AI::LiveScene>>();
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& m = messages[next++ % 2];
        vision->process(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
        benchmark::DoNotOptimize(vision->live().slot(0).x);
    }
}

BENCHMARK(BM_Vision_PooledFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vision_PooledFrame_EveryPairEveryMerge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vision_FullLiveMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
