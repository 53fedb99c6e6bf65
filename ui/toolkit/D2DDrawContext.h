// The off-screen drawing context ("Direct2D" kind): control faces, panel back buffers, overlay
// images and the score's back buffer. Drawn with Cairo into an ARGB32 image; text with Pango.
//
// Modes: 5 (the default: an image of exactly the context's size), 2 (the software image, padded
// to even sides plus 2; every context wider or higher than 16384 pixels, and the fallback of
// mode 5) and 0 (failed: draws nothing). The image is made lazily by the first drawing
// operation (beginDraw) and kept until release, a size change or a device loss.
#pragma once

#include "ui/toolkit/DrawContextBase.h"
#include "engine/draw/IDrawContext.h"
#include "engine/draw/IPath.h"

#include <memory>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;

namespace TQ {

class ISceneTarget;

/// The font record every off-screen context embeds: a description only.
class D2DFont : public ITrueTypeFont {
public:
    D2DFont();
    void assign(const FontInfo& info) override {
        font = info;
        reserved = 0;
    }
    void getMetrics(FontMetrics&) override {}
    void* getNativeFont() override { return nullptr; }

    FontInfo font;
    int reserved = 0;
};

class D2DDrawContext : public DrawContextBase {
public:
    /// The context's own path point type; setPath takes only a PathType of it.
    struct PointF {
        float x = 0;
        float y = 0;
    };
    static constexpr int kMaxTextureSide = 16384;

    D2DDrawContext(int width, int height, RGBA background = 0, int mode = 5);
    /// The same, made for another context (which is not kept).
    D2DDrawContext(IDrawContext* forContext, int width, int height, RGBA background, int mode);
    ~D2DDrawContext() override;
    D2DDrawContext(const D2DDrawContext&) = delete;
    D2DDrawContext& operator=(const D2DDrawContext&) = delete;

    /// Creates the image when missing and opens a frame; false when the context cannot draw.
    bool beginDraw();
    /// Closes the open frame and punches out the pending transparent rectangles; false when no
    /// frame was open or the device was lost (its resources are then released).
    bool endDraw();
    void releaseDeviceResources();
    /// Stores the size; releases the image when it differs.
    void resize(int width, int height);

    int getMode() const { return mode; }
    bool isDrawing() const { return drawing; }
    /// The image (null before the first drawing); its size may exceed the context's in mode 2.
    cairo_surface_t* getSurface() const { return image; }
    /// Test hook: the next endDraw reports a device loss.
    void failNextEndDraw() { loseDeviceAtEnd = true; }

    // IDrawContext.
    void create(int width, int height, RGBA background) override;
    void toBitmap(IBitmapPtr& holder) override;
    void release() override;
    void clear(RGBA colour) override;
    int getWidth() override { return width; }
    int getHeight() override { return height; }
    void copyFrom(IDrawContext* source, const Rect& sourceRect, const Point& destination) override;
    void drawTo(IDrawContext* destination, const Rect& destinationRect, const Rect& sourceRect) override;
    void drawToAt(IDrawContext* destination, const Rect& destinationRect, const Point& source) override;
    void copyToBitmap(IBitmap* bitmap, const Rect& destinationRect, const Point& source) override;
    void drawToBlended(IDrawContext* destination, std::uint8_t alpha, const Rect& destinationRect,
                       const Point& source) override;
    void setLineWidth(int pixels) override { lineWidth = static_cast<float>(pixels); }
    void setFontByName(const char* face, int size, int style) override;
    void setFont(ITrueTypeFont* font) override;
    const char* getFontName() override { return ownFont.font.name; }
    int getFontSize() override { return ownFont.font.size; }
    void setFontSize(int size) override;
    int getFontStyle() override { return ownFont.font.style; }
    void setFontStyle(int style) override;
    RGBA getPixel(int, int) override { return Colours::kRed; }
    void setPixel(int x, int y, RGBA colour) override;
    void putPixels(const PixelBlock&, const Point&) override {}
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
    void drawRichText(const Rich::Text& text, const Rect& r, int flags) override;
    Size drawRichCharacter(const Rich::Character& character, const Rect& box, int flags) override;
    void drawTextAtPoint(const char* text, const Point& p, int length, int flags) override;
    void fillAndDrawText(const char* text, int left, int top, int right, int bottom, int length) override;
    void drawWrappedText(const char* text, int left, int top, int right, int bottom, int length) override;
    void drawTextAt(const char* text, int x, int y, int length) override;
    void measureText(const char* text, Rect& out, int flags) override;
    void downsample() override;
    /// Mode 5 only: renders the scene into the 3-D target the scene made for this context at
    /// its first scene (made again when the context's size changed) and lays the picture over
    /// the image (Cairo OVER, the picture's channels taken as they are). Without a 3-D target
    /// (no EGL driver, no context) nothing is drawn, and no target is asked for again.
    void drawScene(IScene* scene) override;
    /// The Cairo context foreign drawers draw on (opens a frame); null when the context cannot draw.
    void* getHDC() override;
    void* getNativeContext() override { return nullptr; }

private:
    bool createTarget();
    void reset();
    void alignText(int flags);
    void setFontRecord(const FontInfo& info);
    void fillArea(const Rect& r, RGBA colour);
    void squareCorners(const Rect& r, const Corner& corner, RGBA top, RGBA bottom);
    /// Draws `length` bytes of the text (cut at its terminator), one line per line feed, in the box.
    void drawLines(const char* text, std::size_t length, double left, double top, double right, double bottom);
    /// Width (trailing white space included) and line count of the text.
    double measureLines(const char* text, std::size_t length, int* lines);

    // Image and drawing resources (device resources).
    cairo_surface_t* image = nullptr;
    cairo_t* cr = nullptr;
    PangoContext* textContext = nullptr;
    PangoFontDescription* textFormat = nullptr;
    // Drawing state that survives release and device loss.
    std::vector<Rect> pending;
    std::vector<PointF> pathPoints;
    bool pathClosed = false;
    bool hasPath = false;
    D2DFont ownFont;
    float lineWidth = 1;
    double penX = 0;
    double penY = 0;
    int alignHorizontal = 0;  // 0 leading, 1 centre, 2 trailing
    bool alignMiddle = false;
    int width = 0;
    int height = 0;
    int mode = 5;
    bool drawing = false;
    bool loseDeviceAtEnd = false;
    std::unique_ptr<ISceneTarget> sceneTarget;
    bool sceneTargetFailed = false;
};

}  // namespace TQ
