/*
 * Draws into small offscreen pictures and reads single pixels back, so every drawing rule is
 * checked by its visible result, with cairo surfaces underneath. Colours are packed with red in
 * the top byte and alpha in the lowest. Bitmaps whose pixels encode their own position show where
 * a copy came from, and scans for ink locate text without fixing glyph shapes. Contexts share one
 * counted, process-wide factory, so tests that count its uses depend on no context being left
 * alive by others.
 */
#include "tests/platform/PlatformTestSupport.h"
#include "ui/toolkit/CairoSupport.h"
#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/D2DFactory.h"
#include "ui/toolkit/DrawInspection.h"
#include "engine/draw/RichText.h"

#include <array>
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace TQ;
using Inspection::readPixel;

namespace {

constexpr RGBA kBlue = 0x0000FFFF;

// Shifts of 24, 16, 8 and 0 pick red, green, blue and alpha. cairo's own pixel word has alpha on
// top instead, which is why positionBitmap shifts red by 16.
int channel(RGBA c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// A bitmap whose pixel (x, y) is opaque with red x and green y, so that positions can be read back.
D2DBitmap* positionBitmap(int w, int h) {
    // The caller owns the result and must delete it. Each coordinate has one byte, so sides above
    // 256 would spill into the neighbouring channel.
    auto* b = new D2DBitmap();
    b->create(w, h);
    auto* s = static_cast<cairo_surface_t*>(b->getNative());
    // cairo must finish pending drawing before the memory is touched directly, and has to be told
    // afterwards, through mark_dirty, that the pixels changed behind its back.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y) {
        // The stride is in bytes and may exceed the width, so the row offset is added before the
        // cast to 32-bit pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * cairo_image_surface_get_stride(s));
        for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | (static_cast<std::uint32_t>(x) << 16) | (y << 8);
    }
    cairo_surface_mark_dirty(s);
    return b;
}

// Covers rows top up to but not including bottom; one pixel that differs from the background is
// enough.
bool columnHasInk(IDrawContext* c, int x, int top, int bottom, RGBA background) {
    for (int y = top; y < bottom; ++y)
        if (readPixel(c, x, y) != background) return true;
    return false;
}

}  // namespace

TEST(D2DDrawContext, TheTestPictureHasItsGridRedSquareAndGreenEdge) {
    // At 25 by 15 there is room for vertical grid lines at x = 10 and 20 but for a single
    // horizontal one at y = 10.
    D2DDrawContext c(25, 15);
    c.drawTestPattern();
    EXPECT_EQ(readPixel(&c, 0, 0), Colours::kGreen);
    EXPECT_EQ(readPixel(&c, 10, 5), Colours::kBlack);
    EXPECT_EQ(readPixel(&c, 20, 5), Colours::kBlack);
    EXPECT_EQ(readPixel(&c, 5, 10), Colours::kBlack);
    EXPECT_EQ(readPixel(&c, 15, 12), Colours::kRed);
    EXPECT_EQ(readPixel(&c, 5, 5), Colours::kWhite);
    EXPECT_EQ(readPixel(&c, 5, 14), Colours::kWhite);  // no line at y = 20 in a 15-pixel picture
}

TEST(D2DDrawContext, ModesFollowTheSizeAndMode5FallsBackTo2InTheSameCall) {
    D2DDrawContext wide(20000, 10);
    EXPECT_EQ(wide.getMode(), 2);
    D2DDrawContext square(100, 100);
    // The surface is asked for after beginDraw, which is also where a mode that cannot serve the
    // size is replaced.
    ASSERT_TRUE(square.beginDraw());
    EXPECT_EQ(square.getMode(), 5);
    EXPECT_EQ(cairo_image_surface_get_width(square.getSurface()), 100);
    D2DDrawContext empty(0, 10);
    EXPECT_EQ(empty.getMode(), 5);
    EXPECT_TRUE(empty.beginDraw());  // no texture of side 0: the software image serves
    EXPECT_EQ(empty.getMode(), 2);
    // In mode 2 the image sides are rounded up to even numbers, 101 to 102 and 55 to 56. An even
    // size such as 100 would not show this.
    D2DDrawContext odd(101, 55, 0, 2);
    ASSERT_TRUE(odd.beginDraw());
    EXPECT_EQ(cairo_image_surface_get_width(odd.getSurface()), 102);
    EXPECT_EQ(cairo_image_surface_get_height(odd.getSurface()), 56);
}

