// The pattern editor panel beside an audio thread: a stand-in audio thread plays pattern 1 and
// its code writes cells under the song's lock (as block processing does) while the panel
// switches patterns and draws; then the panel goes and the song is saved. Meant for the thread
// and address checkers as much as for the plain build.
#include "tests/ui/pattern/editor/PanelFakes.h"

#include "engine/model/ModuleUndo.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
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

}  // namespace
}  // namespace TQ::test
