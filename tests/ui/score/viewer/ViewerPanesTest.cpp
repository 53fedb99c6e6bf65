// The song viewer's panes in process: the overview's pixels, extents, clicks, keys and scroll;
// the pattern pane's headers, row height and score box; the panel's channel header clicks.
#include "ViewerSongs.h"

#include "platform/Desktop.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "ui/score/DUVorudViewerUI.h"
#include "ui/score/OrderView.h"
#include "ui/score/PatternView.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace TQ;

// In the overview, entry 4 colours a pattern's first row, 1 a major row, 2 a minor row and 0 a
// plain one.
RGBA entry(int i) { return themeColours[static_cast<std::size_t>(i)]; }

// The modifier keys held now, as the wheel reads them.
class HeldKeys : public System::Desktop {
public:
    // Installs itself as the desktop and keeps the one it replaced, which the destructor puts
    // back. Held as a local, it can't leak its keys into the next test.
    HeldKeys() : previous_(System::setDesktop(this)) {}
    ~HeldKeys() override { System::setDesktop(previous_); }
    int getModifierKeys() override { return modifiers; }
    int modifiers = 0;

private:
    System::Desktop* previous_;
};

class ViewerPanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        setScreenDpi(96);
        setColourScheme(false);
    }
    std::unique_ptr<Module> song = std::make_unique<Module>();
    DUVorudEditInfo edit;
};

// With the default 64 rows a pattern, the song is 200 * 64 = 12800 pixel rows high and fits one
// tile. The samples take the first and last pattern and channel as well as some between, to catch
// an offset that grows along either axis.
TEST_F(ViewerPanesTest, AnEmptySongIsTwoHundredRowGridsEachStartingWithTheFirstRowColour) {
    OrderView view(song.get(), &edit, nullptr);
    ASSERT_EQ(view.total, 200 * 64);
    EXPECT_EQ(view.tileCount(), 1);
    for (int p : {0, 1, 99, 199}) {
        const int top = view.patternTop(p);
        EXPECT_EQ(top, 64 * p);
        for (int x : {0, 31, 63}) {
            EXPECT_EQ(view.overviewPixel(x, top), entry(4)) << "pattern " << p;
            EXPECT_EQ(view.overviewPixel(x, top + 16), entry(1)) << "pattern " << p;
            EXPECT_EQ(view.overviewPixel(x, top + 4), entry(2)) << "pattern " << p;
            EXPECT_EQ(view.overviewPixel(x, top + 1), entry(0)) << "pattern " << p;
        }
    }
}

TEST_F(ViewerPanesTest, NotesAreWhiteOtherCellsGreyAndEmptyCellsTakeTheRowColour) {
    ViewerSongs::buildMarks(*song);
    Pattern& second = *song->pattern(1);
    ViewerSongs::put(second, 0, 10, 50);
    // Major and minor rows count from the anacrusis: with 2, 8 and 2 the major rows are 2, 10, 18
    // and so on, and the even rows between them are minor. Row 8 is 6 rows on, a multiple of 2 but
    // not of 8, so it is minor.
    second.anacrusis = 2;
    second.majorStep = 8;
    second.minorStep = 2;
    OrderView view(song.get(), &edit, nullptr);
    // x is the channel and y the row in the whole overview, both from 0, so pattern 1 begins at y
    // 64. The last six cases use channel 5, which holds no cells, to see the row colours alone.
    const struct {
        int x, y;
        RGBA want;
        const char* what;
    } cases[] = {
        {0, 1, 0xFFFFFFFF, "a note"},
        {1, 2, 0x808080FF, "an effect alone"},
        {2, 3, 0x808080FF, "a note-off"},
        {3, 5, 0x808080FF, "a volume alone"},
        {4, 0, entry(4), "an empty cell of row 0"},
        {4, 1, entry(0), "an empty plain row"},
        {4, 16, entry(1), "an empty major row"},
        {4, 4, entry(2), "an empty minor row"},
        {0, 64 + 10, 0xFFFFFFFF, "a note of pattern 1"},
        {5, 64 + 2, entry(1), "the major row after the anacrusis"},
        {5, 64 + 4, entry(2), "a minor row after the anacrusis"},
        {5, 64 + 8, entry(2), "row 8 lies 6 rows after the anacrusis"},
        {5, 64 + 10, entry(1), "row 10 is a major row"},
        {5, 64 + 0, entry(4), "row 0 takes the first row's colour whatever the steps"},
        {5, 64 + 1, entry(0), "row 1 lies before the anacrusis"},
    };
    for (const auto& c : cases) EXPECT_EQ(view.overviewPixel(c.x, c.y), c.want) << c.what;
}