TEST(D2DDrawContext, TransparentFillsArePunchedOutAtEndDraw) {
    for (int mode : {5, 2}) {
        D2DDrawContext c(20, 20, Colours::kWhite, mode);
        // Alpha 0 with colour bits set. Painted over white in the usual way it would leave no
        // trace, so the area is remembered and cleared when the frame ends.
        c.setFillColour(0x12345600);
        c.fillRect({5, 5, 10, 10});
        // Reads the raw surface in mid-frame, where the hole must not be visible yet.
        EXPECT_EQ(CairoSupport::readPixel(c.getSurface(), 6, 6), Colours::kWhite) << mode;
        EXPECT_TRUE(c.endDraw());
        EXPECT_EQ(readPixel(&c, 6, 6), 0u) << mode;
        EXPECT_EQ(readPixel(&c, 4, 4), Colours::kWhite) << mode;
        EXPECT_FALSE(c.endDraw()) << "no frame open";
    }
}

TEST(D2DDrawContext, DrawingGoesOnAfterADeviceLossWithTheOldColoursAndFont) {
    D2DDrawContext c(40, 40, Colours::kWhite);
    c.setFontByName("Arial", 20, 1);
    c.setFillColour(kBlue);
    // Makes the next endDraw report a failure, after which the surface is gone.
    c.failNextEndDraw();
    EXPECT_FALSE(c.endDraw());
    EXPECT_EQ(c.getSurface(), nullptr);
    // No set-up call comes between the loss and this fill: the context makes a new surface by
    // itself and still knows the blue set before.
    c.fillRect({0, 0, 5, 5});
    EXPECT_EQ(readPixel(&c, 2, 2), kBlue);
    EXPECT_STREQ(c.getFontName(), "Arial");
    EXPECT_EQ(c.getFontSize(), 20);
    c.setFontByName("Arial", 20, 1);  // the lost text format is made again
    c.setFontColour(Colours::kBlack);
    c.drawTextAt("W", 10, 10, 1);
    // Two columns are tried because the slanted strokes of the W may miss one of them.
    EXPECT_TRUE(columnHasInk(&c, 15, 10, 30, 0) || columnHasInk(&c, 18, 10, 30, 0));
}

TEST(D2DDrawContext, AContextHoldsExactlyOneFactoryUse) {
    // The factory may not exist yet, which counts as 0 uses. Taking the difference keeps the test
    // valid either way.
    const int before = DirectX::Factory::instance() ? DirectX::Factory::instance()->useCount() : 0;
    {
        D2DDrawContext c(10, 10, Colours::kWhite);
        EXPECT_EQ(DirectX::Factory::instance()->useCount(), before + 1);
        // Neither making the picture again nor releasing it touches the count. The single use
        // belongs to the context object and ends with its destructor at the closing brace.
        c.create(20, 20, 0);
        c.create(30, 30, 0);
        c.release();
        EXPECT_EQ(DirectX::Factory::instance()->useCount(), before + 1);
    }
    EXPECT_EQ(DirectX::Factory::instance() ? DirectX::Factory::instance()->useCount() : 0, before);
}

TEST(D2DFactory, TheLastReleaseShutsItDownAndOneMoreIsAProgrammingError) {
    // Needs a process in which no context is alive; a leaked one would fail here before anything
    // is released.
    ASSERT_EQ(DirectX::Factory::instance(), nullptr);
    DirectX::Factory::acquire();
    DirectX::Factory::acquire();
    DirectX::Factory::release();
    EXPECT_EQ(DirectX::Factory::instance()->useCount(), 1);
    DirectX::Factory::release();
    EXPECT_EQ(DirectX::Factory::instance(), nullptr);
#ifdef NDEBUG
    test::LogCapture log;
    DirectX::Factory::release();
    // Comparing the whole list demands exactly one logged line, so a repeated message would fail
    // too.
    EXPECT_EQ(std::vector<std::string>{"ERROR: Assertion failed: useCount > 0"}, log.lines);
#else
    EXPECT_DEATH(DirectX::Factory::release(), "useCount > 0");
#endif
}

TEST(D2DDrawContext, DrawToClipsBothSidesAndCopiesUnscaled) {
    auto* b = positionBitmap(60, 20);
    D2DDrawContext source(60, 20);
    source.clear(0);
    b->drawAt(&source, {0, 0, 60, 20}, {0, 0});
    delete b;
    D2DDrawContext target(60, 20, Colours::kWhite);
    // The destination starts 10 pixels left of the target, so target column x shows source column
    // x + 10, and column 49 shows 59, the last one. Column 50 lies outside the destination and
    // stays white.
    source.drawTo(&target, {-10, 0, 50, 20}, {0, 0, 60, 20});
    // Three columns are compared because a scaled copy could agree by chance at one of them.
    for (int x : {0, 25, 49}) EXPECT_EQ(channel(readPixel(&target, x, 7), 24), x + 10) << x;
    EXPECT_EQ(channel(readPixel(&target, 7, 7), 16), 7);
    EXPECT_EQ(readPixel(&target, 50, 7), Colours::kWhite);
}

