// The grids' navigation: fitting to a rectangle, insets, hit tests, the wheel and its bounds, the
// cursor keys of both layouts with Shift selection, paging, Home and End, scrolling, the advance
// after an entry, and code drawings placed on the grid's real columns.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/formula/CodeGraphics.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "tests/support/RecordingDrawContext.h"
#include "tests/ui/pattern/FixedFrames.h"
#include "ui/toolkit/WidgetServices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace TQ::test {
namespace {

namespace Vk {
constexpr int kTab = 2, kEnd = 9, kHome = 10, kLeft = 11, kUp = 12, kRight = 13, kDown = 14, kPageUp = 15,
              kPageDown = 16;
}
constexpr int kShift = KeyModifier::kShift, kAlt = KeyModifier::kAlt, kCtrl = KeyModifier::kControl;

// Both values are narrowed to a byte. The released flag keeps its default, so the result is a key
// press; a test of a release sets the flag itself.
KeyCode keyOf(int vk, int mods = 0) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(vk);
    k.modifiers = static_cast<std::uint8_t>(mods);
    return k;
}

// The modifier keys held now, as the wheel reads them.
class HeldKeys : public System::Desktop {
public:
    // Installing this object hands back the one it replaces, and the destructor puts that one
    // back. A test must therefore keep it as a local for as long as it turns the wheel, and later
    // tests are not affected by its modifiers.
    HeldKeys() : previous_(System::setDesktop(this)) {}
    ~HeldKeys() override { System::setDesktop(previous_); }
    int getModifierKeys() override { return modifiers; }
    int modifiers = 0;

private:
    System::Desktop* previous_;
};

// A song of 64 rows (major step 16, minor step 4) shown in both grids over one edit state, laid
// out in a 1280 x 720 rectangle. The 16-point grid font: 12-pixel characters, 16-pixel rows.
class PatternNavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pattern& p = *song.patterns[0];
        p.setRowCount(64);
        p.majorStep = 16;
        p.minorStep = 4;
        // Both grids are attached to the same pattern and share one edit state, so a test can
        // switch layout without building a new song.
        for (DUVorudPatternUI* g : {static_cast<DUVorudPatternUI*>(&y), static_cast<DUVorudPatternUI*>(&x)})
            g->attach(&p, &song, nullptr, {});
        edit.setPattern(&p);
        use(false);
    }
    // Makes one layout the active one, with its column layouts and fit.
    DUVorudPatternUI& use(bool across) {
        // The flag is set before the columns are built, because the shared edit state tells the
        // grid which layout it holds. The columns and visible counts in edit belong to the grid
        // used last, so a reference from an earlier call should not be measured against them.
        edit.horizontal = across ? 1 : 0;
        DUVorudPatternUI& g = across ? static_cast<DUVorudPatternUI&>(x) : y;
        g.updateColumns();
        g.relayout(kArea, true);
        return g;
    }
    // Any pitch will do here: the note only makes its cell hold data, which the jumps with Ctrl
    // and the annotation test look for.
    void note(int channel, int row) { song.patterns[0]->track(channel)->row(row)->pitch = 48; }

    static constexpr Rect kArea{0, 0, 1280, 720};
    Module song;
    // Both grids refer to edit, so it is declared before them and destroyed after them.
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y y{edit};
    DUVorudPatternUI_X x{edit};
};

TEST_F(PatternNavigationTest, HeaderSizesFollowTheInterfacesVisibilityInBothLayouts) {
    // Style: font 15, border 3, so h = 33; margin 3; one line width of scroll-bar margin.
    const int lineWidth = scaleToDpi(12) / 4;
    // t is how far the interface is shown. Down the page at t = 1 the header is 42 wide and 55
    // high, and at t = 0 it is 0 and 25. At 0.5 each size lies halfway, at 21 and 40. Across, the
    // width of 42 stays even at t = 0, because the line names remain.
    struct Case {
        bool across;
        float t;
        bool variant;
        Point size;
    } cases[] = {
        {false, 1, false, {3 * 12 + 2 * 3, 33 + 16 + 6}},
        {false, 1, true, {42, 33 - 3}},
        {false, 0, false, {0, 16 + 9}},
        {false, 0.5f, false, {21, 40}},
        {true, 1, false, {2 * 3 + 3 * 12, 33 + 16 + 6 - lineWidth}},
        {true, 1, true, {42, 33 - lineWidth}},
        {true, 0, false, {42, 0}},
    };
    for (const Case& c : cases) {
        DUVorudPatternUI& g = use(c.across);
        EXPECT_EQ(g.headerSize(c.t, c.variant), c.size) << c.across << " " << c.t << " " << c.variant;
    }
    // The insets take the interface's present visibility.
    edit.animateInterface(false, false);
    EXPECT_EQ(use(false).gridInsets(3, false), (Point{0, 25}));
}

