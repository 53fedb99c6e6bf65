// The pattern editor's toolbar, readouts and meters: the arithmetic of the meter strip, the
// texts the readouts show, the layout of a one-pixel host strip, the menus (through a scripted
// menu presenter), the header presses and the status bar's copy of the shared status text.
#include "tests/ui/pattern/editor/PanelFakes.h"

#include "ui/pattern/Meters.h"
#include "ui/pattern/Readouts.h"
#include "ui/pattern/Thumb.h"
#include "ui/pattern/Toolbar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

// Checks the toolbar at two levels. The meter arithmetic, readout texts and thumbnail hits are
// called as plain functions over tables of values, while menus, header presses and view commands
// go through a whole panel that ToolbarBench builds around a fake editor. There a press travels
// from the panel to a control, an opened menu asks TextMenus for an index, and the outcome is read
// from the editor's fields or its recorded calls. A choice has to be queued before the press that
// opens its menu, and a changed readout is read only after another draw.
constexpr int kLeftPress = 0x101, kRightPress = 0x104;

// Chooses the queued entries by their text, in the menu's own numbering (a level's entries,
// then each submenu's); records what each menu offered.
class TextMenus : public MenuPresenter {
public:
    // Returns the index of the first entry with the wanted text. An empty queue stands for a
    // dismissal and gives -1; a queued text that no entry carries is used up and gives -1 too. The
    // offer is recorded first, so dismissed menus count as well.
    int popup(const VSTMenu& menu) override {
        std::vector<std::string> texts;
        collect(menu, texts);
        offered.push_back(texts);
        if (queued.empty()) return -1;
        const std::string wanted = queued.front();
        queued.erase(queued.begin());
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == wanted) return static_cast<int>(i);
        return -1;
    }
    // Two passes keep the menu's numbering: with entries A and B, where A opens X and Y, the texts
    // come out as A 0, B 1, X 2, Y 3. A single pass would put X and Y before B and shift the index
    // that popup returns.
    static void collect(const VSTMenu& menu, std::vector<std::string>& texts) {
        for (const auto& e : menu.getEntries()) texts.push_back(e.text);
        for (const auto& e : menu.getEntries())
            if (e.submenu) collect(*e.submenu, texts);
    }
    // Taken from the front, one text for each popup.
    std::vector<std::string> queued;
    std::vector<std::vector<std::string>> offered;
};

// Supplies fixed menu contents and records what the panel asks for instead of doing it, so a test
// can tell a command passed to the editor from one the panel ran itself.
class ToolbarEditor : public FakeEditor {
public:
    // Clears first, so filling the same tree again does not double its entries. The two labelled
    // instruments sit one level down, under a node that is not an instrument.
    void fillInstrumentTree(DUVorudTreeview& tree) override {
        tree.clear();
        tree.appendNode("00: (no instrument)");
        TreeNodeT* strings = tree.appendNode("Strings");
        tree.appendNode("AB: alpha", strings);
        tree.appendNode("CD: gamma", strings);
    }
    void fillChannelMenu(DUVorudTreeview& tree) override {
        tree.clear();
        tree.addNode(307, "PatternEditor", "Insert Channel");
        tree.addNode(308, "PatternEditor", "Delete Channel");
    }
    // Answers true, as if the command had been handled; the test then looks at the recorded id.
    bool doContextCommand(int id, const char*) override {
        ran.push_back(id);
        return true;
    }
    void playFrom(int pattern, int row) override { plays.push_back({pattern, row}); }
    const std::string& statusText() override { return status; }
    std::string status;
    std::vector<int> ran;
    std::vector<std::pair<int, int>> plays;
};