TEST_F(ViewerPanesTest, TwoHundredLongPatternsAreHeldInTilesAndTheLastShowsAfterScrollingToTheEnd) {
    ViewerSongs::buildLong(*song);
    OrderView view(song.get(), &edit, nullptr);
    ASSERT_EQ(view.total, 200 * 256);
    // A tile is 16384 rows high: 51200 / 16384 is 3.125, which takes a fourth, partly filled tile.
    EXPECT_EQ(view.tileCount(), 4);
    EXPECT_EQ(view.overviewPixel(0, 51199), 0xFFFFFFFFu);
    EXPECT_EQ(view.overviewPixel(63, 199 * 256 + 200), 0xFFFFFFFFu);
    // The pane is 400 rows high and set off from the target's corner by (10, 20), so a draw that
    // forgot the pane's position would miss the pixels read below.
    view.getRect() = {10, 20, 74, 420};
    view.setScroll(1 << 30);
    EXPECT_EQ(view.scroll, 51200 - 400);
    D2DDrawContext target(100, 440, 0x000000FF, 5);
    view.draw(&target, Control::Value::integer(0), false);
    // Screen y maps to overview row y - 20 + 50800. So 419 is row 51199, the song's last; 364 is
    // 51144, which is 199 * 256 + 200; and 164 is 50944, where pattern 199 starts.
    EXPECT_EQ(Inspection::readPixel(&target, 10, 419), 0xFFFFFFFFu);                // pattern 199, row 255
    EXPECT_EQ(Inspection::readPixel(&target, 10 + 63, 420 - 1 - 55), 0xFFFFFFFFu);  // pattern 199, row 200
    EXPECT_EQ(Inspection::readPixel(&target, 10, 420 - 256), entry(4));             // pattern 199's first row
    // Across a tile's edge the picture runs on without a seam.
    view.setScroll(16384 - 200);
    view.draw(&target, Control::Value::integer(0), false);
    EXPECT_EQ(Inspection::readPixel(&target, 12, 20 + 200 + (64 * 256 - 16384)), entry(4));  // pattern 64's first row
}

TEST_F(ViewerPanesTest, TheScrollStopsAtTheEndAndAShortSongStaysAtTheTop) {
    // Patterns 0 and 1 keep 64 rows and the other 198 get one, 326 in all. A 400-row pane holds
    // that without scrolling; a 100-row pane can scroll to 326 - 100 = 226.
    for (int p = 2; p < kMaxPatterns; ++p) song->pattern(p)->setRowCount(1);
    OrderView view(song.get(), &edit, nullptr);
    ASSERT_EQ(view.total, 2 * 64 + 198);
    view.getRect() = {0, 0, 64, 400};
    view.setScroll(500);
    EXPECT_EQ(view.scroll, 0);
    view.getRect() = {0, 0, 64, 100};
    view.setScroll(500);
    EXPECT_EQ(view.scroll, 226);
    view.setScroll(-5);
    EXPECT_EQ(view.scroll, 0);
}