TEST(D2DDrawContext, BlendingTwoSoftwareImagesAveragesThem) {
    D2DDrawContext a(10, 10, 0xFF0000FF, 2);
    D2DDrawContext b(10, 10, 0x0000FFFF, 2);
    // The weight 128 applies to the red source: about 128 of its 255 arrive and about 127 of the
    // blue remain. The tolerance of 1 allows for either way of rounding.
    a.drawToBlended(&b, 128, {0, 0, 10, 10}, {0, 0});
    const RGBA p = readPixel(&b, 5, 5);
    EXPECT_NEAR(channel(p, 24), 128, 1);
    EXPECT_NEAR(channel(p, 8), 127, 1);
}

TEST(D2DDrawContext, DownsampleOfASoftwareImageChangesOnlyTheQuarter) {
    D2DDrawContext c(3, 3, Colours::kWhite, 2);
    c.setPixel(0, 0, Colours::kBlack);
    // Pixel (0, 0) becomes the mean of its 2 by 2 block, one black and three white: 3 * 255 / 4 is
    // about 191. Its neighbour averages white with white.
    c.downsample();
    const RGBA p = readPixel(&c, 0, 0);
    EXPECT_NEAR(channel(p, 24), 191, 1);
    EXPECT_EQ(readPixel(&c, 1, 0), Colours::kWhite);
    EXPECT_EQ(c.getFillColour(), Colours::kBlack);  // setPixel keeps its colour as the fill colour
    EXPECT_EQ(c.getPixel(1, 1), Colours::kRed);     // this kind cannot read pixels
}

TEST(D2DDrawContext, ToBitmapReusesItsBitmapUntilTheSizeChanges) {
    D2DDrawContext c(10, 10, kBlue);
    IBitmapPtr face;
    c.toBitmap(face);
    IBitmap* first = face.get();
    c.toBitmap(face);
    EXPECT_EQ(face.get(), first);
    // A second holder shows what happens to a shared bitmap. When the size changes, face is given
    // a new one instead of having the old one resized, so this holder keeps the first bitmap and
    // its count falls back to 1.
    IBitmapPtr other = face;
    EXPECT_EQ(face.useCount(), 2);
    c.release();
    c.create(12, 10, 0);
    c.clear(kBlue);
    c.toBitmap(face);
    EXPECT_NE(face.get(), first);
    EXPECT_EQ(other.get(), first);
    EXPECT_EQ(other.useCount(), 1);
    EXPECT_EQ(face->getWidth(), 12);
}

TEST(D2DBitmap, DrawAtIsUnscaledAndCutsTheSourceWithTheDestination) {
    std::unique_ptr<D2DBitmap> b(positionBitmap(20, 20));
    D2DDrawContext c(60, 60, Colours::kWhite);
    // The destination is 50 wide but the bitmap 20, so nothing is drawn from column 20 on. Pixel
    // (19, 19) holds red 0x13 and green 0x13, its own coordinates.
    b->drawAt(&c, {0, 0, 50, 50}, {0, 0});
    EXPECT_EQ(readPixel(&c, 19, 19), 0x131300FFu);
    EXPECT_EQ(readPixel(&c, 20, 5), Colours::kWhite);
    EXPECT_EQ(readPixel(&c, 5, 20), Colours::kWhite);
    // A negative source point moves the destination's left edge instead.
    D2DDrawContext d(60, 60, Colours::kWhite);
    // A source x of -5 puts bitmap column 0 at 10 + 5 = 15. Target pixel (15, 12) is therefore
    // bitmap pixel (0, 2), which reads as green 2.
    b->drawAt(&d, {10, 10, 30, 30}, {-5, 0});
    EXPECT_EQ(readPixel(&d, 14, 12), Colours::kWhite);
    EXPECT_EQ(readPixel(&d, 15, 12), 0x000200FFu);
    D2DBitmap big;
    // A side of 20000 is cut to 16384 rather than refused.
    big.create(20000, 5);
    EXPECT_EQ(big.getWidth(), 16384);
}

