// The counterpoint searches: what a usual request costs, and how long a request that cannot be
// met runs before the node limit stops it (the longest a cell's code can spend composing).
#include "engine/formula/BlockWork.h"
#include "engine/formula/Counterpoint.h"
#include "platform/Random.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

using TQ::Cantus;
using TQ::Species1;

// A melody of `length` positions that gives only its first note (and so its last).
void givenFirstNote(std::int8_t (&preset)[Cantus::kMaxNotes], int length, int note) {
    std::fill(std::begin(preset), std::end(preset), std::int8_t{-1});
    preset[0] = preset[length - 1] = static_cast<std::int8_t>(note);
}

// A fresh request per iteration (new candidate orders); nodes per request as a counter.
void cantusFromOneNote(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    TQ::System::srand(1);
    std::int64_t nodes = 0;
    for (auto _ : state) {
        std::int8_t preset[Cantus::kMaxNotes];
        givenFirstNote(preset, length, 60);
        Cantus search(preset, length, 0);
        search.shuffle();
        benchmark::DoNotOptimize(search.search(search.notes, 0));
        nodes += search.nodesVisited();
    }
    state.counters["nodes"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(cantusFromOneNote)->Arg(8)->Arg(12)->Arg(16);

void species1AgainstACantus(benchmark::State& state) {
    TQ::System::srand(1);
    const std::int8_t firmus[Cantus::kMaxNotes] = {48, 50, 53, 52, 55, 53, 52, 50, 48, 52, 53, 55, 57, 55, 50, 48};
    std::int64_t nodes = 0;
    for (auto _ : state) {
        std::int8_t preset[Cantus::kMaxNotes];
        std::fill(std::begin(preset), std::end(preset), std::int8_t{-1});
        preset[0] = 60;
        Species1 search(preset, firmus, Cantus::kMaxNotes, 0);
        search.shuffle();
        benchmark::DoNotOptimize(search.search(search.notes, 0));
        nodes += search.nodesVisited();
    }
    state.counters["nodes"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(species1AgainstACantus);

// The last move breaks the ending rule, which only the last step tests: every request runs to
// the node limit.
void cantusThatCannotBeMet(benchmark::State& state) {
    TQ::System::srand(1);
    for (auto _ : state) {
        std::int8_t preset[Cantus::kMaxNotes];
        givenFirstNote(preset, Cantus::kMaxNotes, 60);
        preset[14] = 66;
        Cantus search(preset, Cantus::kMaxNotes, 0);
        search.shuffle();
        benchmark::DoNotOptimize(search.search(search.notes, 0));
        if (!search.limitReached()) state.SkipWithError("the search ended before its limit");
    }
}
BENCHMARK(cantusThatCannotBeMet)->Unit(benchmark::kMillisecond);

// What the audio thread spends on a search per block: the slice a block of 512 frames allows
// (BlockWork's budget), taken again and again from a request that runs to the node limit, the
// longest search there is. Compare with the block's own length, 11.6 ms at 44.1 kHz; the whole
// unsliced search above is what a block took before.
void cantusSliceOfOneBlock(benchmark::State& state) {
    constexpr std::int64_t budget = 512 * TQ::Formula::BlockWork::kUnitsPerFrame;
    TQ::System::srand(1);
    std::int8_t preset[Cantus::kMaxNotes];
    givenFirstNote(preset, Cantus::kMaxNotes, 60);
    preset[14] = 66;
    auto search = std::make_unique<Cantus>(preset, Cantus::kMaxNotes, 0);
    search->shuffle();
    for (auto _ : state) {
        if (search->searchFor(budget) != Cantus::kUnfinished) {
            state.PauseTiming();
            search = std::make_unique<Cantus>(preset, Cantus::kMaxNotes, 0);
            search->shuffle();
            state.ResumeTiming();
        }
    }
    state.counters["nodes"] = static_cast<double>(budget);
}
BENCHMARK(cantusSliceOfOneBlock)->Unit(benchmark::kMicrosecond);

void species1SliceOfOneBlock(benchmark::State& state) {
    constexpr std::int64_t budget = 512 * TQ::Formula::BlockWork::kUnitsPerFrame;
    TQ::System::srand(1);
    const std::int8_t firmus[Cantus::kMaxNotes] = {48, 50, 53, 52, 55, 53, 52, 50, 48, 52, 53, 55, 57, 55, 50, 48};
    std::int8_t preset[Cantus::kMaxNotes];
    std::fill(std::begin(preset), std::end(preset), std::int8_t{-1});
    preset[0] = 60;
    const auto fresh = [&] {
        auto search = std::make_unique<Species1>(preset, firmus, Cantus::kMaxNotes, 0);
        search->shuffle();
        return search;
    };
    auto search = fresh();
    for (auto _ : state) {
        if (search->searchFor(budget) != Cantus::kUnfinished) {
            state.PauseTiming();
            search = fresh();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(species1SliceOfOneBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
