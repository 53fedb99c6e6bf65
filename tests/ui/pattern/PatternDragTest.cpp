// Mouse editing in the grid: a drag selects, a drag from inside the selection moves or copies the
// block where the button is released (with the undo text naming how), the row-number gutter
// selects whole rows, a click removes the selection, and the pointer shape and status line say
// what a drop will do.
#include "ui/pattern/PatternUI.h"

#include "engine/model/Module.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/WidgetServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

// Mouse event flags.
namespace Mouse {
constexpr int kLeft = 0x1, kShift = 0x8, kCtrl = 0x10, kAlt = 0x20, kPress = 0x100;
}

// The buttons held now, the pointer shapes shown and where the pointer was put.
class HeldPointer : public System::Desktop {
public:
    HeldPointer() : previous_(System::setDesktop(this)) {}
    ~HeldPointer() override { System::setDesktop(previous_); }
    int getMouseButtons() override { return buttons; }
    void setDragCursor(int which) override { shapes.push_back(which); }
    ScreenPoint getCursorPos() override { return at; }
    void setCursorPos(ScreenPoint p) override { at = p; }
    int buttons = 0;
    std::vector<int> shapes;
    ScreenPoint at;

private:
    System::Desktop* previous_;
};

class StatusLines : public StatusLine {
public:
    StatusLines() : previous_(setStatusLine(this)) {}
    ~StatusLines() override { setStatusLine(previous_); }
    void message(std::string_view text, int, float) override { lines.emplace_back(text); }
    std::vector<std::string> lines;

private:
    StatusLine* previous_;
};

// Pattern 0 of 64 rows with notes 1, 2, 3 and 4 on rows 0-3 of channel 0, in the vertical grid laid
// out from row 0 and channel 0 (168-pixel channels, 16-pixel rows), with an undo history.
class PatternDragTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pattern& p = *song.patterns[0];
        p.setRowCount(64);
        for (int r = 0; r < 4; ++r) p.track(0)->row(r)->pitch = static_cast<std::uint16_t>(40 + r);
        grid.attach(&p, &song, &history, {});
        edit.setPattern(&p);
        grid.updateColumns();
        grid.relayout({0, 0, 1280, 720}, true);
        // The hint waits for the grid's drawing surface.
        grid.bodyImage = std::make_unique<D2DDrawContext>(8, 8);
    }
    static Point cell(int channel, int row) { return {channel * 168 + 20, row * 16 + 8}; }
    DragAnswer mouse(Point p, int flags) { return grid.dragSelection(p, flags); }
    void select(int firstRow, int lastRow) {
        Selection& s = edit.selection;
        s.bindPattern(song.patterns[0].get());
        s.setActive(true);
        s.setStart({0, 0, static_cast<std::int16_t>(firstRow), 0});
        s.setEnd({0, 0, static_cast<std::int16_t>(lastRow), 0});
        s.normalise();
    }
    int pitchAt(int row) const { return song.patterns[0]->trackAt(0).cellAt(row).pitch; }
    std::string lastUndo() const { return history.entries[0] ? history.entries[0]->text : ""; }

    Module song;
    Undo history{&song};
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y grid{edit};
    HeldPointer pointer;
    StatusLines status;
};

