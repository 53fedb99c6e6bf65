// The pattern editor panel: the pattern it shows and what leaving one frees, the order entry,
// dirty regions, the layout switch, panel modes, and drawing through its own back buffer (sizes,
// unchanged frames, a song busy on another thread).
#include "tests/ui/pattern/editor/PanelFakes.h"

#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TQ::test {
namespace {

// Holds the song's lock on a thread of its own until released.
class LockHolder {
public:
    // Returns only after the thread has finished its try for the lock, whether or not it got it,
    // so a failed try cannot hang the test. held_ is a plain bool: it is written before taken_ is
    // set and read after taken_ was seen, and that order keeps the two threads apart. Callers must
    // check held() before they rely on the song being busy.
    explicit LockHolder(Module& song) {
        thread_ = std::thread([this, &song] {
            // Waits at most 1000 ms. The lock lives in the lambda's scope, so once taken it is
            // given back only when the loop below has seen release_ and the thread ends.
            MutexLock lock(song, 1000);
            held_ = lock.taken();
            taken_.store(true);
            while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!taken_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LockHolder() {
        // The flag comes before the join, since the thread loops until it sees it and joining
        // first would wait forever. When the destructor returns, the lock has been given back, so
        // code after the holder's block can take it.
        release_.store(true);
        thread_.join();
    }
    bool held() const { return held_; }

private:
    std::atomic<bool> taken_{false}, release_{false};
    bool held_ = false;
    std::thread thread_;
};

TEST(PatternEditorPanelTest, LeavingAPatternFreesItsEmptyTracksButKeepsEnvelopesAndCells) {
    PanelBench bench;
    Module& song = bench.song;
    Pattern& first = *song.pattern(0);
    first.track(3);                                            // made, never written
    first.track(4)->envelope.push_back(TrackEnvelopePoint{});  // automation alone
    first.track(5)->row(2)->pitch = 60;
    first.track(6)->row(7);  // an empty cell in an empty track
    bench.panel->selectPattern(1, false);
    EXPECT_EQ(bench.panel->shownPattern(), 1);
    const struct {
        int track;
        bool kept;
    } cases[] = {{3, false}, {4, true}, {5, true}, {6, false}};
    // Reads the tracks array directly, because track() makes a missing track and would hide that
    // it was freed.
    for (const auto& c : cases) EXPECT_EQ(first.tracks[c.track] != nullptr, c.kept) << c.track;
}

TEST(PatternEditorPanelTest, APatternLeftWhileTheSongIsBusyKeepsItsTracks) {
    PanelBench bench;
    bench.song.pattern(0)->track(3);
    {
        LockHolder holder(bench.song);
        ASSERT_TRUE(holder.held());
        // The holder lets go only at the end of this block, on this same thread, so
        // selectPattern() must give up on the lock instead of waiting without end. It still
        // switches to pattern 1 and leaves out only the freeing.
        bench.panel->selectPattern(1, false);
    }
    EXPECT_EQ(bench.panel->shownPattern(), 1);
    EXPECT_NE(bench.song.pattern(0)->tracks[3], nullptr);
}

TEST(PatternEditorPanelTest, TheShownPatternIsRebuiltOnlyWhenForcedOrChanged) {
    PanelBench bench;
    Pattern& shown = *bench.song.pattern(0);
    const struct {
        bool force;
        bool freed;
    } cases[] = {{false, false}, {true, true}};
    // Both cases stay on pattern 0. Without force the call leaves the empty track 9 where it is;
    // with force the same call rebuilds the pattern and frees it.
    for (const auto& c : cases) {
        shown.track(9);
        bench.panel->selectPattern(0, c.force);
        EXPECT_EQ(shown.tracks[9] == nullptr, c.freed) << c.force;
    }
}

TEST(PatternEditorPanelTest, TheOrderEntryIsKeptOnlyWhileItHoldsTheShownPatternInItsColumn) {
    PanelBench bench;
    bench.song.orders[2].pattern[0] = 5;
    bench.song.orders[2].pattern[1] = 6;
    bench.editor.currentOrder = 2;
    // Order 2 holds pattern 5 in column 0 and pattern 6 in column 1. Showing 6 with column 0 finds
    // 5 there, so the entry reads -1; with column 1 the same pattern matches and the entry reads
    // 2.
    const struct {
        int column, pattern;
        int order;
    } cases[] = {{0, 5, 2}, {0, 6, -1}, {1, 6, 2}, {1, 5, -1}};
    for (const auto& c : cases) {
        bench.panel->orderColumn = c.column;
        bench.editor.refreshes.clear();
        // Forced, because the second and third cases both show pattern 6 and an unforced call
        // would do nothing the second time.
        bench.panel->selectPattern(c.pattern, true);
        EXPECT_EQ(bench.panel->currentOrderEntry(), c.order) << c.column << " " << c.pattern;
        // Stopped: a changed order rebuilds the song's and the slots' playback maps.
        EXPECT_FALSE(bench.editor.refreshes.empty());
    }
}

TEST(PatternEditorPanelTest, ADirtyRegionCoversItsChannelsAndRowsOnly) {
    PanelBench bench;
    DUVorudPatternEditorUI& p = *bench.panel;
    DUVorudPatternUI& grid = p.activeGrid();
    const struct {
        Position first, last;
    } cases[] = {
        {{40, 0, 3, 0}, {45, 0, 4, 0}},  // wholly past channel 32
        {{10, 0, 3, 0}, {12, 0, 3, 0}},  // ends well before it
        {{2, 0, 10, 0}, {0, 0, 8, 0}},   // corners in either order
        {{63, 0, 63, 0}, {63, 0, 63, 0}},
    };
    for (const auto& c : cases) {
        // What the region adds to the flags already set.
        const int c0 = std::min(c.first.track, c.last.track), c1 = std::max(c.first.track, c.last.track);
        // The corners may come in either order: channel 2, row 10 and channel 0, row 8 give
        // channels 0 to 2 and rows 8 to 10.
        const int r0 = std::min(c.first.row, c.last.row), r1 = std::max(c.first.row, c.last.row);
        // One flag word for each of 64 channels by 257 rows, at ch * 257 + r, so channel 2, row 10
        // sits at 524. Flags from earlier cases may still be set in the grid, so only bits missing
        // from this copy count as added.
        std::array<std::uint32_t, 64 * 257> before{};
        for (int ch = 0; ch < 64; ++ch)
            for (int r = 0; r < 257; ++r) before[ch * 257 + r] = grid.dirtyAt(ch, r);
        p.setDirty(false);
        p.markDirtyRegion(true, c.first, c.last);
        EXPECT_TRUE(p.isDirty());
        for (int ch = 0; ch < 64; ++ch)
            for (int r = 0; r < 257; ++r) {
                const bool inside = ch >= c0 && ch <= c1 && r >= r0 && r <= r1;
                const std::uint32_t added = grid.dirtyAt(ch, r) & ~before[ch * 257 + r];
                if (inside) EXPECT_EQ(grid.dirtyAt(ch, r) & Dirty::kValues, Dirty::kValues) << ch << "," << r;
                else EXPECT_EQ(added, 0u) << ch << "," << r;
            }
    }
}

TEST(PatternEditorPanelTest, TheLayoutSwitchSwapsTheFirstRowAndChannelAndTheSameLayoutDoesNothing) {
    PanelBench bench;
    DUVorudPatternEditorUI& p = *bench.panel;
    p.edit.origin.firstX = 3;
    p.edit.origin.firstY = -1;
    p.setLayout(0);
    EXPECT_EQ(p.edit.origin.firstX, 3);
    EXPECT_EQ(p.edit.origin.firstY, -1);
    p.setLayout(1);
    EXPECT_EQ(&p.activeGrid(), &p.gridX);
    EXPECT_EQ(p.edit.origin.firstX, 0);  // the vertical -1 becomes at least 0
    EXPECT_EQ(p.edit.origin.firstY, 3);
    p.toggleLayout();
    EXPECT_EQ(&p.activeGrid(), &p.gridY);
    EXPECT_EQ(p.edit.origin.firstX, 3);
    // Both grids show the same pattern whichever is active.
    p.selectPattern(4, false);
    p.toggleLayout();
    EXPECT_EQ(p.shownPattern(), 4);
}

TEST(PatternEditorPanelTest, APanelModeOpensItsPopupClosesTheOldOneAndTheSameModeDoesNothing) {
    PanelBench bench;
    DUVorudPatternEditorUI& p = *bench.panel;
    FakePopup undo("undo"), options("options");
    undo.setRect({0, 0, 200, 100});
    p.undoPopup = &undo;
    p.patternOptions = &options;
    p.edit.cursor = {1, 0, 4, 0};
    p.setStyle(PanelMode::kUndoPopup);
    EXPECT_TRUE(undo.isVisible());
    EXPECT_EQ(undo.getRect().width(), 200);
    EXPECT_EQ(undo.getRect().left,
              p.gridArea(true).left + p.edit.widthBetween(p.edit.cursor, -1) + p.edit.metrics.charWidth);
    undo.setVisible(false);  // the same mode again opens nothing
    p.setStyle(PanelMode::kUndoPopup);
    EXPECT_FALSE(undo.isVisible());
    undo.setVisible(true);
    p.setStyle(PanelMode::kPatternOptions);
    EXPECT_FALSE(undo.isVisible());
    EXPECT_TRUE(options.isVisible());
    EXPECT_EQ(p.style(), PanelMode::kPatternOptions);
}

TEST(PatternEditorPanelTest, AHiddenInterfaceLeavesTheToolbarUndrawnAndAnEmptyOverlayIsNotLaid) {
    PanelBench bench({0, 0, 320, 200});
    DUVorudPatternEditorUI& p = *bench.panel;
    p.draw(nullptr);
    EXPECT_NE(p.overlayPicture(), nullptr);  // the cell cursor is drawn on the overlay
    p.edit.cursorShown = 0;
    // Hiding the cursor above is a plain field write, and an unchanged panel keeps its last
    // picture, so the mark is what gets the overlay built anew.
    p.markDirty(true, -1);
    p.draw(nullptr);
    EXPECT_EQ(p.overlayPicture(), nullptr);  // nothing on it: the layer lays nothing
    FakePopup toolbar("toolbar");
    toolbar.setVisible(true);
    p.toolbar = &toolbar;
    const struct {
        bool shown;
        int draws;
        bool laid;
    } cases[] = {{true, 1, true}, {false, 0, false}, {true, 1, true}};
    // The cursor stays hidden, so the toolbar alone decides whether the overlay holds anything:
    // shown, it is drawn once and laid; hidden, it is not drawn and the overlay is null. The loop
    // makes no markDirty() call, so each draw has to pick up the change without one.
    for (const auto& c : cases) {
        toolbar.draws = 0;
        p.showInterface(c.shown, false);
        p.draw(nullptr);
        EXPECT_EQ(toolbar.draws, c.draws) << c.shown;
        EXPECT_EQ(p.overlayPicture() != nullptr, c.laid) << c.shown;
    }
}

TEST(PatternEditorPanelTest, ASavedStyleComesBackWholeOnceAndThenNoMore) {
    PanelBench bench;
    DUVorudPatternEditorUI& p = *bench.panel;
    p.edit.cursor = {3, 1, 12, 0};
    p.edit.origin.firstY = 8;
    // Saves the cursor, the first visible row and the interface visibility together. All three are
    // changed below, so that popStyle() has something to put back in each.
    p.pushStyle();
    p.edit.cursor = {0, 0, 0, 0};
    p.edit.origin.firstY = 0;
    p.showInterface(false, false);
    p.popStyle();
    EXPECT_EQ(p.edit.cursor, (Position{3, 1, 12, 0}));
    EXPECT_EQ(p.edit.origin.firstY, 8);
    EXPECT_EQ(p.edit.interfaceVisibility.value(), 1.0f);
    p.edit.cursor = {1, 0, 1, 0};
    p.popStyle();  // nothing saved any more
    EXPECT_EQ(p.edit.cursor, (Position{1, 0, 1, 0}));
}

// Back buffer sizes are one value for the process: this test walks its whole story.
TEST(PatternEditorPanelTest, TheBackBufferGrowsOnceForLargeFramesCoversTheLargestAndNeverShrinks) {
    PanelBench bench({0, 0, 640, 480});
    DUVorudPatternEditorUI& p = *bench.panel;
    // The cases build on each other and must stay in this order. 2560 x 1440 still fits the first
    // buffer; one pixel more in width moves on to 3840 x 2160, 4096 exceeds that width and gets a
    // buffer as wide as the frame, and 800 x 600 afterwards keeps the 4096 x 2160 one.
    const struct {
        int width, height;
        int bufferWidth, bufferHeight;
    } cases[] = {
        {640, 480, 2560, 1440},   {2560, 1440, 2560, 1440}, {2561, 1000, 3840, 2160},
        {3000, 2000, 3840, 2160}, {4096, 2160, 4096, 2160},  // the largest frame a window reaches is covered whole
        {800, 600, 4096, 2160},
    };
    for (const auto& c : cases) {
        D2DDrawContext* buffer = p.presentBackBuffer(c.width, c.height);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->getWidth(), c.bufferWidth) << c.width << "x" << c.height;
        EXPECT_EQ(buffer->getHeight(), c.bufferHeight) << c.width << "x" << c.height;
        EXPECT_EQ(p.overlayContext()->getWidth(), c.bufferWidth);
        // The frame's far corner is drawn: it lies inside the picture, in the status bar.
        EXPECT_EQ(Inspection::readPixel(buffer, c.width - 1, c.height - 1), themeColours[8])
            << c.width << "x" << c.height;
    }
}

TEST(PatternEditorPanelTest, AnUnchangedFrameIsOneCopyOfTheBackBuffer) {
    PanelBench bench({0, 0, 320, 200});
    DUVorudPatternEditorUI& p = *bench.panel;
    D2DDrawContext target(320, 200, 0);
    p.draw(&target);
    // Noted after the first draw, which has to paint; the three that follow must add three kept
    // frames and no redraw.
    const int redraws = p.redraws;
    for (int i = 0; i < 3; ++i) p.draw(&target);
    EXPECT_EQ(p.redraws, redraws);
    EXPECT_EQ(p.keptFrames, 3);
    p.markDirty(true, -1);
    p.draw(&target);
    EXPECT_EQ(p.redraws, redraws + 1);
}

TEST(PatternEditorPanelTest, WhileTheSongIsBusyTheFrameKeepsItsPictureAndStaysDirty) {
    PanelBench bench({0, 0, 320, 200});
    DUVorudPatternEditorUI& p = *bench.panel;
    p.draw(nullptr);
    const int redraws = p.redraws;
    p.markDirty(true, -1);
    {
        LockHolder holder(bench.song);
        // The lock cannot come free during this call, since this same thread releases the holder
        // afterwards. draw() must therefore return without painting and leave the dirty flag set,
        // or the change would be lost.
        p.draw(nullptr);
        EXPECT_EQ(p.redraws, redraws);
        EXPECT_TRUE(p.isDirty());
    }
    // No new mark is made: the flag left over from the busy frame is enough to bring the repaint.
    p.draw(nullptr);
    EXPECT_EQ(p.redraws, redraws + 1);
    EXPECT_FALSE(p.isDirty());
}

}  // namespace
}  // namespace TQ::test
