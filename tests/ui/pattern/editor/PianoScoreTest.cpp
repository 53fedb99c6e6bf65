// The piano score pane: its white box covers exactly the region's cells in either layout, and an
// inactive pane draws nothing; stopped, it follows the cursor's row.
#include "ui/pattern/editor/PianoScore.h"

#include "engine/model/Module.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <memory>

namespace TQ::test {
namespace {

// Lays out a grid in each orientation, draws the pane over it and tests sample points against the
// box the pane leaves in lastBox. The edit info handed to the grid is also handed to the pane and
// used to measure the sample points, so the grid's layout calls have to come before the pane is
// drawn. The second test calls the static choice of source row alone, without a grid or a module.
constexpr RGBA kPaneWhite = 0xFFFFFFFF;

TEST(PianoScoreTest, TheBoxCoversTheRegionsCellsInEitherLayout) {
    setColourScheme(false);
    for (const bool horizontal : {false, true}) {
        Module song;
        song.patterns[0]->setRowCount(16);
        DUVorudEditInfo edit;
        edit.horizontal = horizontal ? 1 : 0;
        std::unique_ptr<DUVorudPatternUI> grid;
        if (horizontal) grid = std::make_unique<DUVorudPatternUI_X>(edit);
        else grid = std::make_unique<DUVorudPatternUI_Y>(edit);
        const Rect window{0, 0, 1280, 720};
        grid->attach(song.patterns[0].get(), &song, nullptr, window);
        grid->updateColumns();
        grid->relayout(window, false);
        grid->renderText();
        const Point inset = grid->paintInsets();
        // Cell offsets from the edit info count from this corner, so each sample point below adds
        // area.left and area.top.
        const Rect area{inset.x, inset.y, 1280, 720};

        PianoScore pane(&song);
        pane.region = {1, 2, 2, 5};
        D2DDrawContext target(1280, 720, 0, 5);
        target.clear(0x000000FF);
        pane.draw(&target, edit, area, nullptr, false);
        EXPECT_EQ(Inspection::readPixel(&target, 640, 300), 0x000000FFu) << "inactive, layout " << horizontal;

        // The header is all that changes between the two draws, so it alone turns the pane from
        // inactive to active. It spans the same channels and rows as the region.
        pane.header = Selection::of(0, 1, 2, 2, 5);
        pane.header.source = song.patterns[0].get();
        pane.draw(&target, edit, area, nullptr, false);
        const Rect b = pane.lastBox;
        ASSERT_GT(b.width(), 0) << horizontal;
        ASSERT_GT(b.height(), 0) << horizontal;
        // The cells inside: channels 1-2 and rows 2-5; outside: channel 0 and row 7.
        const int inChannel = edit.widthBetween({1, 0, 0, 0}, -1), outChannel = edit.widthBetween({0, 0, 0, 0}, -1);
        // The right and bottom edges are exclusive, which is why the last pixel of the box is read
        // at right - 1, bottom - 1.
        auto inside = [&](int x, int y) { return x >= b.left && x < b.right && y >= b.top && y < b.bottom; };
        if (!horizontal) {
            const int rowTop = edit.verticalOffset({0, 0, 3, 0}, -1), laterRow = edit.verticalOffset({0, 0, 7, 0}, -1);
            EXPECT_TRUE(inside(area.left + inChannel + 2 * edit.metrics.charWidth, area.top + rowTop + 2));
            EXPECT_FALSE(inside(area.left + outChannel + 2, area.top + rowTop + 2));
            EXPECT_FALSE(inside(area.left + inChannel + 2 * edit.metrics.charWidth, area.top + laterRow + 2));
        } else {
            // The axes swap here: rows advance in x through widthBetween and channels in y through
            // verticalOffset. Row 3 lies within 2-5 and row 7 beyond it, as in the other layout.
            const int row = edit.widthBetween({0, 0, 3, 0}, -1), laterRow = edit.widthBetween({0, 0, 7, 0}, -1);
            const int channel = edit.verticalOffset({1, 0, 0, 0}, -1) + edit.metrics.rowHeight;
            EXPECT_TRUE(inside(area.left + row + 2 * edit.metrics.charWidth, area.top + channel + 2));
            EXPECT_FALSE(inside(area.left + laterRow + 2 * edit.metrics.charWidth, area.top + channel + 2));
        }
        // The box's corner is white before the notation lands.
        EXPECT_EQ(Inspection::readPixel(&target, b.right - 1, b.bottom - 1), kPaneWhite) << horizontal;
    }
}

TEST(PianoScoreTest, StoppedTheSourceIsTheCursorRow) {
    DUVorudEditInfo edit;
    edit.cursor.row = 9;
    bool playing = true;
    // The flag starts as true so that the false below proves the call wrote it.
    EXPECT_EQ(PianoScore::sourceRow(edit, nullptr, 0, {0, 0, 3, 15}, playing), 9);
    EXPECT_FALSE(playing);
}

}  // namespace
}  // namespace TQ::test
