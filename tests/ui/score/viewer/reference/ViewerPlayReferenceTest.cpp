// The song viewer's Play on a packaged module: the engine plays the viewer's song, not the
// user's, at the level the same file has as the user's own song (its reverb set as the viewer
// sets it); Stop silences it and hands slot 0 back, so the next play is the user's song, whose
// settings the viewer left alone.
#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Module.h"
#include "engine/model/SongLoader.h"
#include "platform/Dpi.h"
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/support/ReferenceSkip.h"
#include "tests/support/RunProgram.h"
#include "ui/score/Importer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace TQ::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kBlock = 512;

fs::path packagedModule(std::string& why) {
    static const ReferenceFiles files =
        fetchReferenceFiles(QV_FETCH_MODULES, fs::path(QV_TEST_BUILD_DIR) / "reference-modules", "modules");
    why = files.skipReason;
    for (const fs::path& f : files.files)
        if (f.filename() == "pingus-1.it") return f;
    if (why.empty()) why = "pingus-data holds no pingus-1.it";
    return {};
}

std::unique_ptr<Engine> makeEngine() {
    auto e = std::make_unique<Engine>(Engine::LiveLink::none, Engine::Instruments::onDemand);
    e->setFollowHostTempo(false);
    e->setSampleRate(static_cast<float>(kRate));
    return e;
}

// The RMS of `seconds` of output after `skip` seconds (both channels).
double rms(Engine& e, double skip, double seconds) {
    const auto& bus = e.output();
    const long first = static_cast<long>(skip * kRate) / kBlock;
    const long blocks = static_cast<long>(seconds * kRate) / kBlock;
    double sum = 0;
    long n = 0;
    for (long b = 0; b < first + blocks; ++b) {
        if (e.processBlock(kBlock) != Engine::kBlockDone) return -1;
        if (b < first) continue;
        for (int i = 0; i < kBlock; ++i) {
            sum += double(bus.channels[0][i]) * bus.channels[0][i] + double(bus.channels[1][i]) * bus.channels[1][i];
            n += 2;
        }
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

TEST(ViewerPlayReferenceTest, PlayIsTheViewersSongAtItsOwnLevelAndStopHandsPlaybackBack) {
    std::string why;
    const fs::path module = packagedModule(why);
    if (module.empty()) QV_SKIP_COMPARISON(why);
    setScreenDpi(96);

    // The same file as the user's own song, with the reverb the viewer gives every song.
    auto own = makeEngine();
    ASSERT_EQ(loadSong(*own, module.c_str()), 2);
    own->module->reverbType = 1;
    own->module->reverbAmount = 128;
    ASSERT_TRUE(own->playSong(0, 0));
    const double reference = rms(*own, 1.0, 10.0);
    ASSERT_GT(reference, 1e-4);
    // What the engine's panic leaves of its own song: the reverb's tail, no note.
    own->panic();
    double ownTail[5];
    for (double& r : ownTail) r = rms(*own, 0, 0.2);
    ASSERT_LT(ownTail[4], ownTail[0]);

    // The viewer's song beside an empty user's song.
    auto engine = makeEngine();
    Module& user = *engine->module;
    const int userReverb = user.reverbAmount;
    Importer importer(*engine, nullptr);
    ASSERT_EQ(importer.loadSong(module.string()), 2);
    // The user's song times itself otherwise than the viewer's: it keeps its own way.
    user.speedMode = !importer.song().speedMode;
    const bool userTiming = user.speedMode;
    importer.playOrder(0, 0);
    ASSERT_TRUE(importer.playingViewerSong());
    const double viewer = rms(*engine, 1.0, 10.0);
    EXPECT_NEAR(20 * std::log10(viewer / reference), 0.0, 0.5) << viewer << " against " << reference;
    int pattern = -1;
    int row = -1;
    double overview = -1;
    EXPECT_TRUE(importer.playPosition(pattern, row, overview));
    EXPECT_EQ(pattern, engine->transport().currentPattern());

    // Stop: the notes end as a panic ends them (the reverb rings out as it does after the
    // user's own panic), slot 0 is back on the user's song, whose settings stayed.
    importer.stop();
    EXPECT_FALSE(importer.playingViewerSong());
    EXPECT_FALSE(importer.playPosition(pattern, row, overview));
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(rms(*engine, 0, 0.2), ownTail[k], 1e-4) << "0.2 s part " << k;
    EXPECT_EQ(user.speedMode, userTiming);
    EXPECT_EQ(user.reverbAmount, userReverb);
    const Module* played = nullptr;
    ASSERT_TRUE(engine->playedSong(played, 1000));
    EXPECT_EQ(played, nullptr);
    // The user's play is the user's song (an empty pattern), not the viewer's.
    ASSERT_TRUE(engine->playSong(0, 0));
    ASSERT_TRUE(engine->playedSong(played, 1000));
    EXPECT_EQ(played, &user);
    rms(*engine, 0, 0.2);
    EXPECT_LT(rms(*engine, 0, 0.5), 1e-6);

    // The viewer's song again, then the transport's own stop and the user's play.
    importer.playOrder(0, 0);
    ASSERT_TRUE(importer.playingViewerSong());
    engine->stop();
    user.orders[0].pattern[0] = 0;
    user.usedOrders = 1;
    ASSERT_TRUE(engine->playSong(0, 0));
    ASSERT_TRUE(engine->playedSong(played, 1000));
    EXPECT_EQ(played, &user);
    EXPECT_EQ(engine->songPlaylist()->items[0].order, 0);
    rms(*engine, 0, 0.5);
    EXPECT_LT(rms(*engine, 0, 0.5), 1e-6);  // the user's empty pattern, not the viewer's music
}

// The cells of pattern 0 in a song's dump (its tracks and rows, without the pattern's settings).
std::string patternZeroCells(const std::string& dump) {
    const std::size_t start = dump.find("<pattern index=\"0\"");
    const std::size_t open = start == std::string::npos ? start : dump.find('>', start);
    const std::size_t end = open == std::string::npos ? open : dump.find("</pattern>", open);
    return end == std::string::npos ? std::string() : dump.substr(open + 1, end - open - 1);
}

TEST(ViewerCopyReferenceTest, SelectAllCopyAndPasteBringThePatternIntoTheUsersSong) {
    std::string why;
    const fs::path module = packagedModule(why);
    if (module.empty()) QV_SKIP_COMPARISON(why);
    const fs::path folder = fs::path(QV_TEST_BUILD_DIR) / "tests" / "viewer-copy";
    fs::create_directories(folder);
    // The viewer's buttons at 96 dpi: Select All from x 236, Copy from x 177, 33 pixels high.
    const fs::path script = folder / "copy.script";
    std::ofstream(script) << "import " << module.string() << "\n"
                          << "import-mouse 280 15 0x101\n"
                          << "import-mouse 205 15 0x101\n"
                          << "pattern 0\ncursor 0 0 0 0\nkey Ctrl-v\n";
    const fs::path out = folder / "pasted.zq";
    ASSERT_EQ(runProgram({QV_QVTOOL, "edit", "new", out.string(), "--script", script.string()}).exitCode, 0);
    const ProgramRun pasted = runProgram({QV_QVTOOL, "dump", out.string()});
    const ProgramRun original = runProgram({QV_QVTOOL, "dump", module.string()});
    ASSERT_EQ(pasted.exitCode, 0);
    ASSERT_EQ(original.exitCode, 0);
    const std::string want = patternZeroCells(original.output);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(patternZeroCells(pasted.output), want);
}

}  // namespace
}  // namespace TQ::test