TEST_F(PatternNavigationTest, FittingCountsThePartlyShownChannelAndRowAndBoundsTheFirstOnes) {
    // The height kept free for the scroll bar. If scaleToDpi leaves its input unchanged this is 15
    // + 2 * 3 = 21, and the first case shows 644 / 16 + 1 = 41 rows.
    const int band = scaleToDpi(15) + 2 * (scaleToDpi(12) / 4);
    struct Case {
        bool across;
        int channels;
        Rect area;
        int visibleX;
        int visibleY;
    } cases[] = {
        // Rows down: (1280 - 42) / 168 channels, 7.4 -> 8; (720 - 55 - band) / 16 + 1 rows.
        {false, 64, {0, 0, 1280, 720}, 8, (720 - 55 - band) / 16 + 1},
        // One channel: no header band and no scroll bar is reserved.
        {false, 1, {0, 0, 1280, 720}, 8, 720 / 16 + 1},
        {false, 64, {0, 0, 100, 100}, 1, (100 - 55 - band) / 16 + 1},
        // Rows across: (1280 - 42) / 48 + 1 rows; bands of five 16-pixel lines in 720 + band - 52.
        {true, 64, {0, 0, 1280, 720}, 1238 / 48 + 1, 9},
        {true, 1, {0, 0, 1280, 720}, 1280 / 48 + 1, 9},
    };
    for (const Case& c : cases) {
        DUVorudPatternUI& g = use(c.across);
        // The count is forced after use has laid the grid out, so the second relayout is the one
        // being measured. The origin is zeroed as well, so no case inherits the scroll position of
        // the one before.
        g.channelCount = c.channels;
        edit.origin.firstX = edit.origin.firstY = 0;
        g.relayout(c.area, true);
        EXPECT_EQ(edit.visibleX, c.visibleX) << c.across << " " << c.channels << " " << c.area.right;
        EXPECT_EQ(edit.visibleY, c.visibleY) << c.across << " " << c.channels << " " << c.area.right;
        EXPECT_TRUE(g.isLayoutCurrent());
    }
    // A first row past the last one that still fills the view is brought back; a new rectangle
    // flags every cell for drawing.
    DUVorudPatternUI& g = use(false);
    // With 41 rows and 8 channels visible, the origin comes back from row 60 to 24 and from
    // channel 63 to 57. The extra 1 is there because the last visible row and channel may be cut
    // off, so one more step is needed to show them whole.
    g.channelCount = 64;
    edit.origin.firstY = 60;
    edit.origin.firstX = 63;
    g.relayout({0, 0, 1280, 721}, true);
    EXPECT_EQ(edit.origin.firstY, 64 - edit.visibleY + 1);
    EXPECT_EQ(edit.origin.firstX, 64 - edit.visibleX + 1);
    EXPECT_EQ(g.dirtyAt(40, 63), Dirty::kValues);
}

TEST_F(PatternNavigationTest, NewColumnLayoutsKeepTheScrollBarBandOfTheLastFit) {
    for (const bool band : {false, true}) {
        DUVorudPatternUI& g = use(false);
        // use has already laid the grid out with the band, so this call is what makes the two
        // passes differ. updateColumns takes no band argument and fits the grid again, so it has
        // to remember this choice or the row count would change.
        g.relayout(kArea, band);
        const int rows = edit.visibleY;
        g.updateColumns();
        EXPECT_EQ(g.scrollBarBand, band ? 1 : 0) << band;
        EXPECT_EQ(edit.visibleY, rows) << band;
    }
}

TEST_F(PatternNavigationTest, TheWheelScrollsWithinItsBoundsAndAltZoomsWithinSixTo32) {
    // Starts with no modifier held, so the first turns scroll. Without this object the result
    // would depend on the keys really held during the run.
    HeldKeys held;
    DUVorudPatternUI& g = use(false);
    const int usable = g.usableRows();
    ASSERT_GT(usable, 2);
    // The arguments are the vertical and then the horizontal turn. Every count used below is
    // larger than the distance to the bound, so the checks see where scrolling stops and not how
    // far one turn goes.
    auto turn = [&](int times, float dy, float dx) {
        for (int i = 0; i < times; ++i) g.onWheel(0, dy, dx);
    };
    // Away from the user: up, until only the first rows remain below blank space.
    turn(80, 1, 0);
    // The origin may go negative, which leaves blank space above row 0. With 40 usable rows it
    // stops at -38, where rows 0 and 1 take the last two places.
    EXPECT_EQ(edit.origin.firstY, 2 - usable);
    turn(200, -1, 0);
    EXPECT_EQ(edit.origin.firstY, 63);
    turn(100, 0, 1);
    EXPECT_EQ(edit.origin.firstX, 64 - edit.visibleX + 1);
    turn(100, 0, -1);
    EXPECT_EQ(edit.origin.firstX, 0);
    // A grid of one channel never scrolls its channels.
    g.channelCount = 1;
    g.relayout(kArea, true);
    turn(3, 0, 1);
    EXPECT_EQ(edit.origin.firstX, 0);
    // Restores the full channel count before the other layout is tried, because the single channel
    // was only for the check above.
    g.channelCount = 64;

    // Across: the vertical wheel moves the bands, the horizontal one the rows.
    DUVorudPatternUI& h = use(true);
    edit.origin.firstX = edit.origin.firstY = 0;
    for (int i = 0; i < 100; ++i) h.onWheel(0, -1, 0);
    EXPECT_EQ(edit.origin.firstY, 63);
    for (int i = 0; i < 100; ++i) h.onWheel(0, 0, 1);
    EXPECT_EQ(edit.origin.firstX, 64 - edit.visibleX + 1);
    for (int i = 0; i < 100; ++i) h.onWheel(0, 0, -1);
    EXPECT_EQ(edit.origin.firstX, 0);

    // Alt with the vertical wheel: the grid font by 4, held to 6..32 in either layout.
    held.modifiers = KeyModifier::kAlt;
    struct Zoom {
        bool across;
        int from;
        float dy;
        int to;
    } zooms[] = {
        {false, 16, -1, 12}, {false, 8, -1, 6}, {false, 6, -1, 6}, {false, 30, 1, 32},
        {false, 32, 1, 32},  {true, 16, 1, 20}, {true, 7, -1, 6},  {true, 29, 1, 32},
    };
    for (const Zoom& z : zooms) {
        DUVorudPatternUI& grid = use(z.across);
        // A duration of 0 sets the size at once. The sizes near a limit show the clamp: 8 - 4 is
        // raised to 6, and 30 + 4 is lowered to 32.
        grid.zoomTo(z.from, 0, nullptr);
        // Read after zoomTo, because a new font size fits the grid again and may move the origin.
        // The wheel turn with Alt must then leave it where it is.
        const int firstY = edit.origin.firstY;
        grid.onWheel(0, z.dy, 0);
        EXPECT_EQ(grid.preferencesFontSize, z.to) << z.across << " " << z.from;
        EXPECT_EQ(edit.origin.firstY, firstY);
    }
}

