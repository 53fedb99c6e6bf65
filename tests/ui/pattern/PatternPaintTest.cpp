// Painting and drawing the grid: only characters that changed are painted, runs of one colour in
// one call; the body, strips and cursor land where the cells are (pixels read back).
#include "ui/pattern/PatternUI.h"

#include "engine/formula/FormulaContext.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "tests/support/RecordingDrawContext.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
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

// In the light theme a channel's bar leaves its left margin open; when the run before it (the
// previous channel's effect) is painted again, the bar right after it is drawn again too. The
// dark theme's bar fills its whole cell and is left alone.
TEST_F(PatternPaintTest, InTheLightThemeTheBarAfterARepaintedRunIsDrawnAgain) {
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        setColourScheme(light);
        DUVorudEditInfo e;
        DUVorudPatternUI_Y g(e);
        g.attach(song.patterns[0].get(), &song, nullptr, {0, 0, 1280, 720});
        g.updateColumns();
        e.visibleX = 8;
        e.visibleY = 20;
        g.useActivityOverride = true;
        std::memcpy(&cell(0, 2).effect.command, ".00", 3);
        RecordingDrawContext target;
        Point extent;
        g.updateOverview(true);
        g.renderText();
        g.paintText(extent, &target);
        std::memcpy(&cell(0, 2).effect.command, "C10", 3);
        target.calls.clear();
        g.renderText();
        g.paintText(extent, &target);
        const GridMetrics& m = e.metrics;
        const int bar = 14 * m.charWidth + m.gap;  // channel 1's marker cell
        const int y = 2 * m.rowHeight;
        const auto calls = target.only({"drawTextAt", "fillRect"});
        const std::vector<std::string> after = {
            "fillRect " + RecordingDrawContext::rect({bar + m.margin, y, bar + m.charWidth, y + m.rowHeight}),
            "fillRect " +
                RecordingDrawContext::rect({bar + m.margin, y, bar + m.charWidth + m.gap - m.margin, y + m.rowHeight}),
        };
        const auto run = std::find_if(calls.begin(), calls.end(),
                                      [](const std::string& c) { return c.rfind("drawTextAt \"C", 0) == 0; });
        ASSERT_NE(run, calls.end());
        const std::vector<std::string> following(run + 1, calls.end());
        if (light) EXPECT_EQ(following, after);
        else EXPECT_TRUE(following.empty());
        EXPECT_EQ(g.paintedCells, 3) << "the bar is not a changed cell";
    }
    setColourScheme(false);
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
    // The value follows the text in the regular face.
    const auto texts = target.only({"drawText", "setFontByName"});
    const auto verse = std::find_if(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.rfind("drawText \"verse\"", 0) == 0; });
    ASSERT_NE(verse, texts.end());
    ASSERT_GE(texts.end() - verse, 3);
    EXPECT_EQ(verse[1].rfind("setFontByName \"Arial\" 15 0", 0), 0u) << verse[1];
    EXPECT_EQ(verse[2].rfind("drawText \" : 1e+300\"", 0), 0u) << verse[2];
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