TEST_F(PatternDragTest, ABlockDraggedFromInsideTheSelectionLandsWithItsCornerUnderThePointer) {
    const int empty = song.patterns[0]->trackAt(0).cellAt(40).pitch;
    struct Case {
        const char* name;
        int grabRow;       // where inside the block the press is
        int releaseFlags;  // keys held at the release
        int rows[6];       // channel 0, rows 0-5 afterwards
        const char* undo;
        int selectedFirst, selectedLast;
    } cases[] = {
        {"move", 0, 0, {empty, empty, 40, 41, 42, 43}, "Mouse move  (overwrite).", 2, 5},
        {"move grabbed lower down", 1, 0, {empty, empty, 40, 41, 42, 43}, "Mouse move  (overwrite).", 2, 5},
        {"copy", 0, Mouse::kCtrl, {40, 41, 40, 41, 42, 43}, "Mouse copy  (overwrite).", 0, 3},
        {"insert", 0, Mouse::kShift, {empty, empty, 40, 41, 42, 43}, "Mouse move  (insert).", 2, 5},
        {"mix", 0, Mouse::kAlt, {empty, empty, 40, 41, 42, 43}, "Mouse move (mix).", 2, 5},
        {"copy mixing fields",
         0,
         Mouse::kCtrl | Mouse::kAlt | Mouse::kShift,
         {40, 41, 40, 41, 42, 43},
         "Mouse copy (mix fields).",
         0,
         3},
    };
    for (const Case& c : cases) {
        SetUp();
        for (int r = 4; r < 64; ++r) song.patterns[0]->track(0)->deleteCell(r);
        select(0, 3);
        mouse(cell(0, c.grabRow), Mouse::kLeft | Mouse::kPress);
        mouse(cell(0, c.grabRow + 1), Mouse::kLeft);
        EXPECT_TRUE(edit.selection.grabbed()) << c.name;
        mouse(cell(0, 2), Mouse::kLeft);
        mouse(cell(0, 2), c.releaseFlags);
        EXPECT_FALSE(edit.selection.grabbed()) << c.name;
        for (int r = 0; r < 6; ++r) EXPECT_EQ(pitchAt(r), c.rows[r]) << c.name << " row " << r;
        EXPECT_NE(lastUndo().find(c.undo), std::string::npos) << c.name << ": " << lastUndo();
        EXPECT_TRUE(edit.selection.active()) << c.name;
        EXPECT_EQ(edit.selection.firstRow, c.selectedFirst) << c.name;
        EXPECT_EQ(edit.selection.lastRow, c.selectedLast) << c.name;
        EXPECT_EQ(edit.selection.gesture, Selection::kNoGesture) << c.name;
    }
}

TEST_F(PatternDragTest, DraggingSelectsCellsAndTheGutterSelectsWholeRows) {
    // From outside any selection: a rectangle from the press to the pointer.
    mouse(cell(1, 6), Mouse::kLeft | Mouse::kPress);
    mouse(cell(2, 7), Mouse::kLeft);
    mouse(cell(3, 9), Mouse::kLeft);
    EXPECT_EQ(edit.selection.gesture, Selection::kMouseGesture);
    mouse(cell(3, 9), 0);
    const Selection& s = edit.selection;
    EXPECT_TRUE(s.active());
    EXPECT_EQ(s.gesture, Selection::kNoGesture);
    EXPECT_EQ(s.firstTrack, 1);
    EXPECT_EQ(s.lastTrack, 3);
    EXPECT_EQ(s.firstRow, 6);
    EXPECT_EQ(s.lastRow, 9);
    EXPECT_EQ(edit.cursor.track, 3);
    EXPECT_EQ(edit.cursor.row, 9);
    // Left of the first channel: every channel of the rows passed.
    mouse({-10, 2 * 16 + 4}, Mouse::kLeft | Mouse::kPress);
    mouse({-10, 4 * 16 + 4}, Mouse::kLeft);
    mouse({-10, 5 * 16 + 4}, Mouse::kLeft);
    mouse({-10, 5 * 16 + 4}, 0);
    EXPECT_TRUE(s.active());
    EXPECT_EQ(s.firstTrack, 0);
    EXPECT_EQ(s.lastTrack, 63);
    EXPECT_EQ(s.firstRow, 2);
    EXPECT_EQ(s.lastRow, 5);
    EXPECT_EQ(pitchAt(0), 40);  // selecting edits nothing
}