TEST_F(PatternNavigationTest, InCentredModeTheWheelMovesTheCursorAndTheViewKeepsItInTheMiddle) {
    edit.centredCursor = 1;
    DUVorudPatternUI& g = use(false);
    edit.cursor = {0, 0, 30, 0};
    // One turn away from the user moves the cursor up a row, from 30 to 29. The view follows with
    // half its rows above the cursor: with 41 visible the first row becomes 29 - 20 = 9.
    g.onWheel(0, 1, 0);
    EXPECT_EQ(edit.cursor.row, 29);
    EXPECT_EQ(edit.origin.firstY, 29 - edit.visibleY / 2);
    DUVorudPatternUI& h = use(true);
    h.onWheel(0, 0, 1);
    EXPECT_EQ(edit.cursor.row, 30);
    EXPECT_EQ(edit.origin.firstX, 30 - edit.visibleX / 2);
}

// The default vertical layout of a channel: pitch 0-1, instrument 2-3, volume 4-5, effect 6-8.
// Across, each kind is a line of its own: marker (skipped), pitch, instrument, volume, effect.
TEST_F(PatternNavigationTest, CursorKeysMoveAsEachLayoutDefinesThem) {
    // The notes at rows 10 and 30 of channel 0, and at row 8 of channel 5, are the only data in
    // the song. The jumps with Ctrl can stop nowhere else.
    note(0, 10);
    note(0, 30);
    note(5, 8);
    // A Position lists channel, column, row and sub-row. Paging moves by the major step of 16, so
    // row 7 goes to 23, and Tab across moves by the minor step of 4, so row 5 goes to 9 or back to
    // 1.
    struct Case {
        bool across;
        Position from;
        int vk;
        int mods;
        Position to;
    } cases[] = {
        {false, {0, 0, 5, 0}, Vk::kDown, 0, {0, 0, 6, 0}},
        {false, {0, 0, 0, 0}, Vk::kUp, 0, {0, 0, 0, 0}},
        {false, {0, 0, 63, 0}, Vk::kDown, 0, {0, 0, 63, 0}},
        {false, {0, 8, 4, 0}, Vk::kRight, 0, {1, 0, 4, 0}},
        {false, {63, 8, 4, 0}, Vk::kRight, 0, {63, 8, 4, 0}},
        {false, {0, 0, 4, 0}, Vk::kLeft, 0, {0, 0, 4, 0}},
        {false, {1, 0, 4, 0}, Vk::kLeft, 0, {0, 8, 4, 0}},
        {false, {2, 3, 4, 0}, Vk::kRight, kShift, {3, 3, 4, 0}},
        {false, {2, 3, 4, 0}, Vk::kLeft, kAlt, {1, 3, 4, 0}},
        {false, {0, 3, 4, 0}, Vk::kLeft, kAlt, {0, 3, 4, 0}},
        {false, {0, 0, 0, 0}, Vk::kDown, kCtrl, {0, 0, 10, 0}},
        {false, {0, 0, 10, 0}, Vk::kDown, kCtrl, {0, 0, 30, 0}},
        {false, {0, 0, 30, 0}, Vk::kDown, kCtrl, {0, 0, 30, 0}},  // nothing further
        {false, {0, 0, 30, 0}, Vk::kUp, kCtrl, {0, 0, 10, 0}},
        {false, {0, 2, 8, 0}, Vk::kRight, kCtrl, {5, 2, 8, 0}},
        {false, {2, 4, 7, 0}, Vk::kTab, 0, {3, 0, 7, 0}},
        {false, {2, 4, 7, 0}, Vk::kTab, kShift, {2, 0, 7, 0}},
        {false, {2, 0, 7, 0}, Vk::kTab, kShift, {1, 0, 7, 0}},
        {false, {2, 4, 7, 0}, Vk::kTab, kCtrl, {2, 4, 7, 0}},
        {false, {2, 4, 7, 0}, Vk::kHome, kCtrl, {2, 4, 6, 0}},
        {false, {2, 4, 7, 0}, Vk::kEnd, kCtrl, {2, 4, 8, 0}},
        {false, {2, 4, 7, 0}, Vk::kPageDown, 0, {2, 4, 23, 0}},
        {true, {0, 0, 5, 0}, Vk::kDown, 0, {0, 2, 5, 0}},       // pitch line to instrument line
        {true, {0, 0, 5, 0}, Vk::kUp, 0, {0, 0, 5, 0}},         // the marker line is skipped
        {true, {1, 0, 5, 0}, Vk::kUp, 0, {0, 6, 5, 0}},         // the previous band's last line
        {true, {0, 6, 5, 0}, Vk::kDown, 0, {1, 0, 5, 0}},       // the next band's pitch line
        {true, {0, 2, 5, 0}, Vk::kDown, kShift, {1, 2, 5, 0}},  // the next band
        {true, {1, 2, 5, 0}, Vk::kUp, kShift, {0, 2, 5, 0}},
        {true, {0, 0, 5, 0}, Vk::kRight, 0, {0, 1, 5, 0}},  // the octave digit
        {true, {0, 1, 5, 0}, Vk::kRight, 0, {0, 0, 6, 0}},  // the next row's note
        {true, {0, 0, 5, 0}, Vk::kLeft, 0, {0, 1, 4, 0}},   // the previous row's octave
        {true, {0, 0, 0, 0}, Vk::kLeft, 0, {0, 0, 0, 0}},
        {true, {0, 1, 63, 0}, Vk::kRight, 0, {0, 1, 63, 0}},
        {true, {0, 6, 5, 0}, Vk::kRight, kShift, {0, 6, 6, 0}},
        {true, {0, 6, 5, 0}, Vk::kLeft, kAlt, {0, 6, 4, 0}},
        {true, {0, 0, 0, 0}, Vk::kRight, kCtrl, {0, 0, 10, 0}},  // the next row holding data
        {true, {0, 0, 8, 0}, Vk::kDown, kCtrl, {5, 0, 8, 0}},    // the next band holding data
        {true, {0, 0, 5, 0}, Vk::kTab, 0, {0, 0, 9, 0}},         // by the minor step
        {true, {0, 0, 5, 0}, Vk::kTab, kShift, {0, 0, 1, 0}},
        {true, {0, 2, 20, 0}, Vk::kPageDown, 0, {1, 2, 20, 0}},  // the next band, row kept
        {true, {1, 2, 20, 0}, Vk::kPageUp, 0, {0, 2, 20, 0}},
    };
    for (const Case& c : cases) {
        DUVorudPatternUI& g = use(c.across);
        edit.cursor = c.from;
        // The key counts as taken even where the cursor cannot move, such as Up on row 0 or a jump
        // with no further data. The caller must not read true as a sign that the cursor changed.
        EXPECT_TRUE(g.cursorKey(keyOf(c.vk, c.mods)));
        EXPECT_EQ(edit.cursor, c.to) << (c.across ? "across " : "down ") << c.from.track << "," << c.from.column << ","
                                     << c.from.row << " key " << c.vk << " mods " << c.mods;
    }
}

