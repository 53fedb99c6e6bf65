// A song build on the user-interface thread holds the work playlist while it waits for the song
// lock; the audio thread, which holds the song lock, must not wait for the work playlist.
#include "engine/model/PlaylistBuilder.h"

#include "tests/engine/core/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace TQ::test {
namespace {

class PlaylistBuilderThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        song->pattern(0)->setRowCount(4);
        setOrders(*song, {0, 0});
        // The work playlist exists before any thread races to make it.
        songWorkPlaylist(*song);
    }

    std::unique_ptr<Module> song = newSong();
    Playlist songPlaylist{kSongPlaylistItems, 120, 6};
};

TEST_F(PlaylistBuilderThreadsTest, AudioThreadKeepsTheOldPlaylistWhileAnotherThreadHoldsTheWorkPlaylist) {
    std::atomic<bool> holding{false};
    std::atomic<bool> letGo{false};
    std::thread other([&] {
        MutexLock hold(songWorkPlaylist(*song), kWaitForever);
        holding = true;
        while (!letGo) std::this_thread::yield();
    });
    while (!holding) std::this_thread::yield();

    songPlaylist.append({9, 9, 6.0});
    {
        MutexLock songLock(*song, kWaitForever);  // as block processing holds it
        EXPECT_FALSE(buildSongPlaylist(*song, songPlaylist, nullptr, false, true));
        EXPECT_EQ(0, buildAllPatternPlaylists(*song, nullptr, true));
    }
    EXPECT_EQ(1, songPlaylist.count) << "unchanged";
    EXPECT_EQ(9, songPlaylist.items[0].order);
    letGo = true;
    other.join();

    MutexLock songLock(*song, kWaitForever);
    EXPECT_TRUE(buildSongPlaylist(*song, songPlaylist, nullptr, false, true));
    EXPECT_EQ(8, songPlaylist.count);
}

TEST_F(PlaylistBuilderThreadsTest, UserInterfaceBuildWaitingForTheSongDoesNotStallTheAudioThread) {
    std::atomic<int> interfaceResult{-1};
    std::thread interface;
    {
        MutexLock songLock(*song, kWaitForever);  // the audio thread is inside a block
        interface = std::thread([&] { interfaceResult = buildSongPlaylist(*song, songPlaylist, nullptr, false, false); });
        // Wait until the interface build holds the work playlist (and so waits for the song).
        Playlist& work = songWorkPlaylist(*song);
        while (true) {
            if (!work.lock(0)) break;
            work.unlock();
            std::this_thread::yield();
        }
        // The audio thread's own rebuild gives up at once instead of waiting for the interface.
        EXPECT_FALSE(buildSongPlaylist(*song, songPlaylist, nullptr, false, true));
        EXPECT_EQ(-1, interfaceResult.load()) << "still waiting for the song";
    }
    interface.join();
    EXPECT_EQ(1, interfaceResult.load()) << "had the song once the block ended";
    EXPECT_EQ(8, songPlaylist.count);
}

}  // namespace
}  // namespace TQ::test