// A formula link's path: a line when source and target share x, a half loop over the top when
// they lie level, else the quarter of the ellipse through both anchors (the context's angles grow
// counter-clockwise from the top). The source field is outlined, the target's filled.
TEST_F(PatternPaintTest, FormulaLinksCurveFromTheSourceToTheTargetsAnchor) {
    auto code = [](int channel, int row, int kind) {
        return static_cast<std::uint32_t>(row) << 24 | static_cast<std::uint32_t>(channel) << 8 |
               static_cast<std::uint32_t>(kind);
    };
    auto numbers = [](const std::string& call, int skip) {
        std::vector<double> out;
        std::size_t at = 0;
        for (int i = 0; i < skip; ++i) at = call.find(' ', at) + 1;
        std::istringstream in(call.substr(at));
        for (double v; in >> v;) out.push_back(v);
        return out;
    };
    struct Case {
        const char* what;
        int channel;  // the target's; the source is channel 2, row 6
        int row;
        float start;  // the arc's angles; NAN for a straight line
        float end;
        const char* sourceAt;  // where the source anchor sits on the arc's box
        const char* targetAt;
    };
    const Case cases[] = {
        {"below, same channel", 2, 10, NAN, NAN, "", ""},
        {"level to the right: a loop over the top", 4, 6, -90, 95, "left", "right"},
        {"level to the left", 0, 6, -95, 90, "right", "left"},
        {"below right", 4, 10, -90, 0, "top", "right"},
        {"below left", 0, 10, 0, 90, "top", "left"},
        {"above right", 4, 2, 180, 270, "bottom", "right"},
        {"above left", 0, 2, 90, 180, "bottom", "left"},
    };
    for (const Case& c : cases) {
        DUVorudPatternUI_Y g(edit);
        g.attach(song.patterns[0].get(), &song, nullptr, {0, 0, 1280, 720});
        g.updateColumns();
        g.useActivityOverride = true;
        g.renderText();
        const FormulaContext::AccessPair pair{code(c.channel, c.row, 1), code(c.channel, c.row, 1), code(2, 6, 1),
                                              code(2, 6, 1)};
        RecordingDrawContext target;
        g.drawDependencies(&target, {0, 0, 1280, 720}, &pair, 1, false, nullptr);
        const auto circles = target.only({"fillEllipse"});
        ASSERT_EQ(circles.size(), 2u) << c.what;
        const auto e = numbers(circles[0], 1);
        const double ax = (e[0] + e[2]) / 2;
        const double ay = (e[1] + e[3]) / 2;
        const auto fills = target.only({"fillRect"});
        ASSERT_EQ(fills.size(), 1u) << c.what;  // the target's field
        const auto t = numbers(fills[0], 1);
        const double bx = (t[0] + t[2]) / 2;
        const double by = (t[1] + t[3]) / 2;
        EXPECT_EQ(target.only({"drawRect"}).size(), 1u) << c.what << ": the source's outline";
        const auto arcs = target.only({"drawArc"});
        if (std::isnan(c.start)) {
            EXPECT_TRUE(arcs.empty()) << c.what;
            EXPECT_EQ(target.only({"lineTo"}).size(), 2u) << c.what << ": wide and thin";
            EXPECT_EQ(ax, bx) << c.what;
            continue;
        }
        ASSERT_EQ(arcs.size(), 2u) << c.what;
        EXPECT_TRUE(target.only({"lineTo"}).empty()) << c.what;
        const auto arc = numbers(arcs[0], 1);
        EXPECT_EQ(arc[4], c.start) << c.what;
        EXPECT_EQ(arc[5], c.end) << c.what;
        // The anchors sit on the box's edges where the angles say.
        auto onEdge = [&](const std::string& edge, double x, double y) {
            const double cx = (arc[0] + arc[2]) / 2;
            const double cy = (arc[1] + arc[3]) / 2;
            if (edge == "top") return std::abs(x - cx) <= 1 && std::abs(y - arc[1]) <= 1;
            if (edge == "bottom") return std::abs(x - cx) <= 1 && std::abs(y - arc[3]) <= 1;
            if (edge == "left") return std::abs(x - arc[0]) <= 1 && std::abs(y - cy) <= 1;
            return std::abs(x - arc[2]) <= 1 && std::abs(y - cy) <= 1;
        };
        EXPECT_TRUE(onEdge(c.sourceAt, ax, ay)) << c.what << ": " << arcs[0] << " source " << ax << "," << ay;
        EXPECT_TRUE(onEdge(c.targetAt, bx, by)) << c.what << ": " << arcs[0] << " target " << bx << "," << by;
    }
}

