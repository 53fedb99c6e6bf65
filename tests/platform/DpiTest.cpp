/*
 * Checks how sizes given for 96 dpi are scaled to the screen's dpi, and which colour table is
 * active after a scheme change. Both settings are global, so each test puts the starting values
 * back for those that follow.
 */
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"

#include <gtest/gtest.h>

using namespace TQ;

namespace {
// Sets the global dpi for one block and returns it to 96 on leaving, also when an assertion leaves
// early.
struct DpiScope {
    explicit DpiScope(int dpi) { setScreenDpi(dpi); }
    ~DpiScope() { setScreenDpi(96); }
};
}  // namespace

TEST(Dpi, StartsAt96AndScalesSizesGivenAt96) {
    EXPECT_EQ(96, getScreenDpi());
    struct Case {
        int dpi, n, scaled;
        float x;
        int rounded;
    };
    const Case cases[] = {
        {96, 12, 12, 1.5f, 2}, {120, 12, 15, 1.5f, 2}, {144, 12, 18, 1.5f, 2},
        {120, 1, 1, 1.0f, 1},  // 1.25 rounds down
        {120, 2, 3, 0.4f, 1},  // 2.5 rounds up; 0.5 rounds up
        {144, -3, -5, -1.0f, -1},  // -4.5 rounds away from zero; (int)(-1.5 + 0.5)
    };
    for (const Case& c : cases) {
        DpiScope scope(c.dpi);
        EXPECT_EQ(c.scaled, scaleToDpi(c.n)) << c.n << " at " << c.dpi;
        // The rounded form scales before it rounds: 1.5 at 144 dpi is 2.25 and gives 2, whereas
        // rounding first would give 3.
        EXPECT_EQ(c.rounded, scaleToDpiRounded(c.x)) << c.x << " at " << c.dpi;
    }
    setScreenDpi(0);  // ignored
    EXPECT_EQ(96, getScreenDpi());
}

TEST(ThemeColours, HoldTheDarkPresetUntilTheSchemeChanges) {
    EXPECT_EQ(darkTheme, themeColours);
    EXPECT_EQ(0x101010FFu, themeColours[0]);
    EXPECT_EQ(0x495865FFu, themeColours[21]);
    setColourScheme(true);
    EXPECT_EQ(lightTheme, themeColours);
    EXPECT_EQ(0x000000FFu, themeColours[11]);
    // Going back to dark also leaves the global table as the other tests expect it.
    setColourScheme(false);
    EXPECT_EQ(darkTheme, themeColours);
}
