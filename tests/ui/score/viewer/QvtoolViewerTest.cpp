// qvtool viewer's pictures read back with ImageMagick, at points the panel's own layout gives for
// the same size: the overview's rows and cells, the channel chips, the shaded selection and the
// score box beside it.
#include "ViewerSongs.h"

#include "../../../support/RunProgram.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/PatternUI.h"
#include "ui/score/DUVorudViewerUI.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace TQ;
using test::findProgram;
using test::runProgram;

// The same size as the "640x480" that picture() hands the tool. Points taken from the in-process
// panel hit the tool's picture only while the two agree.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Colours are 0xRRGGBBAA, so the shift drops the alpha: 0x808080FF becomes "808080". The digits
// are upper case to compare equal with the text ImageMagick prints.
std::string hex(RGBA colour) {
    char b[8];
    std::snprintf(b, sizeof b, "%06X", static_cast<unsigned>(colour >> 8));
    return b;
}

class QvtoolViewerTest : public ::testing::Test {
protected:
    // A skip returns from here before the panel is made, and GoogleTest then leaves out the test
    // body, so the tests use `panel` without a null check.
    void SetUp() override {
        convert = findProgram("convert");
        if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
        setScreenDpi(96);
        setColourScheme(false);
        folder = std::string(QV_TEST_BUILD_DIR) + "/tests/viewer-pictures";
        std::filesystem::create_directories(folder);
        // The layout the tool lays out at the same size.
        panel = std::make_unique<DUVorudViewerUI>(nullptr, nullptr, &layoutSong, nullptr);
        Rect bounds{0, 0, kWidth, kHeight};
        panel->setBounds(bounds);
    }

    // Writes the song and draws it with the extra arguments; the picture's path.
    std::string picture(Module& song, const std::string& name, const std::vector<std::string>& extra) {
        // The checks here don't end the test: a failed run still returns the path, and the
        // caller's pixel checks report too.
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(ViewerSongs::write(song, path + ".zq"));
        std::vector<std::string> argv = {QV_QVTOOL, "viewer", path + ".zq", "--size",
                                         "640x480", "--png",  path + ".png"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_EQ(runProgram(argv).exitCode, 0) << name;
        return path + ".png";
    }

    // The pixels at the points, as RRGGBB, read by one run of ImageMagick.
    std::vector<std::string> pixels(const std::string& png, const std::vector<Point>& points) {
        // The points {3, 4} and {5, 6} give "%[hex:p{3,4}] %[hex:p{5,6}] "; the space after each
        // value is what the loop below splits at.
        std::string format;
        for (const Point& p : points) format += "%[hex:p{" + std::to_string(p.x) + "," + std::to_string(p.y) + "}] ";
        const std::string out = runProgram({convert, png, "-format", format, "info:"}).output;
        std::vector<std::string> values;
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find(' ', at);
            if (end == std::string::npos) break;
            // Six digits at most are kept, which drops the alpha digits of a picture that has
            // them.
            values.push_back(out.substr(at, std::min<std::size_t>(6, end - at)));
            at = end + 1;
        }
        // A run that printed too little leaves empty strings, so callers can index every point
        // they asked for.
        values.resize(points.size());
        return values;
    }

    // The least channel value (0 to 1) inside a rectangle.
    double darkest(const std::string& png, const Rect& r) {
        const std::string crop = std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
                                 std::to_string(r.left) + "+" + std::to_string(r.top);
        const std::string out =
            runProgram({convert, png, "-crop", crop, "+repage", "-format", "%[fx:minima]", "info:"}).output;
        // -1 lies outside the channel range, so a run without output can't pass for black.
        return out.empty() ? -1 : std::stod(out);
    }

    // The centre of a cell's field character `k` (0: the chip column) of a channel and row.
    Point cell(int channel, int row, double k) {
        // x is the channel's left edge plus k and a half character widths, y the middle of the
        // row: with 16-pixel rows, row 2 gives 2 * 16 + 8 = 40 below the grid's top. Rows count
        // from that top, so the point fits a grid that is not scrolled.
        const DUVorudEditInfo& e = panel->patternPane().editInfo();
        const Rect g = panel->patternPane().gridRect();
        const int x = g.left + e.widthBetween({static_cast<std::int16_t>(channel), 0, 0, 0}, -1) +
                      static_cast<int>((k + 0.5) * e.metrics.charWidth);
        return {x, g.top + row * e.metrics.rowHeight + e.metrics.rowHeight / 2};
    }

    std::string convert;
    std::string folder;
    // The panel is given a pointer to this song, so the song is declared before it and destroyed
    // after it.
    Module layoutSong;
    std::unique_ptr<DUVorudViewerUI> panel;
};

