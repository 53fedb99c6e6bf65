// The song viewer's importer without a window: loading beside the user's song, the channel
// groups, the recorded folder and "Analysis.ini", drops and the panel's file-less paths.
#include "ViewerSongs.h"

#include "engine/core/Engine.h"
#include "platform/Dpi.h"
#include "platform/Folders.h"
#include "platform/ThemeColours.h"
#include "ui/score/Importer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace TQ;

// A file that is missing or can't be opened comes back as an empty string, so a test comparing the
// result with an expected line fails there instead of throwing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // DPI and colour scheme are process-wide settings. Fixing both before each test keeps the
        // result of an earlier test out, and the drop test compares a pixel with an entry of the
        // theme's colours.
        setScreenDpi(96);
        setColourScheme(false);
        folder = std::string(QV_TEST_BUILD_DIR) + "/tests/viewer-importer";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(getUserDataPath(analysis, Importer::kAnalysisFile));
        // The file lies in the user data folder and outlives a run. Removing it first means that
        // whatever a test reads back was written by that test; a file that isn't there is no
        // error.
        std::filesystem::remove(analysis);
    }

    std::string folder;
    std::string analysis;
    // The engine is built on a pointer to this module, so the module has to be declared first:
    // members are destroyed in reverse order and the engine goes before its song.
    std::unique_ptr<Module> user = std::make_unique<Module>();
    std::unique_ptr<Engine> engine = std::make_unique<Engine>(user.get());
};

// The slash itself is kept, so a file name can be appended directly. A path without any slash
// comes back unchanged, and an empty one stays empty.
TEST_F(ImporterTest, TheFolderIsThePathUpToItsLastSlash) {
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"/music/songs/a.it", "/music/songs/"},
        {"/x.it", "/"},
        {"x.it", "x.it"},
        {"", ""},
        {"relative/b.mid", "relative/"},
        {"/trailing/", "/trailing/"},
    };
    for (const auto& c : cases) EXPECT_EQ(Importer::folderOf(c.path), c.want) << c.path;
    // Any length: the folder is not cut to a buffer.
    const std::string deep = "/" + std::string(3000, 'd') + "/";
    EXPECT_EQ(Importer::folderOf(deep + "song.zq"), deep);
}

// A group is cut to the channels left above its lead, and a polyphony below 1 becomes 1. Channel
// 62 asking for 5 keeps 2 (62 and 63), while channel 60 asking for 4 fits exactly (60 to 63).
TEST_F(ImporterTest, ChannelGroupsAreMadeWholeInsideTheSixtyFourChannels) {
    const struct {
        int channel;
        int polyphony;
        int leadPolyphony;  // what the channel's group keeps
    } cases[] = {{62, 5, 2}, {0, 3, 3}, {60, 4, 4}, {10, 0, 1}, {20, -7, 1}, {63, 64, 1}};
    for (const auto& c : cases) {
        Module song;
        song.channels[static_cast<std::size_t>(c.channel)].polyphony = c.polyphony;
        Importer::mapChannels(song.channels.data(), kChannels);
        const Channel& lead = song.channels[static_cast<std::size_t>(c.channel)];
        EXPECT_EQ(lead.polyphony, c.leadPolyphony) << c.channel << " " << c.polyphony;
        EXPECT_EQ(lead.groupLeader, c.channel);
        EXPECT_EQ(lead.index, c.channel);
        // Members after the lead point back to it and have a polyphony of 1 themselves. For a lead
        // of 1 the loop has nothing to check.
        for (int k = 1; k < c.leadPolyphony; ++k) {
            const Channel& member = song.channels[static_cast<std::size_t>(c.channel + k)];
            EXPECT_EQ(member.groupLeader, c.channel) << c.channel << "+" << k;
            EXPECT_EQ(member.polyphony, 1);
        }
        // The channel right after a group must lead itself: with 0 asking for 3, that is channel
        // 3. Groups that reach channel 63 have no such neighbour.
        if (c.channel + c.leadPolyphony < kChannels) {
            EXPECT_EQ(song.channels[static_cast<std::size_t>(c.channel + c.leadPolyphony)].groupLeader,
                      c.channel + c.leadPolyphony);
        }
    }
}

TEST_F(ImporterTest, ALoadFillsTheViewersSongAndLeavesTheUsersAlone) {
    Module source;
    ViewerSongs::buildMarks(source);
    source.channels[62].polyphony = 5;
    source.reverbType = 3;
    source.reverbAmount = 7;
    const std::string path = folder + "/marks.zq";
    ASSERT_TRUE(ViewerSongs::write(source, path));
    // A mark in the user's song at a cell the later checks read again. If the load wrote into this
    // module, pitch 30 would be lost or cell 1 would no longer be empty.
    user->pattern(0)->track(0)->row(0)->pitch = 30;
    Importer importer(*engine, nullptr);
    EXPECT_EQ(importer.loadSong(path), 2);
    Module& song = importer.song();
    EXPECT_EQ(song.pattern(0)->trackAt(0).cellAt(1).pitch, 48);
    // The file was saved with reverb type 3 and amount 7, so 1 and 128 show that loading sets its
    // own values over the stored ones.
    EXPECT_EQ(song.reverbType, 1);
    EXPECT_EQ(song.reverbAmount, 128);
    // The load also maps the channel groups: the stored polyphony of 5 is cut to the two channels
    // left.
    EXPECT_EQ(song.channels[62].polyphony, 2);
    EXPECT_EQ(song.channels[63].groupLeader, 62);
    EXPECT_STREQ(song.title, "marks.zq");
    EXPECT_EQ(importer.folder(), folder + "/");
    EXPECT_EQ(readFile(analysis), folder + "/\n");
    // The user's song is untouched.
    EXPECT_EQ(engine->module, user.get());
    EXPECT_EQ(user->pattern(0)->trackAt(0).cellAt(0).pitch, 30);
    EXPECT_EQ(user->pattern(0)->trackAt(0).cellAt(1).pitch, Pitch::kEmpty);
    EXPECT_EQ(user->reverbAmount, 0);
}