// Member order matters: the engine is built from the address of song, and panel comes last so that
// it is destroyed first, while the editor, engine and frame it was wired to still exist.
struct ToolbarBench {
    explicit ToolbarBench(Rect area = {0, 0, 1024, 768}) : engine(&song) {
        editor.mainFrame = &frame;
        frame.editor = &editor;
        frame.presenter = &menus;
        panel = std::make_unique<DUVorudPatternEditorUI>(area, &editor, &engine);
        panel->setRect(area);
        editor.focusedView = panel.get();
        editor.patternEditor = panel.get();
        panel->draw(nullptr);  // lays the toolbar out and fills the readouts
    }
    PatternToolbar& bar() { return *panel->ownToolbar(); }
    // Meaningful only once a draw has placed the control, which the constructor sees to.
    Point centre(Control& c) {
        const Rect r = c.getRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // The middle of a channel's header, from the grid's own geometry.
    Point header(int channel) {
        DUVorudEditInfo& edit = panel->edit;
        const Point inset = panel->activeGrid().gridInsets(3, false);
        // Twenty pixels past the channel's left edge; the y below goes up from the top of the
        // cells by half a row and the margin.
        const int x = inset.x + edit.widthBetween({static_cast<std::int16_t>(channel), 0, 0, 0}, -1) + 20;
        return {x, inset.y - edit.metrics.rowHeight / 2 - edit.metrics.margin};
    }
    void click(Point p, int flags) {
        panel->onMouse(p, flags);
        // The capture is released through a static call, so it is not tied to this bench: a
        // capture left by one press could otherwise reach the next press or the next test.
        Control::releaseCapture(0);
    }
    Module song;
    Engine engine;
    ToolbarEditor editor;
    VSTMainFrame frame;
    TextMenus menus;
    std::unique_ptr<DUVorudPatternEditorUI> panel;
};

TEST(MeterMathsTest, PeaksGiveTheBarFractionHeightAndColour) {
    // Doubling the peak from 1 to 2 adds only about 0.144 to the fraction, so the scale is not
    // linear. Fractions above 1 are kept for the colour, while the height stops at the well.
    const struct {
        double peak, fraction;
        bool bar;
    } cases[] = {
        {1.0, 1.0, true},        // full scale fills the bar
        {2.0, 1.1444, true},     // above it the colour turns toward red
        {0.0082, 0.0, false},    // 96 dB below the top: nothing
        {0.0, 0.0, false},       // silence
        {-1.0, 0.0, false},      // a negative peak is no level
        {NAN, 0.0, false},       // nor is a value that is not a number
        {INFINITY, 0.0, false},  // nor an infinite one
    };
    for (const auto& c : cases) {
        const double f = MeterMaths::fraction(c.peak);
        // A NaN would fail this comparison, so an unusable peak has to become 0 and may not pass
        // through.
        EXPECT_NEAR(f, c.fraction, 1e-3) << c.peak;
        EXPECT_EQ(MeterMaths::barHeight(40, f) > 0, c.bar) << c.peak;
    }
    EXPECT_EQ(MeterMaths::barHeight(40, 1.0), 40);
    EXPECT_EQ(MeterMaths::barHeight(40, 3.0), 40);  // never past the well
    EXPECT_EQ(MeterMaths::barHeight(0, 1.0), 0);
    // f 1: the channel colour scaled by 1.5, clamped; f 1.144: 14.4 % of the way to red.
    EXPECT_EQ(MeterMaths::barColour(0x80C040FF, 1.0), 0xC0FF60FF);
    const double f = MeterMaths::fraction(2.0);
    const RGBA warm = MeterMaths::barColour(0x404040FF, f);
    // With f about 1.144 the factor is 1.572, and 64 * 1.572 is cut to 100. Red then expects 100 *
    // 0.856 + 255 * 0.144, about 122, and green about 86; the tolerance of 1 absorbs the rounding.
    const double lit = static_cast<int>(0x40 * (1.0 + 0.5 * f));
    EXPECT_NEAR(static_cast<int>(warm >> 24), lit * 0.856 + 255 * 0.144, 1.0);
    EXPECT_NEAR(static_cast<int>((warm >> 16) & 0xFF), lit * 0.856, 1.0);
    EXPECT_EQ(MeterMaths::barColour(0x404040FF, 2.5), 0xFF0000FFu);  // pure red from f = 2
}

TEST(MeterMathsTest, AClickCentresItsColumnWithinThePattern) {
    // The first column is the clicked one less half the visible ones: 40 - 16 / 2 = 32. Column 3
    // would give -5 and is held at 0; column 63 would give 55 and is held at 49.
    const struct {
        int column, visible, columns, first;
    } cases[] = {
        {40, 16, 64, 32}, {3, 16, 64, 0},  {63, 16, 64, 49},
        {0, 0, 64, 0},    {10, 80, 64, 0},  // more visible than there are: the first stays 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeterMaths::centredFirst(c.column, c.visible, c.columns), c.first) << c.column << "/" << c.visible;
}

TEST(MeterMathsTest, TheActiveByteKeepsItsValueBetweenTheThresholds) {
    // Rising past 0.0316 turns it on; it stays on down to 0.0079 and goes off below.
    const struct {
        // The steps run in order on one carried state. A level of 0.02 therefore has two answers:
        // off at the start, on after 0.04, and off again after 0.0078. Playing turns the state on
        // even in silence.
        double loudest;
        bool playing, active;
    } steps[] = {{0.02, false, false},   {0.04, false, true},  {0.02, false, true}, {0.008, false, true},
                 {0.0078, false, false}, {0.02, false, false}, {0.0, true, true},   {0.0, false, false}};
    bool active = false;
    for (const auto& s : steps) {
        active = MeterMaths::nextActive(active, s.playing, s.loudest);
        EXPECT_EQ(active, s.active) << s.loudest;
    }
}

TEST(MeterMathsTest, CellWidthsStayWithinTwoAndEightBordersWhateverTheStrip) {
    EXPECT_EQ(MeterMaths::cellWidth(1000, 0, 64, 3, true), 12);  // (1000 - 192) / 64 = 12
    // The limits follow the border of 3: at most 8 * 3 = 24 and at least 2 * 3 = 6, the latter
    // even when the borders alone need more room than the strip has.
    EXPECT_EQ(MeterMaths::cellWidth(100000, 0, 64, 3, true), 24);
    EXPECT_EQ(MeterMaths::cellWidth(10, 50, 64, 3, true), 6);
    EXPECT_EQ(MeterMaths::cellWidth(500, 0, 0, 3, true), 24);  // no columns divides by nothing
    // With the last argument false the cell is a single border wide, below the lower limit of the
    // other cases.
    EXPECT_EQ(MeterMaths::cellWidth(500, 0, 64, 3, false), 3);
}

TEST(ReadoutsTest, TextsAreFormattedAsTheToolbarShowsThem) {
    EXPECT_EQ(Readouts::rowText(0), "Row 000");
    EXPECT_EQ(Readouts::rowText(63), "Row 063");
    EXPECT_EQ(Readouts::octaveText(3), "Octave 3");
    const char label[3] = {'0', '1', 0};
    EXPECT_EQ(Readouts::instrumentText(label, "string-piano:timelord"), "01: string-piano:timelord");
    // The whole text is capped at 63 characters; the "01: " in front takes 4, which leaves room
    // for 59 of the 200.
    EXPECT_EQ(Readouts::instrumentText(label, std::string(200, 'x')).size(), 63u);
    Module song;
    EXPECT_EQ(Readouts::instrumentText(song, 0), "00: (no instrument)");
    EXPECT_EQ(Readouts::loadText(0.125), "12.5%");
    EXPECT_EQ(Readouts::loadText(NAN), "0.0%");
    // Even an absurd load has to stay short; the limit is on the text's length, not on a
    // particular value.
    EXPECT_LE(Readouts::loadText(1e9).size(), 7u);
    EXPECT_EQ(Readouts::firstLine("one\ntwo"), "one");
    EXPECT_EQ(Readouts::firstLine("one\r\ntwo"), "one");
    EXPECT_EQ(Readouts::firstLine("single"), "single");
}

TEST(ToolbarTest, AOnePixelHostStripGetsARowOfTextAndItsBorders) {
    ToolbarBench bench;
    PatternToolbar& bar = bench.bar();
    Rect r{0, 0, 600, 1};
    // setBounds changes the rectangle it is given: the height of 1 grows to one text row plus a
    // border above and below. True means that the controls were placed anew.
    ASSERT_TRUE(bar.setBounds(r));
    const Control::Style* s = bar.getStyle();
    EXPECT_EQ(r.height(), 2 * s->border + bench.panel->edit.metrics.rowHeight);
    // r already holds the corrected height, so its copy equals the stored bounds. A fresh height
    // of 1 would not test the unchanged case.
    Rect same = r;
    EXPECT_FALSE(bar.setBounds(same));  // unchanged: nothing to place
    Rect moved{10, 10, 610, 10 + r.height()};
    EXPECT_FALSE(bar.setBounds(moved));  // moved only: stored, nothing placed
}

TEST(ToolbarTest, StoppedTheReadoutsShowRowInstrumentAndOctave) {
    ToolbarBench bench;
    PatternToolbar& bar = bench.bar();
    EXPECT_EQ(bar.rowReadout.getText(), "Row 000");
    EXPECT_EQ(bar.octaveMenu.getText(), "Octave 4");
    EXPECT_EQ(bar.instrumentMenu.getText(), "00: (no instrument)");
    EXPECT_TRUE(bar.instrumentMenu.isEnabled());
    // A channel with an instrument of its own shows it and locks the menu.
    Instrument* first = bench.song.instruments.instrumentAt(0);
    ASSERT_NE(first, nullptr);
    first->label[0] = '0';
    first->label[1] = '1';
    first->name = "string-piano:timelord";
    // Channel values count instruments from 1, with 0 for none, so 1 refers to the entry at index
    // 0 filled in above.
    bench.song.channels[0].instrument = 1;
    // Changing the song directly does not refresh the readouts; the panel is marked dirty and
    // drawn again before they are read.
    bench.panel->markDirty(true, -1);
    bench.panel->draw(nullptr);
    EXPECT_FALSE(bar.instrumentMenu.isEnabled());
    EXPECT_EQ(bar.instrumentMenu.getText(), "01: string-piano:timelord");
}

TEST(ToolbarTest, TheOctaveMenuSetsTheChosenOctaveAndADismissalChangesNothing) {
    ToolbarBench bench;
    PatternToolbar& bar = bench.bar();
    const Point at = bench.centre(bar.octaveMenu);
    bench.click(at, kLeftPress);  // dismissed: nothing queued
    EXPECT_EQ(bench.editor.baseOctave, 4);
    // Both choices differ from the starting octave 4 and from each other, so each pass proves a
    // change.
    for (const char* choice : {"8", "3"}) {
        bench.menus.queued = {choice};
        bench.click(at, kLeftPress);
        EXPECT_EQ(bench.editor.baseOctave, std::stoi(choice));
    }
    bench.panel->draw(nullptr);
    EXPECT_EQ(bar.octaveMenu.getText(), "Octave 3");
    ASSERT_FALSE(bench.menus.offered.empty());
    EXPECT_EQ(bench.menus.offered.back().size(), 9u);  // "0" to "8"
}

TEST(ToolbarTest, TheInstrumentMenuFindsTheChosenLabelInTheSong) {
    ToolbarBench bench;
    // Index 1 is instrument number 2, the value expected for "CD: gamma". The number has to come
    // from looking the label up in the song, not from the entry's place in the menu.
    Instrument* second = bench.song.instruments.instrumentAt(1);
    ASSERT_NE(second, nullptr);
    second->label[0] = 'C';
    second->label[1] = 'D';
    const struct {
        const char* choice;
        int instrument;
    } cases[] = {{"CD: gamma", 2}, {"00: (no instrument)", 0}, {"", 0}};
    for (const auto& c : cases) {
        // Starting from 7 separates a dismissal, which leaves 7, from choosing "00: (no
        // instrument)", which sets 0.
        bench.editor.currentInstrument = 7;
        if (c.choice[0]) bench.menus.queued = {c.choice};
        bench.click(bench.centre(bench.bar().instrumentMenu), kLeftPress);
        EXPECT_EQ(bench.editor.currentInstrument, c.choice[0] ? c.instrument : 7) << c.choice;
    }
}

TEST(ToolbarTest, PlayAsksForPlaybackFromTheCursorAndHiddenMenusTakeNoClicks) {
    ToolbarBench bench;
    PatternToolbar& bar = bench.bar();
    bench.click(bench.centre(bar.playButton), kLeftPress);
    ASSERT_EQ(bench.editor.plays.size(), 1u);
    // The button names neither pattern nor row: -1 for both leaves the shown pattern and the
    // cursor's row to the receiver.
    EXPECT_EQ(bench.editor.plays[0], std::make_pair(-1, -1));
    // While the engine plays, the File, Instrument and Octave menus are neither shown nor hit.
    bar.showElements(PatternToolbar::kWhilePlaying);
    EXPECT_FALSE(bar.fileMenu.isVisible());
    // Queued so that a menu opened by mistake would set octave 8; the unchanged 4 proves that it
    // never opened.
    bench.menus.queued = {"8"};
    bar.onMouse(bench.centre(bar.octaveMenu), kLeftPress);
    Control::releaseCapture(0);
    EXPECT_EQ(bench.editor.baseOctave, 4);
}

TEST(ToolbarTest, TheHelpMenuMarksTheCurrentTutorialOnceHoweverOftenItOpens) {
    ToolbarBench bench;
    PatternToolbar& bar = bench.bar();
    DUVorudDropList& list = bar.helpMenu.getDropList();
    list.addNode(PatternToolbar::kTutorial, "", "Tutorial 1");
    // The second and third calls meet an entry that already carries the "-X" mark and must
    // recognise it. The flag is true only in the middle call, so the last one leaves "Show Help".
    for (int i = 0; i < 3; ++i) bar.prepareHelpMenu("Tutorial 1", i == 1);
    TreeNodeT* node = list.DUVorudTreeview::findNode("-XTutorial 1");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(list.DUVorudTreeview::findNode("-X-XTutorial 1"), nullptr);
    EXPECT_EQ(list.getRoot()->children.front()->label, "Show Help");
    // An empty tutorial name takes the mark off again, so the entry is found under its plain
    // label.
    bar.prepareHelpMenu({}, true);
    EXPECT_NE(list.DUVorudTreeview::findNode("Tutorial 1"), nullptr);
    EXPECT_EQ(list.getRoot()->children.front()->label, "Hide Help");
}

TEST(ToolbarTest, ARightPressOnAHeaderSelectsTheTrackAndOpensTheChannelMenu) {
    ToolbarBench bench;
    bench.menus.queued = {"Delete Channel"};
    // A note on channel 3: deleting channel 2 brings it to 2.
    Pattern& shown = *bench.panel->activeGrid().pattern;
    shown.track(3)->row(0)->pitch = 60;
    bench.click(bench.header(2), kRightPress);
    // A reference into the panel's edit info, read after the command has run: the selection must
    // still name channel 2 once that channel has been deleted.
    const Selection& sel = bench.panel->edit.selection;
    EXPECT_TRUE(sel.active());
    EXPECT_EQ(sel.firstTrack, 2);
    EXPECT_EQ(sel.lastTrack, 2);
    EXPECT_EQ(sel.firstRow, 0);
    EXPECT_EQ(sel.lastRow, bench.panel->activeGrid().pattern->rowCount() - 1);
    // The panel runs its own command; the editor is not asked.
    EXPECT_TRUE(bench.editor.ran.empty());
    EXPECT_EQ(shown.trackAt(2).cellAt(0).pitch, 60);
}

TEST(ToolbarTest, AClickOnTheMetersScrollsTheGridToCentreTheChannel) {
    ToolbarBench bench;
    PatternToolbar& bar = bench.bar();
    DUVorudEditInfo& edit = bench.panel->edit;
    const Rect m = bar.meters.getRect();
    ASSERT_GT(m.width(), 0);
    // The cell of channel 20: just left of its right edge.
    ASSERT_GT(bar.meters.rightEdges[20], 0);
    // The edges count from the strip's left and are exclusive, so one pixel less is the last one
    // inside channel 20.
    const int x = m.left + bar.meters.rightEdges[20] - 1;
    bench.click({x, (m.top + m.bottom) / 2}, kLeftPress);
    EXPECT_EQ(edit.origin.firstX, MeterMaths::centredFirst(20, edit.visibleX, 64));
    // Rules out an empty pass: with 40 or more channels visible, 20 - 40 / 2 would leave the grid
    // at 0 and the click would show nothing.
    EXPECT_GT(edit.origin.firstX, 0);
}

TEST(ToolbarTest, TheStatusBarShowsTheFirstLineOfACopyAndLeavesTheSharedTextWhole) {
    ToolbarBench bench;
    // The editor hands its text out by reference, so shortening it in place would also cut the
    // editor's own copy. The panel keeps both lines, and the first is taken only when asked for.
    bench.editor.status = "Saved.\nSecond line";
    bench.panel->markDirty(true, -1);
    bench.panel->draw(nullptr);
    EXPECT_EQ(bench.editor.status, "Saved.\nSecond line");
    const Readouts::StatusBar bar = bench.panel->statusBar();
    EXPECT_EQ(Readouts::firstLine(bar.status), "Saved.");
    EXPECT_EQ(bar.status, "Saved.\nSecond line");
}

}  // namespace
}  // namespace TQ::test

