// The code popups drawn off screen through Cairo at 96 and 192 dpi in both themes: the formula
// popup's tab (white for a cell, the selection blue for a selection), its panel colour, and the
// completion list a line below the caret.
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "tests/support/MessageLines.h"
#include "ui/panels/FormulaUI.h"
#include "ui/panels/MacroUI.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/CodeKeywords.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace TQ::test {
namespace {

// The colour over opaque black (each channel times alpha), as compositing leaves it.
RGBA overBlack(RGBA c) {
    const unsigned a = c & 0xFF;
    const auto channel = [&](int shift) { return ((c >> shift & 0xFF) * a + 127) / 255; };
    return channel(24) << 24 | channel(16) << 16 | channel(8) << 8 | 0xFF;
}

bool near(RGBA a, RGBA b) {
    for (int shift = 8; shift < 32; shift += 8)
        if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 1) return false;
    return true;
}

std::string hex(RGBA c) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", c);
    return b;
}

struct Setting {
    int dpi;
    int light;  // 1 the light theme (an int: the printed parameter has no padding)
};

class CodePopupPictures : public ::testing::TestWithParam<Setting> {
protected:
    void SetUp() override {
        previousDpi = getScreenDpi();
        setScreenDpi(GetParam().dpi);
        setColourScheme(GetParam().light != 0);
        installCodeReferenceTable();
        Pattern& p = *song.patterns[0];
        p.setRowCount(64);
        grid.attach(&p, &song, nullptr, {});
        edit.setPattern(&p);
        grid.updateColumns();
        grid.relayout({0, 0, 1280, 720}, true);
    }
    void TearDown() override {
        setCodeKeywordTable(nullptr, 0);
        setColourScheme(false);
        setScreenDpi(previousDpi);
    }

    int previousDpi = 96;
    Module song;
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y grid{edit};
    DUVorudEditor editor;
    std::vector<std::string> messages;
    MessageLines lines{messages};
};

TEST_P(CodePopupPictures, TabPanelAndCompletionHaveTheirColours) {
    const int m = edit.metrics.margin;
    for (int mode : {0, 1}) {
        if (mode == 1) edit.selection = Selection::of(0, 0, 0, 1, 3);
        DUVorudFormulaUI popup(&editor);
        popup.attachToGrid(&grid, mode);
        D2DDrawContext target(1280, 720, 0x000000FF, 5);
        popup.draw(&target);
        const Rect r = popup.getRect();
        // Right in the tab, clear of the corner text.
        const int tabRight = edit.indexWidth(0) + 2 * m;
        const RGBA tab = Inspection::readPixel(&target, r.left + tabRight - 4, r.top + m + 1);
        const RGBA expected = mode == 0 ? 0xFFFFFFFF : overBlack(0x4084C0C0);
        EXPECT_TRUE(near(tab, expected)) << "mode " << mode << ": tab " << hex(tab);
        const RGBA panel = Inspection::readPixel(&target, r.left + m + 13, r.bottom - m - 3);
        EXPECT_TRUE(near(panel, 0x404650FF)) << "mode " << mode << ": panel " << hex(panel);
    }

    // The list of "s..." keywords a line below the caret, drawn alone over black.
    DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 0);
    KeyCode s;
    s.character = 's';
    s.translated = 's';
    popup.onKey(s);
    ASSERT_TRUE(popup.activeEdit()->isActive());
    D2DDrawContext list(1280, 720, 0x000000FF, 5);
    popup.drawCompletion(&list);
    const Rect box = popup.activeEdit()->getRect();
    const int lineHeight = edit.metrics.rowHeight;
    const int caretX = box.left + popup.activeEdit()->border() + edit.metrics.charWidth;
    const int caretY = box.top + popup.activeEdit()->border();
    const RGBA above = Inspection::readPixel(&list, caretX, caretY + lineHeight - 2);
    const RGBA below = Inspection::readPixel(&list, caretX, caretY + lineHeight + 2);
    EXPECT_TRUE(near(above, 0x000000FF)) << hex(above);
    EXPECT_TRUE(near(below, overBlack(0x313E4FC0))) << hex(below);
}

INSTANTIATE_TEST_SUITE_P(DpiAndTheme, CodePopupPictures,
                         ::testing::Values(Setting{96, 0}, Setting{96, 1}, Setting{192, 0}, Setting{192, 1}),
                         [](const ::testing::TestParamInfo<Setting>& param) {
                             return std::to_string(param.param.dpi) + (param.param.light ? "Light" : "Dark");
                         });

}  // namespace
}  // namespace TQ::test
