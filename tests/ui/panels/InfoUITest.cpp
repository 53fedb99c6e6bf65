// What the information bar holds once built: its kind, size mode by the concert flag, height by
// the screen's dpi, the edit state it describes and its score pane over the interactive layout.
#include "ui/panels/InfoUI.h"

#include "engine/core/Global.h"
#include "platform/Dpi.h"
#include "ui/score/Layouts.h"
#include "ui/score/View.h"

#include <gtest/gtest.h>

namespace TQ {
namespace {

TEST(InfoUI, BuiltHiddenWithItsSizeModeHeightAndScorePane) {
    Global* services = Global::acquire(nullptr, true);
    ASSERT_NE(services, nullptr);
    struct Case {
        int dpi;
        std::uint8_t concert;
        int height;
        int sizeMode;
    };
    const Case cases[] = {{96, 0, 30, 0}, {96, 1, 30, 1}, {192, 0, 60, 0}, {144, 1, 45, 1}};
    // The bar only keeps the edit state at construction; it never reads it there.
    DUVorudEditInfo* const edit = reinterpret_cast<DUVorudEditInfo*>(&services);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, concert " << int(c.concert));
        setScreenDpi(c.dpi);
        services->concert = c.concert;
        DUVorudInfoUI bar(edit, nullptr);
        EXPECT_EQ(DUVorudClass::kInformationBar, bar.getKind());
        EXPECT_FALSE(bar.isVisible());
        EXPECT_EQ(c.height, bar.height);
        EXPECT_EQ(c.sizeMode, bar.sizeMode);
        EXPECT_EQ(c.sizeMode, bar.previousSizeMode);
        EXPECT_EQ(edit, bar.editState);
        ASSERT_NE(bar.scoreView, nullptr);
        EXPECT_NE(dynamic_cast<Score::Interactive*>(bar.scoreView->getFormat()), nullptr);
        EXPECT_TRUE(static_cast<bool>(bar.image));
    }
    services->concert = 0;
    setScreenDpi(96);
    Global::release();
}

}  // namespace
}  // namespace TQ
