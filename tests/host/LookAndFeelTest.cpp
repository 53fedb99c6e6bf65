// The host's flat look, drawn into JUCE images and checked by pixel: button alphas and corners,
// tick boxes, combo box arrows and scroll bar thumbs.
#include "host/LookAndFeel_Quorvenda.h"

#include <gtest/gtest.h>

#include "tests/platform/x11/XServer.h"

namespace TQ::Host {
namespace {

// Focus needs a window on a screen: the private X server starts before JUCE looks for a display.
struct WithXServer {
    WithXServer() { test::XServer::get(); }
};

class LookAndFeelTest : public ::testing::Test, WithXServer {
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    LookAndFeel_Quorvenda look;

    static juce::Image blank(int w, int h) { return juce::Image(juce::Image::ARGB, w, h, true); }
};

TEST_F(LookAndFeelTest, ButtonAlphaAndSaturationFollowTheState) {
    struct Case {
        const char* what;
        juce::uint32 colour;
        bool enabled;
        juce::uint8 alpha;
    };
    // Alphas are rounded half to even: 229.5 gives 230, 127.5 gives 128.
    const Case cases[] = {
        {"enabled opaque", 0xFFFF0000, true, 230},
        {"disabled opaque", 0xFFFF0000, false, 128},
        {"enabled half", 0x80FF0000, true, 115},  // 128 x 0.9 = 115.2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        juce::TextButton button;
        button.setBounds(0, 0, 60, 24);
        button.setEnabled(c.enabled);
        juce::Image image = blank(60, 24);
        juce::Graphics g(image);
        look.drawButtonBackground(g, button, juce::Colour(c.colour), false, false);
        const juce::Colour centre = image.getPixelAt(30, 12);
        EXPECT_EQ(centre.getAlpha(), c.alpha);
        // Unfocused: a tenth of the saturation goes.
        EXPECT_NEAR(centre.getSaturation(), 0.9f, 0.02f);
        EXPECT_NEAR(centre.getHue(), 0.0f, 0.01f);
    }
}

TEST_F(LookAndFeelTest, ButtonPressAndHoverContrast) {
    juce::TextButton button;
    button.setBounds(0, 0, 60, 24);
    const juce::Colour dark(0xFF202020);
    auto centreOf = [&](bool over, bool down) {
        juce::Image image = blank(60, 24);
        juce::Graphics g(image);
        look.drawButtonBackground(g, button, dark, over, down);
        return image.getPixelAt(30, 12);
    };
    const juce::Colour plain = centreOf(false, false), over = centreOf(true, false), down = centreOf(false, true);
    // A dark colour contrasts towards white; pressing more than hovering.
    EXPECT_GT(over.getBrightness(), plain.getBrightness());
    EXPECT_GT(down.getBrightness(), over.getBrightness());
    EXPECT_EQ(centreOf(true, true), down);
}

TEST_F(LookAndFeelTest, ConnectedButtonsHaveSquareCorners) {
    struct Case {
        int flags;
        bool topLeft, topRight, bottomLeft, bottomRight;  // square (filled) corners
    };
    using B = juce::Button;
    const Case cases[] = {
        {0, false, false, false, false},
        {B::ConnectedOnLeft, true, false, true, false},
        {B::ConnectedOnRight, false, true, false, true},
        {B::ConnectedOnTop, true, true, false, false},
        {B::ConnectedOnBottom, false, false, true, true},
        {B::ConnectedOnLeft | B::ConnectedOnBottom, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        juce::TextButton button;
        button.setBounds(0, 0, 40, 20);
        button.setConnectedEdges(c.flags);
        juce::Image image = blank(40, 20);
        juce::Graphics g(image);
        look.drawButtonBackground(g, button, juce::Colour(0xFF0000FF), false, false);
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha() > 200, c.topLeft);
        EXPECT_EQ(image.getPixelAt(39, 0).getAlpha() > 200, c.topRight);
        EXPECT_EQ(image.getPixelAt(0, 19).getAlpha() > 200, c.bottomLeft);
        EXPECT_EQ(image.getPixelAt(39, 19).getAlpha() > 200, c.bottomRight);
    }
    // An empty button draws nothing.
    juce::TextButton empty;
    juce::Image image = blank(10, 10);
    juce::Graphics g(image);
    look.drawButtonBackground(g, empty, juce::Colour(0xFF0000FF), false, false);
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0);
}

TEST_F(LookAndFeelTest, AFocusedSaturatedButtonStaysSaturated) {
    ASSERT_TRUE(test::XServer::get().running()) << "Xvfb could not be started (scripts/setup installs it)";
    // JUCE answers X errors itself only in a program of its own; without a window manager it
    // asks for properties whose names no one has made yet, which Xlib's default handler ends.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    juce::Component window;
    window.setBounds(0, 0, 100, 50);
    juce::TextButton button;
    button.setBounds(0, 0, 60, 24);
    button.setWantsKeyboardFocus(true);
    window.addAndMakeVisible(button);
    window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible(true);
    for (int i = 0; i < 300 && !button.hasKeyboardFocus(true); ++i) {
        if (i % 50 == 0) {
            window.toFront(true);
            button.grabKeyboardFocus();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    if (!button.hasKeyboardFocus(true)) GTEST_SKIP() << "the server gave no focus";
    juce::Image image = blank(60, 24);
    juce::Graphics g(image);
    look.drawButtonBackground(g, button, juce::Colour(0xFFFF0000), false, false);
    const juce::Colour centre = image.getPixelAt(30, 12);
    EXPECT_FLOAT_EQ(centre.getSaturation(), 1.0f);
    EXPECT_NEAR(centre.getRed(), 255, 3);  // stored premultiplied at alpha 230
    EXPECT_EQ(centre.getGreen(), 0);
}

TEST_F(LookAndFeelTest, TickBoxIsADarkerSquareWithATick) {
    juce::ToggleButton owner;
    owner.setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF9060F0));
    struct Case {
        bool ticked, enabled;
        juce::uint32 tick;  // 0: no tick
    };
    const Case cases[] = {{false, true, 0}, {true, true, 0xFF000000}, {true, false, 0xFF808080}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticked) + std::to_string(c.enabled));
        juce::Image image = blank(40, 40);
        juce::Graphics g(image);
        // 18 x 18 at (10, 10): the box is 12.6 wide, from y 12.7 to 25.3.
        look.drawTickBox(g, owner, 10.0f, 10.0f, 18.0f, 18.0f, c.ticked, c.enabled, false, false);
        // Box colour: each of red, green and blue x 2/3, truncated: 0x60, 0x40, 0xA0.
        const juce::Colour box = image.getPixelAt(11, 24);
        EXPECT_EQ(box.getARGB(), 0xFF6040A0u);
        // Nothing above the box or right of it.
        EXPECT_EQ(image.getPixelAt(15, 11).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(24, 20).getAlpha(), 0);
        // The tick, scaled by 2 and moved by 11, runs from (13, 16) to (16, 20) to (22, 11), 5 wide.
        const juce::Colour tick = image.getPixelAt(16, 18);
        if (c.tick) EXPECT_EQ(tick.getARGB(), c.tick);
        else EXPECT_EQ(tick.getARGB(), 0xFF6040A0u);
    }
    // Hover and press change nothing.
    juce::Image a = blank(40, 40), b = blank(40, 40);
    {
        juce::Graphics ga(a), gb(b);
        look.drawTickBox(ga, owner, 10.0f, 10.0f, 18.0f, 18.0f, true, true, false, false);
        look.drawTickBox(gb, owner, 10.0f, 10.0f, 18.0f, 18.0f, true, true, true, true);
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(a.getPixelAt(x, y), b.getPixelAt(x, y)) << x << ", " << y;
}