namespace TQ::test {
namespace {

TEST(ToolbarCommandsTest, PlayCommandsAskForTheShownPatternFromRowZeroOrTheCursor) {
    ToolbarBench bench;
    EXPECT_TRUE(bench.panel->doCommand(DUVorudPatternEditorUI::kPlayPattern));
    EXPECT_TRUE(bench.panel->doCommand(DUVorudPatternEditorUI::kPlayPatternFromCursor));
    // The pattern is -1, the shown one, in both requests; they differ in the row, where 0 is the
    // top and -1 the cursor.
    const std::vector<std::pair<int, int>> expected = {{-1, 0}, {-1, -1}};
    EXPECT_EQ(bench.editor.plays, expected);
}

TEST(ToolbarCommandsTest, ViewModesCycleHideTheCursorOnlyInThePianoRollAndSkipInstrumentColumns) {
    ToolbarBench bench;
    DUVorudPatternEditorUI& p = *bench.panel;
    const struct {
        int command, mode;
        bool cursor;
    } steps[] = {
        {DUVorudPatternEditorUI::kPatternImages, 1, true},  {DUVorudPatternEditorUI::kPatternImages, 2, false},
        {DUVorudPatternEditorUI::kPatternImages, 0, true},  {DUVorudPatternEditorUI::kShowPianoRoll, 2, false},
        {DUVorudPatternEditorUI::kShowPianoRoll, 2, false}, {DUVorudPatternEditorUI::kShowWaveforms, 1, true},
        {DUVorudPatternEditorUI::kShowPattern, 0, true},
    };
    // One panel goes through all steps, so each starts from the mode before it. kPatternImages
    // cycles 0, 1, 2 and back to 0, while kShowPianoRoll given twice stays at 2 instead of
    // toggling.
    for (const auto& s : steps) {
        EXPECT_TRUE(p.doCommand(s.command));
        EXPECT_EQ(p.viewMode(), s.mode) << s.command;
        EXPECT_EQ(p.edit.cursorShown != 0, s.cursor) << s.command;
    }
    // The status bar's second box names the piano roll "#", the other views "$".
    p.doCommand(DUVorudPatternEditorUI::kShowPianoRoll);
    EXPECT_EQ(p.statusBar().viewMode, 2);
    // In an instrument column the cycling command is not the view's.
    for (int column = 0; column < 16; ++column) {
        if (p.edit.columns[0].kindOf(column) != ColumnKind::kInstrument) continue;
        p.edit.cursor = {0, static_cast<std::int16_t>(column), 0, 0};
        // False means that the view did not take the command, and the mode stays at the 2 set just
        // above.
        EXPECT_FALSE(p.doCommand(DUVorudPatternEditorUI::kPatternImages));
        EXPECT_EQ(p.viewMode(), 2);
        break;
    }
}

}  // namespace
}  // namespace TQ::test