TEST_F(PatternNavigationTest, PagingHomeAndEndLandWhereTheEdgeCasesSay) {
    DUVorudPatternUI& g = use(false);
    struct Page {
        int from;
        // Row 40 goes back by the major step of 16 to 24, and row 5 stops at 0. From the last row,
        // 63, the cursor lands on the page start 48 and not on 47.
        int to;
    } pages[] = {{63, 48}, {40, 24}, {5, 0}};
    for (const Page& p : pages) {
        edit.cursor = {0, 0, static_cast<std::int16_t>(p.from), 0};
        g.cursorKey(keyOf(Vk::kPageUp));
        EXPECT_EQ(edit.cursor.row, p.to) << p.from;
    }
    for (bool across : {false, true}) {
        DUVorudPatternUI& grid = use(across);
        const int lastColumn = edit.columns[63].charCount - 1;
        // Each press starts from the result of the one before, because the cursor is set only
        // once. The first Home goes to the start of the channel, the second to channel 0 and the
        // third to row 0. End mirrors this towards the last column, channel and row.
        const Position home[] = {{3, 0, 20, 0}, {0, 0, 20, 0}, {0, 0, 0, 0}};
        edit.cursor = {3, 4, 20, 0};
        for (const Position& p : home) {
            grid.cursorKey(keyOf(Vk::kHome));
            EXPECT_EQ(edit.cursor, p) << across;
        }
        // The first stop uses the column count of channel 3 and the later ones that of channel 63,
        // since column counts are kept for each channel.
        const Position end[] = {{3, static_cast<std::int16_t>(edit.columns[3].charCount - 1), 20, 0},
                                {63, static_cast<std::int16_t>(lastColumn), 20, 0},
                                {63, static_cast<std::int16_t>(lastColumn), 63, 0}};
        edit.cursor = {3, 0, 20, 0};
        for (const Position& p : end) {
            grid.cursorKey(keyOf(Vk::kEnd));
            EXPECT_EQ(edit.cursor, p) << across;
        }
    }
    // Alt with paging moves the view a row (a band across) and leaves the cursor.
    DUVorudPatternUI& down = use(false);
    edit.cursor = {2, 0, 10, 0};
    edit.origin.firstY = 0;
    down.cursorKey(keyOf(Vk::kPageDown, kAlt));
    down.cursorKey(keyOf(Vk::kPageDown, kAlt));
    down.cursorKey(keyOf(Vk::kPageUp, kAlt));
    EXPECT_EQ(edit.origin.firstY, 1);
    EXPECT_EQ(edit.cursor, (Position{2, 0, 10, 0}));
    // This is the furthest start that paging with Alt reaches, one row less than the bound that
    // relayout applies. With 41 rows visible it is row 23.
    edit.origin.firstY = 64 - edit.visibleY;
    down.cursorKey(keyOf(Vk::kPageDown, kAlt));
    EXPECT_EQ(edit.origin.firstY, 64 - edit.visibleY);
}

