// Costs of the playback building blocks on the audio thread, against the real-time budget of
// one block (512 frames at 44.1 kHz, 11.6 ms):
//  - the song playlist rebuilt from the playing order entry (song playback does it when code
//    changes a flow command), for a song of 256 order entries of 64 rows on 64 tracks, with
//    repeat loops;
//  - the frame step of 64 playing slots over one block.
#include "engine/core/PlaybackSlot.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/model/Module.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr double kBlockSeconds = 512.0 / 44100.0;

void setEffect(TQ::Module& song, int pattern, int track, int row, const char* effect) {
    TQ::DUVorudRow* cell = song.pattern(pattern)->track(track)->row(row);
    cell->effect.command = effect[0];
    cell->effect.high = effect[1];
    cell->effect.low = effect[2];
}

std::unique_ptr<TQ::Module> longSong() {
    auto song = std::make_unique<TQ::Module>();
    for (int p = 0; p < 8; ++p) {
        // Every track in use, as in a full 64-channel song.
        for (int t = 0; t < TQ::kChannels; ++t)
            for (int r = 0; r < 64; r += 4) song->pattern(p)->track(t)->row(r)->pitch = 60;
        setEffect(*song, p, p, 16, "SB0");
        setEffect(*song, p, p, 31, "SB1");
        setEffect(*song, p, 63 - p, 40, "A04");
    }
    for (int e = 0; e < TQ::kOrderEntries; ++e) song->orders[e].pattern[0] = e % 8;
    song->usedOrders = TQ::kOrderEntries;
    return song;
}

void BM_SongPlaylistRebuildFromPlayingEntry(benchmark::State& state) {
    auto song = longSong();
    TQ::Playlist songPlaylist(TQ::kSongPlaylistItems, 120, 6);
    TQ::buildSongPlaylist(*song, songPlaylist, nullptr, false, false);
    TQ::PlaylistResume slot;
    // The slot plays an item `range(0)` percent into the song.
    slot.position = songPlaylist.count * state.range(0) / 100.0;
    TQ::MutexLock songLock(*song, TQ::kWaitForever);
    for (auto _ : state) {
        const bool built = TQ::buildSongPlaylist(*song, songPlaylist, &slot, false, true);
        benchmark::DoNotOptimize(built);
    }
    state.counters["items"] = songPlaylist.count;
    // Time per iteration over the block's duration.
    state.counters["blockShare"] =
        benchmark::Counter(kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_SongPlaylistRebuildFromPlayingEntry)->Arg(0)->Arg(50)->Arg(99)->Unit(benchmark::kMicrosecond);

void BM_SlotFrameStepsPerBlock(benchmark::State& state) {
    auto song = std::make_unique<TQ::Module>();
    TQ::SlotTable table;
    table.environment = {song.get(), 44100.0};
    table.initSlots(120, 6);
    for (int i = 0; i < TQ::SlotTable::kSlots; ++i) {
        table[i].state = TQ::SlotState::playing;
        table[i].pattern = song->pattern(i % 8);
    }
    for (auto _ : state) {
        for (int f = 0; f < 512; ++f) {
            for (int i = 0; i < TQ::SlotTable::kSlots; ++i) benchmark::DoNotOptimize(table[i].advanceFrame(5, song->channels.data()));
            for (int i = 0; i < TQ::SlotTable::kSlots; ++i) table[i].advancePosition();
        }
    }
    // Time per iteration over the block's duration.
    state.counters["blockShare"] =
        benchmark::Counter(kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_SlotFrameStepsPerBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