namespace TQ::test {
namespace {

TEST(ThumbTest, AClickAnswersTheCellUnderItWhateverTheBoxSize) {
    // A cell is the offset scaled by the count over the size and cut down: x 162 of 320 gives 162
    // * 64 / 320 = 32, y 99 of 100 over 200 rows gives 198. The far corner would give 64 and is
    // held at 63; a box of no height answers row 0.
    const struct {
        const char* what;
        Rect box;
        Point at;
        int rows, row, channel;
    } cases[] = {
        {"the lower right corner", {0, 0, 320, 128}, {320, 128}, 64, 63, 63},
        {"the upper left corner", {10, 10, 330, 138}, {10, 10}, 64, 0, 0},
        {"the middle", {0, 0, 320, 128}, {162, 65}, 64, 32, 32},
        {"a box lower than its rows", {0, 0, 320, 100}, {0, 99}, 200, 198, 0},
        {"a box narrower than 64 channels", {0, 0, 40, 64}, {39, 0}, 64, 0, 62},
        {"a box of no height", {0, 5, 320, 5}, {100, 5}, 64, 0, 20},
        {"outside above and left", {50, 50, 370, 178}, {0, 0}, 64, 0, 0},
        {"outside below and right", {0, 0, 320, 128}, {5000, 5000}, 64, 63, 63},
    };
    for (const auto& c : cases) {
        const int packed = PatternThumb::cellAt(c.box, c.at, c.rows);
        // The row sits in the top byte, so a row of 128 or more, such as 198, makes the packed int
        // negative. The mask removes the sign bits that the shift brings down.
        EXPECT_EQ((packed >> 24) & 0xFF, c.row) << c.what;
        EXPECT_EQ((packed >> 8) & 0xFF, c.channel) << c.what;
    }
}

TEST(ThumbTest, MarksSayWhichFieldsOfACellAreFilled) {
    DUVorudRow cell;
    EXPECT_EQ(PatternThumb::marksOf(nullptr), 0);
    EXPECT_EQ(PatternThumb::marksOf(&cell), 0);
    cell.pitch = 60;
    cell.instrument = 2;
    EXPECT_EQ(PatternThumb::marksOf(&cell), PatternThumb::kPitch | PatternThumb::kInstrument);
    cell.volume = 32;
    cell.effect.command = 'D';
    cell.effect.high = '0';
    cell.effect.low = 'G';  // not hexadecimal: no value
    // The command is marked even though its value is unreadable. Only when both digits are
    // hexadecimal does the value add its own 16.
    EXPECT_EQ(PatternThumb::marksOf(&cell), 1 + 2 + 4 + 8);
    cell.effect.low = '4';
    EXPECT_EQ(PatternThumb::marksOf(&cell), 1 + 2 + 4 + 8 + 16);
}

}  // namespace
}  // namespace TQ::test