TEST_F(PatternNavigationTest, ShiftWithTheCursorKeysGrowsASelectionFromWhereTheCursorWas) {
    // The bounds are stored in order whichever way the cursor went. From channel 2, row 10, Right
    // and then Up give channels 2 to 3 and rows 9 to 10, so the first row is not the row where the
    // selection began.
    struct Case {
        bool across;
        Position from;
        std::vector<KeyCode> keys;
        int firstTrack, firstRow, lastTrack, lastRow;
    } cases[] = {
        {false,
         {2, 0, 10, 0},
         {keyOf(Vk::kDown, kShift), keyOf(Vk::kDown, kShift), keyOf(Vk::kDown, kShift)},
         2,
         10,
         2,
         13},
        {false, {2, 0, 10, 0}, {keyOf(Vk::kRight, kShift), keyOf(Vk::kUp, kShift)}, 2, 9, 3, 10},
        {false, {2, 0, 10, 0}, {keyOf(Vk::kPageDown, kShift)}, 2, 10, 2, 26},
        {true, {4, 0, 10, 0}, {keyOf(Vk::kRight, kShift), keyOf(Vk::kRight, kShift)}, 4, 10, 4, 12},
        {true, {4, 0, 10, 0}, {keyOf(Vk::kDown, kShift)}, 4, 10, 5, 10},
    };
    for (const Case& c : cases) {
        DUVorudPatternUI& g = use(c.across);
        // Both the active flag and the gesture are cleared. With the keyboard gesture left over,
        // the next Shift key would extend the previous case's selection and not start one at the
        // cursor.
        edit.selection.setActive(false);
        edit.selection.gesture = Selection::kNoGesture;
        edit.cursor = c.from;
        for (const KeyCode& k : c.keys) g.cursorKey(k);
        // This is a reference, so the checks after further keys read the live selection. The copy
        // named kept holds the bounds from before those keys.
        const Selection& s = edit.selection;
        ASSERT_TRUE(s.active()) << c.across;
        EXPECT_EQ(s.gesture, Selection::kKeyboardGesture);
        EXPECT_EQ(s.firstTrack, c.firstTrack) << c.across << " " << c.keys.size();
        EXPECT_EQ(s.firstRow, c.firstRow) << c.across << " " << c.keys.size();
        EXPECT_EQ(s.lastTrack, c.lastTrack) << c.across << " " << c.keys.size();
        EXPECT_EQ(s.lastRow, c.lastRow) << c.across << " " << c.keys.size();
        // A key without Shift leaves the selection but stops it following; the next Shift key
        // starts a new one at the cursor.
        const Selection kept = s;
        g.cursorKey(keyOf(Vk::kDown));
        EXPECT_TRUE(s.active());
        EXPECT_EQ(s.gesture, Selection::kNoGesture);
        EXPECT_EQ(s.lastRow, kept.lastRow);
        const Position at = edit.cursor;
        // The key is chosen so that the cursor moves along the rows in either layout. The anchor
        // must be the position copied just before it, not the one reached after it.
        g.cursorKey(keyOf(c.across ? Vk::kRight : Vk::kDown, kShift));
        EXPECT_EQ(s.anchor, at);
    }
}

TEST_F(PatternNavigationTest, KeysBoundToAGridCommandAndKeysWithoutAMeaningAreNotTaken) {
    class BindsDown : public KeyCommands {
    public:
        int commandForKey(std::string_view context, const KeyCode& key) override {
            // Any result other than 0 means that a command owns the key. Only Down in the pattern
            // context is bound, so Up still reaches the cursor code.
            return context == "PatternEditor.Pattern" && key.virtualKey == Vk::kDown ? 63 : 0;
        }
    } binds;
    DUVorudPatternUI& g = use(false);
    edit.cursor = {0, 0, 5, 0};
    // The call returns the commands it replaces. They are put back below, because binds is a local
    // and must not stay installed after the test ends.
    KeyCommands* before = setKeyCommands(&binds);
    EXPECT_FALSE(g.cursorKey(keyOf(Vk::kDown)));
    EXPECT_TRUE(g.cursorKey(keyOf(Vk::kUp)));
    setKeyCommands(before);
    EXPECT_EQ(edit.cursor.row, 4);
    KeyCode released = keyOf(Vk::kUp);
    released.released = 1;
    // Covers modifiers that have no meaning for their key, the release of a key that is taken when
    // pressed, and an empty key code. The cursor must stay on row 4, so a refused key has no side
    // effect either.
    const KeyCode untaken[] = {keyOf(Vk::kUp, kAlt), keyOf(Vk::kPageUp, kCtrl), keyOf(Vk::kHome, kAlt), released,
                               keyOf(0)};
    for (const KeyCode& k : untaken) EXPECT_FALSE(g.cursorKey(k)) << int{k.virtualKey} << " " << int{k.modifiers};
    EXPECT_EQ(edit.cursor.row, 4);
}