TEST_F(QvtoolViewerTest, TheOverviewShowsEachPatternsFirstRowNotesAndOtherCells) {
    const Rect o = panel->orderPane().getRect();
    auto empty = std::make_unique<Module>();
    const std::string a = picture(*empty, "empty", {});
    std::vector<Point> rows;
    // An overview pixel is one channel wide and one row high, and an empty pattern has 64 rows, so
    // the multiples of 64 within the pane's height are first rows of patterns.
    for (int k = 0; k * 64 < o.height(); ++k) rows.push_back({o.left + 17, o.top + 64 * k});
    for (const std::string& p : pixels(a, rows)) EXPECT_EQ(p, hex(themeColours[4]));
    EXPECT_EQ(pixels(a, {{o.left + 5, o.top + 16}}), std::vector<std::string>{hex(themeColours[1])});

    auto marks = std::make_unique<Module>();
    ViewerSongs::buildMarks(*marks);
    const std::string b = picture(*marks, "marks", {});
    EXPECT_EQ(
        pixels(b, {{o.left + 0, o.top + 1}, {o.left + 1, o.top + 2}, {o.left + 2, o.top + 3}, {o.left + 4, o.top + 1}}),
        (std::vector<std::string>{"FFFFFF", "808080", "808080", hex(themeColours[0])}));
}

TEST_F(QvtoolViewerTest, TheLastOfTwoHundredLongPatternsShowsAfterScrollingToTheEnd) {
    const Rect o = panel->orderPane().getRect();
    auto song = std::make_unique<Module>();
    ViewerSongs::buildLong(*song);
    // The song has 200 * 256 = 51200 rows, so this offset relies on the viewer stopping at the
    // end.
    const std::string png = picture(*song, "long", {"--scroll", "1000000"});
    // The last overview row is the pane's last; row 200 of pattern 199 lies 55 rows above it.
    EXPECT_EQ(pixels(png, {{o.left, o.bottom - 1}, {o.left + 63, o.bottom - 1 - 55}, {o.left + 1, o.bottom - 1}}),
              (std::vector<std::string>{"FFFFFF", "FFFFFF", hex(themeColours[0])}));
}

TEST_F(QvtoolViewerTest, AMutedChannelsChipIsDimmedAndAGroupMemberHasNone) {
    auto song = std::make_unique<Module>();
    ViewerSongs::buildChannels(*song);
    const std::string png = picture(*song, "channels", {});
    const RGBA chip = themeColours[7];
    // Counted from 0, channel 5 is muted, 6 leads the group and 7 is its member; channel 0 is
    // untouched.
    const std::vector<std::string> got = pixels(png, {cell(0, 1, 0), cell(5, 1, 0), cell(6, 1, 0), cell(7, 1, 0)});
    EXPECT_EQ(got[0], hex(chip));
    EXPECT_EQ(got[1], hex(scaleColour(chip, 0.43)));
    EXPECT_EQ(got[2], hex(chip));
    EXPECT_NE(got[3], hex(chip));
    EXPECT_NE(got[3], hex(scaleColour(chip, 0.43)));
}

TEST_F(QvtoolViewerTest, TheSelectionIsShadedAndItsScoreBoxIsWhiteWithStavesCutAtTheGridEdge) {
    auto song = std::make_unique<Module>();
    const std::string plain = picture(*song, "unselected", {});
    const std::string png = picture(*song, "selected", {"--select", "8", "2", "8", "2"});
    const Point inside = cell(8, 2, 2);
    const std::string under = pixels(plain, {inside})[0];
    const std::string shaded = pixels(png, {inside})[0];
    const RGBA shade = themeColours[4];
    // k runs over red, green and blue. The expected value is the shade at 128/255 over the pixel
    // of the unselected picture: 64 under a shade of 192 gives (64 * 127 + 192 * 128) / 255 = 128.
    // The tolerance of 2 leaves room for rounding.
    for (int k = 0; k < 3; ++k) {
        const int below = std::stoi(under.substr(2 * static_cast<std::size_t>(k), 2), nullptr, 16);
        const int top = static_cast<int>((shade >> (24 - 8 * k)) & 0xFF);
        const int got = std::stoi(shaded.substr(2 * static_cast<std::size_t>(k), 2), nullptr, 16);
        EXPECT_NEAR(got, (below * 127 + top * 128) / 255, 2) << "channel " << k << " of " << shaded;
    }
    // The score box as the panel places it: at least 400 pixels were asked for, the grid's
    // right edge cuts it.
    Selection& s = panel->patternPane().editInfo().selection;
    // The panel in this process gets the selection the tool got through --select, and is drawn so
    // that its box can be compared; the target's own pixels are not looked at.
    s.firstTrack = s.lastTrack = 8;
    s.firstRow = s.lastRow = 2;
    s.setActive(true);
    D2DDrawContext target(kWidth, kHeight, 0x000000FF, 5);
    panel->draw(&target);
    const Rect box = panel->patternPane().scoreBox();
    ASSERT_GT(box.width(), 0);
    EXPECT_EQ(box.right, kWidth);
    EXPECT_EQ(pixels(png, {{box.left + 3, box.top + 3}, {box.right - 2, box.bottom - 3}}),
              (std::vector<std::string>{"FFFFFF", "FFFFFF"}));
    EXPECT_EQ(darkest(png, box), 0.0);  // the staff's ink
}

}  // namespace
