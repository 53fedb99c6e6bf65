// Sliders and the scroll bar: typed digits, steps, the "none" value and labels, mouse positions,
// equal bounds and empty tracks, and dragging the scroll bar's thumb.
#include "ui/toolkit/Sliders.h"

#include "WidgetTestSupport.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ {
namespace {

using WidgetTest::character;
using WidgetTest::key;

// The slider gets its range before its value, and the default depends on the minimum: -1..64 gets
// a default of 0, while 5..5 gets 5. That keeps the "none" value of -1 apart from the default,
// which several cases below depend on.
void configure(DUVorudSlider& s, int minimum, int maximum, int value, int digits, const char* label = "--") {
    Rect r{0, 0, 120, 11};
    s.setBounds(r);
    s.minimum = minimum;
    s.maximum = maximum;
    s.defaultValue = minimum < 0 ? 0 : minimum;
    s.setValue(value);
    // Shift with an arrow key moves by this amount; a plain arrow moves by one.
    s.step = 4;
    s.digits = digits;
    s.setText(label);
    s.setColour(0x336699FF);
}

TEST(SliderKeys, TypedDigitsStepsAndEnds) {
    struct Case {
        int minimum, maximum, value, digits;
        std::vector<KeyCode> keys;
        int expected;
        bool stillTyping;
    };
    const KeyCode shiftLeft = key(VirtualKey::kLeft, KeyModifier::kShift);
    const KeyCode shiftRight = key(VirtualKey::kRight, KeyModifier::kShift);
    // With two digits allowed, typing 7 and 0 makes 70, which is cut to 64 and stored at once.
    // With three, a single 1 stays pending, Return stores it, and Up stores a pending 12 without
    // also stepping to 13. A Shift step that would leave the range is refused whole: 62 + 4 = 66
    // leaves 62 and 3 - 4 = -1 leaves 3. Delete goes to the minimum, not the default, as the row
    // from -1 shows.
    const Case cases[] = {
        {0, 64, 10, 2, {character('7'), character('0')}, 64, false},  // clamped, committed after two digits
        {0, 64, 10, 2, {character('0'), character('5')}, 5, false},
        {0, 128, 10, 3, {character('1')}, 10, true},
        {0, 128, 10, 3, {character('1'), key(VirtualKey::kReturn)}, 1, false},
        {0, 128, 10, 3, {character('1'), character('2'), key(VirtualKey::kUp)}, 12, false},
        {0, 64, 62, 2, {shiftRight}, 62, false},
        {0, 64, 62, 2, {key(VirtualKey::kRight)}, 63, false},
        {0, 64, 64, 2, {key(VirtualKey::kRight)}, 64, false},
        {0, 64, 4, 2, {shiftLeft}, 0, false},
        {0, 64, 3, 2, {shiftLeft}, 3, false},
        {0, 64, 0, 2, {key(VirtualKey::kLeft)}, 0, false},
        {0, 64, 30, 2, {key(VirtualKey::kEnd)}, 64, false},
        {0, 64, 30, 2, {key(VirtualKey::kHome)}, 0, false},
        {0, 64, 30, 2, {key(VirtualKey::kBackspace)}, 0, false},
        {-1, 64, 30, 2, {key(VirtualKey::kDelete)}, -1, false},
        {5, 5, 5, 2, {character('9'), character('9')}, 5, false},  // equal bounds
    };
    for (const Case& c : cases) {
        DUVorudSlider s;
        configure(s, c.minimum, c.maximum, c.value, c.digits);
        Control::Value v;
        // Only the answer to the last key is kept. While digits are pending that answer is still
        // the old value, so a lone 1 gives 10.
        for (const KeyCode& k : c.keys) v = s.onKey(k);
        EXPECT_EQ(v.asInt(), c.expected) << c.minimum << ".." << c.maximum << " from " << c.value;
        EXPECT_EQ(s.isActive(), c.stillTyping) << c.minimum << ".." << c.maximum << " from " << c.value;
    }
}

TEST(SliderKeys, TypedDigitsShowInverseWithLeadingZerosUntilCommitted) {
    // The using-declaration makes valueText() callable from the test, so the shown digits can be
    // checked without drawing.
    struct DigitsProbe : DUVorudSlider {
        using DUVorudSlider::valueText;
    };
    DigitsProbe s;
    configure(s, 0, 128, 10, 3);
    bool inverse = false;
    EXPECT_EQ(s.valueText(&inverse), "010");
    EXPECT_FALSE(inverse);
    // One digit of three is shown padded as 001 and inverse, because nothing has been stored yet.
    // The third digit completes 127, which fits in 0..128, so it is stored and the inverse display
    // ends.
    s.onKey(character('1'));
    EXPECT_EQ(s.valueText(&inverse), "001");
    EXPECT_TRUE(inverse);
    s.onKey(character('2'));
    s.onKey(character('7'));
    EXPECT_EQ(s.valueText(&inverse), "127");
    EXPECT_FALSE(inverse);
}

TEST(SliderKeys, TypingEndsOnBlurOrDeactivationAndADisabledSliderIgnoresKeys) {
    DUVorudSlider s;
    configure(s, 0, 128, 10, 3);
    s.onKey(character('4'));
    s.onKey(character('2'));
    // Two of three digits leave 42 pending. Losing the focus stores it, whereas setActive(false)
    // below throws the pending 7 away.
    s.onBlur();
    EXPECT_EQ(s.getValue(), 42);
    s.onKey(character('7'));
    s.setActive(false);
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(s.getValue(), 42);  // abandoned
    s.disable();
    // End would move an enabled slider to 128; the disabled one answers with the value it has.
    EXPECT_EQ(s.onKey(key(VirtualKey::kEnd)).asInt(), 42);
}

TEST(SliderLabel, AtMostSevenCharactersAreKept) {
    DUVorudSlider s;
    // Nine characters go in and the first seven stay. A null label is accepted and leaves an empty
    // string.
    s.setText("Eightchr!");
    EXPECT_STREQ(s.label, "Eightch");
    s.setText(nullptr);
    EXPECT_STREQ(s.label, "");
}

TEST(SliderMouse, PositionsAlongTheTrackAndTracksWithNoLength) {
    DUVorudSlider s;
    configure(s, 0, 100, 50, 2);
    // The box is on the right: the track starts at x 2 and is 120 - 16 - 7 = 97 pixels long.
    struct Case {
        int x, flags, expected;
    };
    // The rows share one slider, so their order matters. Pixel 50 lies 48 pixels into the track,
    // and 48 * 100 / 97 gives 49. Pixel 110 is in the digit box and the last row has no button
    // down, so both keep that 49.
    for (const Case& c : {Case{2, MouseFlags::kLeft, 0}, Case{99, MouseFlags::kLeft, 100},
                          Case{50, MouseFlags::kLeft, 49}, Case{110, MouseFlags::kLeft, 49}, Case{60, 0, 49}})
        EXPECT_EQ(s.onMouse({c.x, 5}, c.flags).asInt(), c.expected) << c.x;

    DUVorudSlider narrow;
    configure(narrow, 0, 100, 50, 3);
    // The 16 and 7 pixels taken off above already exceed a width of 20, so no track is left to
    // turn a position into a value, and the 50 stays.
    Rect tiny{0, 0, 20, 11};
    narrow.setBounds(tiny);
    EXPECT_EQ(narrow.onMouse({1, 5}, MouseFlags::kLeft).asInt(), 50);

    Slider skinned;
    configure(skinned, 0, 64, 32, 2);
    // Positions outside the skinned slider are clamped to its ends.
    EXPECT_EQ(skinned.onMouse({-50, 5}, MouseFlags::kLeft).asInt(), 0);
    EXPECT_EQ(skinned.onMouse({500, 5}, MouseFlags::kLeft).asInt(), 64);
    // The mouse capture is held by Control for all widgets, so a drag left open here would reach
    // into whatever comes next.
    Control::releaseCapture(MouseFlags::kRelease);
    EXPECT_EQ(skinned.onWheel({0, 0}, 1.0f).asInt(), 64);
    // Only the sign of the wheel's movement counts here, and zero goes downwards: 64 becomes 63.
    EXPECT_EQ(skinned.onWheel({0, 0}, 0.0f).asInt(), 63);
}

TEST(SliderDraw, EqualBoundsAndTheNoneValueDrawWithoutALitPart) {
    D2DDrawContext target(200, 40, 0x000000FF, 5);
    DUVorudSlider equal;
    configure(equal, 7, 7, 7, 2);
    // The range has a width of zero here, so a draw that scales the value by maximum - minimum has
    // nothing to divide by.
    equal.draw(&target, Control::Value::integer(7), true);
    DUVorudSlider none;
    configure(none, -1, 64, -1, 2, "off");
    none.draw(&target, Control::Value::integer(-1), false);
    EXPECT_EQ(none.getValue(), -1);

    // A lit part runs from the default to the value in the track's gradient.
    DUVorudSlider lit;
    // The default is 0 for this range, so value 0 gives a lit part of no length, while value 100
    // lights the track past the sampled pixel at x 80.
    configure(lit, 0, 100, 0, 2);
    D2DDrawContext plain(200, 40, 0x000000FF, 5);
    lit.draw(&plain, Control::Value::integer(0), false);
    const RGBA unlit = Inspection::readPixel(&plain, 80, 5);
    lit.draw(&plain, Control::Value::integer(100), false);
    EXPECT_NE(Inspection::readPixel(&plain, 80, 5), unlit);
    // Going back to 0 on the same target shows that a draw also paints over the lit part left by
    // the one before.
    lit.draw(&plain, Control::Value::integer(0), false);
    EXPECT_EQ(Inspection::readPixel(&plain, 80, 5), unlit);

    Slider skinned;
    Rect r{0, 0, 150, 22};
    skinned.setBounds(r);
    skinned.minimum = skinned.maximum = 3;
    skinned.setColour(0x336699FF);
    skinned.draw(&target, Control::Value::integer(3), true);
    // The face exists after the draw even though the bounds are equal.
    EXPECT_TRUE(skinned.getFace());
}

TEST(ScrollBar, DraggingTheThumbMovesByThePixelsAndStopsAtTheEnd) {
    DUVorudScrollbar bar;
    Rect r{0, 0, 12, 200};
    bar.setBounds(r);
    bar.total = 100;
    bar.page = 10;
    EXPECT_FALSE(bar.onMouse({5, 50}, 0).handled());
    EXPECT_EQ(bar.onMouse({5, 50}, MouseFlags::kLeft | MouseFlags::kPress).asInt(), 0);
    EXPECT_EQ(bar.onMouse({5, 70}, MouseFlags::kLeft).asInt(), 10);    // MulDiv(20, 99, 200)
    // The movement is measured from the press at y 50: 350 pixels would give about 173, but the
    // result stops at total - page = 90.
    EXPECT_EQ(bar.onMouse({50, 400}, MouseFlags::kLeft).asInt(), 90);  // outside the bar the drag goes on
    EXPECT_EQ(bar.onMouse({5, -400}, MouseFlags::kLeft).asInt(), 0);
    // Letting go ends the drag without reporting a value.
    EXPECT_FALSE(bar.onMouse({5, 70}, MouseFlags::kRelease).handled());
    EXPECT_FALSE(bar.dragging);
    Control::releaseCapture(MouseFlags::kRelease);
    EXPECT_EQ(bar.onKey(key(VirtualKey::kDown)).asInt(), 0);
}

TEST(ScrollBar, TheThumbCoversThePageAndAnEmptyTotalDrawsNone) {
    DUVorudScrollbar bar;
    Rect r{0, 0, 10, 100};
    bar.setBounds(r);
    bar.setColour(0xC0C0C0FF);
    bar.page = 25;
    bar.total = 100;
    D2DDrawContext target(10, 100, 0, 5);
    // With 100 rows on 100 pixels a row is one pixel, so a page of 25 from row 50 covers y 50 up
    // to 75. The samples at 49 and 76 lie just outside the thumb.
    bar.draw(&target, Control::Value::integer(50), false);
    EXPECT_EQ(Inspection::readPixel(&target, 5, 49), bar.getFillColour());
    EXPECT_EQ(Inspection::readPixel(&target, 5, 60), 0xC0C0C0FFu);
    EXPECT_EQ(Inspection::readPixel(&target, 5, 76), bar.getFillColour());
    bar.total = 0;
    bar.draw(&target, Control::Value::integer(50), false);
    EXPECT_EQ(Inspection::readPixel(&target, 5, 60), bar.getFillColour());
    // Dragging with a height of zero moves nothing.
    Rect flat{0, 0, 10, 0};
    // The qualified call sets the rectangle through View itself and bypasses any override in the
    // scroll bar.
    bar.View::setRect(flat);
    bar.total = 100;
    bar.onMouse({5, 0}, MouseFlags::kLeft);
    // The height is the divisor when pixels become rows, so with a height of zero the move has to
    // go unanswered.
    EXPECT_FALSE(bar.onMouse({5, 30}, MouseFlags::kLeft).handled());
    Control::releaseCapture(MouseFlags::kRelease);
}

}  // namespace
}  // namespace TQ
