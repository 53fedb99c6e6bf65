// The frame-paint drawing context ("VST frame" kind), its font and its bitmaps. Drawn with Cairo
// by GDI's rules: colours are opaque (alpha only in fillRect's translucent path and the
// constant-alpha blend), lines are aliased on pixel centres, gradients are 1-pixel bands and text
// lines advance by the font's ascent plus descent.
#pragma once

#include "ui/toolkit/DrawContextBase.h"
#include "engine/draw/IDrawContext.h"
#include "engine/draw/IPath.h"

#include <memory>
#include <string>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace TQ {

/// A font description: face, size in pixels, style bits (1 bold, 2 italic, 4 underline).
struct VSTFontDesc {
    std::string face;
    int size = 12;
    int style = 0;
};

class VSTFont : public ITrueTypeFont {
public:
    VSTFont();
    /// Face, style AND 7, size scaled from the record's dpi to 96, character width.
    void assign(const FontInfo& info) override;
    /// w = the character width, or 3/4 of the size when 0: [0] = 14w + [2], [1] = size,
    /// [3] = w, [4] = size, [5] = w / 4.
    void getMetrics(FontMetrics& metrics) override;
    void* getNativeFont() override { return &desc; }
    /// The description as a font record (96 dpi).
    FontInfo info() const;

    VSTFontDesc desc;
    int characterWidth = 0;
};

class VSTBitmap : public IBitmap {
public:
    VSTBitmap() = default;
    VSTBitmap(int width, int height) { create(width, height); }
    ~VSTBitmap() override { release(); }
    VSTBitmap(const VSTBitmap&) = delete;
    VSTBitmap& operator=(const VSTBitmap&) = delete;

    void create(int width, int height) override;
    void release() override;
    /// The "PNG" resource with that number.
    void load(std::uint16_t id);
    void drawAlpha(IDrawContext* ctx, const Rect& destination, const Rect& source, std::uint8_t) override {
        draw(ctx, destination, source);
    }
    void draw(IDrawContext* ctx, const Rect& destination, const Rect& source) override;
    void drawAtAlpha(IDrawContext* ctx, const Rect& destination, const Point& source, std::uint8_t alpha) override;
    void drawAt(IDrawContext* ctx, const Rect& destination, const Point& source) override;
    int getWidth() override;
    int getHeight() override;
    void* getNative() override { return image; }

private:
    cairo_surface_t* image = nullptr;
    bool perPixelAlpha = false;
};

class VSTDrawContext : public DrawContextBase {
public:
    VSTDrawContext(int width, int height, RGBA background);
    ~VSTDrawContext() override;
    VSTDrawContext(const VSTDrawContext&) = delete;
    VSTDrawContext& operator=(const VSTDrawContext&) = delete;

    void create(int width, int height, RGBA background) override;
    void toBitmap(IBitmapPtr& holder) override;
    void release() override;
    int getWidth() override;
    int getHeight() override;
    void copyFrom(IDrawContext* source, const Rect& sourceRect, const Point& destination) override;
    void drawTo(IDrawContext* destination, const Rect& destinationRect, const Rect& sourceRect) override;
    void drawToAt(IDrawContext* destination, const Rect& destinationRect, const Point& source) override;
    void copyToBitmap(IBitmap* bitmap, const Rect& destinationRect, const Point& source) override;
    void drawToBlended(IDrawContext* destination, std::uint8_t alpha, const Rect& destinationRect,
                       const Point& source) override;
    void setLineWidth(int pixels) override { lineWidth = pixels; }
    void setFontByName(const char* face, int size, int style) override;
    void setFont(ITrueTypeFont* font) override;
    const char* getFontName() override { return font.desc.face.c_str(); }
    int getFontSize() override { return font.desc.size; }
    void setFontSize(int size) override;
    int getFontStyle() override { return font.desc.style; }
    void setFontStyle(int style) override;
    RGBA getPixel(int x, int y) override;
    void setPixel(int x, int y, RGBA colour) override;
    /// Copies a block of 0xRRGGBBAA words (drawn opaque), clipped to the image.
    void putPixels(const PixelBlock& block, const Point& at) override;
    void moveTo(const Point& p) override;
    void lineTo(const Point& p) override;
    void drawArc(const Rect& box, float startDegrees, float endDegrees) override;
    void drawRect(const Rect& r) override;
    void fillCorners(const Rect& r, const Corner& corner) override;
    void fillGradientRoundRect(const Rect& r, const Gradient& gradient, const Corner& corner) override;
    void fillRoundRect(const Rect& r, const Corner& corner) override;
    void fillGradientRect(const Rect& r, const Gradient& gradient) override;
    void fillRect(const Rect& r) override;
    void setPath(IPath* path, bool closed) override;
    void strokePath() override;
    void fillPath() override;
    void fillPolygon(const Point* points, int count) override;
    void fillEllipse(const Rect& r) override;
    void drawText(const char* text, const Rect& r, bool fill, int flags) override;
    void drawRichText(const Rich::Text&, const Rect&, int) override {}
    Size drawRichCharacter(const Rich::Character&, const Rect&, int) override { return {}; }
    void drawTextAtPoint(const char* text, const Point& p, int length, int flags) override;
    void fillAndDrawText(const char* text, int left, int top, int right, int bottom, int length) override;
    void drawWrappedText(const char* text, int left, int top, int right, int bottom, int length) override;
    void drawTextAt(const char* text, int x, int y, int length) override;
    /// Measures from out's left and top; flags other than 1 and 2 move the left edge right by 1.
    void measureText(const char* text, Rect& out, int flags) override;
    void downsample() override;
    void* getHDC() override { return cr; }
    void* getNativeContext() override { return cr; }
    /// The picture with a row of bitmap copies (blue at {30, 10, 40, 20}, green at {50, 10, 60, 20}).
    void drawTestPattern() override;

    /// Draws into the bitmap itself (drawInBitmap) as an off-screen context.
    virtual void createOnBitmap(VSTBitmap* bitmap, bool drawInBitmap);
    virtual bool isEmpty() { return cr == nullptr; }
    /// Wraps a paint's Cairo context for the length of the paint (one reference held).
    virtual void attach(cairo_t* paint);

private:
    void ensureText();
    /// One string call: `count` bytes (the whole text when 0) in the rectangle, opaque = fill it
    /// first; alignment 0 left, 1 centre, 2 right; each line feed starts a line.
    void drawString(const char* text, const Rect& r, bool opaque, int align, std::size_t count);
    PangoLayout* lineLayout(const char* text, std::size_t length);
    double lineHeight();
    void fillOpaque(const Rect& r, RGBA colour);
    void tracePath(const Point* points, int count);

    PathType<PointF> path;
    cairo_t* cr = nullptr;
    bool offscreen = false;
    std::unique_ptr<VSTDrawContext> scratch;
    VSTFont font;
    PangoContext* textContext = nullptr;
    int lineWidth = 1;
    Point pen;
};

}  // namespace TQ