TEST_F(ImporterTest, AFileOfNoKnownKindKeepsTheSongButRecordsItsFolder) {
    Module source;
    ViewerSongs::buildMarks(source);
    ASSERT_TRUE(ViewerSongs::write(source, folder + "/first.zq"));
    Importer importer(*engine, nullptr);
    ASSERT_EQ(importer.loadSong(folder + "/first.zq"), 2);
    const std::string other = folder + "/notes/readme.txt";
    std::filesystem::create_directories(folder + "/notes");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the importer opens the file.
    std::ofstream(other) << "not a song\n";
    EXPECT_EQ(importer.loadSong(other), -1);
    EXPECT_STREQ(importer.song().title, "first.zq");
    EXPECT_EQ(importer.song().pattern(0)->trackAt(0).cellAt(1).pitch, 48);
    EXPECT_EQ(readFile(analysis), folder + "/notes/\n");
}

TEST_F(ImporterTest, ADropLoadsAndShowsPatternZeroKeepingTheOverviewsSelection) {
    Module first;
    first.pattern(3)->track(0)->row(0)->pitch = 40;
    ASSERT_TRUE(ViewerSongs::write(first, folder + "/first.zq"));
    Module second;
    second.pattern(0)->track(5)->row(2)->pitch = 41;
    ASSERT_TRUE(ViewerSongs::write(second, folder + "/second.zq"));
    Importer importer(*engine, nullptr);
    importer.onDrop((folder + "/first.zq").c_str());
    // Both the selection and the shown pattern are moved to 3, so the next drop can be seen to
    // reset one and keep the other.
    importer.viewer().orderPane().select(3);
    importer.viewer().showPattern(3);
    importer.onDrop((folder + "/second.zq").c_str());
    EXPECT_EQ(importer.viewer().currentPattern(), importer.song().pattern(0));
    EXPECT_EQ(importer.viewer().orderPane().selection, 3);
    EXPECT_EQ(importer.song().pattern(3)->trackAt(0).cellAt(0).pitch, Pitch::kEmpty);  // replaced whole
    EXPECT_EQ(importer.viewer().orderPane().overviewPixel(5, 2), 0xFFFFFFFFu);
    // The overview has one column per track and 64 rows per pattern, so y 192 is row 0 of pattern
    // 3, where the first song had its note.
    EXPECT_EQ(importer.viewer().orderPane().overviewPixel(0, 3 * 64), themeColours[4]);
}

TEST_F(ImporterTest, DropsWhileTheAudioThreadPlaysTheViewersSongHandPlaybackBackFirst) {
    // Songs of two patterns of notes over an order list, loaded again and again while blocks run.
    std::string paths[2];
    for (int k = 0; k < 2; ++k) {
        Module source;
        source.orders[0].pattern[0] = 0;
        source.orders[1].pattern[0] = 1;
        source.usedOrders = 2;
        // Song k has notes only in pattern k on track k, at even rows with pitches 40 to 50. The
        // checks at the end can therefore tell the two songs apart by a single cell.
        for (int r = 0; r < 64; r += 2) ViewerSongs::put(*source.pattern(k), k, r, 40 + r % 12);
        paths[k] = folder + "/played-" + std::to_string(k) + ".zq";
        ASSERT_TRUE(ViewerSongs::write(source, paths[k]));
    }
    auto played = std::make_unique<Engine>(Engine::LiveLink::none, Engine::Instruments::onDemand);
    played->setSampleRate(44100.0f);
    Importer importer(*played, nullptr);
    ASSERT_EQ(importer.loadSong(paths[0]), 2);
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (running.load()) {
            played->processBlock(256);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 6; ++i) {
        // Playback is started on the viewer's song again in each round, since the drop before it
        // took the engine off that song.
        importer.playOrder(0, 0);
        // The count is taken after playOrder. One block may already have been under way then, so
        // waiting for four more means at least three began after the call.
        const int before = blocks.load();
        while (blocks.load() < before + 4) std::this_thread::yield();
        // Drops alternate, beginning with the second song: i = 0 loads paths[1] and i = 5 loads
        // paths[0].
        importer.onDrop(paths[(i + 1) % 2].c_str());
        const Module* on = nullptr;
        ASSERT_TRUE(played->playedSong(on, 1000));
        EXPECT_NE(on, &importer.song()) << "a drop left slot 0 on the replaced song";
    }
    running.store(false);
    // The thread uses the engine and both atomics by reference, so it has to end before they go
    // out of scope.
    audio.join();
    // The last drop was the first song: the second's notes are gone.
    EXPECT_EQ(importer.song().pattern(0)->trackAt(0).cellAt(0).pitch, 40);
    EXPECT_EQ(importer.song().pattern(1)->trackAt(1).cellAt(0).pitch, Pitch::kEmpty);
}

}  // namespace