namespace TQ::test {
namespace {

// Files store any anacrusis and any step: the panel, its toolbar and the thumbnail draw every
// view mode in both layouts over them.
TEST(ToolbarViewsTest, StoredAnacrusisAndStepsOutsideThePatternDrawInEveryModeAndLayout) {
    // Zero and negative steps are the values a division or a stepping loop cannot take as they
    // stand, and -5 and 1000 put the anacrusis outside the pattern on either side.
    const struct { int anacrusis, majorStep, minorStep; } cases[] = {{-5, 0, 0}, {1000, 16, 4}, {3, -4, -1}};
    for (const auto& c : cases) {
        ToolbarBench bench({0, 0, 320, 200});
        Pattern* pattern = bench.song.pattern(0);
        pattern->anacrusis = c.anacrusis;
        pattern->majorStep = c.majorStep;
        pattern->minorStep = c.minorStep;
        DUVorudPatternEditorUI& p = *bench.panel;
        PatternThumb thumb(&bench.engine);
        // Three pixels of height leave far fewer lines than a pattern usually has rows.
        thumb.setRect({0, 0, 100, 3});
        thumb.pattern = pattern;
        D2DDrawContext picture(320, 200, 0);
        for (int layout : {0, 1}) {
            p.setLayout(layout);
            for (int mode : {DUVorudPatternEditorUI::kShowWaveforms, DUVorudPatternEditorUI::kShowPianoRoll,
                             DUVorudPatternEditorUI::kShowPattern}) {
                p.doCommand(mode);
                p.selectPattern(0, true);
                p.draw(&picture);
                p.drawOverlay(&picture);
            }
            thumb.update();
            thumb.draw(&picture, Control::Value::integer(0), false);
        }
        // The count shows only that drawing took place. The real check is that every draw above
        // returns, for a bad step would show as a crash or an endless loop.
        EXPECT_GT(p.redraws, 0) << c.anacrusis;
    }
}

}  // namespace
}  // namespace TQ::test
