// The compact toolbar other hosts show: its layout for a one-pixel host strip, the readouts'
// change detection, which transport modes light Play, and what its buttons ask of the editor.
#include "engine/core/Engine.h"
#include "tests/support/EngineProbe.h"
#include "ui/panels/ToolbarUI.h"
#include "ui/pattern/EditInfo.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace TQ::test {
namespace {

constexpr int kLeftPress = 0x101;

// Stands in for the editor and records what the toolbar asks of it, without opening a window or
// running a command.
class CompactEditor : public DUVorudEditor {
public:
    bool doCommand(int id) override {
        commands.push_back(id);
        return true;
    }
    bool isMainWindowShown() override { return shown; }
    void setMainWindowShown(bool show) override {
        shown = show;
        // Counts calls and not changes, so a call that leaves the window as it was is noticed too.
        ++switches;
    }
    std::vector<int> commands;
    bool shown = false;
    int switches = 0;
};

struct CompactBench {
    // A full engine (slots and transport), without the live link or the instruments.
    CompactBench() : engine(Engine::LiveLink::none, Engine::Instruments::onDemand), bar(&editor, &engine) {}
    Point centre(Control& c) {
        const Rect r = c.getRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // The order matters: the toolbar keeps company with the engine and editor whose addresses it
    // is given, so it is built after them and destroyed before them.
    Engine engine;
    CompactEditor editor;
    DUVorudToolbarUI bar;
};

TEST(CompactToolbarTest, AOnePixelHostStripGetsTwoTextRows) {
    CompactBench b;
    Rect r{0, 0, 365, 1};
    EXPECT_TRUE(b.bar.setBounds(r));
    // setBounds writes the size it settled on back into r, which came in one pixel high.
    EXPECT_GT(r.height(), 2 * b.bar.rowReadout.getRect().height() - 2);
    // Handing the settled rectangle back must report no change. A copy is passed because the call
    // may alter its argument.
    Rect same = r;
    EXPECT_FALSE(b.bar.setBounds(same));
}

TEST(CompactToolbarTest, ReadoutsMarkTheToolbarOnlyWhenTheirTextsChange) {
    CompactBench b;
    D2DDrawContext picture(DUVorudToolbarUI::defaultEditorWidth(), DUVorudToolbarUI::defaultEditorHeight(), 0);
    ASSERT_TRUE(picture.beginDraw());
    // The first draw brings the readouts up to date and leaves the toolbar unmarked, which gives
    // the checks below a known start.
    b.bar.draw(&picture);
    EXPECT_EQ(b.bar.rowReadout.getText(), "Row 000");
    EXPECT_FALSE(b.bar.updateReadouts());  // nothing moved
    EXPECT_FALSE(b.bar.isDirty());
    // Moves the row directly in the slot, so no playback is needed; 12 is shown with three digits.
    EngineProbe::slot(b.engine, 0).rowIndex = 12;
    EXPECT_TRUE(b.bar.updateReadouts());
    EXPECT_TRUE(b.bar.isDirty());
    b.bar.draw(&picture);
    EXPECT_EQ(b.bar.rowReadout.getText(), "Row 012");
    picture.endDraw();
}

TEST(CompactToolbarTest, PlayLightsInSongAndPatternPlaybackOnly) {
    CompactBench b;
    D2DDrawContext picture(400, 400, 0);
    ASSERT_TRUE(picture.beginDraw());
    const struct {
        TransportMode mode;
        int lit;
    } cases[] = {{TransportMode::song, 1},
                 {TransportMode::pattern, 1},
                 {TransportMode::rowAudition, 0},
                 {TransportMode::stopped, 0},
                 {TransportMode::idle, 0}};
    for (const auto& c : cases) {
        EngineProbe::transport(b.engine).setMode(c.mode);
        // The button's value is checked after a draw, so each mode gets a forced one.
        b.bar.setDirty(true);
        b.bar.draw(&picture);
        EXPECT_EQ(b.bar.playButton.getValue(), c.lit) << static_cast<int>(c.mode);
    }
    EngineProbe::transport(b.engine).setMode(TransportMode::stopped);
    picture.endDraw();
}

TEST(CompactToolbarTest, ButtonsPlayStopAndOpenOrCloseTheEditorWhileTheMetersTakeClicksForNothing) {
    CompactBench b;
    b.bar.onMouse(b.centre(b.bar.playButton), kLeftPress);
    b.bar.onMouse(b.centre(b.bar.stopButton), kLeftPress);
    EXPECT_EQ(b.editor.commands, (std::vector<int>{6, 10}));
    // Edit goes through setMainWindowShown and not doCommand, which is why the command count is
    // still two at the end.
    b.bar.onMouse(b.centre(b.bar.editButton), kLeftPress);
    EXPECT_TRUE(b.editor.shown);
    b.bar.onMouse(b.centre(b.bar.editButton), kLeftPress);
    EXPECT_FALSE(b.editor.shown);
    // Compares the number of calls, since opening and closing again would leave the shown state
    // looking untouched.
    const int switches = b.editor.switches;
    const Rect m = b.bar.getRect();
    const Control::Value below = b.bar.onMouse({m.right - 2, m.bottom - 2}, kLeftPress);
    EXPECT_FALSE(below.handled());  // nothing there
    EXPECT_EQ(b.editor.switches, switches);
    EXPECT_EQ(b.editor.commands.size(), 2u);
}

}  // namespace
}  // namespace TQ::test

namespace TQ::test {
namespace {

// The pattern editor as the compact toolbar sees it: its edit state and shown pattern.
class ShownPattern : public PatternEditorSeam {
public:
    DUVorudEditInfo* editInfo() override { return &edit; }
    int editedPattern() override { return 0; }
    void markDirty(bool, int) override { ++marked; }
    DUVorudEditInfo edit{nullptr};
    int marked = 0;
};

TEST(CompactToolbarTest, AThumbnailClickScrollsTheOpenEditorAndAClosedOneNotAtAll) {
    CompactBench b;
    ShownPattern shown;
    shown.edit.visibleX = 8;
    shown.edit.visibleY = 16;
    b.editor.patternEditor = &shown;
    b.bar.updateReadouts();
    const Rect t = b.bar.thumb.getRect();
    // On a thumbnail without width the click on its corner would prove nothing.
    ASSERT_GT(t.width(), 0);
    const Point corner{t.right, t.bottom};
    b.bar.onMouse(corner, kLeftPress);  // closed: nothing moves
    EXPECT_EQ(shown.edit.origin.firstX, 0);
    EXPECT_EQ(shown.marked, 0);
    // The only thing that differs from the first click is that the editor is now open.
    b.editor.shown = true;
    b.bar.onMouse(corner, kLeftPress);
    // The corner stands for the last cell, 63 both ways, and the view is centred on it: half of
    // the 8 visible columns gives 59, half of the 16 visible rows gives 55.
    EXPECT_EQ(shown.edit.origin.firstX, 63 - 4);
    EXPECT_EQ(shown.edit.origin.firstY, 63 - 8);
    EXPECT_EQ(shown.marked, 1);
}

}  // namespace
}  // namespace TQ::test
