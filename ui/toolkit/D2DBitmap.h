// Images of the off-screen drawing kind: control faces made by toBitmap, PNG images of the
// library's resources and the bitmap fonts' glyph sheets, and the routines that draw text with a
// bitmap font.
#pragma once

#include "engine/draw/IDrawContext.h"

#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;

namespace TQ {

class D2DBitmap : public IBitmap {
public:
    D2DBitmap() = default;
    ~D2DBitmap() override { release(); }
    D2DBitmap(const D2DBitmap&) = delete;
    D2DBitmap& operator=(const D2DBitmap&) = delete;

    /// A new image of that size (each side limited to 16384), transparent.
    void create(int width, int height) override;
    void release() override;
    /// The "PNG" resource with that number; empty (but owned) when there is none.
    void loadResource(std::uint16_t id);
    /// Takes an image the caller made (owned from now on).
    void adopt(cairo_surface_t* surface);

    void drawAlpha(IDrawContext* ctx, const Rect& destination, const Rect& source, std::uint8_t alpha) override;
    void draw(IDrawContext* ctx, const Rect& destination, const Rect& source) override {
        drawAlpha(ctx, destination, source, 255);
    }
    void drawAtAlpha(IDrawContext* ctx, const Rect& destination, const Point& source, std::uint8_t alpha) override;
    void drawAt(IDrawContext* ctx, const Rect& destination, const Point& source) override {
        drawAtAlpha(ctx, destination, source, 255);
    }
    void setInterpolation(int mode) override { interpolation = mode; }
    int getWidth() override;
    int getHeight() override;
    /// The Cairo image surface.
    void* getNative() override { return native; }

private:
    cairo_surface_t* native = nullptr;
    bool owned = false;
    int interpolation = 1;
};

class BitmapFont;

/// The "PNG" resource with that number decoded into a new image; null when missing or unreadable.
cairo_surface_t* loadPngResource(std::uint16_t id);

/// One glyph of a bitmap font at (x, y); an opaque background first fills the glyph box grown by
/// one pixel to the left and top (the fill colour stays the background).
void drawBitmapChar(IDrawContext* ctx, std::uint8_t code, int x, int y, BitmapFont* font, RGBA background);
/// The text's characters side by side; at most `count` of them when count is not 0.
void drawBitmapText(IDrawContext* ctx, const char* text, int x, int y, BitmapFont* font, RGBA background,
                    unsigned count);

/// A glyph sheet: 16 cells a row in code order, each glyphWidth x 8 pixels.
class BitmapFont : public D2DBitmap {
public:
    BitmapFont() = default;
    BitmapFont(std::uint16_t resource, int glyphWidthPixels) : glyphWidth(glyphWidthPixels) { loadResource(resource); }
    int glyphWidth = 8;
};

}  // namespace TQ
