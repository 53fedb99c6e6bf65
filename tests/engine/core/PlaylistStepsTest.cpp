// Song playlist builds of the audio thread: begun in one block and finished a bounded share per
// block, they end with the playlist a whole build makes, while the old one plays on meanwhile
// (a start) or the playing entry is there at once (a rebuild for code's flow change).
#include "engine/model/PlaylistBuilder.h"

#include "engine/core/Engine.h"
#include "tests/engine/core/PlaybackTestSupport.h"
#include "tests/engine/core/PluginTestSupport.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

struct Item {
    int order, row;
    double ticks;
    bool operator==(const Item&) const = default;
};

std::vector<Item> timedItemsOf(const Playlist& list, int from = 0, int to = -1) {
    std::vector<Item> items;
    for (int i = from; i < (to < 0 ? list.count : to); ++i)
        items.push_back({list.items[i].order, list.items[i].row, list.items[i].ticks()});
    return items;
}

std::vector<std::pair<int, TempoSegment>> tempoOf(const Playlist& list) {
    return {list.tempoMap.begin(), list.tempoMap.end()};
}

void expectSame(const Playlist& expected, const Playlist& actual, const std::string& what) {
    EXPECT_EQ(timedItemsOf(expected), timedItemsOf(actual)) << what;
    EXPECT_EQ(expected.songEnd, actual.songEnd) << what;
    EXPECT_EQ(tempoOf(expected), tempoOf(actual)) << what;
}

// `entries` order entries over patterns 0-3 of `rows` rows and `tracks` tracks, a note in every
// cell so every track exists, with tempo and speed commands, a break and, with `loopBack`, a jump
// back to entry 1 at the end.
void fillSong(Module& song, int entries, int rows, int tracks, bool loopBack) {
    for (int p = 0; p < 4; ++p) {
        song.pattern(p)->setRowCount(rows);
        for (int t = 0; t < tracks; ++t)
            for (int r = 0; r < rows; ++r) song.pattern(p)->track(t)->row(r)->pitch = 40;
    }
    setEffect(song, 1, 0, 3, "@50");
    setEffect(song, 2, 1, 5, "A03");
    setEffect(song, 3, 2, rows - 1, "C04");
    std::vector<int> orders;
    for (int e = 0; e < entries; ++e) orders.push_back(e % 4);
    if (loopBack) orders.push_back(4);
    setOrders(song, orders);
    if (loopBack) {
        // Pattern 4 ends the order list by jumping back to entry 1.
        song.pattern(4)->setRowCount(2);
        setEffect(song, 4, 0, 1, "B01");
    }
}

std::unique_ptr<Module> longSong(int entries, int rows, int tracks, bool loopBack) {
    auto song = newSong();
    fillSong(*song, entries, rows, tracks, loopBack);
    return song;
}

// Runs blocks (continueSongPlaylist) until the build of `target` is done; the blocks it took, or
// -1 past `limit`. `eachBlock` sees the target after every block.
template <class Check>
int finish(Playlist& target, int limit, Check eachBlock) {
    for (int blocks = 1; blocks <= limit; ++blocks) {
        const bool pendingAfter = continueSongPlaylist(target);
        eachBlock(target);
        if (!pendingAfter) return blocks;
    }
    return -1;
}

TEST(PlaylistStepsTest, AStartBuildEndsAsTheWholeBuildWhileTheOldPlaylistPlaysOn) {
    const struct Case {
        const char* name;
        int entries, rows, tracks;
        bool loopBack;
        int minBlocks;  // at least this many blocks after the first: a share and one entry at most
    } cases[] = {
        {"a short song is done in the start's block", 4, 16, 4, false, 0},
        {"64 tracks over 96 entries of 64 rows take several blocks", 96, 64, 64, false,
         96 * 60 * 64 / (kSongBuildCellsPerBlock + 64 * 64) - 1},
        {"a song that jumps back fills the playlist over many blocks", 8, 64, 4, true,
         kSongPlaylistItems * 4 / kSongBuildCellsPerBlock / 2},
    };
    for (const Case& k : cases) {
        auto song = longSong(k.entries, k.rows, k.tracks, k.loopBack);
        Playlist whole(kSongPlaylistItems, 120, 6);
        ASSERT_TRUE(buildSongPlaylist(*song, whole, nullptr, false, false)) << k.name;

        // The old playlist: what the song played before an edit nobody rebuilt for.
        Playlist target(kSongPlaylistItems, 120, 6);
        for (int i = 0; i < 5; ++i) target.append({0, static_cast<std::int16_t>(i), 3.0});
        const std::vector<Item> old = timedItemsOf(target);
        MutexLock songLock(*song, kWaitForever);  // as block processing holds it
        ASSERT_TRUE(beginSongPlaylist(*song, target, nullptr)) << k.name;
        int blocks = 0;
        if (songPlaylistPending(target)) {
            EXPECT_EQ(old, timedItemsOf(target)) << k.name << ": plays on while the new one is built";
            blocks = finish(target, 100000, [&](const Playlist& list) {
                if (songPlaylistPending(list)) {
                    EXPECT_EQ(old, timedItemsOf(list)) << k.name;
                }
            });
        }
        EXPECT_GE(blocks, k.minBlocks) << k.name;
        EXPECT_FALSE(songPlaylistPending(target)) << k.name;
        expectSame(whole, target, k.name);
    }
}

