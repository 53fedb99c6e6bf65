// The compact toolbar's column picture: drawn as wide as the column left of the meters, its
// aspect kept, below the buttons' row.
#include "engine/core/Engine.h"
#include "platform/ThemeColours.h"
#include "ui/panels/ToolbarUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

namespace TQ::test {
namespace {

TEST(CompactToolbarPictureTest, TheColumnPictureFillsTheColumnBelowTheButtons) {
    setColourScheme(false);
    Engine engine(Engine::LiveLink::none, Engine::Instruments::onDemand);
    DUVorudEditor editor;
    DUVorudToolbarUI bar(&editor, &engine);
    D2DDrawContext picture(DUVorudToolbarUI::defaultEditorWidth(), DUVorudToolbarUI::defaultEditorHeight(), 0);
    ASSERT_TRUE(picture.beginDraw());
    bar.draw(&picture);
    picture.endDraw();
    // The picture is 24 x 96: a plate (0x202020) with a border, channel blocks from its row 4.
    const int w = bar.playButton.getRect().width(), top = bar.playButton.getRect().bottom;
    const double scale = w / 24.0;
    auto at = [&](double x, double y) {
        return Inspection::readPixel(&picture, static_cast<int>(x * scale), top + static_cast<int>(y * scale)) >> 8;
    };
    EXPECT_EQ(at(21.5, 2.5), 0x202020u) << "the plate";
    EXPECT_EQ(at(0.2, 48.5), 0x404145u) << "the lit left edge";
    // Below the picture's scaled height the column shows the toolbar's ground.
    EXPECT_EQ(at(12, 96 + 2), themeColours[9] >> 8) << "below the picture";
}

}  // namespace
}  // namespace TQ::test
