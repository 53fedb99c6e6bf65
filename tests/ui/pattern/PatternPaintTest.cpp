// Painting and drawing the grid: only characters that changed are painted, runs of one colour in
// one call; the body, strips and cursor land where the cells are (pixels read back).
#include "ui/pattern/PatternUI.h"

#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "tests/support/RecordingDrawContext.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace TQ::test {
namespace {

using test_support::RecordingDrawContext;

class PatternPaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        setColourScheme(false);
        song.patterns[0]->setRowCount(16);
        grid.attach(song.patterns[0].get(), &song, nullptr, {0, 0, 1280, 720});
        grid.updateColumns();
        edit.visibleX = 8;
        edit.visibleY = 20;
        grid.useActivityOverride = true;
        grid.activityOverride = {};
    }
    DUVorudRow& cell(int channel, int row) { return *song.patterns[0]->track(channel)->row(row); }
    // Renders and paints one frame; answers the text runs drawn.
    std::vector<std::string> frame(RecordingDrawContext& target) {
        target.calls.clear();
        grid.updateOverview(false);
        grid.renderText();
        Point extent;
        grid.paintText(extent, &target);
        return target.only({"drawTextAt"});
    }

    Module song;
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y grid{edit};
};

TEST_F(PatternPaintTest, AnUnchangedFramePaintsNothingAndAnEditPaintsOnlyWhatChanged) {
    cell(0, 5).pitch = 60;
    cell(0, 2).volume = 48;
    RecordingDrawContext target;
    frame(target);
    EXPECT_EQ(grid.paintedCells, 9 * 14 * 16);  // the visible channels and one more, every row
    EXPECT_TRUE(frame(target).empty());
    EXPECT_EQ(grid.paintedCells, 0);
    // A new volume: its two digits.
    cell(0, 2).volume = 50;
    EXPECT_EQ(frame(target), (std::vector<std::string>{"drawTextAt \"50\" 96 32 2"}));
    EXPECT_EQ(grid.paintedCells, 2);
    // A new note above another: its three characters and the hold line on the row below.
    cell(0, 3).pitch = 62;
    const auto runs = frame(target);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], "drawTextAt \"D-5\" 12 48 3");
    EXPECT_EQ(runs[1].substr(0, 17), "drawTextAt \" | \" ");
    EXPECT_EQ(grid.paintedCells, 6);
}

TEST_F(PatternPaintTest, TheBodyShowsRowsFromTheFirstVisibleOneWithStripsAndTheCursorBox) {
    song.channels[1].active = 0;
    D2DDrawContext target(1280, 720, themeColours[0], 5);
    target.clear(themeColours[0]);
    const Rect body{42, 55, 1280, 720};
    auto pixel = [&](int x, int y) { return Inspection::readPixel(&target, x, y) >> 8; };
    grid.updateOverview(true);
    grid.renderText();
    grid.drawBody(&target, body);
    struct Case {
        const char* what;
        int x;
        int y;
        RGBA expected;
    };
    const int row = 16;
    const Case cases[] = {
        {"a blank cell of a major row", 42 + 100, 55 + 0 * row + 8, 0x58403C},
        {"a blank cell of a plain row", 42 + 100, 55 + 1 * row + 8, 0x202020},
        {"a blank cell of a minor row", 42 + 100, 55 + 4 * row + 8, 0x34302C},
        {"a default channel's strip", 42 + 5, 55 + 2 * row + 8, 0x606168},
        {"a muted channel's strip", 42 + 168 + 5, 55 + 2 * row + 8, 0x29292C},
        {"below the pattern's last row", 42 + 100, 55 + 17 * row, 0x101010},
    };
    for (const Case& c : cases) EXPECT_EQ(pixel(c.x, c.y), c.expected) << c.what;
    // Scrolled to row 10: the first line shows row 10 (a plain row) and row 12 (minor) two below.
    edit.origin.firstY = 10;
    grid.renderText();
    grid.drawBody(&target, body);
    EXPECT_EQ(pixel(42 + 100, 55 + 8), 0x202020u);
    EXPECT_EQ(pixel(42 + 100, 55 + 2 * row + 8), 0x34302Cu);
    EXPECT_EQ(pixel(42 + 100, 55 + 6 * row + 8), 0x101010u);  // row 16 is past the end
    // The cell cursor's box at channel 0's note on row 12.
    edit.cursor = {0, 0, 12, 0};
    Point at;
    grid.drawCellCursor(at, &target, edit.cursor, themeColours[11]);
    EXPECT_EQ(at.x, 42 + 12);
    EXPECT_EQ(at.y, 55 + 2 * row);
    EXPECT_EQ(pixel(at.x, at.y), 0xFFFFFFu);
}

TEST_F(PatternPaintTest, TheLightThemeDrawsPlainRowsInItsOwnColour) {
    setColourScheme(true);
    DUVorudEditInfo lightEdit;
    DUVorudPatternUI_Y light(lightEdit);
    light.attach(song.patterns[0].get(), &song, nullptr, {0, 0, 640, 400});
    light.updateColumns();
    lightEdit.visibleX = 4;
    lightEdit.visibleY = 20;
    light.useActivityOverride = true;
    light.updateOverview(true);
    light.renderText();
    D2DDrawContext target(640, 400, themeColours[0], 5);
    light.drawBody(&target, {42, 55, 640, 400});
    EXPECT_EQ(Inspection::readPixel(&target, 142, 55 + 16 + 8) >> 8, 0xE4DCD4u);
    setColourScheme(false);
}

