// The information bar's other views: which view takes the bar, the one-line summary of a cell's
// formulas, the code popup's help in place of the inspector, the log's lines stacked up from the
// bottom, and the full score's look with its background picture.
#include "ui/panels/InfoUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "engine/support/Log.h"
#include "platform/ThemeColours.h"
#include "ui/panels/FormulaUI.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/score/Layouts.h"
#include "ui/score/View.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"
#include "ui/toolkit/VSTDrawContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace TQ {
namespace info_views_test {

class InfoViews : public ::testing::Test {
protected:
    void SetUp() override {
        services = Global::acquire(nullptr, true);
        Pattern& p = *engine.module->patterns[0];
        p.clear();
        grid.attach(&p, engine.module, nullptr, {0, 0, 0, 0});
        grid.updateColumns();
        bar.bind(&engine, [this] { return &grid; });
    }
    void TearDown() override {
        services->concert = 0;
        Global::release();
    }
    int columnOf(int kind) const {
        for (int c = 0; c < edit.columns[0].charCount; ++c)
            if (edit.columns[0].kindOf(c) == kind) return c;
        return -1;
    }
    // Rows of the picture (inside the bar's columns) holding anything but the bar's ground.
    std::vector<int> inkedRows(D2DDrawContext& picture, int top, int bottom, int width) {
        std::vector<int> rows;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < width; ++x)
                if (Inspection::readPixel(&picture, x, y) != themeColours[8]) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    }

    Global* services = nullptr;
    Engine engine{Engine::LiveLink::none, Engine::Instruments::onDemand};
    DUVorudEditInfo edit{nullptr};
    DUVorudPatternUI_Y grid{edit};
    DUVorudInfoUI bar{&edit, nullptr};
};

TEST_F(InfoViews, TheScoreReplacesTheInspectorWhileASelectionIsMadeOrInConcertModeOutsideTheLog) {
    struct Case {
        int concert, sizeMode;
        bool active, grabbed, mouse, score;
    } cases[] = {
        {0, 0, false, false, false, false}, {0, 0, true, false, false, true},  {0, 0, false, true, false, true},
        {0, 2, false, false, true, true},   {1, 1, false, false, false, true}, {1, 3, true, false, false, false},
    };
    for (const Case& c : cases) {
        services->concert = static_cast<std::uint8_t>(c.concert);
        bar.sizeMode = c.sizeMode;
        edit.selection.setActive(c.active);
        edit.selection.setGrabbed(c.grabbed);
        edit.selection.gesture = c.mouse ? Selection::kMouseGesture : Selection::kNoGesture;
        EXPECT_EQ(bar.scoreShown(), c.score) << c.concert << " " << c.sizeMode;
    }
}

TEST_F(InfoViews, AFormulaSummaryNamesTheFieldsMemberOrTheWholeCellOrItsCodeOnOneLine) {
    const std::string longText(130, 'x');
    struct Case {
        int kind, column;
        std::vector<std::pair<int, std::string>> formulas;
        std::string line;
        bool reduced;
    } cases[] = {
        {ColumnKind::kVolume, 4, {{3, "64 - t"}}, ".volume = 64 - t", false},
        {ColumnKind::kInstrument, 3, {{2, "rand(3)"}}, ".instrument = rand(3)", false},
        {ColumnKind::kEffect, 6, {{7, "'D'"}, {0, "whole"}}, ".effect.type = 'D'", false},
        {ColumnKind::kVolume, 4, {{1, "60"}}, "", false},  // no formula of the field's own
        {ColumnKind::kPitch, 1, {{0, "note(60)"}}, "[1:4] = note(60)", false},
        {ColumnKind::kPitch, 1, {{9, "a = 1\r\nb = 2\nplay()"}}, "a = 1; b = 2; play()", false},
        // A pitch formula on the second pitch column names the pitch, not the cell.
        {ColumnKind::kPitch, 1, {{1, "c4"}, {0, "whole"}}, ".pitch = c4", false},
        {ColumnKind::kPitch, 0, {{1, "c4"}, {0, "whole"}}, "[1:4] = whole", false},
        {ColumnKind::kVolume, 4, {{3, std::string(90, 'v')}}, ".volume = " + std::string(90, 'v'), true},
        {ColumnKind::kVolume, 4, {{3, longText}}, ".volume = " + longText.substr(0, 120) + "...", true},
    };
    for (const Case& c : cases) {
        DUVorudSubrow cell;
        for (const auto& [member, text] : c.formulas) cell.formulas.set(member, text);
        bool reduced = false;
        const std::string line = DUVorudInfoUI::formulaSummary(cell, c.kind, c.column, "[1:4]", reduced);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(reduced, c.reduced) << c.line;
    }
}