TEST_F(ViewerPanesTest, AClickPicksThePatternAndCentresTheRowAndAOneRowPatternTakesOnePixelRow) {
    song->pattern(1)->setRowCount(1);
    song->pattern(2)->setRowCount(32);
    // The grid shows 10 channels and 20 rows, so a click aims half of these, 5 and 10, before the
    // picked cell. Row 31 of pattern 2 gives first row 21 and row 30 of pattern 0 gives 20, while
    // rows nearer the top than 10 stop at 0.
    edit.visibleX = 10;
    edit.visibleY = 20;
    OrderView view(song.get(), &edit, nullptr);
    view.getRect() = {5, 40, 69, 640};
    struct Case {
        int y;
        int pattern;
        int firstRow;
    };
    const Case cases[] = {
        {64, 1, 0},        // pattern 1's only row
        {65, 2, 0},        // the first row of pattern 2 with the grid showing at least two rows
        {65 + 31, 2, 21},  // pattern 2's last row, less half the visible rows
        {0, 0, 0},        {30, 0, 20},
    };
    // The returned value is the first row the grid should show; the picked pattern is left in
    // `selection`, and `selStart` is where that pattern begins in the overview.
    for (const Case& c : cases) {
        const Control::Value v = view.onMouse({5 + 30, 40 + c.y}, MouseFlags::kLeft | MouseFlags::kPress);
        ASSERT_TRUE(v.handled()) << c.y;
        EXPECT_EQ(view.selection, c.pattern) << c.y;
        EXPECT_EQ(v.asInt(), c.firstRow) << c.y;
        EXPECT_EQ(view.selStart, view.patternTop(c.pattern)) << c.y;
    }
    // Below the last pattern only the pattern pane's channels move, centred on the pointer.
    view.select(2);
    // The pointer is at channel 40, so the first channel becomes 40 - 10 / 2 = 35. The value is
    // unhandled because no row was picked, and the selection stays.
    const Control::Value below = view.onMouse({5 + 40, 40 + view.total}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_FALSE(below.handled());
    EXPECT_EQ(view.selection, 2);
    EXPECT_EQ(edit.origin.firstX, 35);
    // Without kPress this is a move with the button held. 63 - 5 = 58 would run past the last
    // channel, so it stops at 64 - 10 = 54.
    view.onMouse({5 + 63, 40}, MouseFlags::kLeft);
    EXPECT_EQ(edit.origin.firstX, 54);  // kept so that the visible channels end at channel 64
}

TEST_F(ViewerPanesTest, PageDownStopsAtTheLastUsedOrderEntryAndPageUpAtTheFirst) {
    song->usedOrders = 3;
    OrderView view(song.get(), &edit, nullptr);
    KeyCode down;
    down.virtualKey = VirtualKey::kPageDown;
    KeyCode up;
    up.virtualKey = VirtualKey::kPageUp;
    // Two presses reach entry 2, the last of three; the rest must leave it there. At either end a
    // press comes back unhandled, as does the release of a key, which must not move the selection
    // a second time.
    for (int i = 0; i < 5; ++i) view.onKey(down);
    EXPECT_EQ(view.selection, 2);
    EXPECT_FALSE(view.onKey(down).handled());
    KeyCode released = up;
    released.released = 1;
    EXPECT_FALSE(view.onKey(released).handled());
    EXPECT_EQ(view.selection, 2);
    for (int i = 0; i < 5; ++i) view.onKey(up);
    EXPECT_EQ(view.selection, 0);
    EXPECT_FALSE(view.onKey(up).handled());
}

TEST_F(ViewerPanesTest, ChannelHeadersNameTheInstrumentOrShowTheNumber) {
    // Instrument numbers run on through the linked list: the song's own start at 1, and the 163 of
    // the library cover 100 to 262. So 263 is the first number past the end and, like 0 and
    // negative numbers, falls back to the channel's number, counted from 1 with two digits.
    DUVorudInstruments library(163, 0);
    library.instrumentAt(0)->name = "Library first";
    song->instruments.next = &library;
    song->instruments.instrumentAt(0)->name = "Own first";
    PatternView pane(song.get(), nullptr, nullptr);
    const struct {
        int instrument;
        std::string want;
    } cases[] = {
        {0, "01"}, {-5, "01"}, {300, "01"}, {263, "01"}, {1, "Own first"}, {100, "Library first"},
    };
    for (const auto& c : cases) {
        song->channels[0].instrument = c.instrument;
        EXPECT_EQ(pane.channelLabel(0), c.want) << c.instrument;
    }
    song->channels[63].instrument = 0;
    EXPECT_EQ(pane.channelLabel(63), "64");
}

TEST_F(ViewerPanesTest, AltWithTheWheelChangesTheRowHeightWithinItsBoundsOnly) {
    HeldKeys keys;
    PatternView pane(song.get(), nullptr, nullptr);
    pane.setGridRect({0, 0, 600, 400});
    // Kept to show that the wheel changes this pane's row height without touching the font size in
    // the preferences.
    const int editorFont = pane.preferencesFontSize;
    const struct {
        int from;
        float turn;
        int want;
    } cases[] = {{16, 1, 20}, {16, -1, 12}, {32, 1, 32}, {6, -1, 4}, {4, -1, 4}, {30, 1, 32}};
    // One turn is 4 pixels, held within 4 and 32: from 6 a turn down would give 2 and stops at 4,
    // from 30 a turn up would give 34 and stops at 32.
    keys.modifiers = KeyModifier::kAlt;
    for (const auto& c : cases) {
        pane.setRowHeight(c.from);
        pane.onWheel(0, c.turn, 0);
        EXPECT_EQ(pane.rowHeight(), c.want) << c.from << " " << c.turn;
    }
    EXPECT_EQ(pane.preferencesFontSize, editorFont);
    // Without Alt the wheel scrolls the rows.
    keys.modifiers = 0;
    pane.setRowHeight(16);
    pane.editInfo().origin.firstY = 5;
    pane.onWheel(0, 1, 0);
    EXPECT_EQ(pane.rowHeight(), 16);
    EXPECT_EQ(pane.editInfo().origin.firstY, 4);
}

TEST_F(ViewerPanesTest, AOneCellSelectionGetsAWideScoreBoxCutAtTheGridEdgeAndNoneOutOfView) {
    PatternView pane(song.get(), nullptr, nullptr);
    const Rect grid{0, 0, 600, 400};
    pane.setGridRect(grid);
    D2DDrawContext target(600, 400, 0x000000FF, 5);
    Selection& s = pane.editInfo().selection;
    // Selects a single cell and returns the score box found after prepare() and draw(), the order
    // used throughout this test. `s` refers to the pane's own selection, so setting it is enough.
    auto select = [&](int channel, int row) {
        s.firstTrack = s.lastTrack = channel;
        s.firstRow = s.lastRow = row;
        s.setActive(true);
        pane.prepare();
        pane.draw(&target, grid);
        return pane.scoreBox();
    };
    const Rect near = select(0, 2);
    EXPECT_GE(near.width(), PatternView::kMinScoreWidth - 1);
    EXPECT_LT(near.right, grid.right);
    // From channel 8 the minimum width would pass the grid's right edge at 600. The box is cut
    // there, so its width may fall below the minimum but not to 0.
    const Rect far = select(8, 2);
    EXPECT_EQ(far.right, grid.right);
    EXPECT_GT(far.width(), 0);
    pane.editInfo().origin.firstY = 30;
    EXPECT_EQ(select(0, 2).width(), 0);  // scrolled out of view
    s.setActive(false);
    pane.prepare();
    pane.draw(&target, grid);
    EXPECT_EQ(pane.scoreBox().width(), 0);
}

TEST_F(ViewerPanesTest, ClickingAChannelHeaderTwiceMutesThenRestoresIt) {
    DUVorudViewerUI panel(nullptr, nullptr, song.get(), song.get());
    Rect bounds{0, 0, 640, 480};
    panel.setBounds(bounds);
    const Rect grid = panel.patternPane().gridRect();
    // Two pixels inside channel 2's column; the clicks below land 3 pixels above the grid, in the
    // header strip.
    const int x = grid.left + panel.patternPane().editInfo().widthBetween({2, 0, 0, 0}, -1) + 2;
    panel.onMouse({x, grid.top - 3}, MouseFlags::kLeft | MouseFlags::kPress);
    // `active` is 2 for a muted channel and 3 once it is switched back on, not the 1 of a channel
    // never clicked, as channel 1 shows.
    EXPECT_EQ(song->channels[2].active, 2);
    panel.onMouse({x, grid.top - 3}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(song->channels[2].active, 3);
    EXPECT_EQ(song->channels[1].active, 1);
}

TEST_F(ViewerPanesTest, APageKeyMovesTheOverviewButThePatternPaneKeepsItsPattern) {
    song->usedOrders = 4;
    DUVorudViewerUI panel(nullptr, nullptr, song.get(), song.get());
    Rect bounds{0, 0, 640, 480};
    panel.setBounds(bounds);
    KeyCode down;
    down.virtualKey = VirtualKey::kPageDown;
    panel.onKey(down);
    EXPECT_EQ(panel.orderPane().selection, 1);
    EXPECT_EQ(panel.currentPattern(), song->pattern(0));
    // A click in the overview shows the pattern it picks.
    const Rect& o = panel.orderPane().getRect();
    // Overview row 64 * 3 + 1 is row 1 of pattern 3, as the patterns still have their 64 rows.
    panel.onMouse({o.left + 2, o.top + 64 * 3 + 1}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(panel.currentPattern(), song->pattern(3));
    EXPECT_FALSE(panel.following);
}

}  // namespace

namespace {

TEST(ViewerButtonsTest, SelectAllSelectsTheWholeShownPattern) {
    TQ::setScreenDpi(96);
    auto song = std::make_unique<TQ::Module>();
    // A length other than the default 64 shows that the last row, 47, comes from the pattern
    // itself.
    song->pattern(0)->setRowCount(48);
    TQ::DUVorudViewerUI panel(nullptr, nullptr, song.get(), song.get());
    TQ::Rect bounds{0, 0, 640, 480};
    panel.setBounds(bounds);
    const TQ::Rect button = panel.buttonRect(TQ::DUVorudViewerUI::kSelectAll);
    panel.onMouse({button.left + 5, button.top + 5}, TQ::MouseFlags::kLeft | TQ::MouseFlags::kPress);
    const TQ::Selection& s = panel.patternPane().editInfo().selection;
    EXPECT_TRUE(s.active());
    EXPECT_EQ(s.firstRow, 0);
    EXPECT_EQ(s.lastRow, 47);
    EXPECT_EQ(s.firstTrack, 0);
    EXPECT_EQ(s.lastTrack, 63);
}

}  // namespace

namespace {

// The window's side of the panel, recorded: what it was asked and what it answers of playback.
class RecordedActions : public TQ::ViewerActions {
public:
    void openSongDialog() override { ++dialogs; }
    void playOrder(int order, int row) override { plays.push_back({order, row}); }
    void stop() override { ++stops; }
    bool playingViewerSong() override { return viewerPlays; }
    // While the viewer's song is silent this answers false and leaves the outputs alone.
    // playOrder() above just records the call, so a test sets `viewerPlays` by hand to say that
    // playback has begun.
    bool playPosition(int& pattern, int& row, double& overviewRow) override {
        if (!viewerPlays) return false;
        pattern = playingPattern;
        row = 0;
        overviewRow = 0;
        return true;
    }
    void channelToggled(int, bool) override {}
    void loadListed(const std::string&) override {}
    std::string songFolder() override { return {}; }

    int dialogs = 0;
    int stops = 0;
    std::vector<std::pair<int, int>> plays;
    bool viewerPlays = false;
    int playingPattern = 0;
};

TEST(ViewerButtonsTest, PlayFindsTheShownPatternsOrderEntryAndTheGridFollowsOnlyTheViewersSong) {
    TQ::setScreenDpi(96);
    auto song = std::make_unique<TQ::Module>();
    // The pattern numbers differ from their places in the order list, so a play request that
    // passed the pattern instead of the entry would show: pattern 5 must be asked for as entry 1,
    // row 0.
    song->orders[0].pattern[0] = 2;
    song->orders[1].pattern[0] = 5;
    song->usedOrders = 2;
    RecordedActions actions;
    TQ::DUVorudViewerUI panel(&actions, nullptr, song.get(), song.get());
    TQ::Rect bounds{0, 0, 640, 480};
    panel.setBounds(bounds);
    auto click = [&](int button) {
        const TQ::Rect r = panel.buttonRect(button);
        panel.onMouse({r.left + 5, r.top + 5}, TQ::MouseFlags::kLeft | TQ::MouseFlags::kPress);
    };
    // Pattern 0 is in no order entry: nothing plays, following is on all the same.
    click(TQ::DUVorudViewerUI::kPlay);
    EXPECT_TRUE(actions.plays.empty());
    EXPECT_TRUE(panel.following);
    panel.showPattern(5);
    click(TQ::DUVorudViewerUI::kPlay);
    ASSERT_EQ(actions.plays.size(), 1u);
    EXPECT_EQ(actions.plays[0], std::make_pair(1, 0));
    TQ::D2DDrawContext target(640, 480, 0x000000FF, 5);
    // Another song plays (the user's, after Stop): the grid stays where it is.
    actions.viewerPlays = false;
    actions.playingPattern = 2;
    // The panel takes up the playing position while it draws, so a draw has to come before the
    // shown pattern is checked.
    panel.draw(&target);
    EXPECT_EQ(panel.currentPattern(), song->pattern(5));
    // The viewer's song plays pattern 2: the grid follows it.
    actions.viewerPlays = true;
    panel.draw(&target);
    EXPECT_EQ(panel.currentPattern(), song->pattern(2));
    EXPECT_TRUE(panel.isDirty());  // repainted at the timer's beat while the viewer's song plays
    click(TQ::DUVorudViewerUI::kStop);
    click(TQ::DUVorudViewerUI::kLoad);
    EXPECT_EQ(actions.stops, 1);
    EXPECT_EQ(actions.dialogs, 1);
    EXPECT_TRUE(panel.following);  // Stop leaves following as it was
}

}  // namespace
