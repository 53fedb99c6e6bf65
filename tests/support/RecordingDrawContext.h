// A drawing context for tests: it draws nothing, keeps the drawing state its setters are given,
// and writes every call with its arguments as one line of `calls`, so that tests compare the
// lines a drawing produces.
#pragma once

#include "engine/draw/IDrawContext.h"
#include "engine/draw/RichText.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

// Drawing calls are turned into text by the rect, point and hex helpers and appended to `calls` in
// the order they arrive. Setters for colours and for the font's name, size and style also store
// their value, which the getters and measureText use later. Getters and measuring add no line, so
// code may query the context without changing what a test compares. Bitmaps, other contexts,
// gradients, corners, paths and scenes are not described in the lines, so two calls that differ in
// those alone record the same text.
class RecordingDrawContext : public TQ::IDrawContext {
public:
    // Grows for the object's lifetime, as nothing here empties it; a test may clear it between
    // drawings.
    std::vector<std::string> calls;

    /// The lines recorded whose text starts with one of the prefixes (all when none is given).
    std::vector<std::string> only(std::initializer_list<const char*> prefixes) const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            for (const char* p : prefixes)
                if (c.rfind(p, 0) == 0) {
                    out.push_back(c);
                    // Stops at the first matching prefix, so a line that fits two of them is
                    // returned once. A prefix need not be a whole call name: "setFont" also picks
                    // up "setFontSize 12".
                    break;
                }
        return out;
    }

    // Always at least eight digits, padded with zeros: 0xFF reads "000000FF".
    static std::string hex(TQ::RGBA c) {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", c);
        return b;
    }
    // Writes the four edges, left, top, right, bottom, and not a width and height.
    static std::string rect(const TQ::Rect& r) {
        return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
               std::to_string(r.bottom);
    }

    // Keeps the size for getWidth and getHeight. The background is logged but does not become the
    // fill colour.
    void create(int w, int h, TQ::RGBA background) override {
        width_ = w;
        height_ = h;
        log("create " + std::to_string(w) + " " + std::to_string(h) + " " + hex(background));
    }
    // Leaves the caller's bitmap pointer as it was.
    void toBitmap(TQ::IBitmapPtr&) override { log("toBitmap"); }
    void release() override { log("release"); }
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }
    // A fixed value, so layouts scaled by DPI come out the same on any machine.
    int getDpi() override { return 96; }
    void copyFrom(IDrawContext*, const TQ::Rect& r, const TQ::Point& p) override {
        log("copyFrom " + rect(r) + " " + point(p));
    }
    void drawTo(IDrawContext*, const TQ::Rect& d, const TQ::Rect& s) override { log("drawTo " + rect(d) + " " + rect(s)); }
    void drawToAt(IDrawContext*, const TQ::Rect& d, const TQ::Point& p) override {
        log("drawToAt " + rect(d) + " " + point(p));
    }
    void copyToBitmap(TQ::IBitmap*, const TQ::Rect& d, const TQ::Point& p) override {
        log("copyToBitmap " + rect(d) + " " + point(p));
    }
    void drawToBlended(IDrawContext*, std::uint8_t alpha, const TQ::Rect& d, const TQ::Point& p) override {
        log("drawToBlended " + std::to_string(alpha) + " " + rect(d) + " " + point(p));
    }

    void setLineWidth(int pixels) override { log("setLineWidth " + std::to_string(pixels)); }
    TQ::RGBA setFrameColour(TQ::RGBA c) override { return swap(frame_, c, "setFrameColour "); }
    TQ::RGBA getFillColour() override { return fill_; }
    TQ::RGBA setFillColour(TQ::RGBA c) override { return swap(fill_, c, "setFillColour "); }
    TQ::RGBA getFontColour() override { return font_; }
    TQ::RGBA setFontColour(TQ::RGBA c) override { return swap(font_, c, "setFontColour "); }
    // A null face is stored and logged as an empty name. The size kept here also sets the height
    // measureText reports.
    void setFontByName(const char* face, int size, int style) override {
        fontName_ = face ? face : "";
        fontSize_ = size;
        fontStyle_ = style;
        log("setFontByName \"" + fontName_ + "\" " + std::to_string(size) + " " + std::to_string(style));
    }
    // Logs whether a font was given, but leaves the stored name, size and style alone, so the font
    // getters still report the earlier values.
    void setFont(TQ::ITrueTypeFont* f) override { log(f ? "setFont" : "setFont null"); }
    const char* getFontName() override { return fontName_.c_str(); }
    int getFontSize() override { return fontSize_; }
    void setFontSize(int size) override {
        fontSize_ = size;
        log("setFontSize " + std::to_string(size));
    }
    int getFontStyle() override { return fontStyle_; }
    void setFontStyle(int style) override {
        fontStyle_ = style;
        log("setFontStyle " + std::to_string(style));
    }
    int reserved() override { return 0; }

    // Returns 0 even after setPixel, since no pixels are kept.
    TQ::RGBA getPixel(int, int) override { return 0; }
    void setPixel(int x, int y, TQ::RGBA c) override {
        log("setPixel " + std::to_string(x) + " " + std::to_string(y) + " " + hex(c));
    }
    // Records the block's size and position, not its pixel contents.
    void putPixels(const TQ::PixelBlock& b, const TQ::Point& p) override {
        log("putPixels " + std::to_string(b.width) + " " + std::to_string(b.height) + " " + point(p));
    }
    void moveTo(const TQ::Point& p) override { log("moveTo " + point(p)); }
    void lineTo(const TQ::Point& p) override { log("lineTo " + point(p)); }
    // std::to_string writes floating-point angles with six decimals, so 90 reads "90.000000".
    void drawArc(const TQ::Rect& r, float a, float b) override {
        log("drawArc " + rect(r) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    void drawRect(const TQ::Rect& r) override { log("drawRect " + rect(r)); }
    void fillCorners(const TQ::Rect& r, const TQ::Corner&) override { log("fillCorners " + rect(r)); }
    void fillGradientRoundRect(const TQ::Rect& r, const TQ::Gradient&, const TQ::Corner&) override {
        log("fillGradientRoundRect " + rect(r));
    }
    void fillRoundRect(const TQ::Rect& r, const TQ::Corner&) override { log("fillRoundRect " + rect(r)); }
    void fillGradientRect(const TQ::Rect& r, const TQ::Gradient&) override { log("fillGradientRect " + rect(r)); }
    void fillRect(const TQ::Rect& r) override { log("fillRect " + rect(r)); }
    void setPath(TQ::IPath*, bool closed) override { log(closed ? "setPath closed" : "setPath open"); }
    void strokePath() override { log("strokePath"); }
    void fillPath() override { log("fillPath"); }
    // Records the number of points but not their coordinates.
    void fillPolygon(const TQ::Point*, int count) override { log("fillPolygon " + std::to_string(count)); }
    void fillEllipse(const TQ::Rect& r) override { log("fillEllipse " + rect(r)); }

    // Null text is recorded as empty. "Hi" in a rectangle 0 0 10 20 with fill set and flags 1
    // gives drawText "Hi" 0 0 10 20 fill 1; without fill that word is left out.
    void drawText(const char* text, const TQ::Rect& r, bool fill, int flags) override {
        log("drawText \"" + std::string(text ? text : "") + "\" " + rect(r) + " " + (fill ? "fill " : "") +
            std::to_string(flags));
    }
    /// The characters with their opacities: "Hi" with alphas 255 and 0 reads "H:FF i:00".
    void drawRichText(const TQ::Rich::Text& text, const TQ::Rect& r, int flags) override {
        std::string chars;
        for (const auto& c : text) {
            // Room for the character, the colon, two hex digits and the terminator.
            char b[8];
            std::snprintf(b, sizeof b, "%c:%02X", c.character, c.alpha());
            // The space goes before each item but the first, so the list has none at either end.
            chars += chars.empty() ? b : std::string(" ") + b;
        }
        log("drawRichText \"" + chars + "\" " + rect(r) + " " + std::to_string(flags));
    }
    TQ::Size drawRichCharacter(const TQ::Rich::Character& c, const TQ::Rect& r, int flags) override {
        log("drawRichCharacter " + std::string(1, static_cast<char>(c.character)) + " " + rect(r) + " " +
            std::to_string(flags));
        // Nothing is measured here: the caller gets a value-initialized Size, whatever the
        // character or font.
        return {};
    }
    // Records the whole string and then `length` as given, without cutting the text to it, unlike
    // drawTextAt. The text must be non-null and terminated.
    void drawTextAtPoint(const char* text, const TQ::Point& p, int length, int flags) override {
        log("drawTextAtPoint \"" + std::string(text) + "\" " + point(p) + " " + std::to_string(length) + " " +
            std::to_string(flags));
    }
    void fillAndDrawText(const char* text, int l, int t, int r, int b, int length) override {
        // The four edges are gathered into a Rect, so the line has the same form as calls that
        // take one.
        log("fillAndDrawText \"" + std::string(text) + "\" " + rect({l, t, r, b}) + " " + std::to_string(length));
    }
    void drawWrappedText(const char* text, int l, int t, int r, int b, int length) override {
        log("drawWrappedText \"" + std::string(text) + "\" " + rect({l, t, r, b}) + " " + std::to_string(length));
    }
    /// The text as drawn: `length` characters of it (all of it for 0 or less), so that a run taken
    /// from a longer line records only its own characters.
    void drawTextAt(const char* text, int x, int y, int length) override {
        // strnlen stops at the length or the terminator, whichever comes first, so a run with a
        // positive length need not be terminated. "Hello" with length 3 records "Hel", and with
        // length 10 "Hello"; the line still ends with the length passed.
        const std::size_t n = length > 0 ? strnlen(text, static_cast<std::size_t>(length)) : std::strlen(text);
        log("drawTextAt \"" + std::string(text, n) + "\" " + point({x, y}) + " " + std::to_string(length));
    }
    /// Every character measures `charWidth` pixels wide and one font size high.
    void measureText(const char* text, TQ::Rect& out, int) override {
        // With the defaults, "Hello" measures 5 * 7 = 35 wide and 16 high. Line breaks count as
        // ordinary characters and add no height.
        out = {0, 0, static_cast<int>(std::string(text).size()) * charWidth, fontSize_};
    }
    void drawScene(TQ::IScene*) override { log("drawScene"); }
    void* getHDC() override { return nullptr; }
    void* getNativeContext() override { return nullptr; }

    // Public so that a test can choose another width before measuring.
    int charWidth = 7;

private:
    static std::string point(const TQ::Point& p) { return std::to_string(p.x) + " " + std::to_string(p.y); }
    void log(std::string line) { calls.push_back(std::move(line)); }
    // Stores the new colour and returns the one it replaces, so drawing code can restore it
    // afterwards. A line is logged even when the colour stays the same, so the restoring call
    // shows up as well.
    TQ::RGBA swap(TQ::RGBA& slot, TQ::RGBA c, const char* name) {
        const TQ::RGBA old = slot;
        slot = c;
        log(name + hex(c));
        return old;
    }

    // Both sizes stay 0 until create is called.
    int width_ = 0;
    int height_ = 0;
    // The first call of each colour setter returns these starting colours as the previous value.
    TQ::RGBA frame_ = TQ::Colours::kBlack;
    TQ::RGBA fill_ = TQ::Colours::kWhite;
    TQ::RGBA font_ = TQ::Colours::kBlack;
    std::string fontName_;
    // The height measureText reports until a font size is set.
    int fontSize_ = 16;
    int fontStyle_ = 0;
};

}  // namespace test_support
