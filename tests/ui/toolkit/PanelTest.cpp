// The panel base, its child map and dialog pages driven by keys and the mouse.
#include "ui/toolkit/Panel.h"

#include "WidgetTestSupport.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace TQ {
namespace {

using WidgetTest::key;
using WidgetTest::Probe;

// Smallest usable panel for testing the base: it paints nothing and counts as active while one of
// its children is. The using declaration keeps the base's other draw overloads visible, which the
// override would otherwise hide.
class Panel : public DUVorudUI {
public:
    explicit Panel(DUVorudEditor* owner = nullptr, Style* styleRecord = nullptr) : DUVorudUI(owner, styleRecord) {}
    using DUVorudUI::draw;
    void draw(IDrawContext*) override {}
    bool isActive() override { return children.anyActive(); }
};

// A dialog at (100, 100) with three stacked children that note what reaches them. Child i covers x
// 10 to 110 and y 10 + 30 * i to 30 + 30 * i, measured from the dialog's corner.
struct ThreeChildDialog : ::testing::Test {
    ThreeChildDialog() {
        for (int i = 0; i < 3; ++i) {
            probes.push_back(std::make_unique<Probe>(i, &drawn));
            Rect r{10, 10 + 30 * i, 110, 30 + 30 * i};
            probes.back()->setBounds(r);
            dialog.getChildren().add(probes.back().get());
        }
    }
    // The order of these members matters: the probes write to drawn and the dialog borrows the
    // probes. Members are destroyed in reverse, so the dialog goes first and drawn last.
    std::vector<int> drawn;
    std::vector<std::unique_ptr<Probe>> probes;
    Dialog dialog{nullptr, {100, 100, 300, 300}, "Options"};
};

TEST_F(ThreeChildDialog, TabUpAndDownWrapTheFocusAndOtherKeysGoToTheFocusedChild) {
    struct Step {
        KeyCode key;
        int focusAfter;
        bool handled;
    };
    // Focus starts at child 0 and carries over from step to step, so Shift+Tab wraps to 2 at once
    // and Down wraps back to 0. A key that moves the focus is reported as not handled; Space goes
    // to child 1, which handles it.
    const Step steps[] = {
        {key(VirtualKey::kTab, KeyModifier::kShift), 2, false},
        {key(VirtualKey::kDown), 0, false},
        {key(VirtualKey::kUp), 2, false},
        {key(VirtualKey::kTab), 0, false},
        {key(VirtualKey::kTab), 1, false},
        {key(VirtualKey::kSpace), 1, true},
    };
    for (const Step& s : steps) {
        const Control::Value v = dialog.onKey(s.key);
        EXPECT_EQ(dialog.focusedIndex(), s.focusAfter) << int(s.key.virtualKey);
        EXPECT_EQ(v.handled(), s.handled) << int(s.key.virtualKey);
    }
    EXPECT_EQ(probes[1]->keys, 1);
    EXPECT_TRUE(dialog.isDirty());  // the child's dirty flag

    // A child that wants the arrows gets Down itself, so the focus stays where it is.
    probes[1]->arrows = true;
    EXPECT_EQ(dialog.onKey(key(VirtualKey::kDown)).asInt(), 1);
    EXPECT_EQ(dialog.focusedIndex(), 1);
    EXPECT_EQ(probes[1]->keys, 2);
}

TEST_F(ThreeChildDialog, ALeftPressFocusesTheChildBeforeItSeesTheEvent) {
    // Children are in the dialog's coordinates: (150, 145) is child 1 at (50, 45).
    dialog.onMouse({150, 145}, MouseFlags::kRight | MouseFlags::kPress);
    // A right press reaches the child under the pointer but leaves the focus on child 0.
    EXPECT_EQ(dialog.focusedIndex(), 0);
    EXPECT_EQ(probes[1]->mice, 1);
    dialog.onMouse({150, 145}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(dialog.focusedIndex(), 1);
    // This point is outside the dialog, which starts at (100, 100), so neither the mouse nor the
    // wheel is handled.
    EXPECT_FALSE(dialog.onMouse({5, 5}, MouseFlags::kLeft).handled());
    EXPECT_FALSE(dialog.onWheel({5, 5}, 1.0f).handled());

    probes[2]->setActive(true);  // an active focused child takes everything
    dialog.onKey(key(VirtualKey::kTab));
    // The same point went unhandled above; now it reaches child 2 because that child is active.
    dialog.onMouse({5, 5}, MouseFlags::kLeft);
    EXPECT_EQ(probes[2]->mice, 1);
    EXPECT_TRUE(dialog.isActive());
}

TEST_F(ThreeChildDialog, DrawAllGoesFromTheHighestIdAndSkipsHiddenChildren) {
    // The probes need no drawing context to note their turn, so null is enough here.
    dialog.getChildren().drawAll(nullptr);
    EXPECT_EQ(drawn, (std::vector<int>{2, 1, 0}));
    drawn.clear();
    probes[1]->setVisible(false);
    // The value set on the child is the one it is handed when drawn, and drawAll draws without
    // focus.
    probes[2]->setValue(7);
    dialog.getChildren().drawAll(nullptr);
    EXPECT_EQ(drawn, (std::vector<int>{2, 0}));
    EXPECT_EQ(probes[2]->lastValue, 7);
    EXPECT_FALSE(probes[2]->lastFocused);

    // The dialog draws every child over its frame, the focused one with focus.
    drawn.clear();
    dialog.onKey(key(VirtualKey::kTab));
    D2DDrawContext target(400, 400, 0, 5);
    dialog.draw(&target);
    // Child 1 is still hidden from above, yet it is drawn: dialog.draw does not leave out hidden
    // children as drawAll does. The order is also the reverse, from the lowest id up.
    EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(probes[1]->lastFocused);
    EXPECT_FALSE(probes[0]->lastFocused);
}

TEST(ControlsMap, FindAtPrefersAnActiveChildAndFallsBackToTheHitTest) {
    Controls map;
    // The map borrows these two. They are destroyed before it, being declared later, so it must
    // not delete them.
    Probe a(0), b(1);
    Rect ra{0, 0, 10, 10}, rb{20, 0, 30, 10};
    a.setBounds(ra);
    b.setBounds(rb);
    map.add(&a);
    map.add(&b);
    // The flag asks for an active child to be preferred. None is active yet, so the point decides,
    // and -1 means that it hits nothing.
    EXPECT_EQ(map.findAt({25, 5}, true), 1);
    EXPECT_EQ(map.findAt({50, 50}, true), -1);
    b.setActive(true);
    // With b active the preference wins although the point lies on a; with false, the point alone
    // decides.
    EXPECT_EQ(map.findAt({5, 5}, true), 1);
    EXPECT_EQ(map.findAt({5, 5}, false), 0);
    EXPECT_FALSE(map.isOwned());
}

TEST(ControlsMap, MarkGroupShapesABlockOfButtons) {
    Controls map;
    std::vector<std::unique_ptr<Probe>> buttons;
    for (int i = 0; i < 5; ++i) {
        buttons.push_back(std::make_unique<Probe>(i));
        map.add(buttons.back().get());
    }
    map.markGroup(2, 4);
    // Ids 2 to 4 form the block: the first gets 3, the last 12 and the one between 0. Buttons
    // outside it keep 15, which is 3 and 12 combined.
    const int expected[] = {15, 15, 3, 0, 12};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buttons[static_cast<std::size_t>(i)]->getShape().flags, expected[i]) << i;
    // Id 9 does not exist, so the call must stop before it changes id 3, whose flags stay 0.
    map.markGroup(3, 9);  // an absent id: nothing happens
    EXPECT_EQ(buttons[3]->getShape().flags, 0);
}

TEST(ControlsMap, HolesAreSkippedByEveryWalk) {
    std::vector<int> drawn;
    Dialog dialog(nullptr, {0, 0, 200, 200}, "Holes");
    Probe a(0, &drawn), c(2, &drawn);
    Rect ra{10, 10, 50, 30}, rc{10, 70, 50, 90};
    a.setBounds(ra);
    c.setBounds(rc);
    dialog.getChildren().add(&a);
    dialog.getChildren().addWithId(2, &c);
    // Ids 0 and 2 are present; looking up 1 with the index operator creates a null entry, so even
    // this read changes the map and its size.
    EXPECT_EQ(dialog.getChildren()[1], nullptr);  // inserts a hole
    EXPECT_EQ(dialog.getChildren().size(), 3);

    dialog.getChildren().drawAll(nullptr);
    EXPECT_EQ(drawn, (std::vector<int>{2, 0}));
    // These three calls have no result to compare; they pass by not using the null child.
    dialog.getChildren().invalidateAll();
    dialog.getChildren().setAccentColourAll(0x123456FF);
    dialog.getChildren().setBackgroundAll(0x654321FF);
    EXPECT_EQ(dialog.getChildren().findAt({20, 80}, true), 2);
    EXPECT_FALSE(dialog.getChildren().anyActive());

    // Tab counts the hole as a place, so the focus can rest on an entry with no child. Keys sent
    // there must come back unhandled.
    dialog.onKey(key(VirtualKey::kTab));  // focus on the hole
    EXPECT_EQ(dialog.focusedIndex(), 1);
    EXPECT_FALSE(dialog.onKey(key(VirtualKey::kSpace)).handled());
    EXPECT_FALSE(dialog.onKey(key(VirtualKey::kDown, 0)).handled());
    // The dialog is at the origin, so its coordinates equal the children's and the point falls on
    // c. The press moves the focus there.
    dialog.onMouse({20, 80}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(dialog.focusedIndex(), 2);
    EXPECT_EQ(c.mice, 1);
    D2DDrawContext target(200, 200, 0, 5);
    dialog.draw(&target);
    // The ends of the block still get 3 and 12 with a hole between them.
    dialog.getChildren().markGroup(0, 2);
    EXPECT_EQ(a.getShape().flags, 3);
    EXPECT_EQ(c.getShape().flags, 12);
}

TEST(DialogPage, AnEmptyDialogTakesKeysAndClicksAndChangesNothing) {
    Dialog dialog(nullptr, {0, 0, 100, 100}, "Empty");
    // With no children there is nothing to wrap around, so the focus has to stay at 0 for each
    // key, with and without Shift.
    for (int k : {VirtualKey::kTab, VirtualKey::kLeft, VirtualKey::kRight, VirtualKey::kSpace, VirtualKey::kEnter,
                  VirtualKey::kUp, VirtualKey::kDown}) {
        dialog.onKey(key(k));
        dialog.onKey(key(k, KeyModifier::kShift));
        EXPECT_EQ(dialog.focusedIndex(), 0) << k;
    }
    EXPECT_FALSE(dialog.onMouse({5, 5}, MouseFlags::kLeft | MouseFlags::kPress).handled());
    D2DDrawContext target(100, 100, 0, 5);
    dialog.draw(&target);
    EXPECT_FALSE(dialog.isActive());
}

#ifndef NDEBUG
// Mixing owned and borrowed children in one map is a programming error.
void mixOwnership() {
    Controls map;
    Probe a(0), b(1);
    map.add(&a);
    map.addOwned(&b);
}

// The second argument is a pattern that the dying process's error output has to contain.
TEST(ControlsMapDeathTest, OwnedAndBorrowedChildrenDoNotMix) { EXPECT_DEATH(mixOwnership(), "owned"); }
#endif

// Stands in for the pattern editor with a fixed cursor. It counts a dirty mark just when all is
// set and the channel is -1, so a mark for a single channel would not be noticed.
class RecordingPattern : public PatternEditorSeam {
public:
    void setBaseOctave(int given) override { octave = given; }
    int cursorRow() override { return 12; }
    int cursorChannel() override { return 5; }
    void markDirty(bool all, int channel) override {
        if (all && channel == -1) ++marks;
    }
    int octave = -1;
    int marks = 0;
};

class RecordingFrame : public IFrame {
public:
    Rect getWindowRect() override { return {0, 0, 640, 480}; }
    void redraw() override { ++redraws; }
    int redraws = 0;
};

// relayout calls are counted, and the client frame stays null unless a test supplies one, as the
// stacking test does.
class RecordingMainFrame : public VSTMainFrame {
public:
    void relayout() override { ++relayouts; }
    IFrame* getClientFrame() override { return client; }
    int relayouts = 0;
    IFrame* client = nullptr;
};

// Notes each instrument asked for, then lets the real editor decide, so a test sees both the
// request and its outcome.
class RecordingEditor : public DUVorudEditor {
public:
    bool selectInstrument(int number, bool keepSample) override {
        tried.push_back(number);
        return DUVorudEditor::selectInstrument(number, keepSample);
    }
    bool isExportingVideo() override { return exporting; }
    std::vector<int> tried;
    bool exporting = false;
};

TEST(PanelBase, EditorOperationsForwardClampAndAnswerZeroWithoutAnEditor) {
    // Without an editor there is no cursor, window or frame to ask. The queries answer with
    // neutral values, and redraw has to return without doing harm.
    Panel lone;
    EXPECT_EQ(lone.cursorRow(), 0);
    EXPECT_EQ(lone.cursorChannel(), 0);
    EXPECT_FALSE(lone.selectNextInstrument());
    EXPECT_EQ(lone.hostWindow(), nullptr);
    lone.redraw();
    lone.setStyle(0x1FF);
    // 0x1FF is 511, but what is kept does not exceed one byte, 255.
    EXPECT_EQ(lone.style(), 255);
    EXPECT_TRUE(lone.isDirty());
    EXPECT_FALSE(lone.isVisible());

    RecordingEditor editor;
    RecordingPattern pattern;
    editor.patternEditor = &pattern;
    Panel panel(&editor);
    EXPECT_EQ(panel.cursorRow(), 12);
    EXPECT_EQ(panel.cursorChannel(), 5);
    panel.setBaseOctave(12);
    // The octave is held between 0 and 9: 12 becomes 9 and -3 becomes 0. The pattern editor
    // receives the limited value, not the one passed in, and is marked dirty once.
    EXPECT_EQ(editor.baseOctave, 9);
    EXPECT_EQ(pattern.octave, 9);
    EXPECT_EQ(pattern.marks, 1);
    panel.setBaseOctave(-3);
    EXPECT_EQ(editor.baseOctave, 0);

    // 1 and 2000 are the outermost sample numbers accepted; 0 and 2001 lie just outside and leave
    // 0 as the current sample.
    for (const auto& [number, current] : std::vector<std::pair<int, int>>{{0, 0}, {2001, 0}, {2000, 2000}, {1, 1}}) {
        panel.setCurrentSample(number);
        EXPECT_EQ(editor.currentSample, current) << number;
    }

    // 262 has no next instrument and 0 has no previous one, so both calls answer false.
    editor.currentInstrument = 262;
    EXPECT_FALSE(panel.selectNextInstrument());
    editor.currentInstrument = 0;
    EXPECT_FALSE(panel.selectPreviousInstrument());
    editor.currentInstrument = 5;
    EXPECT_TRUE(panel.selectPreviousInstrument());
    EXPECT_EQ(editor.currentInstrument, 4);
    // The step went through the editor's selectInstrument and did not just write the number.
    EXPECT_EQ(editor.tried.back(), 4);
}

TEST(PanelBase, RedrawGoesToTheToolbarFrameOrTheMainFrame) {
    RecordingEditor editor;
    RecordingFrame toolbarFrame;
    RecordingMainFrame mainFrame;
    editor.toolbarFrame = &toolbarFrame;
    editor.mainFrame = &mainFrame;
    Panel toolbar(&editor), other(&editor);
    // The editor names one panel as its toolbar. That panel redraws the toolbar frame; another one
    // asks the main frame for a new layout.
    editor.toolbarPanel = &toolbar;
    toolbar.redraw();
    other.redraw();
    EXPECT_EQ(toolbarFrame.redraws, 1);
    EXPECT_EQ(mainFrame.relayouts, 1);
    // While a video is being exported the request is dropped, so the count stays at 1.
    editor.exporting = true;
    other.redraw();
    EXPECT_EQ(mainFrame.relayouts, 1);
}

TEST(PanelBase, StackChildrenScalesChildrenWithTheFontSize) {
    Control::Style style{12, 16, 3, 2};
    RecordingEditor editor;
    RecordingFrame client;
    RecordingMainFrame mainFrame;
    mainFrame.client = &client;
    editor.mainFrame = &mainFrame;
    Panel panel(&editor, &style);
    Probe a(0, nullptr, &style), b(1, nullptr, &style);
    panel.getChildren().add(&a);
    panel.getChildren().addWithId(3, &b);
    panel.getChildren()[2];  // a hole between them
    // Children are scaled by new size over previous size, so this first call sets the starting
    // point. The bounds are set after it so that they are scaled once.
    panel.stackChildren();   // the previous size becomes 16
    Rect ra{0, 0, 100, 20}, rb{0, 0, 40, 10};
    a.setBounds(ra);
    b.setBounds(rb);
    style.fontSize = 20;
    panel.stackChildren();
    // With 18 * 12 = 216 and 20 + 8 * 3 = 44, the first child's corner is (216, 44). Going from
    // font size 16 to 20 turns 100 by 20 into 125 by 25. The second child starts 6 below the
    // first, at 75, and ends at 88.
    const int x = 18 * 12;
    const int y = 20 + 8 * 3;
    EXPECT_EQ(a.getRect(), (Rect{x, y, x + 125, y + 25}));
    EXPECT_EQ(b.getRect(), (Rect{x, y + 25 + 6, x + 50, y + 25 + 6 + 13}));  // MulDiv(10, 20, 16) = 13
    // The right edge comes from the client frame, 640 wide, and the bottom from the last child: 88
    // - 15 = 73.
    EXPECT_EQ(panel.getRect().right, 640);
    EXPECT_EQ(panel.getRect().bottom, b.getRect().bottom - 15);
    EXPECT_TRUE(panel.isDirty());
}

TEST(PanelBase, PopupAtShowsThePanelAtThePointWithTheFirstChildFocused) {
    Dialog dialog(nullptr, {0, 0, 120, 80}, "Popup");
    dialog.setStyle(3);
    RecordingEditor editor;
    dialog.popupAt({30, 40}, &editor);
    // The dialog moves to the point and keeps its size: 30 + 120 = 150 and 40 + 80 = 120.
    EXPECT_EQ(dialog.getRect(), (Rect{30, 40, 150, 120}));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusedIndex(), 0);
    EXPECT_EQ(dialog.getEditor(), &editor);
}

}  // namespace
}  // namespace TQ