TEST_F(InfoViews, AClosedCodePopupSummarisesTheCursorCellsFormulaInsteadOfTheInspector) {
    DUVorudEditor editor;
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    popup.setVisible(false);
    bar.setCodePopup(&popup);
    bar.setRect({0, 0, 800, 30});
    bar.show(true, false);
    const int volume = columnOf(ColumnKind::kVolume);
    ASSERT_GE(volume, 0);
    edit.cursor = {0, static_cast<std::int16_t>(volume), 2, 0};
    D2DDrawContext picture(800, 30, 0x000000FF);
    ASSERT_TRUE(picture.beginDraw());
    // No formula: the inspector's volume gauge.
    bar.setDirty(true);
    bar.draw(&picture);
    EXPECT_FALSE(bar.textShown);
    EXPECT_GT(bar.gaugeAreas[0].width(), 0);
    // A volume formula: its line, no gauge.
    engine.module->patterns[0]->track(0)->row(2)->formulas.set(3, "64 - t");
    bar.setDirty(true);
    bar.draw(&picture);
    EXPECT_TRUE(bar.textShown);
    EXPECT_EQ(bar.gaugeAreas[0].width(), 0);
    // Picking an address: the picked text, whatever the cell holds.
    engine.module->patterns[0]->track(0)->row(2)->formulas.clear();
    popup.setPickMode(true);
    bar.setDirty(true);
    bar.draw(&picture);
    EXPECT_TRUE(bar.textShown);
    picture.endDraw();
    bar.setCodePopup(nullptr);
}

TEST_F(InfoViews, TheLogStacksItsNewestLinesUpFromTheBottom) {
    // Two more lines, the newest of two lines, after what the log holds (its start line and what
    // the engine logged).
    services->log.append("first");
    services->log.append("second\nline");
    int lines = 0;
    {
        Log::Reader reader(services->log);
        for (int i = 0; i < reader.stored(); ++i) {
            const std::string text = reader.line(i);
            lines +=
                static_cast<int>(std::count(text.begin(), text.end(), '\n')) + (text.empty() || text.back() != '\n');
        }
    }
    bar.setSize(3);
    const int h = bar.height, w = 600;
    bar.setRect({0, 0, w, h});
    bar.show(true, false);
    D2DDrawContext picture(w, h, 0x000000FF);
    ASSERT_TRUE(picture.beginDraw());
    bar.draw(&picture);
    picture.endDraw();
    const Control::Style* s = bar.getStyle();
    const int bottom = h - s->border, f = s->fontSize;
    ASSERT_LT(lines * f, bottom - s->border) << "all lines fit";
    // The lines of text from `lines` F above the base line down to it; nothing above.
    const std::vector<int> rows = inkedRows(picture, s->captionHeight, h, w);
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(rows.front(), bottom - lines * f);
    EXPECT_LE(rows.back(), bottom);
    for (int line = 0; line < lines; ++line) {
        const int top = bottom - (line + 1) * f;
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](int y) { return y >= top && y < top + f; }))
            << "line " << line;
    }
}

TEST_F(InfoViews, TheScoreOfThePlayingBarCountsFromTheAnacrusisAndSurvivesOddSteps) {
    struct Case {
        int row, anacrusis, majorStep, rows, first, last;
    } cases[] = {
        {20, 0, 16, 64, 16, 31}, {20, 4, 16, 64, 20, 35},
        {2, 4, 16, 64, 0, 19},   {60, 4, 16, 64, 52, 63},   // the last bar ends with the pattern
        {20, 0, 0, 64, 0, 63},                              // no bar length: one bar
        {20, 0, -5, 64, 0, 63},  {20, -8, 16, 64, 16, 31},  // a negative anacrusis counts as none
        {-3, 0, 16, 64, 0, 15},
    };
    for (const Case& c : cases) {
        int first = -1, last = -1;
        DUVorudInfoUI::barOf(c.row, c.anacrusis, c.majorStep, c.rows, first, last);
        EXPECT_EQ(first, c.first) << c.row << " " << c.anacrusis << " " << c.majorStep;
        EXPECT_EQ(last, c.last) << c.row << " " << c.anacrusis << " " << c.majorStep;
    }
}

TEST_F(InfoViews, TheFullScoreTakesTheBackgroundPictureAndTheInteractiveLayoutNone) {
    bar.setFullScore(true);
    ASSERT_NE(dynamic_cast<Score::Full*>(bar.scoreView->getFormat()), nullptr);
    ASSERT_TRUE(bar.scoreView->background);
    EXPECT_EQ(bar.scoreView->background->getWidth(), 320);
    EXPECT_EQ(bar.scoreView->background->getHeight(), 180);
    EXPECT_TRUE(bar.scoreView->fullStyle);
    bar.setFullScore(false);
    EXPECT_NE(dynamic_cast<Score::Interactive*>(bar.scoreView->getFormat()), nullptr);
    EXPECT_FALSE(bar.scoreView->background);
    EXPECT_FALSE(bar.scoreView->fullStyle);
}

}  // namespace info_views_test
}  // namespace TQ