TEST_F(PatternPaintTest, AnnotationLabelsTakeTheFreeRoomAndAHugeValueCellLeavesNone) {
    Annotation note({2, 0, 4, 0}, "verse");
    note.end = {2, 0, 6, 0};
    song.patterns[0]->annotations.items.push_back(note);
    grid.renderText();
    const int cw = edit.metrics.charWidth;
    struct Case {
        const char* what;
        std::function<void()> setup;
        int expected;  // pixels
    };
    const Case cases[] = {
        {"an empty channel: its 14 characters, up to its end", [] {}, 14 * cw},
        {"a note leaves one character: too narrow", [&] { cell(2, 4).pitch = 60; }, 0},
        {"a volume after the empty note and instrument, less a line", [&] { cell(2, 4).volume = 10; },
         8 * cw - std::max(1, scaleToDpi(12) / 4)},
        {"a value cell of -1e300: its leading blanks only",
         [&] {
             song.patterns[0]->track(2)->setMode(1);
             dynamic_cast<DUVorudRowData&>(*song.patterns[0]->track(2)->row(4)).value = -1e300;
         },
         0},
    };
    for (const Case& c : cases) {
        song.patterns[0]->track(2)->setMode(0);
        song.patterns[0]->track(2)->deleteCells();
        c.setup();
        EXPECT_EQ(grid.labelRoom(song.patterns[0]->annotations.items[0], {2, 0, 4, 0}, 3 * cw), c.expected) << c.what;
    }
    // Drawn: the frame and the label with its value, bounded whatever the value.
    song.patterns[0]->track(2)->setMode(0);
    song.patterns[0]->track(2)->deleteCells();
    song.patterns[0]->annotations.items[0].value = 1e300;
    RecordingDrawContext target;
    grid.drawDecorations(&target, {42, 55, 1280, 720});
    const auto texts = target.only({"drawText \"verse : 1e+300\""});
    EXPECT_EQ(texts.size(), 1u);
}

TEST_F(PatternPaintTest, ChannelLabelsNameTheChannelOrItsGroupWithoutTrailingBlanks) {
    struct Case {
        int channel;
        const char* name;
        int polyphony;
        const char* expected;
    };
    const Case cases[] = {
        {0, "Lead", 1, "01:Lead"},     {3, "Pad", 2, "04-05:Pad"},
        {9, "Bass   ", 1, "10:Bass"},  {20, "ABCDEFGHIJK", 3, "21-23:ABCDEFGHIJK"},
        {62, "Edge", 4, "63-64:Edge"},  // a group is cut at the last channel
    };
    for (const Case& c : cases) {
        Channel& record = song.channels[static_cast<std::size_t>(c.channel)];
        std::snprintf(record.name, sizeof record.name, "%s", c.name);
        record.polyphony = c.polyphony;
        song.updateChannelGroups();
        EXPECT_EQ(grid.channelLabel(c.channel), c.expected) << c.name;
    }
}

TEST_F(PatternPaintTest, TheRowStripOpensAGapForTheZoomedCursorRowsTicks) {
    RecordingDrawContext source;
    RecordingDrawContext target;
    Rect area{0, 100, 400, 500};
    grid.blitRows(&target, &source, area, {0, 0}, {});
    EXPECT_EQ(source.only({"drawToAt"}), (std::vector<std::string>{"drawToAt 0 100 400 500 0 0"}));
    song.speed = 4;  // four ticks a row
    edit.subRowZoom = 1;
    edit.cursor = {0, 0, 3, 0};
    edit.origin.firstY = 1;
    source.calls.clear();
    std::vector<std::string> holes;
    grid.blitRows(&target, &source, area, {0, 16}, [&](IDrawContext*, int row, const Rect& gap) {
        holes.push_back(std::to_string(row) + ": " + RecordingDrawContext::rect(gap));
    });
    // Rows 1 to 3 (48 pixels), a gap of three ticks (48 pixels), then row 4 on.
    EXPECT_EQ(source.only({"drawToAt"}),
              (std::vector<std::string>{"drawToAt 0 100 400 148 0 16", "drawToAt 0 196 400 500 0 64"}));
    EXPECT_EQ(holes, (std::vector<std::string>{"3: 0 148 400 196"}));
}

TEST_F(PatternPaintTest, TheInlineControlDrawsItsSkinAndSliderOverTheCell) {
    auto skin = std::make_unique<VSTBitmap>();
    skin->load(124);
    ASSERT_EQ(skin->getWidth(), 140);
    ASSERT_EQ(skin->getHeight(), 45);
    D2DDrawContext target(400, 200, themeColours[0], 5);
    target.clear(0x000000FF);
    grid.inlineEditor.image = BitmapPtrType<VSTBitmap>(skin.release());
    grid.inlineEditor.rect = {100, 50, 240, 95};
    grid.drawInlineControl(&target);
    EXPECT_EQ(Inspection::readPixel(&target, 50, 20), 0x000000FFu);  // nothing while hidden
    EXPECT_EQ(Inspection::readPixel(&target, 100, 50), 0x000000FFu);
    grid.inlineEditor.shown = 1;
    grid.drawInlineControl(&target);
    EXPECT_EQ(Inspection::readPixel(&target, 170, 50) >> 8, 0x404145u);  // the skin's frame
    EXPECT_EQ(Inspection::readPixel(&target, 170, 52) >> 8, 0x58403Cu);  // its lit edge
    EXPECT_EQ(Inspection::readPixel(&target, 239, 94) >> 8, 0x404145u);
    EXPECT_EQ(Inspection::readPixel(&target, 99, 50), 0x000000FFu);
    EXPECT_EQ(Inspection::readPixel(&target, 240, 95), 0x000000FFu);
}

}  // namespace
}  // namespace TQ::test