TEST_F(LookAndFeelTest, ComboBoxIsFlatWithTwoArrows) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        juce::ComboBox box;
        box.setBounds(0, 0, 120, 24);
        box.setEnabled(enabled);
        box.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFF303030));
        box.setColour(juce::ComboBox::arrowColourId, juce::Colour(0xFFFFFFFF));
        box.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xFFFF0000));
        juce::Image image = blank(120, 24);
        juce::Graphics g(image);
        look.drawComboBox(g, 120, 24, false, 96, 0, 24, 24, box);
        // Background with rounded corners and no outline.
        EXPECT_EQ(image.getPixelAt(40, 12).getARGB(), 0xFF303030u);
        EXPECT_EQ(image.getPixelAt(40, 0).getARGB(), 0xFF303030u);
        EXPECT_LT(image.getPixelAt(0, 0).getAlpha(), 200);
        // Arrow heads: the upper from y 6 to 10.8, the lower from 13.2 to 18, none between. White
        // at alpha 76 (0.3 x 255 = 76.5, rounded to even) over 0x30 gives about 0x6E.
        const int red = enabled ? 0xFF : 0x30 + (0xFF - 0x30) * 76 / 255;
        EXPECT_NEAR(image.getPixelAt(108, 9).getRed(), red, 2);
        EXPECT_NEAR(image.getPixelAt(108, 14).getRed(), red, 2);
        EXPECT_EQ(image.getPixelAt(108, 12).getARGB(), 0xFF303030u);
        EXPECT_EQ(image.getPixelAt(100, 10).getARGB(), 0xFF303030u);
    }
}

TEST_F(LookAndFeelTest, ScrollBarShowsOnlyItsInsetThumb) {
    juce::ScrollBar bar(true);
    bar.setColour(juce::ScrollBar::thumbColourId, juce::Colour(0x60FFFFFF));
    struct Case {
        bool over, down;
        juce::uint8 alpha;
    };
    const Case cases[] = {{false, false, 0x60}, {true, false, 0xC0}, {false, true, 0xC0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.over) + std::to_string(c.down));
        juce::Image image = blank(12, 100);
        juce::Graphics g(image);
        look.drawScrollbar(g, bar, 0, 0, 12, 100, true, 20, 50, c.over, c.down);
        // Indent 3 on each side: the thumb spans x 3..9 and y 23..67.
        EXPECT_EQ(image.getPixelAt(6, 45).getAlpha(), c.alpha);
        EXPECT_EQ(image.getPixelAt(2, 45).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(9, 45).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(6, 22).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(6, 67).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(6, 10).getAlpha(), 0) << "no track";
    }
    // Doubling is capped at 255.
    bar.setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xC0FFFFFF));
    juce::Image image = blank(100, 12);
    {
        juce::Graphics g(image);
        look.drawScrollbar(g, bar, 0, 0, 100, 12, false, 20, 50, true, false);
    }
    EXPECT_EQ(image.getPixelAt(45, 6).getAlpha(), 255);
    EXPECT_EQ(image.getPixelAt(45, 2).getAlpha(), 0);
    // A thumb of size 0 draws nothing at all.
    juce::Image none = blank(12, 100);
    {
        juce::Graphics g(none);
        look.drawScrollbar(g, bar, 0, 0, 12, 100, true, 20, 0, true, true);
    }
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(none.getPixelAt(x, y).getAlpha(), 0);
}

}  // namespace
}  // namespace TQ::Host
