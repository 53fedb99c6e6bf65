/*
 * Draws shapes, bitmaps and text through cairo and Pango with GDI's habits: hard edges, opaque
 * colours and a current pen position. A context owns an image surface after create, draws straight
 * into a bitmap after createOnBitmap, or shares a paint context after attach. The offscreen flag
 * marks the first two, and the plain copies between contexts do nothing without it. Text methods
 * meet in drawString, which takes one Pango layout per line from lineLayout. Colours keep red in
 * the top byte and alpha in the lowest.
 */
#include "ui/toolkit/VSTDrawContext.h"

#include "platform/Dpi.h"
#include "platform/MulDiv.h"
#include "platform/TextConversion.h"
#include "platform/draw/Fonts.h"
#include "ui/toolkit/CairoSupport.h"
#include "ui/toolkit/D2DBitmap.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ {

using CairoSupport::clipTo;

namespace {

// GDI ignores alpha: every colour this kind draws with is opaque.
void setOpaque(cairo_t* cr, RGBA c) { CairoSupport::setSource(cr, c | 0xFF); }

// A count of 0 means "up to the terminator", so callers cannot ask for zero characters. A longer
// count still stops at an earlier terminator.
std::size_t boundedLength(const char* text, std::size_t count) {
    return count == 0 ? std::strlen(text) : strnlen(text, count);
}

// Without antialiasing, edges fall on whole pixels as they do in GDI. The caller owns the returned
// context, which holds its own reference to the surface.
cairo_t* newOpaqueContext(cairo_surface_t* surface) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    return cr;
}

// GDI keeps the four bytes as they are; the alpha byte is made opaque wherever a GDI copy ignores it.
using CairoSupport::makeOpaque;

}  // namespace

//==================================================================================================
// Font.

VSTFont::VSTFont() {
    desc.face = "Quorvenda";
    desc.size = 12;
}

void VSTFont::assign(const FontInfo& info) {
    // The name may fill the whole array without a terminator, hence the bounded length.
    desc.face.assign(info.name, strnlen(info.name, FontInfo::kNameSize));
    desc.style = info.style & 7;
    // Scales to the font's dpi: size 12 at 144 dpi is stored as 18.
    desc.size = MulDiv(info.size, info.dpi, 96);
    characterWidth = info.width;
}

// values[2] is an input here and must be set by the caller. With size 12 and no explicit width, w
// is 9, values[0] becomes 126 + values[2], and values[5] is 9 >> 2 = 2.
void VSTFont::getMetrics(FontMetrics& m) {
    const int w = characterWidth != 0 ? characterWidth : MulDiv(desc.size, 3, 4);
    m.values[0] = 14 * w + m.values[2];
    m.values[1] = desc.size;
    m.values[3] = w;
    m.values[4] = desc.size;
    m.values[5] = w >> 2;
}

FontInfo VSTFont::info() const {
    FontInfo f;
    std::memcpy(f.name, desc.face.data(), std::min<std::size_t>(desc.face.size(), FontInfo::kNameSize - 1));
    // The size reported is the one already scaled by assign.
    f.size = desc.size;
    f.style = desc.style;
    f.width = characterWidth;
    return f;
}

//==================================================================================================
// Bitmaps.

void VSTBitmap::create(int width, int height) {
    // Drops the held surface first, since overwriting the pointer would leak it. Negative sizes
    // become 0.
    release();
    image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 0), std::max(height, 0));
}

void VSTBitmap::release() {
    if (image) cairo_surface_destroy(image);
    // Cleared so that a second release does nothing and the size getters return 0.
    image = nullptr;
}

void VSTBitmap::load(std::uint16_t id) {
    release();
    image = loadPngResource(id);
}

int VSTBitmap::getWidth() { return image ? cairo_image_surface_get_width(image) : 0; }
int VSTBitmap::getHeight() { return image ? cairo_image_surface_get_height(image) : 0; }

void VSTBitmap::draw(IDrawContext* ctx, const Rect& destination, const Rect& source) {
    // Contexts of another class fail the cast and nothing is drawn. The same holds for a missing
    // image or an empty target.
    auto* target = dynamic_cast<VSTDrawContext*>(ctx);
    if (!image || !target || target->isEmpty()) return;
    CairoSupport::stretch(image, source, static_cast<cairo_t*>(target->getHDC()), destination);
}

void VSTBitmap::drawAt(IDrawContext* ctx, const Rect& destination, const Point& source) {
    auto* target = dynamic_cast<VSTDrawContext*>(ctx);
    if (!image || !target || target->isEmpty()) return;
    // A plain draw makes later drawAtAlpha calls treat the bitmap as opaque, until one of them
    // passes 255.
    perPixelAlpha = false;
    auto* cr = static_cast<cairo_t*>(target->getHDC());
    CairoSupport::blit(image, source.x, source.y, cr, destination.left, destination.top, destination.width(),
                       destination.height());
    makeOpaque(cairo_get_target(cr), destination);
}

