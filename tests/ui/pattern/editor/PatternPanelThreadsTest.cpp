// The pattern editor panel beside an audio thread: a stand-in audio thread plays pattern 1 and
// its code writes cells under the song's lock (as block processing does) while the panel
// switches patterns and draws; then the panel goes and the song is saved. Meant for the thread
// and address checkers as much as for the plain build.
#include "tests/ui/pattern/editor/PanelFakes.h"

#include "engine/model/ModuleUndo.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "platform/Mutex.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace TQ::test {
namespace {

TEST(PatternPanelThreadsTest, DrawingAndSwitchingPatternsWhileCodeWritesCellsThenClosingAndSaving) {
    auto bench = std::make_unique<PanelBench>(Rect{0, 0, 320, 200});
    Module& song = bench->song;
    // Showing a pattern copies it into the history's pending snapshot.
    Undo history(&song);
    bench->panel->edit.undo = &history;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        int step = 0;
        while (!stop.load()) {
            // A block: the song's lock waited for briefly, a busy lock skips the block.
            MutexLock lock(song, 10);
            if (!lock.taken()) continue;
            Pattern& playing = *song.pattern(1);
            const int row = step % playing.rowCount();
            // What the row's code does: reads a cell and writes others, sub-rows included.
            DUVorudRow& cell = *playing.track(step % 8)->row(row);
            cell.pitch = static_cast<std::uint16_t>(48 + step % 24);
            if (step % 5 == 0) playing.track(8 + step % 4)->row(row)->instrument = 1;
            if (step % 7 == 0) playing.track(12)->clearCells();
            ++step;
            blocks.fetch_add(1);
        }
    });
    D2DDrawContext target(320, 200, 0);
    for (int i = 0; i < 1000; ++i) {
        if (i % 10 == 0) bench->panel->selectPattern((i / 10) % 3, false);
        bench->panel->markDirty(true, -1);
        bench->panel->draw(&target);
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_GT(bench->panel->redraws, 0);

    // The editor closes (the panel goes), then the song is saved.
    bench->panel.reset();
    char folder[] = "/tmp/qv-panel-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/song.zq";
    EXPECT_TRUE(saveSong(bench->engine, path.c_str(), 0x61));
    std::remove(path.c_str());
    rmdir(folder);
}

// Waits (bounded) until the stand-in audio thread has played `count` blocks.
bool waitForBlocks(const std::atomic<int>& blocks, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (blocks.load() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return blocks.load() >= count;
}

// Whole channels inserted and deleted through the panel's commands while the song plays: each
// edit moves the tracks of every pattern under the song's lock, which block processing takes too.
TEST(PatternPanelThreadsTest, TwoHundredChannelInsertionsAndDeletionsWhileTheSongPlays) {
    Engine engine{Engine::LiveLink::none, Engine::Instruments::onDemand};
    ASSERT_NE(engine.services(), nullptr);
    Module& song = *engine.module;
    for (int n = 0; n < 3; ++n) {
        Pattern& p = *song.pattern(n);
        for (int c = 0; c < 6; ++c)
            for (int row = c; row < p.rowCount(); row += 4)
                p.track(c)->row(row)->pitch = static_cast<std::uint16_t>(48 + c + n);
        song.orders[static_cast<std::size_t>(n)].pattern[0] = n;
    }
    auto pitches = [&] {
        std::vector<int> out;
        for (int n = 0; n < 3; ++n)
            for (int c = 0; c < 8; ++c)
                for (int row = 0; row < song.pattern(n)->rowCount(); ++row)
                    out.push_back(song.pattern(n)->trackAt(c).cellAt(row).pitch);
        return out;
    };
    const std::vector<int> before = pitches();
    FakeEditor editor;
    DUVorudPatternEditorUI panel({0, 0, 320, 200}, &editor, &engine);
    engine.setInstanceNumber(1);  // the first of the machine's engines, whatever else runs
    engine.setSampleRate(48000.0f);
    engine.setBlockSize(256);
    ASSERT_TRUE(engine.playSong(0, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (!stop.load()) {
            MutexLock lock(song, Engine::kBlockWaitMs);
            if (lock.taken() && engine.processBlock(256) == Engine::kBlockDone) blocks.fetch_add(1);
        }
    });
    // The edits begin once blocks are being played, and blocks go on between them.
    bool played = waitForBlocks(blocks, 1);
    panel.edit.selection = Selection::of(0, 2, 0, 2, song.pattern(0)->rowCount() - 1);
    for (int i = 0; i < 200 && played; ++i) {
        if (i % 20 == 0) played = waitForBlocks(blocks, blocks.load() + 1);
        EXPECT_TRUE(panel.doCommand(307));  // InsertChannel
        EXPECT_TRUE(panel.doCommand(308));  // DeleteChannel
    }
    stop.store(true);
    audio.join();
    engine.stop();
    ASSERT_TRUE(played) << "the stand-in audio thread played no block within 30 s";
    EXPECT_EQ(pitches(), before) << "each deletion takes back the inserted channel";
}

// The waveform view's worker renders stale channels through the engine's one preview player
// while the panel goes (its worker stopped and joined before the rings and the engine's link to
// them), two hundred times, and every tenth time Copy Audio renders a selection on the
// user-interface thread beside it. Meant for the thread and address checkers.
TEST(PatternPanelThreadsTest, ThePanelGoesMidRenderAndCopyAudioRendersBesideTheWorker) {
    SongRig rig(44100.0f);
    makeSine(rig.song(), 1, 100, 20, 44100.0);
    rig.song().patterns[0]->setRowCount(16);
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 16; row += 4) note(rig.song(), row, 48 + 3 * c, 1, -1, c);
    rig.engine.settleMasterLevels();
    rig.engine.buildAllPatternPlaylists(0, nullptr);
    FakeEditor editor;
    D2DDrawContext target(640, 400, 0);
    int midRender = 0;
    for (int i = 0; i < 200; ++i) {
        const Rect area{0, 0, 640, 400};
        auto panel = std::make_unique<DUVorudPatternEditorUI>(area, &editor, &rig.engine);
        panel->setRect(area);
        editor.focusedView = panel.get();
        panel->selectPattern(0, true);
        ASSERT_TRUE(panel->doCommand(DUVorudPatternEditorUI::kShowWaveforms));
        panel->draw(&target);
        // The view's timer while stopped: the shown channels are stale, the worker starts.
        PatternImage& image = panel->patternImage();
        image.onTimer();
        if (i % 10 == 0) {
            DUVorudPatternUI& grid = panel->activeGrid();
            grid.edit.selection = Selection::of(0, 0, 0, 3, 15);
            DUVorudSubrow cell;
            EXPECT_TRUE(grid.doCommand(29, cell));  // Copy Audio
        }
        if (image.refreshRunning()) ++midRender;
        editor.focusedView = nullptr;
        panel.reset();
        EXPECT_EQ(rig.engine.oscilloscope(), nullptr);
    }
    EXPECT_GT(midRender, 0) << "no panel went while its worker rendered";
}

}  // namespace
}  // namespace TQ::test
