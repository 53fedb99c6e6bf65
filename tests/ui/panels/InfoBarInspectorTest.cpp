// The information bar's sizes and showing, its gauges' glyph counts, and the keyboard's hit test
// at several screen densities (a key is hit where it is drawn; a short keyboard still finds its
// keys).
#include "ui/panels/InfoUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

namespace TQ {
namespace {

class InfoBarTest : public ::testing::Test {
protected:
    void SetUp() override { services = Global::acquire(nullptr, true); }
    void TearDown() override {
        setScreenDpi(96);
        Global::release();
    }
    Global* services = nullptr;
    DUVorudEditInfo edit{nullptr};
};

TEST_F(InfoBarTest, SizeModesGiveTheirHeightsAndAnswerThePreviousMode) {
    DUVorudInfoUI bar(&edit, nullptr);
    const int font = bar.getStyle()->fontSize;
    struct Case {
        int mode, horizontal, height, answer;
    } cases[] = {{2, 0, 85, 0}, {1, 0, 120, 2}, {1, 1, 240, 1}, {3, 0, 200, 1}, {7, 0, 200, 3}, {0, 0, 30, 3}};
    for (const Case& c : cases) {
        edit.horizontal = static_cast<std::uint8_t>(c.horizontal);
        EXPECT_EQ(bar.setSize(c.mode), c.answer) << c.mode;
        EXPECT_EQ(bar.height, c.height * font / 15) << c.mode;
    }
    bar.show(true, false);
    EXPECT_TRUE(bar.isShownSteady());
    // An animated hide slides the bar shut over some draws, then hides it.
    bar.show(false, true);
    EXPECT_FALSE(bar.isShownSteady());
    D2DDrawContext picture(64, 64, 0x000000FF);
    for (int i = 0; i < 200 && bar.isVisible(); ++i) bar.draw(&picture);
    EXPECT_FALSE(bar.isVisible());
}

// The bar slides open a step a draw ((height - shown) / 2.5, at most 10, at least 0.1 pixels)
// and shut likewise (shown / 15); the canvas's top rows show at the bar's bottom edge.
TEST_F(InfoBarTest, TheBarSlidesOpenAndShutAndRevealsItsTopFromTheBottomEdge) {
    DUVorudInfoUI bar(&edit, nullptr);
    bar.setRect({0, 100, 200, 130});
    ASSERT_EQ(bar.height, 30);
    const RGBA ground = themeColours[8];
    ASSERT_NE(ground, 0x000000FFu);
    auto drawn = [&](D2DDrawContext& picture) {
        bar.setDirty(true);
        bar.draw(&picture);
    };
    D2DDrawContext picture(200, 200, 0x000000FF);
    ASSERT_TRUE(picture.beginDraw());
    bar.show(true, true);
    EXPECT_TRUE(bar.isDirty());
    const float opening[] = {10.0f, 18.0f, 22.8f, 25.68f};
    for (float expected : opening) {
        drawn(picture);
        EXPECT_NEAR(bar.shownHeight, expected, 0.01f);
    }
    // 25.68 pixels shown: rows 104.32.. are the bar, its caption band first; above, nothing drawn.
    EXPECT_EQ(Inspection::readPixel(&picture, 100, 129), ground);
    EXPECT_EQ(Inspection::readPixel(&picture, 100, 102), 0x000000FFu);
    int draws = 0;
    while (bar.sliding && draws < 100) {
        drawn(picture);
        ++draws;
    }
    EXPECT_FALSE(bar.sliding);
    EXPECT_LT(draws, 100);
    EXPECT_FLOAT_EQ(bar.shownHeight, 30.0f);
    EXPECT_TRUE(bar.isShownSteady());

    // Shut: 30 - 2 = 28, then 28 - 28/15.
    bar.show(false, true);
    drawn(picture);
    EXPECT_NEAR(bar.shownHeight, 28.0f, 0.01f);
    drawn(picture);
    EXPECT_NEAR(bar.shownHeight, 28.0f - 28.0f / 15.0f, 0.01f);
    EXPECT_TRUE(bar.isVisible());
    // Showing again stops the slide shut.
    bar.show(true, false);
    EXPECT_TRUE(bar.isShownSteady());
    EXPECT_FLOAT_EQ(bar.shownHeight, 30.0f);

    // A shown bar that grows slides open again; one that shrinks jumps.
    bar.setHeight(60);
    EXPECT_TRUE(bar.sliding);
    EXPECT_FLOAT_EQ(bar.shownHeight, 0.0f);
    bar.setHeight(20);
    EXPECT_LE(bar.shownHeight, 20.0f);
    picture.endDraw();
}

TEST_F(InfoBarTest, GaugesLightTheirGlyphs) {
    struct Case {
        int value, volume, pan;
    } cases[] = {{-1, 0, 0}, {0, 1, 33}, {30, 31, 3}, {31, 32, 2}, {32, 33, 1}, {64, 65, 33}, {200, 65, 33}};
    for (const Case& c : cases) {
        EXPECT_EQ(DUVorudInfoUI::volumeGlyphsLit(c.value), c.volume) << c.value;
        EXPECT_EQ(DUVorudInfoUI::panGlyphsLit(c.value), c.pan) << c.value;
    }
}

TEST_F(InfoBarTest, KeysAreHitWhereTheyAreDrawnAtEveryDensity) {
    for (int dpi : {96, 120, 192}) {
        SCOPED_TRACE(dpi);
        setScreenDpi(dpi);
        DUVorudInfoUI bar(&edit, nullptr);
        bar.setRect({0, 0, scaleToDpi(1024), scaleToDpi(30)});
        const DUVorudInfoUI::Keyboard k = bar.keyboard();
        const int octave = 56 * k.unit;
        const int lower = k.top + k.height - 1, upper = k.top + 1;
        struct Case {
            int x, y, note;
        } cases[] = {
            {k.left + 5 * octave + k.unit, lower, 60},                 // C-5
            {k.left + 5 * octave + 6 * k.unit, upper, 61},             // C#5
            {k.left + 5 * octave + 54 * k.unit, lower, 71},            // B-5, the octave's last unit
            {k.left + 9 * octave + 55 * k.unit, lower, 119},           // the last key
            {k.left - 1, lower, -1},                                   // left of the keyboard
            {k.left + 10 * octave, lower, -1},                         // right of it
            {k.left + 5 * octave + k.unit, k.top + k.height + 1, -1},  // below it
        };
        for (const Case& c : cases) EXPECT_EQ(bar.noteAt({c.x, c.y}), c.note) << c.x << "," << c.y;
        // No unit of an octave reads past the octave's 56.
        for (int x = k.left; x < k.left + 10 * octave; x += k.unit) {
            const int n = bar.noteAt({x, lower});
            EXPECT_GE(n, 0);
            EXPECT_LE(n, 119);
        }
    }
}

TEST(InfoBarPicture, TheCellsNoteIsTheRedKeyAndAClickWritesTheKeyUnderIt) {
    Engine engine(Engine::LiveLink::none, Engine::Instruments::onDemand);
    Module& song = *engine.module;
    Pattern& p = *song.patterns[0];
    p.clear();
    p.track(0)->row(0)->pitch = 79;
    DUVorudEditInfo edit(nullptr);
    DUVorudPatternUI_Y grid(edit);
    grid.attach(&p, &song, nullptr, {0, 0, 0, 0});
    grid.updateColumns();
    edit.cursor = {0, 1, 0, 0};
    ASSERT_EQ(edit.columns[0].kindOf(1), ColumnKind::kPitch);
    DUVorudInfoUI bar(&edit, nullptr);
    bar.bind(&engine, [&grid] { return &grid; });
    bar.setRect({0, 100, 1024, 130});
    bar.show(true, false);
    D2DDrawContext picture(1024, 200, 0x000000FF);
    ASSERT_TRUE(picture.beginDraw());
    bar.draw(&picture);
    picture.endDraw();
    const DUVorudInfoUI::Keyboard k = bar.keyboard();
    auto keyPoint = [&](int octave, int unit) {
        return Point{k.left + octave * 56 * k.unit + unit * k.unit, k.top + k.height - 2};
    };
    const Point g6 = keyPoint(6, 35);  // G in the octave's fifth white key
    EXPECT_EQ(Inspection::readPixel(&picture, g6.x, 100 + g6.y), 0xFF0000FFu);
    const Point c6 = keyPoint(6, 3);
    EXPECT_NE(Inspection::readPixel(&picture, c6.x, 100 + c6.y), 0xFF0000FFu);
    // A click on C-5 writes 60; the OFF box a note off.
    const Point c5 = keyPoint(5, 3);
    bar.onMouse({c5.x, 100 + c5.y}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(p.trackAt(0).cellAt(0).pitch, 60);
    bar.onMouse({k.left + 560 * k.unit + 2, 100 + k.top + 2}, MouseFlags::kLeft | MouseFlags::kPress);
    EXPECT_EQ(p.trackAt(0).cellAt(0).pitch, Pitch::kOff);
}

// On a sub-row the inspector shows and writes that sub-row (made by the click when missing),
// never the row's main cell.
TEST(InfoBarPicture, OnASubRowTheSubRowIsShownAndWritten) {
    Engine engine(Engine::LiveLink::none, Engine::Instruments::onDemand);
    Module& song = *engine.module;
    Pattern& p = *song.patterns[0];
    p.clear();
    DUVorudRow& row = *p.track(0)->row(4);
    row.pitch = 79;
    Track::positionIn(row, 2)->pitch = 50;
    DUVorudEditInfo edit(nullptr);
    DUVorudPatternUI_Y grid(edit);
    grid.attach(&p, &song, nullptr, {0, 0, 0, 0});
    grid.updateColumns();
    DUVorudInfoUI bar(&edit, nullptr);
    bar.bind(&engine, [&grid] { return &grid; });
    bar.setRect({0, 100, 1024, 130});
    bar.show(true, false);
    const DUVorudInfoUI::Keyboard k = bar.keyboard();
    auto keyPoint = [&](int note) {
        static constexpr int kWhiteUnit[12] = {3, -1, 10, -1, 18, 26, -1, 34, -1, 42, -1, 50};
        return Point{k.left + (note / 12) * 56 * k.unit + kWhiteUnit[note % 12] * k.unit, 100 + k.top + k.height - 2};
    };
    struct Case {
        int subrow, shownRed, clicked, rowPitch, subrowPitch;
    } cases[] = {
        {2, 50, 60, 79, 60},  // the sub-row the cursor is on
        {1, -1, 62, 79, 62},  // a sub-row not made yet: the click makes it
        {0, 79, 64, 64, -1},  // the row itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subrow);
        edit.cursor = {0, 1, 4, static_cast<std::int16_t>(c.subrow)};
        D2DDrawContext picture(1024, 200, 0x000000FF);
        ASSERT_TRUE(picture.beginDraw());
        bar.draw(&picture);
        picture.endDraw();
        for (int note : {50, 79}) {
            const Point at = keyPoint(note);
            EXPECT_EQ(Inspection::readPixel(&picture, at.x, at.y) == 0xFF0000FFu, note == c.shownRed) << note;
        }
        const Point at = keyPoint(c.clicked);
        bar.onMouse(at, MouseFlags::kLeft | MouseFlags::kPress);
        const DUVorudRow& after = p.trackAt(0).cellAt(4);
        EXPECT_EQ(after.pitch, c.rowPitch);
        if (c.subrow > 0) {
            const DUVorudSubrow* s = after.findSubrow(c.subrow);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->pitch, c.subrowPitch);
        }
    }
}

}  // namespace
}  // namespace TQ
