/*
 * Draws on small in-memory images and reads single pixels back, first for VSTDrawContext alone and
 * then for it and D2DDrawContext side by side through IDrawContext. The expected values are exact
 * where the drawing is aliased or opaque and have a tolerance or bound where blending or gradient
 * steps round. Statements within a test build on each other: fill colour, font and pixels carry
 * over from one step to the next, so reordering them changes what is checked. The closing table
 * test holds one row of expected behaviour per kind and runs the same steps for both.
 */
#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"
#include "engine/draw/RichText.h"
#include "ui/toolkit/VSTDrawContext.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace TQ;
using Inspection::readPixel;

namespace {

// Colours are packed as 0xRRGGBBAA, so this is full blue with full alpha.
constexpr RGBA kBlue = 0x0000FFFF;

// Shift 24 picks red, 16 green, 8 blue and 0 alpha.
int channel(RGBA c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// The snapshot has to come from pixels() on a context of the same size; the index is not
// range-checked.
int changedPixels(VSTDrawContext& c, const std::vector<RGBA>& before) {
    int n = 0;
    for (int y = 0; y < c.getHeight(); ++y)
        for (int x = 0; x < c.getWidth(); ++x)
            n += c.getPixel(x, y) != before[static_cast<std::size_t>(y * c.getWidth() + x)];
    return n;
}

// Goes row by row, which puts pixel (x, y) at y * width + x, the index changedPixels() uses.
std::vector<RGBA> pixels(VSTDrawContext& c) {
    std::vector<RGBA> all;
    for (int y = 0; y < c.getHeight(); ++y)
        for (int x = 0; x < c.getWidth(); ++x) all.push_back(c.getPixel(x, y));
    return all;
}

// Uses readPixel() because getPixel() of the D2D kind does not report what was drawn. The
// comparison is exact, so one faint antialiased pixel already counts as ink.
bool columnHasInk(IDrawContext* c, int x, RGBA background) {
    for (int y = 0; y < c->getHeight(); ++y)
        if (readPixel(c, x, y) != background) return true;
    return false;
}

}  // namespace

TEST(VSTDrawContext, TheTestPictureAddsItsBitmapRow) {
    // The background is 0, so the white expected at (5, 5) has to come from the pattern itself.
    VSTDrawContext c(100, 30, 0);
    c.drawTestPattern();
    EXPECT_EQ(c.getPixel(35, 15), kBlue);
    EXPECT_EQ(c.getPixel(55, 15), Colours::kGreen);
    EXPECT_EQ(c.getPixel(10, 5), Colours::kBlack);
    EXPECT_EQ(c.getPixel(15, 15), Colours::kRed);
    EXPECT_EQ(c.getPixel(5, 5), Colours::kWhite);
}

TEST(VSTDrawContext, LinesAreAliasedOnPixelCentresAndLeaveTheLastPixelOut) {
    VSTDrawContext c(20, 20, Colours::kWhite);
    c.setFrameColour(Colours::kBlack);
    // From x = 2 to x = 12 the line covers ten pixels, 2 to 11. The rows above and below must stay
    // untouched, which would fail if the line were smeared over two rows.
    c.moveTo({2, 5});
    c.lineTo({12, 5});
    EXPECT_EQ(c.getPixel(2, 5), Colours::kBlack);
    EXPECT_EQ(c.getPixel(11, 5), Colours::kBlack);
    EXPECT_EQ(c.getPixel(12, 5), Colours::kWhite);
    EXPECT_EQ(c.getPixel(5, 4), Colours::kWhite);
    EXPECT_EQ(c.getPixel(5, 6), Colours::kWhite);
}

TEST(VSTDrawContext, FillCornersBlendsOneOrThreePixelsPerCorner) {
    struct Case {
        int radius;
        RGBA colour;
        int changed;
        int cornerRed;  // the corner pixel's red over white
    };
    // Percentages are applied in whole numbers and cut off: 255 x 66 / 100 gives 168, and the
    // half-kept dark case gives 132.5, stored as 132.
    const Case cases[] = {
        {1, 0x000000FF, 1, 168},   // 66 % kept
        {5, 0xFF0000FF, 3, 255},   // light colour over white: red stays 255
        {5, 0x0A0A0AFF, 3, 132},   // dark: half kept (255 x 50 + 10 x 50) / 100
        {-5, 0x000000FF, 3, 127},  // the radius counts by its size
    };
    for (const Case& k : cases) {
        VSTDrawContext c(10, 10, Colours::kWhite);
        const auto before = pixels(c);
        c.fillCorners({0, 0, 10, 10}, {k.radius, CornerBits::kTopLeft, k.colour});
        EXPECT_EQ(changedPixels(c, before), k.changed) << k.radius;
        EXPECT_EQ(channel(c.getPixel(0, 0), 24), k.cornerRed) << k.radius;
    }
    VSTDrawContext all(10, 10, Colours::kWhite);
    const auto before = pixels(all);
    all.fillCorners({0, 0, 10, 10}, {5, CornerBits::kAll, Colours::kBlack});
    // Four corners with three pixels each.
    EXPECT_EQ(changedPixels(all, before), 12);
}

TEST(VSTDrawContext, TranslucentFillsBlendAndOpaqueOnesReplace) {
    VSTDrawContext c(10, 10, Colours::kWhite);
    c.setFillColour(0x00000080);
    c.fillRect({0, 0, 10, 10});
    // Alpha 0x80 covers about half, so black over white leaves 255 x 127 / 255 = 127.
    EXPECT_NEAR(channel(c.getPixel(5, 5), 24), 127, 1);
    c.setFillColour(0xFF000080);
    c.fillRect({0, 0, 4, 4});  // a smaller fill reuses the scratch image
    // Half red over the grey of 127: red becomes about 128 + 63 = 191, while green only keeps its
    // half, 63.
    EXPECT_NEAR(channel(c.getPixel(1, 1), 24), 191, 1);
    EXPECT_NEAR(channel(c.getPixel(1, 1), 16), 63, 1);
    // A faint fill first, so that the opaque blue after it has something to replace; exact
    // equality shows that nothing of it shines through.
    c.setFillColour(0x12345600 | 0x10);
    c.fillRect({0, 0, 10, 10});
    c.setFillColour(kBlue);
    c.fillRect({0, 0, 10, 10});
    EXPECT_EQ(c.getPixel(5, 5), kBlue);
}

TEST(VSTDrawContext, GradientsAreOnePixelBandsAndDiagonalsStayInside) {
    VSTDrawContext c(20, 20, Colours::kWhite);
    // With angle 0 the first colour is at the top and the second at the bottom. The bottom row is
    // tested against a bound, since the last band may stop short of pure blue.
    c.fillGradientRect({0, 0, 20, 20}, {Colours::kRed, kBlue, 0, 0});
    EXPECT_EQ(c.getPixel(5, 0), Colours::kRed);
    EXPECT_GT(channel(c.getPixel(5, 19), 8), 240);
    // At 90 the first colour sits on the right edge and the second on the left.
    c.fillGradientRect({0, 0, 20, 20}, {Colours::kRed, kBlue, 0, 90});
    EXPECT_GT(channel(c.getPixel(19, 5), 24), 240);
    EXPECT_LT(channel(c.getPixel(0, 5), 24), 15);
    // A third colour other than 0 is reached halfway, here at row 10 of 20.
    c.fillGradientRect({0, 0, 20, 20}, {Colours::kRed, kBlue, Colours::kGreen, 0});
    EXPECT_EQ(c.getPixel(5, 10), Colours::kGreen);
    VSTDrawContext d(30, 30, Colours::kWhite);
    // The rectangle spans 10 to 19 in both directions, so 9 and 20 are the nearest pixels outside
    // it. A diagonal band drawn without clipping would colour them.
    d.fillGradientRect({10, 10, 20, 20}, {Colours::kRed, kBlue, 0, 45});
    EXPECT_EQ(d.getPixel(9, 15), Colours::kWhite);
    EXPECT_EQ(d.getPixel(20, 15), Colours::kWhite);
    EXPECT_EQ(d.getPixel(15, 9), Colours::kWhite);
    EXPECT_NE(d.getPixel(15, 15), Colours::kWhite);
    const RGBA fill = d.setFillColour(0x123456FF);
    (void)fill;
    // Both ends are blue, so the inside is flat and can be compared exactly. The fill colour set
    // before must survive the call.
    d.fillGradientRoundRect({0, 0, 10, 10}, {kBlue, kBlue, 0, 0}, {3, 15, 0});
    EXPECT_EQ(d.getFillColour(), 0x123456FFu);
    EXPECT_EQ(d.getPixel(5, 5), kBlue);
}

TEST(VSTDrawContext, FontsAndMetrics) {
    VSTDrawContext c(10, 10, 0);
    // A size of 0 selects this kind's default of 10.
    c.setFontByName("Arial", 0, 0);
    EXPECT_EQ(c.getFontSize(), 10);
    // 9 has bits 0 and 3 set; only bit 0 is kept.
    c.setFontStyle(9);
    EXPECT_EQ(c.getFontStyle(), 1);
    VSTFont f;
    f.set("Arial", 16, 0, 0);
    FontMetrics m;
    // Must be set before getMetrics(), which takes this entry as input and adds it into values[0]:
    // 14 * 12 + 7 = 175.
    m.values[2] = 7;
    f.getMetrics(m);
    EXPECT_EQ(m.values[3], 12);
    EXPECT_EQ(m.values[5], 3);
    EXPECT_EQ(m.values[0], 14 * 12 + 7);
    // The last argument was 0 before and gave 12 in values[3]; a 9 is taken over as it is.
    f.set("Arial", 16, 0, 9);
    f.getMetrics(m);
    EXPECT_EQ(m.values[3], 9);
    // The other kind takes this font by its face, size and style.
    D2DDrawContext d(10, 10);
    d.setFont(&f);
    EXPECT_STREQ(d.getFontName(), "Arial");
    EXPECT_EQ(d.getFontSize(), 16);
}

TEST(VSTDrawContext, CopyToBitmapKeepsInsideTheBitmap) {
    VSTDrawContext source(20, 20, kBlue);
    VSTBitmap bitmap(10, 10);
    VSTDrawContext clearer(0, 0, 0);
    // Attaches the empty context to the bitmap, so the fill below lands in the bitmap's own
    // pixels.
    clearer.createOnBitmap(&bitmap, true);
    clearer.setFillColour(Colours::kWhite);
    clearer.fillRect({0, 0, 10, 10});
    // The target reaches to 30 but the bitmap ends at 10, so only pixels 5 to 9 are written.
    source.copyToBitmap(&bitmap, {5, 5, 30, 30}, {0, 0});
    VSTDrawContext view(10, 10, 0);
    bitmap.drawAt(&view, {0, 0, 10, 10}, {0, 0});
    EXPECT_EQ(view.getPixel(4, 4), Colours::kWhite);
    EXPECT_EQ(view.getPixel(9, 9), kBlue);
    source.copyToBitmap(&bitmap, {20, 20, 30, 30}, {0, 0});  // wholly outside: nothing
    IBitmapPtr face;
    source.toBitmap(face);
    EXPECT_EQ(face->getWidth(), 20);
}

TEST(VSTDrawContext, PutPixelsIsClippedToTheImage) {
    VSTDrawContext c(10, 10, Colours::kWhite);
    std::vector<std::uint32_t> block(30 * 30, 0xFF000080);
    // Placed at -5, the block reaches from -5 to 24 and overhangs on every side. Its alpha of 0x80
    // causes no blend with the white: the pixel reads as plain red.
    c.putPixels({block.data(), 30, 30}, {-5, -5});  // larger than the image
    EXPECT_EQ(c.getPixel(9, 9), Colours::kRed);
    c.putPixels({block.data(), 4, 4}, {-20, 2});  // left of it
    c.putPixels({block.data(), 4, 4}, {2, 50});   // below it
    std::vector<std::uint32_t> one{0x00FF00FF, 0x0000FFFF};
    // Two pixels that end exactly in the bottom right corner, to catch clipping that cuts one too
    // many.
    c.putPixels({one.data(), 2, 1}, {8, 9});
    EXPECT_EQ(c.getPixel(8, 9), Colours::kGreen);
    EXPECT_EQ(c.getPixel(9, 9), kBlue);
}

TEST(VSTDrawContext, TextAtAPointNeverReadsPastItsTerminator) {
    VSTDrawContext c(300, 30, Colours::kWhite);
    c.setFontByName("Arial", 10, 0);
    c.setFillColour(kBlue);
    const std::string longText(5000, 'x');
    c.drawTextAtPoint(longText.c_str(), {0, 0}, 0, 0x10);
    c.drawTextAtPoint(longText.c_str(), {0, 0}, 5000, 0);
    // Exactly two letters and the terminator on the heap, so a memory checker notices a read of
    // even one byte more. The counts of 4000 below far exceed the text.
    auto* shortText = static_cast<char*>(std::malloc(3));
    std::memcpy(shortText, "ab", 3);
    c.drawTextAtPoint(shortText, {0, 0}, 4000, 0x10);
    c.drawTextAt(shortText, 0, 0, 4000);
    c.fillAndDrawText(shortText, 0, 0, 100, 20, 4000);
    std::free(shortText);
    // Row 25 lies below the 20 pixel high box, so neither text nor fill may reach it.
    EXPECT_EQ(c.getPixel(2, 25), Colours::kWhite);
}

TEST(VSTDrawContext, TextAtAPointIsAnchoredByItsAlignment) {
    VSTDrawContext c(200, 30, Colours::kWhite);
    c.setFontByName("Arial", 16, 0);
    c.setFontColour(Colours::kBlack);
    // Flag 2 makes x = 100 the right end of the text: ink just before it, none after it.
    c.drawTextAtPoint("MMMM", {100, 5}, 0, 2);
    EXPECT_FALSE(columnHasInk(&c, 101, Colours::kWhite));
    EXPECT_TRUE(columnHasInk(&c, 97, Colours::kWhite));
    // Removes the black text so that the next checks see only the second drawing.
    c.clear(Colours::kWhite);
    c.setFillColour(kBlue);
    c.drawTextAtPoint("MMMM", {100, 5}, 0, 0x10);
    EXPECT_EQ(c.getPixel(101, 6), kBlue);
    EXPECT_EQ(c.getPixel(100, 5), Colours::kWhite);  // the fill starts one pixel in
}

// The documented differences between the two kinds, side by side.
TEST(DrawContextKinds, DifferencesTable) {
    // One row of expectations per kind; readsPixels also serves below to tell which kind is
    // running.
    struct Kind {
        const char* name;
        std::function<std::unique_ptr<IDrawContext>(int, int, RGBA)> make;
        bool readsPixels;
        bool centreWinsOverRight;  // flags 3
        bool measureSplitsLinesWithoutFlag4;
        int defaultSize;
        int measureLeftShift;
        bool putsPixels;
        bool drawsRichText;
        bool drawsOtherKindsBitmaps;
        bool copyFromOtherKindEndsOpaque;
    };
    const Kind kinds[] = {
        {"d2d", [](int w, int h, RGBA b) { return std::make_unique<D2DDrawContext>(w, h, b); }, false, false, true, 16,
         0, false, true, false, true},
        {"vst", [](int w, int h, RGBA b) { return std::make_unique<VSTDrawContext>(w, h, b); }, true, true, false, 10,
         1, true, false, false, false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        auto c = k.make(200, 40, Colours::kWhite);
        c->setFillColour(kBlue);
        c->fillRect({0, 0, 5, 5});
        // The D2D kind answers red although blue was just filled.
        EXPECT_EQ(c->getPixel(1, 1), k.readsPixels ? kBlue : Colours::kRed);

        c->setFontByName("Arial", 16, 0);
        c->setFontColour(Colours::kBlack);
        c->clear(Colours::kWhite);
        // Flags 3 ask for centre and right together. Ink near x = 195 means right won, ink around
        // x = 100 means centre won.
        c->drawText("MM", {0, 0, 200, 40}, false, 3);
        EXPECT_EQ(columnHasInk(c.get(), 195, Colours::kWhite), !k.centreWinsOverRight);
        bool middle = false;
        for (int x = 90; x < 110; ++x) middle = middle || columnHasInk(c.get(), x, Colours::kWhite);
        EXPECT_EQ(middle, k.centreWinsOverRight);

        Rect one{0, 0, 0, 0};
        Rect two{0, 0, 0, 0};
        c->measureText("a", one, 0);
        c->measureText("a\nb", two, 0);
        EXPECT_EQ(two.bottom - two.top > one.bottom - one.top, k.measureSplitsLinesWithoutFlag4);
        Rect shifted{10, 0, 10, 0};
        c->measureText("ab", shifted, 0);
        // Starting from left = 10, the D2D kind resets it to 0, while the VST kind keeps it and
        // adds 1, giving 11.
        EXPECT_EQ(shifted.left, (k.measureLeftShift ? 10 : 0) + k.measureLeftShift);

        c->setFontByName("Arial", 0, 0);
        EXPECT_EQ(c->getFontSize(), k.defaultSize);

        c->clear(Colours::kWhite);
        const std::uint32_t green = 0x00FF00FF;
        c->putPixels({&green, 1, 1}, {3, 3});
        EXPECT_EQ(readPixel(c.get(), 3, 3), k.putsPixels ? Colours::kGreen : Colours::kWhite);

        c->setFontByName("Arial", 20, 0);
        Rich::Text text("M", FontInfo{}, Colours::kBlack);
        // The image still holds the green pixel at (3, 3), so the check looks at column 6, which
        // that pixel cannot affect.
        c->drawRichText(text, {0, 0, 200, 40}, 0);
        EXPECT_EQ(columnHasInk(c.get(), 6, Colours::kWhite), k.drawsRichText);

        c->clear(Colours::kWhite);
        D2DBitmap d2dBitmap;
        d2dBitmap.create(5, 5);
        VSTBitmap vstBitmap(5, 5);
        // Picks the bitmap of the opposite kind; both rows expect it to leave the image white.
        IBitmap& foreign = k.readsPixels ? static_cast<IBitmap&>(d2dBitmap) : static_cast<IBitmap&>(vstBitmap);
        foreign.drawAt(c.get(), {0, 0, 5, 5}, {0, 0});
        EXPECT_EQ(readPixel(c.get(), 2, 2) != Colours::kWhite, k.drawsOtherKindsBitmaps);

        // A source of the other kind with a transparent hole.
        std::unique_ptr<IDrawContext> other;
        if (k.readsPixels) other = std::make_unique<D2DDrawContext>(10, 10, Colours::kWhite);
        else other = std::make_unique<VSTDrawContext>(10, 10, Colours::kWhite);
        auto* otherCairo = static_cast<cairo_t*>(other->getHDC());
        // CLEAR sets the whole source to alpha 0. Save and restore keep that operator from staying
        // on the context.
        cairo_save(otherCairo);
        cairo_set_operator(otherCairo, CAIRO_OPERATOR_CLEAR);
        cairo_paint(otherCairo);
        cairo_restore(otherCairo);
        c->copyFrom(other.get(), {0, 0, 10, 10}, {20, 20});
        // The low byte is alpha: the D2D kind ends opaque, the VST kind takes the transparency
        // over.
        EXPECT_EQ(readPixel(c.get(), 25, 25) & 0xFF, k.copyFromOtherKindEndsOpaque ? 0xFFu : 0u);
    }
}