// Drawn: a link below and right of its source bends through the quarter ellipse, off the
// straight chord between the anchors.
TEST_F(PatternPaintTest, ALinkIsDrawnAlongItsArcNotItsChord) {
    grid.renderText();
    const std::uint32_t source = 6u << 24 | 2u << 8 | 1u;
    const std::uint32_t cell = 12u << 24 | 3u << 8 | 1u;
    const FormulaContext::AccessPair pair{cell, cell, source, source};
    RecordingDrawContext plan;
    grid.drawDependencies(&plan, {0, 0, 1280, 720}, &pair, 1, false, nullptr);
    const auto arcs = plan.only({"drawArc"});
    ASSERT_FALSE(arcs.empty());
    std::istringstream in(arcs[0].substr(8));
    double l, t, r, b;
    in >> l >> t >> r >> b;
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    const Point a{static_cast<int>(cx), static_cast<int>(t)};  // the source, at the top
    const Point z{static_cast<int>(r), static_cast<int>(cy)};  // the target, at the right
    const Point onArc{static_cast<int>(cx + rx * 0.7071), static_cast<int>(cy - ry * 0.7071)};
    const Point onChord{(a.x + z.x) / 2, (a.y + z.y) / 2};

    D2DDrawContext target(640, 400, 0x000000FF, 5);
    target.clear(0x000000FF);
    grid.drawDependencies(&target, {0, 0, 640, 400}, &pair, 1, false, nullptr);
    EXPECT_NE(Inspection::readPixel(&target, onArc.x, onArc.y) >> 8, 0u) << "on the arc";
    EXPECT_EQ(Inspection::readPixel(&target, onChord.x, onChord.y) >> 8, 0u) << "on the chord";
}

// Across, a field is a line of the channel's band and the whole cell is the band: level fields
// loop over the top, while a whole cell (taller than a row) joins a level one by a line.
TEST_F(PatternPaintTest, AcrossLinksJoinTheFieldsLinesOfTheBands) {
    DUVorudEditInfo acrossEdit;
    acrossEdit.horizontal = 1;
    DUVorudPatternUI_X across(acrossEdit);
    across.attach(song.patterns[0].get(), &song, nullptr, {0, 0, 1280, 720});
    across.updateColumns();
    acrossEdit.visibleX = 20;
    acrossEdit.visibleY = 8;
    across.useActivityOverride = true;
    across.renderText();
    const GridMetrics& m = acrossEdit.metrics;
    const Point inset = across.gridInsets(3, false);
    const int rowLeft = inset.x + acrossEdit.widthBetween({0, 0, 9, 0}, -1);
    const int bandTop = inset.y + acrossEdit.verticalOffset({2, 0, 0, 0}, -1);
    struct Case {
        const char* what;
        int kind;
        const char* path;
        Rect target;
    };
    const Case cases[] = {
        {"notes: the note lines, a loop",
         1,
         "drawArc",
         {rowLeft, bandTop + m.rowHeight, rowLeft + 4 * m.charWidth, bandTop + 2 * m.rowHeight}},
        {"whole cells: the bands, a line",
         0,
         "lineTo",
         {rowLeft, bandTop, rowLeft + 4 * m.charWidth, bandTop + acrossEdit.columns[2].lines * m.rowHeight}},
    };
    for (const Case& c : cases) {
        DUVorudPatternUI_X g(acrossEdit);
        g.attach(song.patterns[0].get(), &song, nullptr, {0, 0, 1280, 720});
        g.updateColumns();
        const auto code = [&](int row) { return static_cast<std::uint32_t>(row) << 24 | 2u << 8 | c.kind; };
        const FormulaContext::AccessPair pair{code(9), code(9), code(3), code(3)};
        RecordingDrawContext target;
        g.drawDependencies(&target, {0, 0, 1280, 720}, &pair, 1, false, nullptr);
        EXPECT_EQ(target.only({c.path}).size(), 2u) << c.what;
        EXPECT_EQ(target.only({"fillRect"}),
                  std::vector<std::string>{"fillRect " + RecordingDrawContext::rect(c.target)})
            << c.what;
    }
}

