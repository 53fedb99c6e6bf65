// The one drawing interface of the system: every window, panel, control, overlay and code graphic
// draws through an IDrawContext and does not know which implementation it holds. This header holds
// the interface with its value types and the few operations the interface defines once for every
// implementation; the implementations (and the bitmap, font and scene classes named here only as
// parameter types) live with the toolkit.
//
// A context is used by one thread at a time. The pen position of drawMarkup is process-wide, so
// text is never drawn on two threads at once.
#pragma once

#include <cstdint>
#include <string>

namespace TQ {

//==================================================================================================
// Value types. Integers are 32-bit signed unless stated.

/// A colour 0xRRGGBBAA: red in the top byte, alpha in the low byte (0xFF opaque). 0 (transparent
/// black) is the "no colour" value that a gradient without a middle colour and a context created
/// without a background use.
using RGBA = std::uint32_t;

namespace Colours {
inline constexpr RGBA kBlack = 0x000000FF;
inline constexpr RGBA kWhite = 0xFFFFFFFF;
inline constexpr RGBA kGrey = 0x808080FF;
inline constexpr RGBA kGreen = 0x00FF00FF;
inline constexpr RGBA kRed = 0xFF0000FF;
}  // namespace Colours

/// Right and bottom lie one past the last pixel; an empty or inverted rectangle draws nothing.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

/// The point of a drawing path.
struct PointF {
    float x = 0;
    float y = 0;
    bool operator==(const PointF&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

/// Rounded corners: the radius (its absolute value is used), which corners (CornerBits) and the
/// colour fillCorners paints.
struct Corner {
    int radius = 0;
    int flags = 0;
    RGBA colour = 0;
};

namespace CornerBits {
inline constexpr int kTopLeft = 1;
inline constexpr int kTopRight = 2;
inline constexpr int kBottomRight = 4;
inline constexpr int kBottomLeft = 8;
inline constexpr int kAll = 15;
}  // namespace CornerBits

/// A linear gradient; the middle colour takes part only when it is not 0.
struct Gradient {
    RGBA start = 0;
    RGBA end = 0;
    RGBA middle = 0;
    float angle = 0;  // degrees
};

/// A font description. Face names hold at most 31 characters; callers pass shorter names.
struct FontInfo {
    static constexpr int kNameSize = 32;
    char name[kNameSize] = {};
    int size = 0;    // pixels
    int style = 0;   // FontStyle bits
    int width = 0;   // fixed character width in pixels; 0 = automatic
    int dpi = 96;
};

namespace FontStyle {
inline constexpr int kBold = 1;
inline constexpr int kItalic = 2;
inline constexpr int kUnderline = 4;  // honoured by the frame-paint font only
}  // namespace FontStyle

/// Flags of the text operations.
namespace TextFlags {
inline constexpr int kCentre = 1;
inline constexpr int kRight = 2;
inline constexpr int kMultiLine = 4;
inline constexpr int kCentreVertically = 8;
inline constexpr int kFillBox = 0x10;  // drawTextAtPoint only
}  // namespace TextFlags

/// A block of 32-bit pixels for putPixels, rows top to bottom.
struct PixelBlock {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

class IBitmap;
class IBitmapPtr;
class ITrueTypeFont;
class IPath;
class IScene;
namespace Rich {
class Character;
class Text;
}  // namespace Rich

//==================================================================================================

class IDrawContext {
public:
    virtual ~IDrawContext() = default;

    // Lifecycle, size and copies.

    /// Starts over as an off-screen image of that size (implementations may ignore the background).
    virtual void create(int width, int height, RGBA background) = 0;
    /// Makes the holder hold a bitmap of this context's kind and size with a copy of the image.
    virtual void toBitmap(IBitmapPtr& holder) = 0;
    /// Ends drawing and frees the native resources; the drawing state survives.
    virtual void release() = 0;
    /// Fills the whole image: the fill colour becomes `colour` (it is not put back).
    virtual void clear(RGBA colour) {
        setFillColour(colour);
        fillRect({0, 0, getWidth(), getHeight()});
    }
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual int getDpi() = 0;
    virtual void copyFrom(IDrawContext* source, const Rect& sourceRect, const Point& destination) = 0;
    virtual void drawTo(IDrawContext* destination, const Rect& destinationRect, const Rect& sourceRect) = 0;
    virtual void drawToAt(IDrawContext* destination, const Rect& destinationRect, const Point& source) = 0;
    virtual void copyToBitmap(IBitmap* bitmap, const Rect& destinationRect, const Point& source) = 0;
    virtual void drawToBlended(IDrawContext* destination, std::uint8_t alpha, const Rect& destinationRect,
                               const Point& source) = 0;

    // Drawing state.

    virtual void setLineWidth(int pixels) = 0;
    /// Each colour setter answers the previous colour.
    virtual RGBA setFrameColour(RGBA colour) = 0;
    virtual RGBA getFillColour() = 0;
    virtual RGBA setFillColour(RGBA colour) = 0;
    virtual RGBA getFontColour() = 0;
    virtual RGBA setFontColour(RGBA colour) = 0;
    /// Font colour first, then fill colour; the previous colours are dropped.
    virtual void setColours(RGBA font, RGBA fill) {
        setFontColour(font);
        setFillColour(fill);
    }
    /// The context font becomes {face, size, style, width 0, dpi 96}; size 0 = the default size.
    virtual void setFontByName(const char* face, int size, int style) = 0;
    /// Uses the font's description; null drops the prepared native font.
    virtual void setFont(ITrueTypeFont* font) = 0;
    virtual const char* getFontName() = 0;
    /// Also the line height that the text operations advance by.
    virtual int getFontSize() = 0;
    virtual void setFontSize(int size) = 0;
    virtual int getFontStyle() = 0;
    virtual void setFontStyle(int style) = 0;
    /// Drops the prepared font so that the next font setter rebuilds it.
    virtual void resetFont() { setFont(nullptr); }
    virtual int reserved() = 0;

    // Pixels, lines and shapes.

    virtual RGBA getPixelAt(const Point& p) { return getPixel(p.x, p.y); }
    virtual RGBA getPixel(int x, int y) = 0;
    virtual void setPixelRef(int x, int y, const RGBA& colour) { setPixel(x, y, colour); }
    virtual void setPixelAt(const Point& p, RGBA colour) { setPixel(p.x, p.y, colour); }
    virtual void setPixel(int x, int y, RGBA colour) = 0;
    virtual void putPixels(const PixelBlock& block, const Point& at) = 0;
    virtual void moveTo(const Point& p) = 0;
    /// A line from the pen in the frame colour and line width; the pen moves to the point.
    virtual void lineTo(const Point& p) = 0;
    /// 0 degrees at the top, angles growing counter-clockwise.
    virtual void drawArc(const Rect& ellipseBox, float startDegrees, float endDegrees) = 0;
    virtual void drawRect(const Rect& r) = 0;
    virtual void fillCorners(const Rect& r, const Corner& corner) = 0;
    virtual void fillGradientRoundRect(const Rect& r, const Gradient& gradient, const Corner& corner) = 0;
    virtual void fillRoundRect(const Rect& r, const Corner& corner) = 0;
    virtual void fillGradientRect(const Rect& r, const Gradient& gradient) = 0;
    virtual void fillRect(const Rect& r) = 0;
    /// A path of the context's own path type, holding at least one point.
    virtual void setPath(IPath* path, bool closed) = 0;
    virtual void strokePath() = 0;
    virtual void fillPath() = 0;
    virtual void fillPolygon(const Point* points, int count) = 0;
    virtual void fillEllipse(const Rect& r) = 0;

    // Text: NUL-terminated single-byte strings (Windows-1252).

    virtual void drawTextLTRB(const char* text, int left, int top, int right, int bottom, bool fill, int flags) {
        drawText(text, {left, top, right, bottom}, fill, flags);
    }
    /// The text in the font colour aligned by the flags; `fill` first fills the rectangle.
    virtual void drawText(const char* text, const Rect& r, bool fill, int flags) = 0;
    virtual void drawRichText(const Rich::Text& text, const Rect& r, int flags) = 0;
    virtual Size drawRichCharacter(const Rich::Character& character, const Rect& box, int flags) = 0;
    virtual void drawTextAtPoint(const char* text, const Point& p, int length, int flags) = 0;
    virtual void fillAndDrawText(const char* text, int left, int top, int right, int bottom, int length) = 0;
    virtual void drawWrappedText(const char* text, int left, int top, int right, int bottom, int length) = 0;
    virtual void drawTextAt(const char* text, int x, int y, int length) = 0;
    virtual void measureText(const char* text, Rect& out, int flags) = 0;

    /// Draws a text in which every span between '<' and '>' is italic and each line feed starts a
    /// new line; a doubled "<<" is drawn as the two characters. Answers the pen position after
    /// the last character (one process-wide point, overwritten by every call). The italic bit of
    /// the font style is clear when it returns.
    virtual const Point* drawMarkup(const char* text, int x, int y) {
        static Point pen;
        pen = {x, y};
        std::string segment;
        auto flush = [&] {
            drawTextAt(segment.c_str(), pen.x, pen.y, static_cast<int>(segment.size()));
            Rect r;
            measureText(segment.c_str(), r, 0);
            pen.x += r.right - r.left;
            segment.clear();
            setFontStyle(getFontStyle() & ~FontStyle::kItalic);
        };
        for (const char* c = text ? text : "";; ++c) {
            switch (*c) {
                case '<':
                    if (text && c != text && c[-1] == '<') segment += "<<";
                    flush();
                    break;
                case '>':
                    setFontStyle(getFontStyle() | FontStyle::kItalic);
                    flush();
                    break;
                case '\n':
                case '\0': flush(); break;
                default: segment += *c; break;
            }
            if (*c == '\n') {
                pen.y += getFontSize();
                pen.x = x;
            }
            if (*c == '\0') break;
        }
        return &pen;
    }

    // Other.

    virtual void drawScene(IScene* scene) = 0;
    /// Shrinks the image to half size into its top-left quarter; the interface's own does nothing.
    virtual void downsample() {}
    virtual void* getHDC() = 0;
    virtual void* getNativeContext() = 0;

    /// The diagnostic picture: a grid every 10 pixels over white with a green edge, a red square
    /// and four rows of the probe text in every text operation and alignment.
    virtual void drawTestPattern() {
        drawTestGrid();
        drawTestText();
    }

protected:
    /// Steps of the diagnostic picture, so that an implementation can add rows between them.
    /// The grid: white over a green edge, black lines every 10 pixels and a red square.
    void drawTestGrid() {
        const int w = getWidth();
        const int h = getHeight();
        setFillColour(Colours::kGreen);
        fillRect({0, 0, w, h});
        setFillColour(Colours::kWhite);
        fillRect({1, 1, w, h});
        setLineWidth(1);
        setFrameColour(Colours::kBlack);
        for (int x = 10; x <= w; x += 10) {
            moveTo({x, 0});
            lineTo({x, h});
        }
        for (int y = 10; y <= h; y += 10) {
            moveTo({0, y});
            lineTo({w, y});
        }
        setFillColour(Colours::kRed);
        fillRect({10, 10, 20, 20});
    }
    /// Four rows of the probe text in every text operation and alignment.
    void drawTestText() {
        setFontColour(Colours::kGrey);
        setFillColour(0x34302CFF);
        static constexpr const char* kProbe = "C#5 01 64 S7F";
        struct Row {
            const char* face;
            int size;
            int style;
        };
        static constexpr Row kRows[] = {{"Quorvenda", 16, 0}, {"Arial", 10, 1}, {"Arial", 12, 1}, {"Arial", 14, 1}};
        int top = 100;
        for (const Row& row : kRows) {
            const int t = top;
            const int s = row.size;
            setFontByName(row.face, s, row.style);
            for (int flags = 0; flags < 3; ++flags) drawText(kProbe, {100, t, 800, t + s}, false, flags);
            drawText(kProbe, {100, t + 20, 275, t + s + 20}, true, 0);
            drawText(kProbe, {275, t + 20, 625, t + s + 20}, true, 1);
            drawText(kProbe, {625, t + 20, 800, t + s + 20}, true, 2);
            drawTextAtPoint(kProbe, {100, t + 40}, 13, 0);
            drawTextAtPoint(kProbe, {450, t + 40}, 13, 1);
            drawTextAtPoint(kProbe, {800, t + 40}, 13, 2);
            drawWrappedText(kProbe, 100, t + 60, 800, t + s + 60, 13);
            drawTextAt(kProbe, 100, t + 80, 13);
            top += 120;
        }
    }
};

//==================================================================================================
// Images and fonts. A bitmap draws only into a context of its own kind and otherwise does nothing.

class IBitmap {
public:
    /// Replaces the image by a new empty one of that size.
    virtual void create(int width, int height) = 0;
    /// Frees the native image; the object stays and is empty.
    virtual void release() = 0;
    virtual ~IBitmap() = default;
    void drawLTRB(IDrawContext* ctx, int l, int t, int r, int b, int sl, int st, int sr, int sb, std::uint8_t alpha) {
        drawAlpha(ctx, {l, t, r, b}, {sl, st, sr, sb}, alpha);
    }
    /// The source part scaled into the destination at opacity alpha / 255.
    virtual void drawAlpha(IDrawContext* ctx, const Rect& destination, const Rect& source, std::uint8_t alpha) = 0;
    void drawLTRBOpaque(IDrawContext* ctx, int l, int t, int r, int b, int sl, int st, int sr, int sb) {
        draw(ctx, {l, t, r, b}, {sl, st, sr, sb});
    }
    virtual void draw(IDrawContext* ctx, const Rect& destination, const Rect& source) = 0;
    void drawAtLTRBAlpha(IDrawContext* ctx, int l, int t, int r, int b, std::uint8_t alpha) {
        drawAtAlpha(ctx, {l, t, r, b}, {0, 0}, alpha);
    }
    void drawAtRectAlpha(IDrawContext* ctx, const Rect& r, std::uint8_t alpha) { drawAtAlpha(ctx, r, {0, 0}, alpha); }
    void drawAtOffsetAlpha(IDrawContext* ctx, int l, int t, int r, int b, int sx, int sy, std::uint8_t alpha) {
        drawAtAlpha(ctx, {l, t, r, b}, {sx, sy}, alpha);
    }
    /// Unscaled: the part of destination's size starting at source, at opacity alpha / 255.
    virtual void drawAtAlpha(IDrawContext* ctx, const Rect& destination, const Point& source, std::uint8_t alpha) = 0;
    void drawAtOffset(IDrawContext* ctx, int l, int t, int r, int b, int sx, int sy) {
        drawAt(ctx, {l, t, r, b}, {sx, sy});
    }
    virtual void drawAt(IDrawContext* ctx, const Rect& destination, const Point& source) = 0;
    void drawAtXY(IDrawContext* ctx, int x, int y) { drawAt(ctx, {x, y, x + getWidth(), y + getHeight()}, {0, 0}); }
    void drawAtPoint(IDrawContext* ctx, const Point& p) { drawAtXY(ctx, p.x, p.y); }
    /// Scaling filter of later draws: 0 nearest neighbour, 1 linear.
    virtual void setInterpolation(int) {}
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual void* getNative() = 0;
};

/// The shared, counted handle through which controls keep cached faces and loaded images. The
/// count is a plain integer: handles of one bitmap live on one thread.
class IBitmapPtr {
public:
    IBitmapPtr() = default;
    explicit IBitmapPtr(IBitmap* bitmap) : ptr(bitmap), count(bitmap ? new std::int32_t(1) : nullptr) {}
    IBitmapPtr(const IBitmapPtr& other) : ptr(other.ptr), count(other.count) { share(); }
    IBitmapPtr& operator=(const IBitmapPtr& other) {
        if (this != &other && ptr != other.ptr) {
            reset();
            ptr = other.ptr;
            count = other.count;
            share();
        }
        return *this;
    }
    virtual ~IBitmapPtr() { reset(); }

    /// Drops this holder's use; the last one destroys the bitmap. The handle is left empty.
    void reset() {
        if (count && --*count == 0) {
            delete ptr;
            delete count;
        }
        ptr = nullptr;
        count = nullptr;
    }
    /// Holds a new bitmap (count 1) after releasing the old one.
    void reset(IBitmap* bitmap) { *this = IBitmapPtr(bitmap); }
    IBitmap* get() const { return ptr; }
    IBitmap* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    int useCount() const { return count ? *count : 0; }

private:
    void share() {
        if (!ptr) return;
        if (count) ++*count;
        else count = new std::int32_t(1);
    }

    IBitmap* ptr = nullptr;
    std::int32_t* count = nullptr;
};

/// A handle meant to hold one bitmap kind; it adds nothing but the type.
template <typename T>
class BitmapPtrType : public IBitmapPtr {
public:
    using IBitmapPtr::IBitmapPtr;
    T* typed() const { return dynamic_cast<T*>(get()); }
};

/// Fixed-pitch metrics filled by getMetrics (the frame-paint font only).
struct FontMetrics {
    int values[6] = {};
};

class ITrueTypeFont {
public:
    virtual void assign(const FontInfo& info) = 0;
    /// assign({face, size, style, width, dpi 96}); the face is cut to 31 characters.
    virtual void set(const char* face, int size, int style, int width) {
        FontInfo info;
        if (face) {
            int i = 0;
            for (; i < FontInfo::kNameSize - 1 && face[i]; ++i) info.name[i] = face[i];
            info.name[i] = 0;
        }
        info.size = size;
        info.style = style;
        info.width = width;
        info.dpi = 96;
        assign(info);
    }
    virtual ~ITrueTypeFont() = default;
    virtual void getMetrics(FontMetrics& metrics) = 0;
    /// The frame-paint font's own description; null for the other kind.
    virtual void* getNativeFont() = 0;
};

}  // namespace TQ
