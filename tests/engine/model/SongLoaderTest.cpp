/*
 * Drives loadSong with small files written to a temporary folder and checks its result code
 * together with the state it leaves in the engine: tempo, speed mode, remembered path and song
 * lock. The zip archives and a ProTracker module are built in memory first, so a test knows
 * exactly what bytes it loads. The tests run from choosing a reader by name and content, through
 * tracker imports and the remembered path, to a song lock that another thread holds.
 */
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"

#include "SongArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TQ {
namespace {

using namespace test;

TEST(SongLoader, PicksTheReaderByFileKind) {
    TestFolder folder;
    MessageLogCapture log;
    const std::string archive = zipOf({{"Module.xml", bareDocument(140)}});
    struct Case {
        const char* name;
        std::string bytes;
        // The result code: 2 when a song was loaded, 1 when the file's kind is unknown, 0 when the
        // kind was recognised but loading failed.
        int expected;
        // Speed mode after the call. The song starts with it on, so true beside a result of 0 or 1
        // means the flag was left alone, while the MIDI row expects it off although the load
        // fails.
        bool speedFlag;
        // Null demands that no line with "ERROR: " was logged at all.
        const char* message;
    } cases[] = {
        {"song.zq", archive, 2, false, nullptr},
        {"song.ZIP", archive, 2, false, nullptr},
        {"song.zqu", archive, 2, true, nullptr},  // the used-instruments form counts in speed
        {"song.txt", archive, 1, true, "ERROR: Unknown file kind"},
        {"song", archive, 1, true, "ERROR: Unknown file kind"},
        {"plain.zip", zipOf({{"notes.txt", "x"}}), 1, true, "ERROR: Unknown file kind"},
        // A song archive by its listing, but without "Module.xml": nothing is read or changed.
        {"lower.zq", zipOf({{"module.xml", bareDocument()}}), 0, true, nullptr},
        {"tune.mid", "MThd", 0, false, "ERROR: File is not Standard MIDI File."},
    };
    for (const Case& c : cases) {
        const std::string path = folder / c.name;
        ASSERT_TRUE(writeFile(path, c.bytes));
        TestEngine t;
        t.song->speedMode = true;
        log.clear();
        EXPECT_EQ(loadSong(t.engine, path.c_str()), c.expected) << c.name;
        EXPECT_EQ(t.song->speedMode, c.speedFlag) << c.name;
        if (c.expected == 2) {
            EXPECT_EQ(t.song->tempo, 140.0) << c.name;
        }
        if (c.message) {
            EXPECT_TRUE(log.has(c.message)) << c.name;
        } else {
            EXPECT_FALSE(log.has("ERROR: ")) << c.name;
        }
        EXPECT_FALSE(t.song->ownedByCaller()) << c.name;  // the lock was let go
    }
}

// A ProTracker module of one empty pattern whose first row sets speed 3.
std::string smallModule() {
    // 1084 bytes of header, then one pattern of 64 rows * 4 channels * 4 bytes = 1024.
    std::string bytes(1084 + 1024, '\0');
    bytes.replace(0, 6, "loader");
    // The 31 sample headers take 30 bytes each from offset 20, so the volumes lie at 45, 75 and so
    // on up to 945, short of the song length at 950.
    for (int s = 0; s < 31; ++s) bytes[20 + 30 * s + 25] = 64;  // volume
    bytes[950] = 1;                                               // song length
    bytes[951] = 127;
    bytes.replace(1080, 4, "M.K.");
    bytes[1084 + 2] = 0x0F;  // effect F (speed) 3 on channel 0, row 0
    bytes[1084 + 3] = 3;
    return bytes;
}

TEST(SongLoader, TrackerModulesGoToTheirImporters) {
    TestFolder folder;
    MessageLogCapture log;
    const std::string path = folder / "tune.MOD";
    ASSERT_TRUE(writeFile(path, smallModule()));
    TestEngine t;
    EXPECT_EQ(loadSong(t.engine, path.c_str()), 2) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_TRUE(t.song->speedMode);
    EXPECT_EQ(t.engine.songPath, "");  // an import is saved under a name of its own

    // Files that are not what their names say fail in their importers.
    for (const char* name : {"bad.it", "bad.xm", "bad.s3m", "bad.mod"}) {
        ASSERT_TRUE(writeFile(folder / name, "nothing of the kind"));
        TestEngine u;
        log.clear();
        EXPECT_EQ(loadSong(u.engine, (folder / name).c_str()), 0) << name;
        EXPECT_FALSE(log.has("ERROR: Importing")) << name;
    }
}

TEST(SongLoader, RemembersThePathOfTheEnginesSongOnly) {
    TestFolder folder;
    const std::string archive = zipOf({{"Module.xml", bareDocument()}});
    const std::string song = folder / "song.zq", recovery = folder / "~recovery.zq";
    ASSERT_TRUE(writeFile(song, archive));
    ASSERT_TRUE(writeFile(recovery, archive));

    TestEngine t;
    // The order matters: the two loads that must not set the path run while it is still empty, so
    // a path set by either would show at once.
    ASSERT_EQ(loadSong(t.engine, recovery.c_str()), 2);
    EXPECT_EQ(t.engine.songPath, "");
    Module other;
    ASSERT_EQ(loadSong(t.engine, song.c_str(), &other), 2);
    EXPECT_EQ(t.engine.songPath, "");
    ASSERT_EQ(loadSong(t.engine, song.c_str()), 2);
    EXPECT_EQ(t.engine.songPath, song);
}

TEST(SongLoader, GivesUpWhenTheSongStaysLocked) {
    TestFolder folder;
    const std::string path = folder / "song.zq";
    ASSERT_TRUE(writeFile(path, zipOf({{"Module.xml", bareDocument(150)}})));
    TestEngine t;
    std::atomic<bool> locked{false}, done{false};
    // The lock is taken on a second thread and kept until done is set, so loadSong on this thread
    // meets a lock that it cannot get.
    std::thread holder([&] {
        ASSERT_TRUE(t.song->lock(kWaitForever));
        locked = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t.song->unlock();
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(loadSong(t.engine, path.c_str()), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // 120 is the tempo before loading and the file holds 150, so a partial load would show here.
    EXPECT_EQ(t.song->tempo, 120.0);  // untouched
    // This must come before the join: the holder loops until done is set, and joining first would
    // wait forever.
    done = true;
    holder.join();
    EXPECT_EQ(loadSong(t.engine, path.c_str()), 2);
    EXPECT_EQ(t.song->tempo, 150.0);
}

}  // namespace
}  // namespace TQ
