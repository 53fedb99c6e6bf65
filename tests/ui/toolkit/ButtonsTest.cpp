// Buttons, button groups and menu buttons: keys, presses, the held face, focus frames, disabled
// labels and groups with empty slots.
#include "ui/toolkit/Buttons.h"

#include "WidgetTestSupport.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <memory>

namespace TQ {
namespace {

using WidgetTest::key;
using WidgetTest::ScriptedMenus;

// Sums red, green and blue and leaves out the alpha in the low byte: 0 for black, 765 for white.
int brightness(RGBA c) { return static_cast<int>(((c >> 24) & 0xFF) + ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF)); }

TEST(PlainButton, EqualColoursMakeAPushButtonAndDifferentOnesAToggle) {
    DUVorudButton push({0, 0, 20, 20}, 0, 0x336699FF, 0x336699FF, 0, nullptr);
    EXPECT_FALSE(push.isToggle());
    // A push button answers 1 to Return but keeps no state, so its value is still 0. Space does
    // not act on this class: it answers 0 here and, below, leaves the toggle at 1.
    EXPECT_EQ(push.onKey(key(VirtualKey::kReturn)).asInt(), 1);
    EXPECT_EQ(push.getValue(), 0);
    EXPECT_EQ(push.onKey(key(VirtualKey::kSpace)).asInt(), 0);

    DUVorudButton toggle({0, 0, 20, 20}, 0, 0x336699FF, 0x224488FF, 0, nullptr);
    EXPECT_TRUE(toggle.isToggle());
    EXPECT_EQ(toggle.onKey(key(VirtualKey::kEnter)).asInt(), 1);
    EXPECT_EQ(toggle.getValue(), 1);
    EXPECT_EQ(toggle.onKey(key(VirtualKey::kSpace)).asInt(), 1);
    // The answer 1 reports the press, not the new value, which falls to 0. A left button that is
    // merely down, without the press flag, answers 0.
    EXPECT_EQ(toggle.onMouse({5, 5}, MouseFlags::kLeft | MouseFlags::kPress).asInt(), 1);
    EXPECT_EQ(toggle.getValue(), 0);
    EXPECT_EQ(toggle.onMouse({5, 5}, MouseFlags::kLeft).asInt(), 0);
    // The capture belongs to Control as a whole, not to one button, so it is let go before this
    // toggle goes out of scope.
    Control::releaseCapture(MouseFlags::kRelease);
    toggle.setValue(5);
    EXPECT_EQ(toggle.getValue(), 1);
}

// A button of 60 x 24 pixels at (10, 10) with two different face colours, so that the face drawn
// tells which state was used.
struct SkinnedButton : ::testing::Test {
    SkinnedButton() : button({10, 10, 70, 34}, "Play", 0xA0C0E0FF, 0x406080FF, &style) {
        button.setAccentColour(0x202020FF);
    }
    // Each call draws on a fresh target, so nothing of an earlier face can remain. The value goes
    // to draw as an argument; the held state comes from the button itself.
    RGBA faceCentre(bool focused, int value = 0) {
        D2DDrawContext target(100, 50, 0x000000FF, 5);
        button.draw(&target, Control::Value::integer(value), focused);
        return Inspection::readPixel(&target, 15, 22);  // mid-height, left of the label
    }
    // The button is given the style's address, so the style is declared first: it is built before
    // the button and outlives it.
    Control::Style style{12, 15, 3, 2};
    Button button;
};

TEST_F(SkinnedButton, AHeldButtonDrawsItsDarkerFaceAtValueZero) {
    const RGBA up = faceCentre(false);
    button.onMouse({20, 20}, MouseFlags::kLeft | MouseFlags::kPress);
    // Without the capture the next draw would not show a held button, so the test stops here.
    ASSERT_EQ(Control::mouseCapture(), &button);
    const RGBA held = faceCentre(false);
    // The face colours sum to 576 and 288, a ratio of one half; the limit of six tenths leaves
    // some margin around it.
    EXPECT_LT(brightness(held), brightness(up) * 6 / 10);
    Control::releaseCapture(MouseFlags::kRelease);
    EXPECT_EQ(faceCentre(false), up);
    EXPECT_EQ(faceCentre(false, 1), held);  // a set value shows the same face
    EXPECT_EQ(button.getValue(), 1);
}

// The frame covers rows 10 to 12, so (40, 11) is its middle row. The second draw goes to the same
// target and must paint over the white one.
TEST_F(SkinnedButton, FocusDrawsAWhiteFrameOfTheBorderWidth) {
    D2DDrawContext target(100, 50, 0x000000FF, 5);
    button.draw(&target, Control::Value::integer(0), true);
    EXPECT_EQ(Inspection::readPixel(&target, 40, 11), 0xFFFFFFFFu);  // inside the 3-pixel frame
    button.draw(&target, Control::Value::integer(0), false);
    EXPECT_EQ(Inspection::readPixel(&target, 40, 11), 0x202020FFu);  // the accent colour
}

TEST_F(SkinnedButton, ADisabledLabelIsHalfTransparent) {
    // The label is white while pressed: compare its brightest pixel enabled and disabled.
    auto brightest = [&] {
        // The scan covers the button less its 3-pixel frame: x 13 to 66 and y 13 to 30. The
        // frame's colour therefore cannot count as the label's.
        D2DDrawContext target(100, 50, 0x000000FF, 5);
        button.draw(&target, Control::Value::integer(1), false);
        int best = 0;
        for (int y = 13; y < 31; ++y)
            for (int x = 13; x < 67; ++x) best = std::max(best, brightness(Inspection::readPixel(&target, x, y)));
        return best;
    };
    const int enabled = brightest();
    button.disable();
    const int disabled = brightest();
    // White sums to 765. Half transparent over the face 0x406080 it comes to about 526, well
    // beyond the 150 asked for.
    EXPECT_GT(enabled, 700);
    EXPECT_LT(disabled, enabled - 150);
}

TEST(IconButton, TheGlyphSizeFollowsTheStyleUnit) {
    Button icon('A', 0x808080FF, 0xFFFFFFFF);
    EXPECT_EQ(icon.getText(), "A");
    EXPECT_STREQ(icon.getFont().name, "Quorvenda");
    Rect r{0, 0, 24, 24};
    icon.setBounds(r);
    D2DDrawContext target(30, 30, 0, 5);
    icon.draw(&target, Control::Value::integer(0), false);
    // A quarter of the unit, rounded down: a unit of 26 would give 6. Setting a default font
    // afterwards does not replace this size.
    EXPECT_EQ(icon.getFont().size, icon.getStyle()->unit >> 2);
    icon.setFont(FontInfo{});
    EXPECT_EQ(icon.getFont().size, icon.getStyle()->unit >> 2);

    // A button that never got bounds can still be drawn, but makes no face.
    Button unplaced('B', 0x808080FF, 0xFFFFFFFF);
    unplaced.draw(&target, Control::Value::integer(0), false);
    EXPECT_FALSE(unplaced.getFace());
}

TEST(MenuButton, PopupAnswersTheChoiceAndADisabledMenuAnswersMinusOne) {
    ScriptedMenus menus;
    VSTMainFrame frame;
    frame.presenter = &menus;
    ButtonMenu menu(&frame, {0, 0, 60, 20}, "Help", 0x808080FF, 0x404040FF, nullptr);
    EXPECT_EQ(menu.getValue(), -1);
    menu.getDropList().appendNode("About");
    menu.getDropList().appendNode("Manual");
    // The scripted answers are used up in order, one for each menu shown: the first is a choice,
    // the second a cancel.
    menus.answers = {1, -1};
    EXPECT_EQ(menu.onKey(key(VirtualKey::kReturn)).asInt(), 1);
    EXPECT_EQ(menu.getValue(), 1);
    // Space opens no menu and answers the current value. Had it opened one, it would have taken
    // the -1 meant for the popup below.
    EXPECT_EQ(menu.onKey(key(VirtualKey::kSpace)).asInt(), 1);
    EXPECT_EQ(menu.popup(&frame, 0), -1);  // cancelled
    EXPECT_EQ(menu.getValue(), -1);
    menu.disable();
    EXPECT_EQ(menu.popup(&frame, 0), -1);
    // Two menus were shown, by Return and by the first popup; the disabled one answered without
    // asking the presenter.
    EXPECT_EQ(menus.shown, 2);
    EXPECT_TRUE(menu.setRect({5, 5, 65, 25}));
    EXPECT_EQ(menu.getDropList().getRect(), (Rect{5, 5, 65, 25}));
    D2DDrawContext target(80, 40, 0, 5);
    // Drawing also stores the value it is given: the menu held -1 before.
    menu.draw(&target, Control::Value::integer(1), false);
    EXPECT_EQ(menu.getValue(), 1);
}

struct GroupOfThree : ::testing::Test {
    GroupOfThree() {
        // The buttons are 28 pixels wide and 30 apart, at x = 0, 30 and 60, with gaps of 2 pixels
        // between them.
        for (int i = 0; i < 3; ++i) group.addButton({30 * i, 0, 30 * i + 28, 20}, "B", 0x808080FF, 0x404040FF, nullptr);
    }
    DUVorudButtonGroup group;
};

TEST_F(GroupOfThree, ArrowsMoveTheFocusRingAndSpaceSelects) {
    struct Step {
        int key, focus, selected;
    };
    // Each step starts from the state the last one left, so their order matters. Focus and
    // selection are separate: Left wraps from 0 to 2 and Right from 2 to 0 without selecting, Up
    // and Down change neither, and Space or Enter selects the focused button. The answer is the
    // selected index, not the focused one.
    for (const Step& s : {Step{VirtualKey::kLeft, 2, 0}, Step{VirtualKey::kSpace, 2, 2}, Step{VirtualKey::kUp, 2, 2},
                          Step{VirtualKey::kDown, 2, 2}, Step{VirtualKey::kRight, 0, 2}, Step{VirtualKey::kEnd, 2, 2},
                          Step{VirtualKey::kHome, 0, 2}, Step{VirtualKey::kEnter, 0, 0}}) {
        EXPECT_EQ(group.onKey(key(s.key)).asInt(), s.selected) << s.key;
        EXPECT_EQ(group.getFocusIndex(), s.focus) << s.key;
    }
    EXPECT_EQ(group.getRect(), (Rect{0, 0, 88, 20}));
    EXPECT_EQ(group.onMouse({65, 10}, MouseFlags::kLeft | MouseFlags::kPress).asInt(), 2);
    EXPECT_EQ(group.getValue(), 2);
}

TEST_F(GroupOfThree, RemovedButtonsLeaveHolesThatDrawingAndInputSkip) {
    group.removeButton(1);
    // The count stays 3 and the slot becomes null, so the third button keeps its index 2.
    EXPECT_EQ(group.getCount(), 3);
    EXPECT_EQ(group.button(1), nullptr);
    D2DDrawContext target(100, 30, 0, 5);
    // Nothing is compared in this loop: it shows that keys and drawing, with and without focus,
    // get past the null slot.
    for (int focused = 0; focused < 2; ++focused) {
        for (int k : {VirtualKey::kRight, VirtualKey::kSpace, VirtualKey::kLeft, VirtualKey::kEnter}) {
            group.onKey(key(k));
            group.draw(&target, Control::Value::integer(group.getSelected()), focused != 0);
        }
    }
    const int before = group.getSelected();
    // The point (35, 10) lay in the removed button, at x 30 to 58, so the press leaves the
    // selection as it was.
    EXPECT_EQ(group.onMouse({35, 10}, MouseFlags::kLeft | MouseFlags::kPress).asInt(), before);  // nothing there
    EXPECT_EQ(group.onMouse({65, 10}, MouseFlags::kLeft | MouseFlags::kPress).asInt(), 2);

    // A group whose owner keeps the buttons only forgets them.
    auto kept = std::make_unique<ButtonGroup>();
    Button* b = kept->addButton({0, 0, 10, 10}, "K", 0x808080FF, 0x404040FF, nullptr);
    kept->removeButton(0);
    EXPECT_EQ(kept->button(0), nullptr);
    // The group goes first, so that neither removing the button nor destroying the group may have
    // deleted it.
    kept.reset();
    delete b;  // still ours to delete
}

TEST(ButtonGroup, AnEmptyGroupTakesKeysAndAFullOneRefusesASeventeenthButton) {
    DUVorudButtonGroup empty;
    for (int k : {VirtualKey::kTab, VirtualKey::kLeft, VirtualKey::kRight, VirtualKey::kSpace, VirtualKey::kEnter,
                  VirtualKey::kEnd}) {
        // With no button to move to or select, the focus stays at 0 instead of wrapping.
        EXPECT_EQ(empty.onKey(key(k)).asInt(), 0) << k;
        EXPECT_EQ(empty.getFocusIndex(), 0) << k;
    }
    DUVorudButtonGroup full;
    // The origin is set before the buttons are added and shifts their rectangles: the last one, at
    // x = 150, ends up at 250, 50.
    full.setOrigin({100, 50});
    for (int i = 0; i < 16; ++i) ASSERT_NE(full.addButton({i * 10, 0, i * 10 + 8, 8}, "x", 0, 0, nullptr), nullptr);
    // Sixteen is the limit for both kinds of button; a refused one gives null and leaves the count
    // alone.
    EXPECT_EQ(full.addButton({0, 20, 8, 28}, "x", 0, 0, nullptr), nullptr);
    EXPECT_EQ(full.addBitmapButton({0, 20, 8, 28}, 0, 0, 0), nullptr);
    EXPECT_EQ(full.getCount(), 16);
    EXPECT_EQ(full.button(15)->getRect(), (Rect{250, 50, 258, 58}));
}

}  // namespace
}  // namespace TQ