TEST_F(PatternNavigationTest, TheViewFollowsTheCursorAlongRowsAndChannels) {
    DUVorudPatternUI& g = use(false);
    // Scrolling down leaves the cursor at this offset from the first row, just short of the bottom
    // edge. Moving back above the view puts the cursor's row first, with no such margin.
    const int m = g.usableRows() - 2;
    edit.cursor = {0, 0, 50, 0};
    g.ensureCursorVisible(true);
    EXPECT_EQ(edit.origin.firstY, 50 - m);
    edit.cursor.row = 3;
    g.ensureCursorVisible(true);
    EXPECT_EQ(edit.origin.firstY, 3);
    edit.cursor.track = 20;
    g.ensureCursorVisible(true);
    // With 8 channels visible this is 20 - 7 + 1 = 14. The last visible channel may be cut off, so
    // the cursor's channel is kept one place before it.
    EXPECT_EQ(edit.origin.firstX, 20 - (edit.visibleX - 1) + 1);
    edit.cursor.track = 1;
    g.ensureCursorVisible(true);
    EXPECT_EQ(edit.origin.firstX, 1);
    // Across, rows follow along x and bands along y.
    DUVorudPatternUI& h = use(true);
    edit.origin.firstX = edit.origin.firstY = 0;
    edit.cursor = {30, 0, 60, 0};
    h.ensureCursorVisible(true);
    // Across, the cursor's row stays four places before the end of the view: with 26 rows visible
    // the first becomes 60 - 22 = 38. The bands use the same rule as the channels do down the
    // page.
    EXPECT_EQ(edit.origin.firstX, 60 - (edit.visibleX - 4));
    EXPECT_EQ(edit.origin.firstY, 30 - (edit.visibleY - 1) + 1);
}

TEST_F(PatternNavigationTest, ScrollingToAPositionIsAtOnceOrStepsThroughTheSmoothScroll) {
    FixedFrames frames(10);
    for (bool across : {false, true}) {
        DUVorudPatternUI& g = use(across);
        edit.origin.firstX = edit.origin.firstY = 0;
        // With a duration of 0 the origin is final when the call returns. The position is always
        // given as channel and row, and the grid decides which axis each one moves.
        g.scrollTo({5, 0, 20, 0}, 0, nullptr);
        EXPECT_EQ(edit.origin.firstX, across ? 20 : 5);
        EXPECT_EQ(edit.origin.firstY, across ? 5 : 20);
        // -1 keeps an axis.
        g.scrollTo({-1, 0, 7, 0}, 0, nullptr);
        EXPECT_EQ(across ? edit.origin.firstY : edit.origin.firstX, 5);
        g.scrollTo({2, 0, 12, 0}, 0.5f, Anim<float>::linear);
        // The step count is limited, so an animation that never ends makes the checks fail and
        // does not hang the run.
        for (int i = 0; i < 20 && g.stepAnimations(); ++i) {}
        EXPECT_EQ(edit.origin.firstX, across ? 12 : 2) << across;
        EXPECT_EQ(edit.origin.firstY, across ? 2 : 12) << across;
        g.scrollTo({0, 0, 0, 0}, 0, nullptr);  // settles the smooth scroll
    }
    // An axis that is moving is not restarted.
    EditScroll s;
    s.x = 3;
    DUVorudPatternUI& g = use(false);
    // Axis 0 is x and axis 1 is y. The second call finds x already moving towards 10 and is
    // ignored, so the curve still ends at 10 and not at 40.
    g.animateScrollAxis(s, 0, 10, 1.0, nullptr);
    g.animateScrollAxis(s, 0, 40, 1.0, nullptr);
    EXPECT_EQ(s.curveX.keys[s.curveX.keys.size() - 1].value, 10);
    EditScroll there;
    there.y = 4;
    // The axis already stands at its target of 4, so no animation is started and nothing would
    // need stepping.
    g.animateScrollAxis(there, 1, 4, 1.0, nullptr);
    EXPECT_FALSE(animationRunning(there.curveY));
}

TEST_F(PatternNavigationTest, AfterAnEntryTheCursorGoesDownARowOrOnADigitAcross) {
    struct Case {
        bool across;
        bool zoom;
        Position from;
        Position to;
    } cases[] = {
        {false, false, {2, 4, 7, 0}, {2, 4, 8, 0}}, {false, true, {2, 4, 7, 1}, {2, 4, 7, 2}},
        {true, false, {2, 0, 7, 0}, {2, 0, 8, 0}},  // onto the octave, then past it
        {true, false, {2, 2, 7, 0}, {2, 3, 7, 0}},  {true, false, {2, 3, 7, 0}, {2, 2, 8, 0}},
    };
    for (const Case& c : cases) {
        // Set before the grid is laid out, so the case runs with the zoom in force. With it the
        // entry moves on by one sub-row, and the row stays at 7.
        edit.subRowZoom = c.zoom;
        DUVorudPatternUI& g = use(c.across);
        edit.cursor = c.from;
        g.advanceAfterEntry();
        EXPECT_EQ(edit.cursor, c.to) << c.across << " " << c.zoom << " " << c.from.column;
    }
}