TEST(PlaylistStepsTest, ARebuildForAFlowChangeHasThePlayingEntryAtOnceAndTheRestWithinBlocks) {
    const struct Case {
        const char* name;
        int entries, rows, tracks;
        double position;  // the slot's item when code changes the flow
    } cases[] = {
        {"early in a short song", 4, 16, 4, 20.5},
        {"in the middle of a long 64-track song", 96, 64, 64, 2500.0},
        {"past the end of the playlist: its last entry", 4, 16, 4, 9999.0},
    };
    for (const Case& k : cases) {
        auto song = longSong(k.entries, k.rows, k.tracks, false);
        Playlist before(kSongPlaylistItems, 120, 6);
        ASSERT_TRUE(buildSongPlaylist(*song, before, nullptr, false, false)) << k.name;
        // Code turns the speed command of pattern 2 into a tempo command, and adds a speed
        // change to pattern 0.
        setEffect(*song, 2, 1, 5, "@40");
        setEffect(*song, 0, 2, 2, "A04");
        Playlist expected(kSongPlaylistItems, 120, 6), target(kSongPlaylistItems, 120, 6);
        expected.assign(before);
        target.assign(before);
        PlaylistResume resume{&expected, nullptr, k.position};
        Playlist unused(kSongPlaylistItems, 120, 6);
        ASSERT_TRUE(buildSongPlaylist(*song, unused, &resume, false, false)) << k.name;
        // The items up to the end of the entry playing.
        int playingEnd = std::min(static_cast<int>(k.position), expected.count - 1);
        const int playing = expected.items[playingEnd].order;
        while (playingEnd < expected.count && expected.items[playingEnd].order == playing) ++playingEnd;

        MutexLock songLock(*song, kWaitForever);
        resume.playlist = &target;
        ASSERT_TRUE(beginSongPlaylist(*song, unused, &resume)) << k.name;
        ASSERT_GE(target.count, playingEnd) << k.name;
        EXPECT_EQ(timedItemsOf(expected, 0, playingEnd), timedItemsOf(target, 0, playingEnd))
            << k.name << ": the entry playing is there in the begin's block";
        if (playingEnd < expected.count) {
            EXPECT_GT(target.count, playingEnd) << k.name << ": and the entry after it, for rows shorter than a block";
        }
        // Each block adds about its share of cells: the tracks' rows, one entry more at most.
        const int share = kSongBuildCellsPerBlock / k.tracks + k.rows;
        int count = target.count;
        finish(target, 100000, [&](const Playlist& list) {
            EXPECT_LE(list.count - count, share) << k.name;
            count = list.count;
        });
        expectSame(expected, target, k.name);
        EXPECT_EQ(0, unused.count) << k.name << ": the slot's own playlist was the target";
    }
}

