// The pattern editor's score pane over dense patterns: `qvtool score --layout piano --png` over 64
// channels with a note in every cell, for 64, 128 and 256 rows, the song written by the song
// writer in the setup. Two kinds of notes: of instrument 1, pitches spread over the keyboard, and
// of no instrument (rests in the score). Each size runs once per benchmark run, the smallest of
// its kind first; "vs64" is a size's processor time over the 64-row one of its kind in the same
// run. A render's cost grows at most linearly with the rows: 256 rows stay within 5 times 64.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ProcessorTime.h"
#include "engine/cells/Cell.h"
#include "engine/cells/Track.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/ModulePattern.h"

namespace {

constexpr int kSizes[] = {64, 128, 256};
constexpr const char* kKinds[] = {"instrument 1", "no instrument"};

// Pattern 3 x kind + size index.
std::string denseSong() {
    static const std::string path = [] {
        auto song = std::make_unique<TQ::Module>();
        for (int kind = 0; kind < 2; ++kind) {
            for (int size = 0; size < 3; ++size) {
                TQ::Pattern& pattern = *song->pattern(3 * kind + size);
                pattern.clear(kSizes[size]);
                for (int t = 0; t < 64; ++t) {
                    for (int r = 0; r < kSizes[size]; ++r) {
                        TQ::DUVorudRow& cell = *pattern.track(t)->row(r);
                        cell.pitch = static_cast<std::uint16_t>(24 + (t * 13 + r * 7) % 72);
                        cell.instrument = static_cast<std::int16_t>(kind == 0 ? 1 : 0);
                    }
                }
            }
        }
        std::error_code failed;
        std::filesystem::create_directories(QV_BENCH_DIR, failed);
        const std::string file = std::string(QV_BENCH_DIR) + "/score-dense.xml";
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) return std::string();
        const bool written =
            TQ::ModuleDocument::writeDocument(*song, nullptr, out, nullptr, TQ::DocumentFlags::kRecovery);
        return std::fclose(out) == 0 && written ? file : std::string();
    }();
    return path;
}

void pianoScore(benchmark::State& state) {
    static double seconds64[2] = {};
    const std::string song = denseSong();
    if (song.empty()) {
        state.SkipWithError("the song could not be written");
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    const int rows = kSizes[size];
    const std::vector<std::string> argv = {QV_QVTOOL,
                                           "score",
                                           song,
                                           "--pattern",
                                           std::to_string(3 * kind + size),
                                           "--layout",
                                           "piano",
                                           "--rows",
                                           "0-" + std::to_string(rows - 1),
                                           "--channels",
                                           "1-64",
                                           "--png",
                                           std::string(QV_BENCH_DIR) + "/score-dense.png"};
    double seconds = 0;
    for (auto _ : state) {
        const double before = bench::childSeconds();
        if (TQ::test::runProgram(argv).exitCode != 0) {
            state.SkipWithError("qvtool score failed");
            return;
        }
        seconds = bench::childSeconds() - before;
        state.SetIterationTime(seconds);
    }
    if (size == 0) seconds64[kind] = seconds;
    const double ratio = seconds64[kind] > 0 ? seconds / seconds64[kind] : 0.0;
    state.counters["rows"] = rows;
    state.counters["vs64"] = ratio;
    std::printf("qvtool score --layout piano, 64 channels of notes of %s, %d rows: %.3f s, %.2f times 64 rows\n",
                kKinds[kind], rows, seconds, ratio);
}

}  // namespace

BENCHMARK(pianoScore)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"kind", "size"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