void VSTBitmap::drawAtAlpha(IDrawContext* ctx, const Rect& destination, const Point& source, std::uint8_t alpha) {
    auto* target = dynamic_cast<VSTDrawContext*>(ctx);
    if (!image || !target || target->isEmpty()) return;
    // The flag outlives the call, so the order of draws matters: after a draw at 255, one at 128
    // still honours each pixel's own alpha, while after drawAt the same call blends the bitmap as
    // a solid picture.
    if (alpha == 255) perPixelAlpha = true;
    auto* cr = static_cast<cairo_t*>(target->getHDC());
    if (perPixelAlpha) {
        CairoSupport::blit(image, source.x, source.y, cr, destination.left, destination.top, destination.width(),
                           destination.height(), CAIRO_OPERATOR_OVER, alpha / 255.0);
    } else {
        // Without per-pixel alpha the bitmap counts as opaque.
        cairo_surface_t* copy =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, destination.width(), destination.height());
        // The work goes into a temporary copy, so the bitmap's own alpha bytes stay unchanged for
        // later draws.
        cairo_t* into = cairo_create(copy);
        CairoSupport::blit(image, source.x, source.y, into, 0, 0, destination.width(), destination.height());
        cairo_destroy(into);
        makeOpaque(copy, {0, 0, destination.width(), destination.height()});
        CairoSupport::blit(copy, 0, 0, cr, destination.left, destination.top, destination.width(), destination.height(),
                           CAIRO_OPERATOR_OVER, alpha / 255.0);
        cairo_surface_destroy(copy);
    }
}

//==================================================================================================
// Lifecycle and copies.

VSTDrawContext::VSTDrawContext(int width, int height, RGBA background)
    : DrawContextBase(Colours::kBlack, Colours::kBlack, Colours::kBlack) {
    create(width, height, background);
}

VSTDrawContext::~VSTDrawContext() {
    release();
    if (textContext) g_object_unref(textContext);
}

// Gives up the cairo context only. The text context, the font and the scratch context stay for the
// next create or attach.
void VSTDrawContext::release() {
    if (cr) cairo_destroy(cr);
    cr = nullptr;
    offscreen = false;
}

void VSTDrawContext::create(int width, int height, RGBA background) {
    release();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 0), std::max(height, 0));
    cr = newOpaqueContext(surface);
    cairo_surface_destroy(surface);  // the context holds it
    // The background's alpha is ignored. An empty size skips the fill but still leaves a context.
    fillOpaque({0, 0, width, height}, background);
    fillColour = Colours::kBlack;
    offscreen = true;
}

// Drawing goes straight into the bitmap's pixels, with no copy back needed. A missing bitmap or
// image leaves this context empty.
void VSTDrawContext::createOnBitmap(VSTBitmap* bitmap, bool) {
    release();
    if (!bitmap || !bitmap->getNative()) return;
    cr = newOpaqueContext(static_cast<cairo_surface_t*>(bitmap->getNative()));
    fillColour = Colours::kBlack;
    offscreen = true;
}

void VSTDrawContext::attach(cairo_t* paint) {
    release();
    // Takes its own reference, which release later gives back, so the caller's reference is
    // untouched. The antialias setting below is made on the shared context and stays there.
    if (paint) cr = cairo_reference(paint);
    if (cr) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    offscreen = false;
}

// Only image surfaces report a size. On any other surface the width is 0, so the bounds checks in
// getPixel and setPixel reject each point.
int VSTDrawContext::getWidth() {
    cairo_surface_t* s = cr ? cairo_get_target(cr) : nullptr;
    return s && cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE ? cairo_image_surface_get_width(s) : 0;
}

int VSTDrawContext::getHeight() {
    cairo_surface_t* s = cr ? cairo_get_target(cr) : nullptr;
    return s && cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE ? cairo_image_surface_get_height(s) : 0;
}

void VSTDrawContext::copyFrom(IDrawContext* source, const Rect& sourceRect, const Point& destination) {
    if (!offscreen || !source) return;
    auto* from = static_cast<cairo_t*>(source->getHDC());
    if (!from) return;
    // Pending drawing must reach the surface before it is read as a source.
    cairo_surface_flush(cairo_get_target(from));
    CairoSupport::blit(cairo_get_target(from), sourceRect.left, sourceRect.top, cr, destination.x, destination.y,
                       sourceRect.width(), sourceRect.height());
}