TEST_F(PatternPaintTest, AFadingLinkShowsHowFarItFadedAndALinkToItsOwnFieldFillsIt) {
    const std::uint32_t cell = 6u << 24 | 2u << 8 | 1u;
    const FormulaContext::AccessPair self{cell, cell, cell, cell};
    RecordingDrawContext target;
    grid.drawDependencies(&target, {0, 0, 1280, 720}, &self, 1, false, nullptr);
    EXPECT_EQ(target.only({"fillRect"}).size(), 1u);
    EXPECT_TRUE(target.only({"drawRect"}).empty());
    EXPECT_EQ(target.only({"lineTo"}).size(), 2u);
    // Playing: 128 draws as it is, then fades by 8 a frame; at 120 a sixteenth of the path shows.
    grid.drawDependencies(&target, {0, 0, 1280, 720}, nullptr, 0, true, nullptr);
    target.calls.clear();
    grid.drawDependencies(&target, {0, 0, 1280, 720}, nullptr, 0, true, nullptr);
    EXPECT_EQ(target.only({"lineTo"}).size(), 3u);
    for (int i = 0; i < 20; ++i) grid.drawDependencies(nullptr, {}, nullptr, 0, true, nullptr);
    target.calls.clear();
    grid.drawDependencies(&target, {0, 0, 1280, 720}, nullptr, 0, true, nullptr);
    EXPECT_TRUE(target.calls.empty()) << "a faded link is gone";
}

// The annotation's frame: a bar down the start channel's marker column (half a margin wider each
// side in the light theme), the rest of the rectangle after that column; the label's place.
TEST_F(PatternPaintTest, AnnotationFramesBarTheMarkerColumnAndLabelsFindTheirPlace) {
    const GridMetrics& m = edit.metrics;
    const int cw = m.charWidth;
    const Rect area{42, 55, 1280, 720};
    auto left = [&](int channel) {
        return area.left + edit.widthBetween({static_cast<std::int16_t>(channel), 0, 0, 0}, -1);
    };
    auto y = [&](int row) { return area.top + row * m.rowHeight; };
    const RGBA green = 0x00C000FF;
    auto draw = [&](const Annotation& a) {
        song.patterns[0]->annotations.items = {a};
        grid.renderText();
        RecordingDrawContext target;
        grid.drawDecorations(&target, area);
        return target;
    };
    auto has = [](const RecordingDrawContext& t, const std::string& call) {
        return std::find(t.calls.begin(), t.calls.end(), call) != t.calls.end();
    };
    auto rect = [](int l, int t, int r, int b) { return RecordingDrawContext::rect({l, t, r, b}); };

    Annotation verse({2, 0, 4, 0}, "verse");
    verse.end = {3, 0, 6, 0};
    verse.colour = green;
    for (bool light : {false, true}) {
        setColourScheme(light);
        const RecordingDrawContext t = draw(verse);
        const int widen = light ? m.margin / 2 : 0;
        EXPECT_TRUE(
            has(t, "fillRect " + rect(left(2) + m.margin - widen, y(4), left(2) + cw + m.gap - m.margin + widen, y(7))))
            << "the bar, light " << light;
        EXPECT_TRUE(has(t, "drawRect " + rect(left(2) + cw + m.gap, y(4), left(4), y(7))))
            << "the rest, light " << light;
    }
    setColourScheme(false);

    // One cell on an empty channel: a single word leaves two characters and a margin of the
    // channel's free width; text with a space takes the whole room.
    auto labelWidth = [&](const char* text) {
        Annotation a({5, 0, 8, 0}, text);
        a.colour = green;
        const RecordingDrawContext t = draw(a);
        int width = -1;
        for (std::size_t i = 0; i + 1 < t.calls.size(); ++i)
            if (t.calls[i] == "setFillColour " + RecordingDrawContext::hex(green) &&
                t.calls[i + 1].rfind("fillRect", 0) == 0) {
                std::istringstream in(t.calls[i + 1].substr(9));
                int l, top, r, b;
                in >> l >> top >> r >> b;
                if (top == y(8) && b == y(9)) width = r - l;
            }
        return width;
    };
    const int free = 14 * cw + m.gap;
    EXPECT_EQ(labelWidth("x1"), free - 2 * (cw + m.gap) - m.margin - 2 * m.margin);
    EXPECT_EQ(labelWidth("x 1"), free - 2 * m.margin);

    // No room at the start nor above it: the label ends at the start channel's edge, in the
    // empty channel to its left.
    cell(3, 3).pitch = 60;
    cell(3, 4).pitch = 62;
    Annotation tight({3, 0, 4, 0}, "tight");
    tight.colour = green;
    const RecordingDrawContext t = draw(tight);
    EXPECT_TRUE(has(t, "fillRect " + rect(left(2) + m.margin, y(4), left(3), y(5))));

    // Cells outside the tables, as a file may hold them, in both layouts: drawn or skipped, read
    // within bounds (the sanitizer builds check).
    const Position odd[][2] = {
        {{-5, 0, -3, 0}, {300, 0, 900, 0}}, {{70, 0, 300, 0}, {2, 0, 1, 0}}, {{63, 0, 255, 9}, {63, 0, 255, 9}}};
    DUVorudEditInfo acrossEdit;
    acrossEdit.horizontal = 1;
    DUVorudPatternUI_X across(acrossEdit);
    across.attach(song.patterns[0].get(), &song, nullptr, {0, 0, 1280, 720});
    across.updateColumns();
    across.useActivityOverride = true;
    across.renderText();
    for (DUVorudPatternUI* g : {static_cast<DUVorudPatternUI*>(&grid), static_cast<DUVorudPatternUI*>(&across)}) {
        for (const auto& range : odd) {
            Annotation a(range[0], "odd");
            a.end = range[1];
            song.patterns[0]->annotations.items = {a};
            RecordingDrawContext target;
            g->drawDecorations(&target, area);
        }
    }
}