TEST_F(PatternDragTest, AClickWithoutMovingRemovesTheSelectionAndPutsTheCursor) {
    struct Case {
        const char* name;
        Point at;
    } cases[] = {{"inside", cell(0, 1)}, {"outside", cell(4, 20)}};
    for (const Case& c : cases) {
        select(0, 3);
        mouse(c.at, Mouse::kLeft | Mouse::kPress);
        const DragAnswer up = mouse(c.at, 0);
        EXPECT_TRUE(up.handled) << c.name;
        EXPECT_TRUE(up.redraw) << c.name;
        EXPECT_FALSE(edit.selection.active()) << c.name;
        EXPECT_FALSE(edit.selection.grabbed()) << c.name;
    }
    EXPECT_EQ(edit.cursor.track, 4);
    EXPECT_EQ(edit.cursor.row, 20);
    // Over no channel the grid shows nothing happens.
    grid.channelCount = 8;
    select(0, 3);
    const Position before = edit.cursor;
    EXPECT_TRUE(mouse(cell(20, 1), Mouse::kLeft | Mouse::kPress).handled);
    EXPECT_EQ(edit.cursor, before);
    EXPECT_TRUE(edit.selection.active());
}

TEST_F(PatternDragTest, TheHintShowsThePointerAndStatusForTheKeysHeld) {
    struct Case {
        int buttons;
        int shape;
        const char* text;
    } cases[] = {
        {1, 1, " (mouse)   MOVE, copy (Ctrl)  +  OVERWRITE, insert (Shift), mix (Alt), mix fields (Alt+Shift)"},
        {1 | 16, 2, " (mouse)   move, COPY (Ctrl)  +  OVERWRITE, insert (Shift), mix (Alt), mix fields (Alt+Shift)"},
        {1 | 8, 1, " (mouse)   MOVE, copy (Ctrl)  +  overwrite, INSERT (Shift), mix (Alt), mix fields (Alt+Shift)"},
        {1 | 32, 1, " (mouse)   MOVE, copy (Ctrl)  +  overwrite, insert (Shift), MIX (Alt), mix fields (Alt+Shift)"},
        {1 | 8 | 32, 1,
         " (mouse)   MOVE, copy (Ctrl)  +  overwrite, insert (Shift), mix (Alt), MIX FIELDS (Alt+Shift)"},
        {0, 0, ""},
    };
    for (const Case& c : cases) {
        pointer.buttons = c.buttons;
        pointer.shapes.clear();
        status.lines.clear();
        grid.showDragHint();
        EXPECT_EQ(pointer.shapes, c.shape ? std::vector<int>{c.shape} : std::vector<int>{}) << c.buttons;
        EXPECT_EQ(status.lines, std::vector<std::string>{c.text}) << c.buttons;
    }
    // Before the grid has a drawing surface there is nothing to hint on.
    grid.bodyImage.reset();
    status.lines.clear();
    grid.showDragHint();
    EXPECT_TRUE(status.lines.empty());
}

TEST_F(PatternDragTest, DraggingToTheViewsEdgeScrollsAndKeepsThePointerOverTheCell) {
    pointer.at = {500, 500};
    mouse(cell(0, 10), Mouse::kLeft | Mouse::kPress);
    mouse(cell(0, 11), Mouse::kLeft);  // a selection under way
    ASSERT_EQ(edit.origin.firstY, 0);
    const int lastRow = edit.visibleY - 1;
    mouse(cell(0, lastRow), Mouse::kLeft);
    EXPECT_EQ(edit.origin.firstY, 4);
    EXPECT_EQ(pointer.at.y, 500 - 4 * 16);
    EXPECT_EQ(edit.cursor.row, lastRow);
    mouse(cell(0, lastRow), 0);
}

TEST_F(PatternDragTest, SettingTheCursorKeepsTheAxesGivenAsMinusOne) {
    grid.setCursor({3, 2, 40, 0});
    EXPECT_EQ(edit.cursor, (Position{3, 2, 40, 0}));
    grid.setCursor({-1, 0, 10, 0});
    EXPECT_EQ(edit.cursor, (Position{3, 2, 10, 0}));
    grid.setCursor({5, 1, -1, 0});
    EXPECT_EQ(edit.cursor, (Position{5, 1, 10, 0}));
    EXPECT_LE(edit.origin.firstY, 10);
}

}  // namespace
}  // namespace TQ::test
