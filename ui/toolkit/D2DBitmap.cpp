/*
 * Keeps one Cairo image and paints it onto a D2DDrawContext, scaled through drawAlpha or pixel for
 * pixel through drawAtAlpha. Filling the bitmap, by size, by resource or by adoption, first
 * releases the image held before. Painting quietly does nothing without an image, with a target of
 * another kind or when the target's beginDraw fails. Bitmap text takes the unscaled path, one
 * glyph cell of the sheet per character.
 */
#include "ui/toolkit/D2DBitmap.h"

#include "platform/Resources.h"
#include "platform/draw/Png.h"
#include "ui/toolkit/CairoSupport.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

namespace TQ {

namespace {
constexpr int kMaxSide = D2DDrawContext::kMaxTextureSide;
}

// The old image goes first, so a zero size or a failed allocation leaves the bitmap empty, with
// width and height 0.
void D2DBitmap::create(int width, int height) {
    release();
    owned = true;
    width = std::clamp(width, 0, kMaxSide);
    height = std::clamp(height, 0, kMaxSide);
    if (width == 0 || height == 0) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure with an error surface rather than null; it is destroyed here so that a
    // non-null native means a usable image.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    native = s;
}

void D2DBitmap::release() {
    if (owned && native) cairo_surface_destroy(native);
    native = nullptr;
}

void D2DBitmap::loadResource(std::uint16_t id) {
    release();
    native = loadPngResource(id);
    owned = true;
}

void D2DBitmap::adopt(cairo_surface_t* surface) {
    release();
    native = surface;
    owned = true;
}

int D2DBitmap::getWidth() { return native ? cairo_image_surface_get_width(native) : 0; }
int D2DBitmap::getHeight() { return native ? cairo_image_surface_get_height(native) : 0; }

void D2DBitmap::drawAlpha(IDrawContext* ctx, const Rect& destination, const Rect& source, std::uint8_t alpha) {
    auto* target = dynamic_cast<D2DDrawContext*>(ctx);
    if (!native || !target || !target->beginDraw()) return;
    CairoSupport::stretch(native, source, static_cast<cairo_t*>(target->getHDC()), destination, CAIRO_OPERATOR_OVER,
                          alpha / 255.0, interpolation != 0);
}

void D2DBitmap::drawAtAlpha(IDrawContext* ctx, const Rect& destination, const Point& source, std::uint8_t alpha) {
    auto* target = dynamic_cast<D2DDrawContext*>(ctx);
    if (!native || !target || !target->beginDraw()) return;
    // Unscaled: the destination is cut to the bitmap and the source by the same amount.
    Rect r = destination;
    r.right = std::min(r.right, r.left + getWidth());
    r.bottom = std::min(r.bottom, r.top + getHeight());
    Rect s{source.x, source.y, source.x + r.width(), source.y + r.height()};
    // A negative source start moves the destination by the same amount: source x -3 drawn at 10
    // becomes source 0 drawn at 13, three pixels narrower.
    if (s.left < 0) {
        r.left -= s.left;
        s.left = 0;
    }
    if (s.top < 0) {
        r.top -= s.top;
        s.top = 0;
    }
    if (r.left < 0) {
        s.left -= r.left;
        r.left = 0;
    }
    if (r.top < 0) {
        s.top -= r.top;
        r.top = 0;
    }
    const int w = std::min(r.width(), s.width());
    const int h = std::min(r.height(), s.height());
    CairoSupport::blit(native, s.left, s.top, static_cast<cairo_t*>(target->getHDC()), r.left, r.top, w, h,
                       CAIRO_OPERATOR_OVER, alpha / 255.0);
}

cairo_surface_t* loadPngResource(std::uint16_t id) {
    const auto bytes = findResource("PNG", id);
    if (!bytes || bytes->size == 0) return nullptr;
    return Draw::decodePng(bytes->data, bytes->size);
}

// Code 65 with 8-pixel glyphs is column 1, row 4, so its cell starts at (8, 32) in the sheet.
void drawBitmapChar(IDrawContext* ctx, std::uint8_t code, int x, int y, BitmapFont* font, RGBA background) {
    if (!ctx || !font) return;
    const int g = font->glyphWidth;
    // The low byte is alpha; a background that is only partly opaque is skipped, not blended.
    if ((background & 0xFF) == 0xFF) {
        ctx->setFillColour(background);
        ctx->fillRect({x - 1, y - 1, x + g, y + 8});
    }
    font->drawAtAlpha(ctx, {x, y, x + g, y + 8}, {(code % 16) * g, (code / 16) * 8}, 255);
}

void drawBitmapText(IDrawContext* ctx, const char* text, int x, int y, BitmapFont* font, RGBA background,
                    unsigned count) {
    if (!text || !font) return;
    for (unsigned i = 0; text[i] != 0 && (count == 0 || i < count); ++i)
        drawBitmapChar(ctx, static_cast<std::uint8_t>(text[i]), x + static_cast<int>(i) * font->glyphWidth, y, font,
                       background);
}

}  // namespace TQ