TEST_F(PatternPaintTest, AcrossAnAnnotationHasABlackEdgedStartAndARoundedTab) {
    DUVorudEditInfo acrossEdit;
    acrossEdit.horizontal = 1;
    DUVorudPatternUI_X across(acrossEdit);
    across.attach(song.patterns[0].get(), &song, nullptr, {0, 0, 1280, 720});
    across.updateColumns();
    acrossEdit.visibleX = 20;
    acrossEdit.visibleY = 8;
    Annotation a({1, 0, 2, 0}, "go");
    a.end = {1, 0, 5, 0};
    a.colour = 0x00C000FF;
    song.patterns[0]->annotations.items = {a};
    across.renderText();
    RecordingDrawContext target;
    const Rect area{42, 55, 1280, 720};
    across.drawDecorations(&target, area);
    const GridMetrics& m = acrossEdit.metrics;
    const int x0 = area.left + acrossEdit.widthBetween({0, 0, 2, 0}, -1);
    const int x1 = area.left + acrossEdit.widthBetween({0, 0, 6, 0}, -1);
    const int y0 = area.top + acrossEdit.verticalOffset({1, 0, 0, 0}, -1);
    const int y1 = area.top + acrossEdit.verticalOffset({2, 0, 0, 0}, -1);
    auto rect = [](int l, int t, int r, int b) { return RecordingDrawContext::rect({l, t, r, b}); };
    const std::vector<std::string> expected = {
        "setFillColour 000000FF",
        "fillRect " + rect(x0, y0, x0 + m.charWidth + m.gap, y1),
        "setFillColour 00C000FF",
        "fillRect " + rect(x0 + m.margin, y0 + m.margin, x0 + m.charWidth + m.gap - m.margin, y1 - m.margin),
        "setFillColour 000000FF",
        "fillRect " + rect(x0, y0, x1, y0 + m.rowHeight),  // as wide as the rectangle: wider than "go"
        "setFillColour 00C000FF",
        "fillRoundRect " + rect(x0, y0 + m.margin, x1 - m.margin, y0 + m.rowHeight - m.margin),
    };
    EXPECT_EQ(target.only({"fillRect", "fillRoundRect", "setFillColour"}), expected);
}

