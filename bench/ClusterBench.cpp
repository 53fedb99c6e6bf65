// `cluster` reduces up to 255 points to five clusters on the audio thread, inside one block. A
// full scene with our reduction beside the reduction that compares every pair at every merge;
// a block of 512 frames at 44.1 kHz lasts 11.6 ms.
#include "engine/formula/BlockWork.h"
#include "engine/formula/SimpleSceneSeam.h"
#include "tests/support/PlainSceneReduction.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using TQ::AI::SceneEntry;

std::vector<SceneEntry> fullScene() {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<SceneEntry> points;
    for (int i = 0; i < 255; ++i) points.push_back({0, byte(random) / 255.0, byte(random) / 255.0, 1.0});
    return points;
}

void BM_Cluster_FullScene(benchmark::State& state) {
    const std::vector<SceneEntry> points = fullScene();
    for (auto _ : state) {
        TQ::AI::SimpleScene scene;
        for (const SceneEntry& p : points) scene.add(p);
        scene.reduce(TQ::test::planeDistance);
        benchmark::DoNotOptimize(scene.slot(0).x);
    }
}

void BM_Cluster_FullScene_EveryPairEveryMerge(benchmark::State& state) {
    const std::vector<SceneEntry> points = fullScene();
    for (auto _ : state) benchmark::DoNotOptimize(TQ::test::plainReduction(points));
}

// The share of a full scene one block of 512 frames computes (BlockWork's budget): what the
// audio thread spends on clustering per block at most.
void BM_Cluster_FullScene_SliceOfOneBlock(benchmark::State& state) {
    const std::vector<SceneEntry> points = fullScene();
    TQ::AI::SimpleScene scene;
    for (auto _ : state) {
        std::int64_t units = 512 * TQ::Formula::BlockWork::kUnitsPerFrame;
        if (scene.reduceFor(TQ::test::planeDistance, units)) {
            state.PauseTiming();
            for (const SceneEntry& p : points) scene.add(p);
            state.ResumeTiming();
        }
    }
}

BENCHMARK(BM_Cluster_FullScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cluster_FullScene_EveryPairEveryMerge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cluster_FullScene_SliceOfOneBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