void VSTDrawContext::drawTo(IDrawContext* destination, const Rect& destinationRect, const Rect& sourceRect) {
    if (!offscreen || !destination) return;
    auto* to = static_cast<cairo_t*>(destination->getHDC());
    if (!to) return;
    // Equal sizes are copied pixel for pixel; only differing sizes need scaling.
    if (destinationRect.width() == sourceRect.width() && destinationRect.height() == sourceRect.height()) {
        CairoSupport::blit(cairo_get_target(cr), sourceRect.left, sourceRect.top, to, destinationRect.left,
                           destinationRect.top, sourceRect.width(), sourceRect.height());
    } else {
        CairoSupport::stretch(cairo_get_target(cr), sourceRect, to, destinationRect);
    }
}

// Takes its size from the destination and copies without scaling, starting at the source point.
void VSTDrawContext::drawToAt(IDrawContext* destination, const Rect& destinationRect, const Point& source) {
    if (!offscreen || !destination) return;
    auto* to = static_cast<cairo_t*>(destination->getHDC());
    if (!to) return;
    CairoSupport::blit(cairo_get_target(cr), source.x, source.y, to, destinationRect.left, destinationRect.top,
                       destinationRect.width(), destinationRect.height());
}

void VSTDrawContext::drawToBlended(IDrawContext* destination, std::uint8_t alpha, const Rect& destinationRect,
                                   const Point& source) {
    // Needs just a cairo context, not an offscreen one. The alpha works as one constant over the
    // whole area, 128 giving about half strength.
    if (!cr || !destination) return;
    auto* to = static_cast<cairo_t*>(destination->getHDC());
    if (!to) return;
    CairoSupport::blit(cairo_get_target(cr), source.x, source.y, to, destinationRect.left, destinationRect.top,
                       destinationRect.width(), destinationRect.height(), CAIRO_OPERATOR_OVER, alpha / 255.0);
}

void VSTDrawContext::copyToBitmap(IBitmap* bitmap, const Rect& destinationRect, const Point& source) {
    auto* target = dynamic_cast<VSTBitmap*>(bitmap);
    if (!target) return;
    // Clipped to the bitmap's size first; an empty result ends the copy before a context is made.
    const Rect r = clipTo(destinationRect, target->getWidth(), target->getHeight());
    if (r.width() <= 0 || r.height() <= 0) return;
    // Starts empty and is then pointed at the bitmap, so drawToAt writes into the bitmap itself.
    // This context must be offscreen, or drawToAt copies nothing.
    VSTDrawContext into(0, 0, 0);
    into.createOnBitmap(target, true);
    drawToAt(&into, r, source);
}

void VSTDrawContext::toBitmap(IBitmapPtr& holder) {
    auto* held = dynamic_cast<VSTBitmap*>(holder.get());
    const int w = getWidth();
    const int h = getHeight();
    // A held bitmap of the same class and size is used again, so repeated redraws do not allocate.
    // Anything else, including an empty holder, gets a new one.
    if (!held || held->getWidth() != w || held->getHeight() != h) holder.reset();
    if (!holder) holder.reset(new VSTBitmap(w, h));
    copyToBitmap(holder.get(), {0, 0, w, h}, {0, 0});
}

// Scales the picture onto its own top left quarter: a 200 by 100 picture ends up in 100 by 50,
// while the surface keeps its full size. Odd sizes round down.
void VSTDrawContext::downsample() {
    const int w = getWidth();
    const int h = getHeight();
    if (w > 0 && h > 0) drawTo(this, {0, 0, w / 2, h / 2}, {0, 0, w, h});
}

//==================================================================================================
// State.

void VSTDrawContext::setFontByName(const char* face, int size, int style) {
    FontInfo info;
    if (face) std::memcpy(info.name, face, strnlen(face, FontInfo::kNameSize - 1));
    // Size 0 stands for 10.
    info.size = size != 0 ? size : 10;
    info.style = style;
    font.assign(info);
}

void VSTDrawContext::setFont(ITrueTypeFont* other) {
    if (!other) return;
    if (auto* desc = static_cast<VSTFontDesc*>(other->getNativeFont())) {
        // The cast confirms the class before the native pointer is read as a VSTFontDesc. Only the
        // description is taken over; the character width stays.
        if (dynamic_cast<VSTFont*>(other)) font.desc = *desc;
    }
}

// Handing over the font's own face string works because setFontByName copies it into a FontInfo
// before the font is overwritten.
void VSTDrawContext::setFontSize(int size) { setFontByName(font.desc.face.c_str(), size, font.desc.style); }

void VSTDrawContext::setFontStyle(int style) { setFontByName(font.desc.face.c_str(), font.desc.size, style & 7); }

//==================================================================================================
// Pixels and shapes.