TEST_F(PatternNavigationTest, PointsOfTheCellAreaHitTheirCellsInBothLayouts) {
    struct Case {
        bool across;
        Point p;
        bool hit;
        Position at;
    } cases[] = {
        {false, {0, 0}, true, {0, 0, 0, 0}},
        {false, {2 * 168 + 6 * 12 + 5, 3 * 16 + 2}, true, {2, 3, 3, 0}},  // instrument of channel 2
        {false, {2 * 168 + 2 * 12 + 5, 3 * 16 + 2}, true, {2, 0, 3, 0}},  // between note and octave
        {false, {168 - 1, 5}, true, {0, 8, 0, 0}},
        {false, {-10, 40}, true, {0, 0, 2, 0}},                      // the row-number gutter
        {false, {10, 4000}, true, {0, 0, 63, 0}},                    // past the end: the last row
        {true, {3 * 48 + 12 + 1, 80 + 16 + 3}, true, {1, 0, 3, 0}},  // pitch line of band 1
        {true, {3 * 48 + 2 * 12, 80 + 2 * 16}, true, {1, 2, 3, 0}},  // instrument line
        {true, {5000, 10}, true, {0, 0, 63, 0}},
    };
    for (const Case& c : cases) {
        DUVorudPatternUI& g = use(c.across);
        // The points are relative to the cell area, without the insets. With the origin at 0, x
        // 413 is 77 pixels into channel 2, which starts at 336, and y 50 lies in row 3. The hits
        // hold only for this origin.
        edit.origin.firstX = edit.origin.firstY = 0;
        Position at;
        EXPECT_EQ(g.cellAt(c.p, at), c.hit) << c.across << " " << c.p.x << "," << c.p.y;
        EXPECT_EQ(at, c.at) << c.across << " " << c.p.x << "," << c.p.y;
    }
    // Drawn lines, a row expanded into its ticks, are hit as drawn; past them, row 255.
    DUVorudPatternUI& g = use(false);
    // Each entry is a row, a sub-row and the y where it starts. A y of 37 lies 5 pixels into the
    // line that starts at 32. Counting from the third entry adds its 32, so 20 becomes 52 and hits
    // the line at 48.
    edit.lineOffsets = {{0, 0, 0}, {1, 0, 16}, {1, 1, 32}, {1, 2, 48}, {2, 0, 64}};
    EXPECT_EQ(g.rowAt(37, -1).line.subRow, 1);
    EXPECT_EQ(g.rowAt(37, -1).offset, 5);
    EXPECT_EQ(g.rowAt(20, 2).line.subRow, 2);  // lines counted from the third drawn one
    EXPECT_EQ(g.rowAt(5 * 16, -1).line.row, 255);
    EXPECT_EQ(g.rowAt(-40, -1).line.row, 0);
    // Removes the drawn lines, so later hit tests go back to rows of equal height.
    edit.lineOffsets.clear();
}

TEST_F(PatternNavigationTest, TheRowAboveRowZeroShowsOnlyForAnAnnotationLabelOnRowZero) {
    note(2, 0);
    // The label needs both this annotation and the note placed on the same cell. The last part of
    // the test removes the note alone to show that the annotation is not enough.
    song.patterns[0]->annotations.items.emplace_back(Position{2, 0, 0, 0}, "Intro");
    struct Case {
        const char* name;
        bool setList;
        bool listEmpty;
        bool shown;
        int firstY;
    } cases[] = {
        {"empty set list", true, true, true, -1},
        {"no set list", false, false, true, 0},
        {"items in the set list", true, false, true, 0},
        {"interface hidden", true, true, false, 0},
    };
    for (const Case& c : cases) {
        DUVorudPatternUI& g = use(false);
        // The callback refers to the current case and stays in the grid after the loop body ends.
        // That holds because the array lives as long as the test, and a new callback replaces it
        // further down.
        g.setListEmpty = c.setList ? std::function<bool()>([&c] { return c.listEmpty; }) : nullptr;
        edit.animateInterface(c.shown, false);
        // Starts below the cursor, so the view has to move in every case and -1 or 0 is a result
        // of this call.
        edit.origin.firstY = 5;
        edit.cursor = {0, 0, 0, 0};
        g.ensureCursorVisible(false);
        EXPECT_EQ(edit.origin.firstY, c.firstY) << c.name;
    }
    // Without the annotation's data on row 0 the view starts at row 0.
    song.patterns[0]->track(2)->deleteCell(0);
    // The interface is shown and the set list is empty again, as in the one case that gave -1.
    // Only the deleted cell can account for the view now starting at row 0.
    edit.animateInterface(true, false);
    y.setListEmpty = [] { return true; };
    edit.origin.firstY = 5;
    y.ensureCursorVisible(false);
    EXPECT_EQ(edit.origin.firstY, 0);
}

