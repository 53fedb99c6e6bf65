// The program's window geometry without a window: the graph document component's layout, the
// settings panel's rows at two widths, and the graph editor's boxes, pins and cables.
#include "host/GraphLayout.h"

#include <gtest/gtest.h>

namespace TQ::Host {
namespace {

TEST(DocumentLayout, ChildrenFollowTheComponentsSize) {
    struct Case {
        int w, h, settingsH;
        Layout::Rect settings, graph, status, keyboard;
        int dialogHeight;
    };
    const Case cases[] = {
        {1000, 600, 400, {450, 0, 550, 400}, {0, 0, 640, 540}, {0, 520, 1000, 20}, {0, 540, 1000, 60}, 0},
        // A dialog whose content is too short for the settings grows to fit them.
        {1000, 450, 400, {450, 0, 550, 400}, {0, 0, 640, 390}, {0, 370, 1000, 20}, {0, 390, 1000, 60}, 460},
        // Exactly fitting: no growth. Odd widths truncate.
        {999, 460, 400, {449, 0, 549, 400}, {0, 0, 639, 400}, {0, 380, 999, 20}, {0, 400, 999, 60}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const auto l = Layout::layoutDocument(c.w, c.h, c.settingsH);
        EXPECT_EQ(l.settings, c.settings);
        EXPECT_EQ(l.graph, c.graph);
        EXPECT_EQ(l.status, c.status);
        EXPECT_EQ(l.keyboard, c.keyboard);
        EXPECT_EQ(l.dialogHeight, c.dialogHeight);
    }
}

// JUCE's list rule: at least two rows, at most all rows, else the preferred height.
int listBest(int rows, int preferred) { return std::max(2 * 22, std::min(rows * 22, preferred)); }

TEST(SettingsLayout, RowsStackFromTheTopAtTwoWidths) {
    struct Case {
        int width;
        int left, column;
    };
    for (const Case c : {Case{550, 193, 330}, Case{351, 123, 211}}) {
        SCOPED_TRACE(c.width);
        Layout::SettingsInput in;
        in.width = c.width;
        in.height = 400;
        in.hasTypeBox = true;
        in.devicePanelHeight = 180;
        in.hasMidiInputs = true;
        in.midiListBestHeight = [](int preferred) { return listBest(3, preferred); };
        in.hasMidiOutput = true;
        const auto l = Layout::layoutSettings(in);
        EXPECT_EQ(l.typeBox, (Layout::Rect{c.left, 15, c.column, 24}));
        EXPECT_EQ(l.devicePanel, (Layout::Rect{0, 15 + 24 + 18, c.width, 180}));
        EXPECT_EQ(l.midiList, (Layout::Rect{c.left, 243, c.column, 66}));
        EXPECT_EQ(l.midiListLabel, (Layout::Rect{0, 249, c.left, 66}));
        EXPECT_EQ(l.midiOutput, (Layout::Rect{c.left, 315, c.column, 24}));
        EXPECT_EQ(l.height, 339 + 18);
    }
}

TEST(SettingsLayout, AbsentRowsTakeNoRoomAndTheListGetsItsPreferredHeight) {
    Layout::SettingsInput in;
    in.width = 500;
    in.height = 200;
    int asked = -1;
    in.hasMidiInputs = true;
    in.midiListBestHeight = [&](int preferred) {
        asked = preferred;
        return listBest(20, preferred);
    };
    const auto l = Layout::layoutSettings(in);
    // min(8 x 24, 200 - 15 - 6 - 24)
    EXPECT_EQ(asked, 155);
    EXPECT_EQ(l.midiList, (Layout::Rect{175, 15, 300, 155}));
    EXPECT_EQ(l.typeBox, Layout::Rect{});
    EXPECT_EQ(l.midiOutput, Layout::Rect{});
    EXPECT_EQ(l.height, 6 + 155 + 15 + 18);
}

TEST(SettingsLayout, ARowNeverGetsMoreThanTheRoomLeft) {
    Layout::SettingsInput in;
    in.width = 500;
    in.devicePanelHeight = 5000;
    in.hasMidiOutput = true;
    const auto l = Layout::layoutSettings(in);
    EXPECT_EQ(l.devicePanel, (Layout::Rect{0, 15, 500, 3000}));
    EXPECT_EQ(l.midiOutput.h, 0);
}

using Layout::Point;

TEST(GraphEditorGeometry, BoxSizeFollowsPinsAndName) {
    struct Case {
        int inputs, outputs, textWidth;
        Point size;
    };
    const Case cases[] = {
        {3, 3, 40, {100, 60}},    // 2 audio + MIDI each way: max(100, 80, 56)
        {3, 3, 120, {136, 60}},   // the name decides
        {9, 2, 10, {200, 60}},    // the pins decide: (9 + 1) x 20
        {1, 1, 300, {316, 60}},   // up to 300 the box stays 60 high
        {1, 1, 301, {316, 100}},  // a wider name: 100 high, at least 316 wide
        {40, 1, 900, {820, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputs << "/" << c.outputs << " " << c.textWidth);
        EXPECT_EQ(Layout::boxSize(c.inputs, c.outputs, c.textWidth), c.size);
    }
}

TEST(GraphEditorGeometry, PinsSpreadOverTheBoxWithMidiLast) {
    struct Case {
        int channel, total, boxWidth, centre;
    };
    const Case cases[] = {
        // 2 audio inputs and MIDI in a 100-wide box: centres at 1/4, 2/4, 3/4.
        {0, 3, 100, 25},
        {1, 3, 100, 50},
        {Layout::kMidiChannel, 3, 100, 75},
        // A lone MIDI pin sits in the middle.
        {Layout::kMidiChannel, 1, 150, 75},
        // Rounded to the nearest pixel: 1/3 of 100.
        {0, 2, 100, 33},
        {1, 2, 100, 67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " of " << c.total);
        EXPECT_EQ(Layout::pinLeft(c.channel, c.total, c.boxWidth) + Layout::kPinSize / 2, c.centre);
    }
}

TEST(GraphEditorGeometry, BoxesCentreOnTheirNodePositionsAndMoveThemBack) {
    struct Case {
        double x, y;
        int w, h, panelW, panelH;
        Point topLeft;
    };
    const Case cases[] = {
        {0.5, 0.5, 150, 60, 600, 400, {225, 170}},  // centred at (300, 200)
        {0.0, 0.0, 100, 60, 600, 400, {-50, -30}},  // missing positions read as 0
        {0.25, 0.75, 101, 61, 640, 540, {110, 375}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        const Point p = Layout::boxTopLeft(c.x, c.y, c.w, c.h, c.panelW, c.panelH);
        EXPECT_EQ(p, c.topLeft);
        double x = -1, y = -1;
        Layout::nodePositionOfBox(p.x, p.y, c.w, c.h, c.panelW, c.panelH, x, y);
        EXPECT_NEAR(x, c.x, 1.0 / c.panelW);
        EXPECT_NEAR(y, c.y, 1.0 / c.panelH);
    }
    // A box dragged 60 pixels right in a 600-wide panel: its node moves a tenth.
    double x = 0, y = 0;
    Layout::nodePositionOfBox(225 + 60, 170, 150, 60, 600, 400, x, y);
    EXPECT_DOUBLE_EQ(x, 0.6);
    EXPECT_DOUBLE_EQ(y, 0.5);
}

TEST(GraphEditorGeometry, CableBoundsEncloseBothEndsWithAMargin) {
    struct Case {
        float x1, y1, x2, y2;
        Layout::Rect bounds;
    };
    const Case cases[] = {
        {10, 20, 110, 220, {6, 16, 108, 208}},
        {110, 220, 10, 20, {6, 16, 108, 208}},          // either direction
        {50.7f, 60.2f, 50.7f, 90.9f, {46, 56, 8, 38}},  // truncated, never rounded
    };
    for (const Case& c : cases) EXPECT_EQ(Layout::cableBounds(c.x1, c.y1, c.x2, c.y2), c.bounds);
}

}  // namespace
}  // namespace TQ::Host