RGBA VSTDrawContext::getPixel(int x, int y) {
    // Points outside, or an empty context, read as opaque black.
    if (!cr || x < 0 || y < 0 || x >= getWidth() || y >= getHeight()) return 0xFF;
    cairo_surface_t* s = cairo_get_target(cr);
    cairo_surface_flush(s);
    std::uint32_t word;
    std::memcpy(&word,
                cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s) +
                    static_cast<std::ptrdiff_t>(x) * 4,
                4);
    // Cairo keeps alpha in the top byte, so the stored word 0xFF336699 comes back as 0x336699FF.
    return ((word & 0xFFFFFFu) << 8) | 0xFF;
}

void VSTDrawContext::setPixel(int x, int y, RGBA colour) {
    if (!cr || x < 0 || y < 0 || x >= getWidth() || y >= getHeight()) return;
    fillOpaque({x, y, x + 1, y + 1}, colour);
}

void VSTDrawContext::putPixels(const PixelBlock& block, const Point& at) {
    if (!cr || !block.pixels || block.width <= 0 || block.height <= 0) return;
    cairo_surface_t* s = cairo_get_target(cr);
    // Only the part on the surface is written. The loops subtract the block's position, so with
    // at.x = -3 the first visible column reads source column 3.
    const Rect area = clipTo({at.x, at.y, at.x + block.width, at.y + block.height}, getWidth(), getHeight());
    if (area.width() <= 0 || area.height() <= 0) return;
    // Direct access to the pixels needs a flush before and a dirty mark after, or cairo may work
    // with outdated contents.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = area.top; y < area.bottom; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        // Source rows follow each other without padding, so the row step is the block's width.
        const std::uint32_t* from = block.pixels + static_cast<std::ptrdiff_t>(y - at.y) * block.width;
        for (int x = area.left; x < area.right; ++x) row[x] = 0xFF000000u | (from[x - at.x] >> 8);
    }
    cairo_surface_mark_dirty(s);
}

void VSTDrawContext::fillOpaque(const Rect& r, RGBA colour) {
    if (!cr || r.width() <= 0 || r.height() <= 0) return;
    cairo_save(cr);
    // The source operator replaces the pixels instead of blending; restoring the state gives later
    // draws their operator and colour back.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setOpaque(cr, colour);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
    cairo_restore(cr);
}

void VSTDrawContext::moveTo(const Point& p) { pen = p; }

void VSTDrawContext::lineTo(const Point& p) {
    if (!cr) return;
    // Aliased, through pixel centres, the last pixel left out (butt caps end at its centre).
    cairo_save(cr);
    // A width of 0 still draws one pixel, like a GDI pen.
    cairo_set_line_width(cr, std::max(lineWidth, 1));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    setOpaque(cr, frameColour);
    cairo_move_to(cr, pen.x + 0.5, pen.y + 0.5);
    cairo_line_to(cr, p.x + 0.5, p.y + 0.5);
    cairo_stroke(cr);
    cairo_restore(cr);
    // The pen ends at p, so calls can be chained; the pixel left out here is the one where the
    // next line starts.
    pen = p;
}