TEST(BitmapFonts, DrawBitmapTextFillsEachGlyphBoxOnePixelLargerAndDrawsTheCells) {
    BitmapFont font;
    font.glyphWidth = 8;
    font.adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 128, 128));
    {
        // Ink the cell of 'A' (8, 32) only.
        cairo_t* cr = cairo_create(static_cast<cairo_surface_t*>(font.getNative()));
        cairo_set_source_rgb(cr, 1, 0, 0);
        // Cells are 8 pixels square, 16 to a row. 'A' is 65, which is row 4 and column 1, hence x
        // = 8 and y = 32.
        cairo_rectangle(cr, 8, 32, 8, 8);
        cairo_fill(cr);
        cairo_destroy(cr);
    }
    D2DDrawContext c(40, 20, Colours::kWhite);
    drawBitmapText(&c, "AB", 5, 5, &font, kBlue, 0);
    EXPECT_EQ(readPixel(&c, 4, 4), kBlue);  // {4, 4, 13, 13}
    EXPECT_EQ(readPixel(&c, 11, 5), Colours::kRed);
    EXPECT_EQ(readPixel(&c, 12, 5), kBlue);   // the second fill covers the first glyph's last column
    EXPECT_EQ(readPixel(&c, 20, 12), kBlue);  // {12, 4, 21, 13}
    EXPECT_EQ(readPixel(&c, 21, 5), Colours::kWhite);
    EXPECT_EQ(readPixel(&c, 3, 4), Colours::kWhite);
    EXPECT_EQ(c.getFillColour(), kBlue);
    D2DDrawContext one(40, 20, Colours::kWhite);
    // A count of 1 stops after "A", so the second box is never filled. The 0 used above draws the
    // whole string.
    drawBitmapText(&one, "AB", 5, 5, &font, kBlue, 1);
    EXPECT_EQ(readPixel(&one, 14, 5), Colours::kWhite);
    D2DDrawContext clear(40, 20, Colours::kWhite);
    clear.setFillColour(Colours::kGreen);
    // With a background that is not fully opaque no boxes are filled and the context keeps its
    // green fill colour, whereas the opaque blue above replaced it.
    drawBitmapText(&clear, "AB", 5, 5, &font, 0x0000FF80, 0);
    EXPECT_EQ(readPixel(&clear, 4, 4), Colours::kWhite);
    EXPECT_EQ(clear.getFillColour(), Colours::kGreen);
}

TEST(D2DDrawContext, GradientsRunAlongTheirAngle) {
    D2DDrawContext c(20, 20);
    // Angle 0 runs from the first colour at the top to the second at the bottom, and 90 puts the
    // first at the right. The limits stay below 255 because a pixel is sampled at its centre: the
    // first of 20 rows is already 2.5 percent along, which leaves about 249 of the red.
    c.fillGradientRect({0, 0, 20, 20}, {Colours::kRed, kBlue, 0, 0});
    EXPECT_GT(channel(readPixel(&c, 5, 0), 24), 240);
    EXPECT_GT(channel(readPixel(&c, 5, 19), 8), 240);
    c.fillGradientRect({0, 0, 20, 20}, {Colours::kRed, kBlue, 0, 90});
    EXPECT_GT(channel(readPixel(&c, 19, 5), 24), 240);
    // A third colour other than 0 is placed halfway, so the middle row is nearly pure green.
    c.fillGradientRect({0, 0, 20, 20}, {Colours::kRed, kBlue, Colours::kGreen, 0});
    EXPECT_GT(channel(readPixel(&c, 5, 10), 16), 230);
}

TEST(D2DDrawContext, RichTextCentredVerticallySitsWhereThePlainLineWould) {
    D2DDrawContext rich(60, 100, Colours::kWhite);
    rich.setFontByName("Arial", 20, 0);
    rich.setFontColour(Colours::kBlack);
    Rich::Text text("Hg", FontInfo{}, Colours::kBlack);
    rich.drawRichText(text, {0, 0, 60, 100}, 8);
    D2DDrawContext plain(60, 100, Colours::kWhite);
    plain.setFontByName("Arial", 20, 0);
    plain.setFontColour(Colours::kBlack);
    plain.drawTextAt("Hg", 0, 39, 2);
    // All 6000 pixels must match. ASSERT ends the test at the first difference instead of printing
    // one message for each pixel.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 60; ++x) ASSERT_EQ(readPixel(&rich, x, y), readPixel(&plain, x, y)) << x << "," << y;
}

