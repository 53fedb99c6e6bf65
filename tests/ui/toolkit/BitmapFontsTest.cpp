/*
 * Loads the bitmap font sheets into a table, checks each sheet's size and pixels, and draws single
 * characters from it. createBitmapFonts fills the table, and releaseBitmapFonts has to give it
 * back, which also leaves its entries null. The drawing checks use a white target, so a pixel that
 * is still white shows that nothing was drawn there.
 */
#include "ui/toolkit/BitmapFonts.h"
#include "ui/toolkit/CairoSupport.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <cairo.h>

using namespace TQ;

TEST(BitmapFonts, TheFifteenSheetsLoadInTheirGeometryWithGreenTransparent) {
    BitmapFontTable fonts{};
    createBitmapFonts(fonts);
    for (int i = 0; i < kBitmapFontCount; ++i) {
        BitmapFont* f = fonts[static_cast<std::size_t>(i)];
        ASSERT_NE(f, nullptr);
        SCOPED_TRACE(kBitmapFontSheets[i].resource);
        EXPECT_EQ(f->glyphWidth, i < 8 ? 8 : 6);
        // Sixteen glyphs stand in a row, so a sheet is 128 or 96 pixels wide. With rows of 8
        // pixels, a height of 128 holds 16 rows (256 codes) and 72 holds 9 (codes 0 to 143).
        EXPECT_EQ(f->getWidth(), 16 * f->glyphWidth);
        const bool allCodes = i <= 1 || i == 3 || i == 4 || i == 5;
        EXPECT_EQ(f->getHeight(), allCodes ? 128 : 72);
        // Every pixel is either transparent or an opaque ink; no green survives.
        auto* s = static_cast<cairo_surface_t*>(f->getNative());
        int transparent = 0;
        for (int y = 0; y < f->getHeight(); ++y) {
            for (int x = 0; x < f->getWidth(); ++x) {
                const RGBA p = CairoSupport::readPixel(s, x, y);
                if (p == 0) ++transparent;
                else ASSERT_EQ(p & 0xFF, 0xFFu);
                ASSERT_NE(p, Colours::kGreen);
            }
        }
        EXPECT_GT(transparent, 0);
    }
    // 'A' in the first font has ink inside its cell (8, 32).
    auto* first = static_cast<cairo_surface_t*>(fonts[0]->getNative());
    // 'A' is code 65 = 4 x 16 + 1: row 4, column 1.
    bool ink = false;
    for (int y = 32; y < 40; ++y)
        for (int x = 8; x < 16; ++x) ink = ink || CairoSupport::readPixel(first, x, y) == 0xFBFBFBFF;
    EXPECT_TRUE(ink);
    // A code past a 72-pixel sheet draws nothing.
    D2DDrawContext c(20, 20, Colours::kWhite);
    // Code 200 is in row 12, which would begin at y = 96.
    drawBitmapChar(&c, 200, 0, 0, fonts[2], 0);
    EXPECT_EQ(Inspection::readPixel(&c, 3, 3), Colours::kWhite);
    releaseBitmapFonts(fonts);
    for (BitmapFont* f : fonts) EXPECT_EQ(f, nullptr);
}

TEST(BitmapFonts, AMissingSheetLeavesItsFontEmpty) {
    BitmapFont f(9999, 8);
    EXPECT_EQ(f.getWidth(), 0);
    D2DDrawContext c(20, 20, Colours::kWhite);
    drawBitmapChar(&c, 'A', 0, 0, &f, 0);
    EXPECT_EQ(Inspection::readPixel(&c, 3, 3), Colours::kWhite);
}