void VSTDrawContext::drawArc(const Rect& box, float startDegrees, float endDegrees) {
    const double rx = box.width() * 0.5;
    const double ry = box.height() * 0.5;
    if (!cr || rx <= 0 || ry <= 0) return;
    // Half a pixel comes off each radius so that a one-pixel stroke stays inside the box. The path
    // is built before cairo_save, which works because cairo does not save the path with the state.
    CairoSupport::arcPath(cr, box, rx - 0.5, ry - 0.5, startDegrees, endDegrees);
    cairo_save(cr);
    cairo_set_line_width(cr, std::max(lineWidth, 1));
    setOpaque(cr, frameColour);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void VSTDrawContext::drawRect(const Rect& r) {
    if (!cr || r.width() <= 0 || r.height() <= 0) return;
    cairo_save(cr);
    cairo_set_line_width(cr, std::max(lineWidth, 1));
    setOpaque(cr, frameColour);
    // Runs through the centres of the edge pixels: a box from 0 to 10 is stroked from 0.5 to 9.5
    // and covers pixels 0 to 9.
    cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void VSTDrawContext::fillRect(const Rect& r) {
    if (!cr || r.width() <= 0 || r.height() <= 0) return;
    if ((fillColour & 0xFF) == 0xFF) {
        fillOpaque(r, fillColour);
        return;
    }
    // Translucent: an opaque fill in the scratch context, blended over with the colour's alpha.
    if (!scratch || scratch->getWidth() < r.width() || scratch->getHeight() < r.height())
        scratch = std::make_unique<VSTDrawContext>(r.width(), r.height(), 0);
    // Forcing full alpha sends the nested fillRect down its opaque branch, so the recursion ends
    // there. A fill colour of 0xFF000080 is laid down as 0xFF0000FF and then blended at 128 / 255.
    scratch->setFillColour(fillColour | 0xFF);
    scratch->fillRect({0, 0, r.width(), r.height()});
    scratch->drawToBlended(this, static_cast<std::uint8_t>(fillColour & 0xFF), r, {0, 0});
}

void VSTDrawContext::fillGradientRect(const Rect& r, const Gradient& g) {
    if (!cr) return;
    const int index = gradientDirection(g.angle);
    struct Direction {
        bool diagonal;
        int dx;
        int dy;
    };
    static constexpr Direction kDirections[8] = {{false, 0, 1},  {true, 0, 1},  {false, -1, 0}, {true, -1, 0},
                                                 {false, 0, -1}, {true, 0, -1}, {false, 1, 0},  {true, 1, 0}};
    // The table turns the index into an axis and a sign. Entries at odd indexes are diagonal.
    const Direction d = kDirections[index];
    // The loops below always run from the left or top, so for a negative direction the end colours
    // are swapped instead.
    const RGBA a = d.dx + d.dy > 0 ? g.start : g.end;
    const RGBA b = d.dx + d.dy > 0 ? g.end : g.start;
    // Mixes channel by channel. A middle of 0 means no middle colour, while opaque black,
    // 0x000000FF, counts as one. With channel values 0, 50 and 200 for first, middle and last, t =
    // 0.25 gives 25 and t = 0.75 gives 125.
    auto mix = [&](double t) {
        auto ch = [](RGBA c, int shift) { return static_cast<double>((c >> shift) & 0xFF); };
        RGBA out = 0xFF;
        for (int shift : {24, 16, 8}) {
            double v;
            if (g.middle == 0) {
                v = ch(a, shift) * (1 - t) + ch(b, shift) * t;
            } else if (t < 0.5) {
                const double u = 2 * t;
                v = ch(a, shift) * (1 - u) + ch(g.middle, shift) * u;
            } else {
                const double u = 2 * (t - 0.5);
                v = ch(b, shift) * u + ch(g.middle, shift) * (1 - u);
            }
            out |= static_cast<RGBA>(static_cast<int>(v + 0.5) & 0xFF) << shift;
        }
        return out;
    };
    const int w = r.width();
    const int h = r.height();
    if (!d.diagonal) {
        // One strip per pixel along the axis. Since t is i / n, it starts at 0 and stays below 1:
        // four rows use 0, 0.25, 0.5 and 0.75.
        const int n = d.dx != 0 ? w : h;
        for (int i = 0; i < n; ++i) {
            const RGBA c = mix(static_cast<double>(i) / n);
            if (d.dx != 0) fillOpaque({r.left + i, r.top, r.left + i + 1, r.bottom}, c);
            else fillOpaque({r.left, r.top + i, r.right, r.top + i + 1}, c);
        }
        return;
    }
    // A w by h rectangle is crossed by w + h - 1 diagonals, one pixel apart. Most begin or end
    // outside it, so the clip is needed.
    const int n = w + h - 1;
    if (n <= 0) return;
    // Diagonal lines, kept inside the rectangle.
    cairo_save(cr);
    cairo_rectangle(cr, r.left, r.top, w, h);
    cairo_clip(cr);
    // lineTo draws in the frame colour, so that colour is borrowed for each line and put back
    // after the loop. The pen stays where the last line ended.
    const RGBA savedFrame = frameColour;
    for (int i = 0; i < n; ++i) {
        frameColour = mix(static_cast<double>(i) / n);
        if (d.dx != 0) {
            moveTo({r.left - h + i, r.bottom});
            lineTo({r.left + i, r.top});
        } else {
            moveTo({r.left, r.top - w + i});
            lineTo({r.right, r.top + i});
        }
    }
    frameColour = savedFrame;
    cairo_restore(cr);
}

// Softens the corners of a filled rectangle by mixing the corner colour into pixels already drawn,
// so it must run after the fill.
void VSTDrawContext::fillCorners(const Rect& r, const Corner& corner) {
    if (!cr) return;
    const int sum = static_cast<int>(((corner.colour >> 24) & 0xFF) + ((corner.colour >> 16) & 0xFF) +
                                     ((corner.colour >> 8) & 0xFF));
    // A corner colour with an average channel below 32 gets a weaker mix, keeping 50 and 80
    // percent of the pixels instead of 30 and 60.
    const bool dark = sum / 3 < 32;
    // keep is the percentage of the existing pixel that remains: 200 against a corner channel of 0
    // at 66 gives 132. Points off the surface are skipped.
    auto blend = [&](int x, int y, int keep) {
        if (x < 0 || y < 0 || x >= getWidth() || y >= getHeight()) return;
        const RGBA p = getPixel(x, y);
        RGBA out = 0xFF;
        for (int shift : {24, 16, 8}) {
            const int v = (static_cast<int>((p >> shift) & 0xFF) * keep +
                           static_cast<int>((corner.colour >> shift) & 0xFF) * (100 - keep)) /
                          100;
            out |= static_cast<RGBA>(v) << shift;
        }
        fillOpaque({x, y, x + 1, y + 1}, out);
    };
    struct Spot {
        int bit;
        int x, y, nx1, ny1, nx2, ny2;
    };
    // Each entry holds the corner pixel and its two neighbours along the edges.
    const Spot spots[4] = {
        {CornerBits::kTopLeft, r.left, r.top, r.left + 1, r.top, r.left, r.top + 1},
        {CornerBits::kTopRight, r.right - 1, r.top, r.right - 2, r.top, r.right - 1, r.top + 1},
        {CornerBits::kBottomRight, r.right - 1, r.bottom - 1, r.right - 2, r.bottom - 1, r.right - 1, r.bottom - 2},
        {CornerBits::kBottomLeft, r.left, r.bottom - 1, r.left + 1, r.bottom - 1, r.left, r.bottom - 2},
    };
    for (const Spot& s : spots) {
        if (!(corner.flags & s.bit)) continue;
        // A radius of 1 or -1 touches just the corner pixel; any other value also touches both
        // neighbours.
        if (std::abs(corner.radius) == 1) {
            blend(s.x, s.y, 66);
            continue;
        }
        blend(s.x, s.y, dark ? 50 : 30);
        blend(s.nx1, s.ny1, dark ? 80 : 60);
        blend(s.nx2, s.ny2, dark ? 80 : 60);
    }
}

void VSTDrawContext::fillRoundRect(const Rect& r, const Corner& corner) {
    if (!cr || r.width() <= 0 || r.height() <= 0) return;
    // Aliased like GDI's RoundRect; corners whose bit is clear stay square.
    const double k = std::min({static_cast<double>(std::abs(corner.radius)), r.width() / 2.0, r.height() / 2.0});
    cairo_save(cr);
    setOpaque(cr, fillColour);
    // Drops leftovers of an earlier path, which would otherwise be filled along with this one.
    cairo_new_path(cr);
    // Adds either a quarter circle or the bare corner point. Cairo joins each piece to the one
    // before with a straight line, so the calls must go round clockwise from the top left. The
    // radius k is at most half the shorter side: 20 in a 30 by 10 box becomes 5.
    auto arcAt = [&](int bit, double cx, double cy, double x, double y, double from) {
        if ((corner.flags & bit) && k > 0) cairo_arc(cr, cx, cy, k, from, from + M_PI / 2);
        else cairo_line_to(cr, x, y);
    };
    arcAt(CornerBits::kTopLeft, r.left + k, r.top + k, r.left, r.top, M_PI);
    arcAt(CornerBits::kTopRight, r.right - k, r.top + k, r.right, r.top, 3 * M_PI / 2);
    arcAt(CornerBits::kBottomRight, r.right - k, r.bottom - k, r.right, r.bottom, 0);
    arcAt(CornerBits::kBottomLeft, r.left + k, r.bottom - k, r.left, r.bottom, M_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

void VSTDrawContext::fillGradientRoundRect(const Rect& r, const Gradient& gradient, const Corner& corner) {
    // A real gradient is filled square and its corners are mixed afterwards. Equal end colours
    // take the round fill, with the fill colour put back for the caller.
    if (gradient.start != gradient.end) {
        fillGradientRect(r, gradient);
        fillCorners(r, corner);
        return;
    }
    const RGBA previous = setFillColour(gradient.start);
    fillRoundRect(r, corner);
    setFillColour(previous);
}

void VSTDrawContext::setPath(IPath* other, bool) {
    auto* points = dynamic_cast<PathType<TQ::PointF>*>(other);
    // Copies the points, so later changes to the given path have no effect here. Paths of another
    // point type are ignored.
    if (points && points != &path) path.points = points->points;
}

void VSTDrawContext::tracePath(const Point* points, int count) {
    // With no current point, cairo takes the first line_to as a move. Callers must have checked
    // that a cairo context exists.
    cairo_new_path(cr);
    for (int i = 0; i < count; ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
}

void VSTDrawContext::strokePath() {
    if (!cr || path.points.empty()) return;
    cairo_save(cr);
    cairo_new_path(cr);
    // Whole pixels, through their centres.
    for (const TQ::PointF& p : path.points) cairo_line_to(cr, std::floor(p.x + 0.5) + 0.5, std::floor(p.y + 0.5) + 0.5);
    cairo_set_line_width(cr, std::max(lineWidth, 1));
    setOpaque(cr, frameColour);
    // The outline is left open, unlike fillPath, whose polygon is closed by tracePath.
    cairo_stroke(cr);
    cairo_restore(cr);
}

void VSTDrawContext::fillPath() {
    if (!cr || path.points.empty()) return;
    // Each point is rounded to the nearest whole pixel, halves upwards: 2.5 becomes 3 and -2.5
    // becomes -2.
    std::vector<Point> points;
    for (const TQ::PointF& p : path.points)
        points.push_back({static_cast<int>(std::floor(p.x + 0.5)), static_cast<int>(std::floor(p.y + 0.5))});
    fillPolygon(points.data(), static_cast<int>(points.size()));
}

void VSTDrawContext::fillPolygon(const Point* points, int count) {
    if (!cr || !points || count <= 0) return;
    cairo_save(cr);
    tracePath(points, count);
    setOpaque(cr, fillColour);
    cairo_fill(cr);
    cairo_restore(cr);
}

void VSTDrawContext::fillEllipse(const Rect& r) {
    if (!cr || r.width() <= 0 || r.height() <= 0) return;
    CairoSupport::ellipsePath(cr, r);
    setOpaque(cr, fillColour);
    cairo_fill(cr);
}

//==================================================================================================
// Text: lines advance by the font's ascent plus descent, each aligned on its own and clipped to
// the rectangle.

void VSTDrawContext::ensureText() {
    // Made on first use and kept until the destructor, so contexts that draw no text do not pay
    // for it.
    if (!textContext) textContext = Draw::newTextContext();
}

// The caller must unref the layout and be ready for null. The text is taken as Windows-1252 and
// converted, because Pango reads UTF-8.
PangoLayout* VSTDrawContext::lineLayout(const char* text, std::size_t length) {
    ensureText();
    if (!textContext) return nullptr;
    PangoFontDescription* description =
        Draw::newFontDescription(font.desc.face.c_str(), font.desc.size, font.desc.style);
    PangoLayout* layout =
        Draw::newLineLayout(textContext, description, System::windows1252ToUtf8(std::string_view(text, length)));
    pango_font_description_free(description);
    // A Pango font description cannot carry an underline, so it is added as an attribute. The
    // layout takes its own reference to the list, hence the unref here.
    if (font.desc.style & FontStyle::kUnderline) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }
    return layout;
}

double VSTDrawContext::lineHeight() {
    ensureText();
    if (!textContext) return font.desc.size;
    PangoFontDescription* description =
        Draw::newFontDescription(font.desc.face.c_str(), font.desc.size, font.desc.style);
    const Draw::FontExtent e = Draw::fontExtent(textContext, description);
    pango_font_description_free(description);
    // Rounding each part by itself keeps the line step a whole number: 10.4 and 3.4 give 10 + 3 =
    // 13, not 14.
    return std::round(e.ascent) + std::round(e.descent);
}

void VSTDrawContext::drawString(const char* text, const Rect& r, bool opaque, int align, std::size_t count) {
    if (!text || !cr) return;
    const std::size_t n = boundedLength(text, count);
    // The background is filled before the text context is checked, so it appears even when no text
    // can be drawn.
    if (opaque) fillOpaque(r, fillColour);
    ensureText();
    if (!textContext) return;
    const double height = lineHeight();
    cairo_save(cr);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_clip(cr);
    // Text is smoothed although shapes are not; the final restore brings the hard edges back.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // Must come before the layouts are made, so that they are measured with the settings of this
    // cairo context.
    pango_cairo_update_context(cr, textContext);
    setOpaque(cr, fontColour);
    CairoSupport::forEachLine(text, n, [&](int k, std::size_t start, std::size_t length) {
        if (length == 0) return;
        PangoLayout* layout = lineLayout(text + start, length);
        const Draw::LineExtent e = Draw::measureLine(layout);
        const double x = align == 1 ? (r.left + r.right - e.width) / 2 : align == 2 ? r.right - e.width : r.left;
        Draw::showLine(cr, layout, x, r.top + k * height + e.ascent);
        g_object_unref(layout);
    });
    cairo_restore(cr);
}

namespace {
// Centring wins when both flags are set.
int alignmentOf(int flags) { return (flags & TextFlags::kCentre) ? 1 : (flags & TextFlags::kRight) ? 2 : 0; }
}  // namespace

void VSTDrawContext::drawText(const char* text, const Rect& rect, bool fill, int flags) {
    if (!text) return;
    Rect r = rect;
    const int align = alignmentOf(flags);
    if (flags & TextFlags::kMultiLine) {
        const char* piece = text;
        for (const char* c = text; *c; ++c) {
            if (*c != '\n') continue;
            // An empty line must be skipped here, because a count of 0 would make drawString run
            // on to the terminator. The step between lines is the font size, not lineHeight.
            if (c > piece) drawString(piece, r, fill, align, static_cast<std::size_t>(c - piece));
            r.top += font.desc.size;
            piece = c + 1;
        }
        if (*piece) drawString(piece, r, fill, align, 0);
        return;
    }
    // Centres by font size: between 0 and 20, a size of 12 starts at 4.
    if (flags & TextFlags::kCentreVertically) r.top = static_cast<int>((r.top + r.bottom - font.desc.size) * 0.5);
    drawString(text, r, fill, align, 0);
}

// The point marks the left end, the middle or the right end of the text, depending on the
// alignment flags. The width is measured first so that the clipping box can be laid around it.
void VSTDrawContext::drawTextAtPoint(const char* text, const Point& p, int length, int flags) {
    if (!text || !cr) return;
    // Measured in place: no copy of the text, whatever its length.
    const std::size_t n = boundedLength(text, length > 0 ? static_cast<std::size_t>(length) : 0);
    PangoLayout* layout = lineLayout(text, n);
    const int w = layout ? static_cast<int>(Draw::measureLine(layout).width + 0.5) : 0;
    if (layout) g_object_unref(layout);
    const int bottom = p.y + font.desc.size + 1;
    const int align = alignmentOf(flags);
    Rect box{p.x, p.y, p.x + w, bottom};
    if (align == 1) box = {p.x - (w >> 1), p.y, p.x + (w >> 1), bottom};
    else if (align == 2) box = {p.x - w, p.y, p.x, bottom};
    // The fill starts one pixel in from the left and top of the text box.
    if (flags & TextFlags::kFillBox) fillOpaque({box.left + 1, box.top + 1, box.right, box.bottom}, fillColour);
    drawString(text, box, false, align, n);
}

void VSTDrawContext::fillAndDrawText(const char* text, int left, int top, int right, int bottom, int length) {
    // Filled here and not by drawString, so the box is painted even when the text is null.
    fillOpaque({left, top, right, bottom}, fillColour);
    drawString(text, {left, top, right, bottom}, false, 0, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void VSTDrawContext::drawWrappedText(const char* text, int left, int top, int right, int bottom, int length) {
    // Left aligned and clipped to the rectangle. No width is passed on for breaking, so a long
    // line is cut at the right edge.
    drawString(text, {left, top, right, bottom}, false, 0, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void VSTDrawContext::drawTextAt(const char* text, int x, int y, int length) {
    // The very wide box keeps the clip from cutting the text on the right; its height leaves room
    // for about one line.
    drawString(text, {x, y, x + 10000, y + font.desc.size + 2}, false, 0,
               length > 0 ? static_cast<std::size_t>(length) : 0);
}

void VSTDrawContext::measureText(const char* text, Rect& out, int flags) {
    if (!text) return;
    // The rectangle's left and top are inputs, and the left one moves by a pixel unless the flags
    // are exactly 1 or 2.
    if (flags != 1 && flags != 2) out.left += 1;
    const bool multi = (flags & TextFlags::kMultiLine) != 0;
    double widest = 0;
    int lines = 0;
    const std::size_t n = std::strlen(text);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        // The pass at i == n closes the last line, so empty text counts as one line and, in
        // multi-line mode, "a\n" counts as two.
        if (i < n && (!multi || text[i] != '\n')) continue;
        ++lines;
        if (i > start) {
            PangoLayout* layout = lineLayout(text + start, i - start);
            if (layout) {
                // Keeps a line break that was not split on within the one line, so that it does
                // not start a new paragraph.
                pango_layout_set_single_paragraph_mode(layout, TRUE);
                widest = std::max(widest, Draw::measureLine(layout).width);
                g_object_unref(layout);
            }
        }
        start = i + 1;
    }
    out.right = out.left + static_cast<int>(widest + 0.5);
    out.bottom = out.top + static_cast<int>(lines * lineHeight());
}

void VSTDrawContext::drawTestPattern() {
    drawTestGrid();
    // A bitmap filled through a temporary context, copied in and drawn again; then refilled green.
    VSTBitmap bitmap(10, 10);
    IBitmapPtr holder;
    {
        VSTDrawContext blue(10, 10, 0x0000FFFF);
        blue.copyToBitmap(&bitmap, {0, 0, 10, 10}, {0, 0});
        blue.drawToAt(this, {30, 10, 40, 20}, {0, 0});
    }
    // Drawn after the temporary context is gone: the bitmap holds its own pixels, so this lands on
    // the same spot in the same colour.
    bitmap.drawAt(this, {30, 10, 40, 20}, {0, 0});
    {
        VSTDrawContext green(10, 10, Colours::kGreen);
        green.copyToBitmap(&bitmap, {0, 0, 10, 10}, {0, 0});
    }
    bitmap.drawAt(this, {50, 10, 60, 20}, {0, 0});
    drawTestText();
}

}  // namespace TQ