// The body is painted only where the text changed: after edits next to channel edges, a removed
// note's hold lines, a mute and a scroll, the picture equals the one a new grid paints whole, in
// both themes and layouts (markers keep their bars and gaps beside repainted runs).
TEST(PatternPaintFrames, AnEditedFrameLooksLikeOnePaintedWhole) {
    for (const bool light : {false, true}) {
        for (const bool across : {false, true}) {
            SCOPED_TRACE(std::string(light ? "light " : "dark ") + (across ? "across" : "down"));
            setColourScheme(light);
            Module song;
            song.patterns[0]->setRowCount(32);
            Pattern& p = *song.patterns[0];
            auto cell = [&](int channel, int row) -> DUVorudRow& { return *p.track(channel)->row(row); };
            cell(0, 0).pitch = 60;
            cell(0, 4).pitch = 62;
            cell(1, 1).pitch = 48;
            const Rect window{0, 0, 900, 600};
            auto make = [&](DUVorudEditInfo& e) -> std::unique_ptr<DUVorudPatternUI> {
                e.horizontal = across ? 1 : 0;
                std::unique_ptr<DUVorudPatternUI> g;
                if (across) g = std::make_unique<DUVorudPatternUI_X>(e);
                else g = std::make_unique<DUVorudPatternUI_Y>(e);
                g->attach(&p, &song, nullptr, window);
                g->updateColumns();
                g->relayout(window, false);
                g->useActivityOverride = true;
                g->activityOverride = {};
                return g;
            };
            auto draw = [&](DUVorudPatternUI& g, D2DDrawContext& target) {
                g.updateOverview(false);
                g.renderText();
                target.clear(themeColours[0]);
                g.drawGrid(&target, window);
            };
            DUVorudEditInfo editedInfo;
            auto edited = make(editedInfo);
            D2DDrawContext before(900, 600, themeColours[0], 5);
            draw(*edited, before);
            // Runs right before the next channel's marker, a note gone (its hold lines with it),
            // a new note with a hold line, a muted channel.
            std::memcpy(&cell(0, 2).effect.command, "C10", 3);
            cell(0, 3).volume = 33;
            cell(1, 1).pitch = Pitch::kEmpty;
            cell(2, 5).pitch = 70;
            song.channels[3].active = 0;
            draw(*edited, before);

            DUVorudEditInfo wholeInfo;
            auto whole = make(wholeInfo);
            D2DDrawContext fresh(900, 600, themeColours[0], 5);
            draw(*whole, fresh);
            int differ = 0;
            for (int y = 0; y < 600; ++y)
                for (int x = 0; x < 900; ++x)
                    if (Inspection::readPixel(&before, x, y) != Inspection::readPixel(&fresh, x, y) && differ++ < 3)
                        ADD_FAILURE() << "pixel " << x << ", " << y;
            EXPECT_EQ(differ, 0);
        }
    }
    setColourScheme(false);
}

// Across, the header column below the last channel's header is cleared like the band after the
// last header along the top.
TEST(PatternPaintFrames, AcrossTheHeaderColumnBelowTheLastHeaderIsCleared) {
    setColourScheme(false);
    Module song;
    song.patterns[0]->setRowCount(16);
    DUVorudEditInfo e;
    e.horizontal = 1;
    DUVorudPatternUI_X across(e);
    const Rect window{0, 0, 640, 400};
    across.attach(song.patterns[0].get(), &song, nullptr, window);
    across.updateColumns();
    across.relayout(window, false);
    across.useActivityOverride = true;
    e.origin.firstY = 62;  // the last two channels: room below their headers
    across.renderText();
    D2DDrawContext target(640, 400, 0xFF00FFFF, 5);
    target.clear(0xFF00FFFF);
    const int top = 55;
    across.drawChannelHeaders(&target, {0, top}, -1);
    const int below = top + across.spanSize(62, false) + across.spanSize(63, false);
    ASSERT_LT(below + 2, 400);
    const int w = across.paintInsets().x;
    EXPECT_EQ(Inspection::readPixel(&target, w / 2, below + 1) >> 8, themeColours[0] >> 8);
    EXPECT_EQ(Inspection::readPixel(&target, w - 1, 399) >> 8, themeColours[0] >> 8);
    EXPECT_EQ(Inspection::readPixel(&target, w + 1, below + 1) >> 8, 0xFF00FFu) << "the cells are not the header's";
}

}  // namespace
}  // namespace TQ::test