TEST(PlaylistStepsTest, AWholeBuildOfTheTargetOrAPlaylistThatGoesEndsAnUnfinishedBuild) {
    auto song = longSong(96, 64, 64, false);
    Playlist whole(kSongPlaylistItems, 120, 6);
    ASSERT_TRUE(buildSongPlaylist(*song, whole, nullptr, false, false));
    {
        Playlist target(kSongPlaylistItems, 120, 6);
        {
            MutexLock songLock(*song, kWaitForever);
            ASSERT_TRUE(beginSongPlaylist(*song, target, nullptr));
            ASSERT_TRUE(songPlaylistPending(target));
        }
        // The user interface builds it whole: nothing is left to finish or swap in later.
        ASSERT_TRUE(buildSongPlaylist(*song, target, nullptr, false, false));
        EXPECT_FALSE(songPlaylistPending(target));
        MutexLock songLock(*song, kWaitForever);
        EXPECT_FALSE(continueSongPlaylist(target));
        expectSame(whole, target, "after the whole build");
    }
    // A rebuild in place, for a playlist that goes before it is done.
    auto gone = std::make_unique<Playlist>(kSongPlaylistItems, 120, 6);
    gone->assign(whole);
    const Playlist* address = gone.get();
    {
        MutexLock songLock(*song, kWaitForever);
        PlaylistResume resume{gone.get(), nullptr, 10.0};
        Playlist unused(kSongPlaylistItems, 120, 6);
        ASSERT_TRUE(beginSongPlaylist(*song, unused, &resume));
        ASSERT_TRUE(songPlaylistPending(*gone));
    }
    gone.reset();
    EXPECT_FALSE(songPlaylistPending(*address));
    // Another song's start may begin now.
    Playlist next(kSongPlaylistItems, 120, 6);
    MutexLock songLock(*song, kWaitForever);
    EXPECT_TRUE(beginSongPlaylist(*song, next, nullptr));
    finish(next, 100000, [](const Playlist&) {});
    expectSame(whole, next, "the next build");
}

TEST(PlaylistStepsTest, AStartDoesNotReplaceAnUnfinishedRebuildInPlace) {
    auto song = longSong(96, 64, 64, false);
    Playlist target(kSongPlaylistItems, 120, 6);
    ASSERT_TRUE(buildSongPlaylist(*song, target, nullptr, false, false));
    Playlist whole(kSongPlaylistItems, 120, 6);
    whole.assign(target);
    MutexLock songLock(*song, kWaitForever);
    PlaylistResume resume{&target, nullptr, 100.0};
    Playlist unused(kSongPlaylistItems, 120, 6);
    ASSERT_TRUE(beginSongPlaylist(*song, unused, &resume));
    ASSERT_TRUE(songPlaylistPending(target));
    // The start would leave the cut playlist unfinished until its own build is done.
    EXPECT_FALSE(beginSongPlaylist(*song, target, nullptr));
    finish(target, 100000, [](const Playlist&) {});
    expectSame(whole, target, "the rebuild in place, finished");
}

// Through the plug-in: a host starts a song whose flow an edit changed without a rebuild. The
// start's block plays the playlist as it stands; the rebuilt one takes over within some blocks.
TEST(PlaylistStepsTest, AHostsStartPlaysAtOnceAndTakesTheRebuiltPlaylistWithinBlocks) {
    namespace F = Vst::TimeInfoFlags;
    VstHostSettings settings;
    settings.sampleRate = 44100.0;
    settings.time.sampleRate = 44100.0;
    VstTestHost host(settings);
    startPlugin(host, 44100.0, 512);
    Engine& engine = pluginOf(host).engine();
    engine.stopLibrary();
    {
        MutexLock lock(*engine.module, kWaitForever);
        engine.module->clearOrderList();
        fillSong(*engine.module, 32, 64, 64, false);
    }
    engine.refreshPlaylists(1, -1, false);
    const Playlist& list = *engine.songPlaylist();
    ASSERT_EQ((Item{0, 4, 6.0}), timedItemsOf(list, 4, 5)[0]);
    {
        MutexLock lock(*engine.module, kWaitForever);
        setEffect(*engine.module, 0, 9, 3, "B02");  // an edit nobody rebuilt the playlist for
    }
    host.time().flags |= F::transportPlaying | F::transportChanged;
    ASSERT_TRUE(host.processBlocks(1).ok());
    ASSERT_EQ(engine.transport().mode(), TransportMode::song);
    EXPECT_EQ(EngineProbe::slot(engine, 0).row, 0);
    EXPECT_TRUE(songPlaylistPending(list)) << "the song's cells are more than one block's share";
    EXPECT_EQ((Item{0, 4, 6.0}), timedItemsOf(list, 4, 5)[0]) << "the old playlist plays on";
    int blocks = 1;
    while (songPlaylistPending(list) && blocks < 64) {
        ASSERT_TRUE(host.processBlocks(1).ok());
        ++blocks;
    }
    EXPECT_LT(blocks, 64);
    EXPECT_EQ((Item{2, 0, 6.0}), timedItemsOf(list, 4, 5)[0]) << "the rebuilt playlist jumps";
    EXPECT_EQ(engine.transport().mode(), TransportMode::song);
}

}  // namespace
}  // namespace TQ::test