TEST(D2DDrawContext, TextAtAPointIsAnchoredByItsAlignment) {
    D2DDrawContext c(200, 30, Colours::kWhite);
    c.setFontByName("Arial", 16, 0);
    c.setFontColour(Colours::kBlack);
    // Alignment 2 makes x = 100 the right end of the text: there is ink at 97 and none at 101.
    c.drawTextAtPoint("MMMM", {100, 5}, 0, 2);
    EXPECT_FALSE(columnHasInk(&c, 101, 0, 30, Colours::kWhite));
    EXPECT_TRUE(columnHasInk(&c, 97, 0, 30, Colours::kWhite));
    c.clear(Colours::kWhite);
    c.setFillColour(kBlue);
    // Adding 0x10 also fills the box behind the text with the fill colour, and that box ends at
    // the same anchor.
    c.drawTextAtPoint("MMMM", {100, 5}, 0, 0x12);
    EXPECT_EQ(readPixel(&c, 99, 6), kBlue);
    EXPECT_EQ(readPixel(&c, 101, 6), Colours::kWhite);
    Rect r;
    c.measureText("", r, 0);
    EXPECT_EQ(r.right - r.left, 0);
    // A size of 0 is ignored and the previous 16 stays in force.
    c.setFontByName("Arial", 0, 0);
    EXPECT_EQ(c.getFontSize(), 16);
}

TEST(D2DDrawContext, TextNeverReadsPastItsTerminator) {
    D2DDrawContext c(300, 30, Colours::kWhite);
    c.setFontByName("Arial", 10, 0);
    const std::string longText(5000, 'x');
    c.setFillColour(kBlue);
    c.drawTextAtPoint(longText.c_str(), {0, 0}, 5000, 0x10);
    c.drawTextAtPoint(longText.c_str(), {0, 0}, 0, 0x12);
    // The block holds just the two letters and the terminator, so reading on towards the claimed
    // 4000 characters would leave the allocation, which a memory checker can catch. The same text
    // goes through each of the four calls that take a length.
    auto* shortText = static_cast<char*>(std::malloc(3));
    shortText[0] = 'a';
    shortText[1] = 'b';
    shortText[2] = 0;
    c.drawTextAtPoint(shortText, {0, 0}, 4000, 0x10);
    c.drawTextAt(shortText, 0, 0, 4000);
    c.fillAndDrawText(shortText, 0, 0, 100, 20, 4000);
    c.drawWrappedText(shortText, 0, 0, 100, 20, 4000);
    std::free(shortText);
    EXPECT_EQ(readPixel(&c, 1, 1), kBlue);
}

TEST(D2DDrawContext, TheProductFontDrawsTreeGlyphsAtTheTreeBytes) {
    // Returns all 1600 pixels row by row, so that whole pictures can be compared and a pixel index
    // split into column and row.
    auto draw = [](const char* face, const char* text) {
        auto c = std::make_unique<D2DDrawContext>(40, 40, Colours::kWhite);
        c->setFontByName(face, 24, 0);
        c->setFontColour(Colours::kBlack);
        c->drawTextAt(text, 5, 5, 1);
        std::vector<RGBA> all;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) all.push_back(readPixel(c.get(), x, y));
        return all;
    };
    // Byte 251 is a vertical connector in our font, u-circumflex in the one it is made from; the
    // letters keep their shapes (the same ink rows, the same ink width) in a cell of 3/4 em.
    EXPECT_NE(draw("Quorvenda", "\xFB"), draw("DejaVu Sans Mono", "\xFB"));
    auto ink = [](const std::vector<RGBA>& all) {
        // The bounds start outside the picture, so the first dark pixel replaces them all; without
        // any ink they stay at 40 and -1. Dark means a red channel below half, which ignores faint
        // smoothing at the edges.
        int left = 40, right = -1, top = 40, bottom = -1;
        for (int i = 0; i < 1600; ++i)
            if ((all[static_cast<std::size_t>(i)] >> 24) < 0x80) {
                left = std::min(left, i % 40);
                right = std::max(right, i % 40);
                top = std::min(top, i / 40);
                bottom = std::max(bottom, i / 40);
            }
        return std::array<int, 4>{left, right, top, bottom};
    };
    const auto ours = ink(draw("Quorvenda", "a"));
    const auto theirs = ink(draw("DejaVu Sans Mono", "a"));
    EXPECT_EQ(ours[2], theirs[2]);
    EXPECT_EQ(ours[3], theirs[3]);
    EXPECT_NEAR(ours[1] - ours[0], theirs[1] - theirs[0], 1);
    // At size 24 the cell is 18 wide against about 14 in the source font, and half the difference
    // moves the letter right by about 2.
    EXPECT_NEAR(ours[0], theirs[0] + 2, 1);  // centred in the wider cell
    auto c = std::make_unique<D2DDrawContext>(40, 40, Colours::kWhite);
    c->setFontByName("Quorvenda", 24, 0);
    Rect r;
    c->measureText("aaaa", r, 0);
    // 3/4 of 24 is 18, and four cells make 72.
    EXPECT_EQ(r.width(), 72);  // four cells of 3/4 em
}
