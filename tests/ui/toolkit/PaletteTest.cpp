// The colour palette: its 64 colours, keyboard steps that wrap, opening on the current colour,
// and picking with the mouse (press, drag and release; click and click again).
#include "ui/toolkit/Palette.h"

#include "WidgetTestSupport.h"
#include "platform/ThemeColours.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <set>

namespace TQ {
namespace {

using WidgetTest::key;

// The press flag marks the event in which the button goes down. The tests send kLeft alone while
// it is held and 0 for its release.
constexpr int kPress = MouseFlags::kLeft | MouseFlags::kPress;

TEST(PaletteColours, RowsFadeTowardsWhiteAndAllDiffer) {
    DUVorudPalette palette;
    struct Case {
        // An index is row * 16 + column. 0, 16 and 48 are one column getting lighter from 0x40 to
        // 0xFD, and 57 is row 3, column 9.
        int index;
        RGBA colour;
    };
    for (const Case& c : {Case{0, 0x404040FF}, Case{4, 0x7F0000FF}, Case{16, 0x7F7F7FFF}, Case{48, 0xFDFDFDFF},
                          Case{15, 0x004040FF}, Case{57, 0xBFCFDFFF}, Case{63, 0xBFCFCFFF}, Case{39, 0xAF7FBFFF}})
        EXPECT_EQ(palette.colourAt(c.index), c.colour) << c.index;
    // A set drops duplicates, so a size of 64 means that no two swatches share a colour.
    std::set<RGBA> distinct;
    for (int i = 0; i < DUVorudPalette::kSwatches; ++i) distinct.insert(palette.colourAt(i));
    EXPECT_EQ(distinct.size(), 64u);
}

TEST(PaletteKeys, ArrowsStepThroughTheTableAndWrap) {
    DUVorudPalette palette;
    // The popup is opened first, in the state that waits for a choice, so that the arrows move the
    // current swatch.
    palette.open(0x404040FF, DUVorudPalette::kWaiting);
    struct Case {
        int from, key, to;
    };
    // Up and Down move by a row of 16 within the 64 entries: 5 - 16 = -11, plus 64, is 53, and 53
    // + 16 = 69, less 64, is 5. Right from 15 runs on into the next row at 16. Tab moves nothing.
    for (const Case& c :
         {Case{15, VirtualKey::kRight, 16}, Case{0, VirtualKey::kLeft, 63}, Case{5, VirtualKey::kUp, 53},
          Case{53, VirtualKey::kDown, 5}, Case{63, VirtualKey::kRight, 0}, Case{10, VirtualKey::kTab, 10}}) {
        palette.setCurrentIndex(c.from);
        palette.onKey(key(c.key));
        EXPECT_EQ(palette.getCurrentIndex(), c.to) << c.from << " " << c.key;
    }
}

TEST(PaletteKeys, OpeningFindsTheColourAndClosingKeysDecideWhatIsReported) {
    struct Case {
        int closingKey;
        RGBA reported;
    };
    // Escape gives back the colour the palette was opened with, Return the one stepped to, and
    // Delete or Backspace opaque white.
    for (const Case& c : {Case{VirtualKey::kEscape, 0x7F0000FF}, Case{VirtualKey::kReturn, 0x9F3F3FFF},
                          Case{VirtualKey::kDelete, 0xFFFFFFFF}, Case{VirtualKey::kBackspace, 0xFFFFFFFF}}) {
        DUVorudPalette palette;
        D2DDrawContext target(40, 40, 0, 5);
        // Drawing hands the palette its present value; the Space key below then opens the popup on
        // that colour, index 4.
        palette.draw(&target, Control::Value::integer(static_cast<int>(0x7F0000FF)), false);  // colour1
        EXPECT_EQ(palette.onKey(key(VirtualKey::kSpace)).which(), Control::Value::kColour);
        EXPECT_EQ(palette.getOpenState(), DUVorudPalette::kWaiting);
        EXPECT_EQ(palette.getCurrentIndex(), 4);
        EXPECT_TRUE(palette.isActive());
        palette.onKey(key(VirtualKey::kDown));  // index 20
        KeyCode release = key(VirtualKey::kDown);
        release.released = 1;
        // If a release counted as a second Down, the index would go on to 36 and Return would
        // report another colour.
        palette.onKey(release);  // releases change nothing
        const Control::Value v = palette.onKey(key(c.closingKey));
        // Colours such as 0x9F3F3FFF do not fit a positive int, so the value is cast back to
        // unsigned before comparing.
        EXPECT_EQ(static_cast<RGBA>(v.asInt()), c.reported) << c.closingKey;
        EXPECT_EQ(palette.getOpenState(), DUVorudPalette::kClosed) << c.closingKey;
    }
}

struct OpenPalette : ::testing::Test {
    // Drawing the swatches once gives the popup its rectangle, which swatch() needs. The target
    // can go when the constructor ends; the palette's state is left to the first press of each
    // test.
    OpenPalette() {
        D2DDrawContext target(300, 100, 0, 5);
        palette.drawSwatches(&target, {0, 0});
    }
    // Gives the centre of a swatch, so rounding at the edges cannot move the point to a neighbour.
    Point swatch(int column, int row) {
        const Rect& r = palette.getPopupRect();
        const int s = palette.swatchSide();
        return {r.left + column * s + s / 2, r.top + row * s + s / 2};
    }
    DUVorudPalette palette;
};

TEST_F(OpenPalette, PressDragAndReleasePicksTheSwatchAndCloses) {
    palette.onMouse({200, 90}, kPress);
    EXPECT_EQ(palette.getOpenState(), DUVorudPalette::kHeld);
    // The button stays down while the pointer moves to row 2, column 3, index 2 * 16 + 3 = 35. The
    // release there picks it.
    palette.onMouse(swatch(3, 2), MouseFlags::kLeft);
    const Control::Value v = palette.onMouse(swatch(3, 2), 0);
    EXPECT_EQ(palette.getOpenState(), DUVorudPalette::kClosed);
    EXPECT_EQ(static_cast<RGBA>(v.asInt()), palette.colourAt(35));
    EXPECT_FALSE(palette.isActive());
}

TEST_F(OpenPalette, AClickWithoutMotionLeavesThePopupOpenUntilTheNextClick) {
    palette.onMouse({200, 90}, kPress);
    // Released where it was pressed, the button has chosen nothing, so the popup goes from kHeld
    // to kWaiting instead of closing.
    palette.onMouse({200, 90}, 0);
    EXPECT_EQ(palette.getOpenState(), DUVorudPalette::kWaiting);
    EXPECT_TRUE(palette.isActive());
    // The second click picks on its release, not on its press; row 1, column 0 is index 16.
    palette.onMouse(swatch(0, 1), kPress);
    EXPECT_EQ(palette.getOpenState(), DUVorudPalette::kHeld);
    const Control::Value v = palette.onMouse(swatch(0, 1), 0);
    EXPECT_EQ(palette.getOpenState(), DUVorudPalette::kClosed);
    EXPECT_EQ(static_cast<RGBA>(v.asInt()), palette.colourAt(16));

    // The popup's far edge belongs to no swatch: the state moves but nothing is picked.
    palette.onMouse({200, 90}, kPress);
    const int opened = palette.onMouse({200, 90}, 0).asInt();
    const Rect& r = palette.getPopupRect();
    // Right and bottom are the first coordinates outside the rectangle, so the corner lies just
    // past the last swatch.
    palette.onMouse({r.right, r.bottom}, kPress);
    EXPECT_EQ(palette.onMouse({r.right, r.bottom}, 0).asInt(), opened);
}

TEST(PaletteSwatches, ThePopupIsSixteenByFourSwatchesWithAHighlight) {
    DUVorudPalette palette;
    // Other widgets use the same style record, so it is copied here and written back at the end.
    // The checks between are EXPECTs, which let the test run on to that line after a failure.
    const Control::Style saved = *palette.getStyle();  // the shared default style
    palette.getStyle()->fontSize = 16;
    palette.getStyle()->border = 2;
    D2DDrawContext target(200, 60, 0, 5);
    // Keeps the highlight on the first swatch, away from swatch 63, whose plain colour is read
    // below.
    palette.setCurrentIndex(0);
    palette.drawSwatches(&target, {10, 5});
    // The border of 2 shifts the swatches from (10, 5) to (12, 7). Each is 10 pixels wide and high
    // at font size 16, so they cover 16 * 10 = 160 by 4 * 10 = 40.
    EXPECT_EQ(palette.getPopupRect(), (Rect{12, 7, 172, 47}));
    EXPECT_EQ(Inspection::readPixel(&target, 10, 5), themeColours[0]);
    EXPECT_EQ(Inspection::readPixel(&target, 12 + 15 * 10 + 5, 7 + 3 * 10 + 5), palette.colourAt(63));
    *palette.getStyle() = saved;
}

}  // namespace
}  // namespace TQ