TEST(PatternNavigationEngineTest, WhileFollowingPlaybackTheViewGlidesAndEntriesLeaveTheCursor) {
    FixedFrames frames(10);
    Engine engine;
    engine.setFollowPattern(true);
    Module& song = *engine.module;
    song.patterns[0]->setRowCount(64);
    DUVorudEditInfo edit;
    edit.engine = &engine;
    DUVorudPatternUI_Y grid(edit);
    grid.attach(song.patterns[0].get(), &song, nullptr, {});
    grid.updateColumns();
    grid.relayout({0, 0, 1280, 720}, true);
    const int m = grid.usableRows() - 2;
    edit.cursor = {0, 0, 50, 0};
    // While the grid follows playback, passing false starts a glide, so the origin is still 0
    // right after the call. Passing true in the other tests moves the view at once.
    grid.ensureCursorVisible(false);
    EXPECT_EQ(edit.origin.firstY, 0);  // not at once
    for (int i = 0; i < 40 && grid.stepAnimations(); ++i) {}
    // The glide aims to leave a quarter of the view above the cursor. The second term stops it
    // near the end of the 64 rows.
    EXPECT_EQ(edit.origin.firstY, std::min(50 - edit.visibleY / 4, 64 - m));
    // An entry while the song plays leaves the cursor on the playing row.
    engine.setTransportMode(TransportMode::pattern);
    // The transport mode alone decides this: the same call leaves row 50 unchanged in pattern mode
    // and moves to row 51 once the mode is idle.
    grid.advanceAfterEntry();
    EXPECT_EQ(edit.cursor.row, 50);
    engine.setTransportMode(TransportMode::idle);
    grid.advanceAfterEntry();
    EXPECT_EQ(edit.cursor.row, 51);
}

TEST_F(PatternNavigationTest, ChannelHeadersNameTheChannelOrTheGroupItSpans) {
    std::snprintf(song.channels[0].name, Channel::kNameSize, "%s", "Lead");
    std::snprintf(song.channels[4].name, Channel::kNameSize, "%s", "Chords   ");
    // Numbers in labels start at 1 and have two digits, so index 4 with three voices reads 05-07.
    // The spaces after the name are dropped. Twelve voices from index 9 give 10-21.
    song.channels[4].polyphony = 3;
    std::snprintf(song.channels[9].name, Channel::kNameSize, "%s", "Abcdefghijk");
    EXPECT_EQ(y.channelLabel(0), "01:Lead");
    EXPECT_EQ(y.channelLabel(4), "05-07:Chords");
    EXPECT_EQ(y.channelLabel(9), "10:Abcdefghijk");
    song.channels[9].polyphony = 12;
    EXPECT_EQ(y.channelLabel(9), "10-21:Abcdefghijk");
}

TEST_F(PatternNavigationTest, ACodeDrawingAnchoredOnChannel5LandsOnThatChannelInBothLayouts) {
    // Channels of differing sizes before channel 5: a group of three, a fixed instrument.
    song.channels[1].polyphony = 3;
    // Channels that differ before channel 5 matter here, because multiplying a fixed channel width
    // by 5 would then miss its real column.
    song.channels[4].instrument = 2;
    for (bool across : {false, true}) {
        DUVorudPatternUI& g = use(across);
        edit.origin.firstX = edit.origin.firstY = 0;
        // The rectangle starts at 20, 30 and not at zero, so a drawing that ignored the grid's
        // origin would be found out.
        g.relayout({20, 30, 1300, 750}, true);
        Graphics::Objects drawings;
        drawings.fade(0);
        auto* mark = new Graphics::Line;
        // Anchored to channel 5, column 0, row 3, with the remaining fields unset. Both ends are
        // the same, so the line has no length and its single moveTo gives the mapped point.
        mark->first = {5, 0, 3, 0, Graphics::Anchor::kUnset, Graphics::Anchor::kUnset};
        mark->second = mark->first;
        drawings.add(mark);
        // The view translates channels and rows into pixels for the active layout, so it must be
        // set before the drawing runs.
        drawings.view = &g.drawingView();
        test_support::RecordingDrawContext dc;
        drawings.draw(&dc);
        const std::vector<std::string> moves = dc.only({"moveTo"});
        ASSERT_EQ(moves.size(), 1u);
        int px = 0;
        int py = 0;
        ASSERT_EQ(std::sscanf(moves[0].c_str(), "moveTo %d %d", &px, &py), 2);
        // Back through the grid's own hit tests: channel 5, row 3, at the cell's corner.
        const Point inset = g.gridInsets(3, false);
        // Taking off the rectangle's corner and the insets turns window pixels into the cell-area
        // coordinates that the hit tests expect. A distance of 0 within both the channel and the
        // row then means the point is exactly on the cell's corner.
        const Point local{px - 20 - inset.x, py - 30 - inset.y};
        std::int16_t channel = -1;
        const int within = edit.trackAtX(channel, local, {-1, -1});
        EXPECT_EQ(channel, 5) << across;
        EXPECT_EQ(within, 0) << across;
        const RowHit row = g.rowAt(across ? local.x : local.y, -1);
        EXPECT_EQ(row.line.row, 3) << across;
        EXPECT_EQ(row.offset, 0) << across;
    }
}

}  // namespace
}  // namespace TQ::test
