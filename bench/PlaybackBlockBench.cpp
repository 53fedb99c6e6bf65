// What a block of song playback costs when every cell of the rows it reaches holds code, against
// the block's real-time budget (512 frames at 44.1 kHz: 11.61 ms). The song has 64 channels; every
// cell of every row holds code and a formula, so each new row evaluates 64 cells.
//  - codeRowEveryBlock: the song is timed so that every block reaches one new row (a row lasts
//    512 frames): the cost of the blocks that do the row work.
//  - songAt120: the same song at 120 beats per minute, speed 6 (a row every 5512.5 frames): the
//    average block.
// Counters: blockShare (time per block over the block's duration; below 1 keeps up), budgetUs
// (the block's duration in microseconds), rows (new rows per block) and compiles (compilations
// per row after a first pass over the pattern; 0 once every text is kept).
#include "engine/core/Engine.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/MessageRing.h"
#include "engine/model/Module.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

constexpr int kFrames = 512;
constexpr double kRate = 44100.0;
constexpr double kBlockSeconds = kFrames / kRate;

std::unique_ptr<TQ::Engine> songWithCodeEverywhere(double tempo, int rowsPerQuarter) {
    auto engine = std::make_unique<TQ::Engine>();
    engine->setFollowHostTempo(false);
    engine->setSampleRate(static_cast<float>(kRate));
    TQ::Module& song = *engine->module;
    song.rowsPerQuarter = rowsPerQuarter;
    song.tempo = tempo;
    song.pattern(0)->setRowCount(64);
    for (int c = 0; c < 64; ++c)
        for (int r = 0; r < 64; ++r) {
            TQ::DUVorudRow* cell = song.pattern(0)->track(c)->row(r);
            cell->pitch = static_cast<std::uint16_t>(36 + (c + r) % 48);
            cell->formulas.insert(9, "a = a + " + std::to_string(c % 7 + 1));
            cell->formulas.insert(3, "16 + " + std::to_string(r % 32));
        }
    song.clearOrderList();
    for (auto& entry : song.orders) entry.pattern[0] = 0;
    song.countUsedOrders();
    engine->buildAllPatternPlaylists(0, nullptr);
    engine->updateAllSlotTiming();
    engine->playSong(-1, 0);
    return engine;
}

void runBlocks(benchmark::State& state, TQ::Engine& engine) {
    // One pass over the pattern first, so that the count below sees kept code only.
    while (engine.slots() && (*engine.slots())[0].rowIndex < 64) engine.processBlock(kFrames);
    long rows = 0;
    int lastRow = engine.transport().currentRow();
    const std::uint64_t compilesBefore = engine.rowPlayer().playbackParser().compileCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.processBlock(kFrames));
        if (engine.transport().currentRow() != lastRow) ++rows;
        lastRow = engine.transport().currentRow();
        // Code may write lines; the ring is emptied as the pipe would.
        TQ::MessageRing::instance().drain([](std::string_view) {});
        if (!engine.isPlaying()) {
            state.PauseTiming();
            engine.playSong(-1, 0);
            state.ResumeTiming();
        }
    }
    state.counters["rows"] = benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
    state.counters["budgetUs"] = kBlockSeconds * 1e6;
    // Compilations per row once every text was seen (the first rows compile each cell once).
    state.counters["compiles"] =
        benchmark::Counter(static_cast<double>(engine.rowPlayer().playbackParser().compileCount() - compilesBefore) /
                           static_cast<double>(std::max(rows, 1L)));
    state.counters["blockShare"] = benchmark::Counter(
        kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void codeRowEveryBlock(benchmark::State& state) {
    // 16 rows per beat at 323 beats per minute: a row lasts 512.07 frames.
    const auto engine = songWithCodeEverywhere(323.0, 16);
    runBlocks(state, *engine);
}
BENCHMARK(codeRowEveryBlock)->Unit(benchmark::kMicrosecond);

void songAt120(benchmark::State& state) {
    const auto engine = songWithCodeEverywhere(120.0, 4);
    runBlocks(state, *engine);
}
BENCHMARK(songAt120)->Unit(benchmark::kMicrosecond);

}  // namespace
