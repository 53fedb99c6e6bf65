/*
 * Draws one page of GUIDO notation text on a Cairo context. The text goes through the notation
 * engine, which answers a page size and a line-by-line trace of drawing calls; the trace is parsed
 * into operations, and these are replayed with the pane's own scale, fonts and ink. Parsing is all
 * or nothing, so a trace with one bad line draws nothing. The replay keeps the drawing state
 * (origin, colours, pen widths, fonts, alignment) in one object that lives for a single page, and
 * the music symbols are collected before drawing because a beam needs the colours of notes that
 * come later in the trace.
 */
#include "ui/score/NotationReplay.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "ui/score/ConcertDisplay.h"
#include "engine/support/MessageSink.h"
#include "platform/Resources.h"
#include "platform/TextConversion.h"
#include "platform/draw/Fonts.h"

namespace TQ::Score {

namespace {

// Colours are held as 0xAARRGGBB. This value is a marker as much as a colour: resolve() swaps it
// for the ink's grey, and a four-point polygon filled with it is coloured like its notes.
constexpr std::uint32_t kDefaultColour = 0xFF000000u;  // what the engine draws in when nothing says otherwise
// One step of blue away from the default, so that resolve() can tell a black that was asked for
// from one that was not. inkedText() puts it into the text before the engine sees it.
constexpr std::uint32_t kExplicitBlack = 0xFF000001u;  // "0x000001": black written into the text
// Bits of the SetFontAlign value, tested one by one in aligned(); other bits in the value have no
// effect there.
constexpr int kAlignBase = 1, kAlignBottom = 2, kAlignTop = 4, kAlignCentre = 8, kAlignRight = 32;

// ---- reading ----

struct Reader {
    // What is still to be read of the line. It is a view, so the trace must outlive the reader; a
    // successful read moves it past the field.
    std::string_view rest;
    bool number(double& v) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // from_chars ignores the locale, so the decimal point is a point whatever the program's
        // language. It skips no blanks itself, hence the loop above.
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
        // The engine's coordinates are page units: anything far beyond a page is no trace of it.
        if (ec != std::errc() || !std::isfinite(v) || std::fabs(v) > 1e7) return false;
        rest.remove_prefix(std::size_t(p - rest.data()));
        return true;
    }
    // Accepts a whole number even when it is written as a decimal, such as "12.0"; "12.5" fails.
    // The limit in number() already keeps the value well inside an int, so the cast cannot
    // overflow.
    bool integer(int& v) {
        double d = 0;
        if (!number(d) || d != std::floor(d) || std::fabs(d) > 1e9) return false;
        v = int(d);
        return true;
    }
    bool colour(std::uint32_t& c) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // The field has a fixed width of nine characters, '#' and eight hex digits: "#FF000001"
        // gives 0xFF000001. The length test comes first because the parse below reads up to
        // rest.data() + 9.
        if (rest.size() < 9 || rest.front() != '#') return false;
        auto [p, ec] = std::from_chars(rest.data() + 1, rest.data() + 9, c, 16);
        if (ec != std::errc() || p != rest.data() + 9) return false;
        rest.remove_prefix(9);
        return true;
    }
    // Called last for each checked line, so that left-over fields make the line fail instead of
    // being dropped unseen.
    bool end() {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\r')) rest.remove_prefix(1);
        return rest.empty();
    }
};

// "name size properties": the name may hold spaces, the last two fields are numbers.
bool readFont(std::string_view args, TraceOp& op) {
    // Splitting from the right keeps the spaces of the name: "Times New Roman 75 0" gives the name
    // "Times New Roman", size 75 and properties 0. If the only space is the first character, last
    // - 1 wraps round to npos, the same space is found again at 0, and the line is refused.
    const auto last = args.rfind(' ');
    if (last == std::string_view::npos) return false;
    const auto middle = args.rfind(' ', last - 1);
    if (middle == std::string_view::npos || middle == 0) return false;
    Reader size{args.substr(middle + 1, last - middle - 1)}, properties{args.substr(last + 1)};
    // The properties must be a valid integer for the line to pass, but the value is not kept in
    // the operation.
    int props = 0;
    if (!size.number(op.a) || !size.end() || !properties.integer(props) || !properties.end()) return false;
    op.text = std::string(args.substr(0, middle));
    return op.a > 0 && op.a < 1e4;  // the engine writes sizes of tens to hundreds of units
}

// Fills op from one trace line and answers false for an unknown name or wrong arguments. A failed
// op may be half filled, so the caller must discard it; parseTrace() does, and gives up the whole
// trace.
bool parseLine(std::string_view name, std::string_view args, TraceOp& op) {
    using K = TraceOp::Kind;
    Reader r{args};
    auto two = [&](K k) {
        op.kind = k;
        return r.number(op.a) && r.number(op.b) && r.end();
    };
    auto colourOnly = [&](K k) {
        op.kind = k;
        return r.colour(op.colour) && r.end();
    };
    auto none = [&](K k) {
        op.kind = k;
        return r.end();
    };
    // Reads n points as x y pairs, so Line, Rectangle and Frame with n = 2 hold exactly four
    // numbers. The replay indexes points[0] to points[3] on the strength of this.
    auto points = [&](K k, int n) {
        op.kind = k;
        op.points.resize(std::size_t(2 * n));
        for (double& v : op.points)
            if (!r.number(v)) return false;
        return r.end();
    };
    if (name == "NotifySize") return two(K::NotifySize);
    // two() must run first: it is what reads op.a and op.b, which the rest of the condition tests.
    if (name == "SetScale") return two(K::SetScale) && op.a > 0 && op.b > 0;
    if (name == "SetOrigin") return two(K::SetOrigin);
    if (name == "OffsetOrigin") return two(K::OffsetOrigin);
    if (name == "SelectPenColor") return colourOnly(K::PenColor);
    if (name == "PushPenColor") return colourOnly(K::PushPenColor);
    if (name == "PopPenColor") return none(K::PopPenColor);
    if (name == "SelectFillColor") return colourOnly(K::FillColor);
    if (name == "PushFillColor") return colourOnly(K::PushFillColor);
    if (name == "PopFillColor") return none(K::PopFillColor);
    if (name == "SetFontColor") return colourOnly(K::FontColor);
    if (name == "SelectPenWidth") {
        op.kind = K::PenWidth;
        return r.number(op.a) && r.end();
    }
    if (name == "PushPenWidth") {
        op.kind = K::PushPenWidth;
        return r.number(op.a) && r.end();
    }
    if (name == "PopPenWidth") return none(K::PopPenWidth);
    if (name == "PushPen") {
        op.kind = K::PushPen;
        return r.colour(op.colour) && r.number(op.a) && r.end();
    }
    if (name == "PopPen") return none(K::PopPen);
    if (name == "SetFontAlign") {
        op.kind = K::FontAlign;
        return r.integer(op.align) && r.end();
    }
    if (name == "SetMusicFont") {
        op.kind = K::MusicFont;
        return readFont(args, op);
    }
    if (name == "SetTextFont") {
        op.kind = K::TextFont;
        return readFont(args, op);
    }
    if (name == "Line") return points(K::Line, 2);
    if (name == "Rectangle") return points(K::Rectangle, 2);
    if (name == "Frame") return points(K::Frame, 2);
    if (name == "Ellipse") {
        op.kind = K::Ellipse;
        return r.number(op.a) && r.number(op.b) && r.number(op.c) && r.number(op.d) && r.end();
    }
    if (name == "DrawMusicSymbol") {
        op.kind = K::MusicSymbol;
        return r.number(op.a) && r.number(op.b) && r.integer(op.symbol) && r.end() && op.symbol > 0;
    }
    if (name == "Polygon") {
        // x0 .. xn-1 y0 .. yn-1 n
        op.kind = K::Polygon;
        std::vector<double> values;
        double v = 0;
        while (r.number(v)) values.push_back(v);
        // The loop above stops at the first thing that is not a number. If that is not the end of
        // the line, the line is malformed.
        if (!r.end() || values.empty()) return false;
        const double n = values.back();
        // The last number is the point count and must agree with how many numbers came before it.
        // This check is what keeps the indexing below within values.
        if (n < 1 || n != std::floor(n) || values.size() != std::size_t(2 * n + 1)) return false;
        const std::size_t count = std::size_t(n);
        op.points.resize(2 * count);
        // Pairs the two runs up: "0 10 5 0 0 8 3" has n = 3 and becomes the points (0,0), (10,0),
        // (5,8).
        for (std::size_t i = 0; i < count; ++i) {
            op.points[2 * i] = values[i];
            op.points[2 * i + 1] = values[count + i];
        }
        return true;
    }
    if (name == "DrawString") {
        // "x y text count": the text is the count's bytes, whatever they hold.
        op.kind = K::String;
        if (!r.number(op.a) || !r.number(op.b) || r.rest.empty() || r.rest.front() != ' ') return false;
        // Just one separating space is removed; further spaces belong to the text.
        const std::string_view tail = r.rest.substr(1);
        // The count is the last field, so it is searched from the right and the text may hold
        // spaces and digits. In "Allegro non 11" the last space is at index 11, which equals the
        // count, so the text is "Allegro non". An empty text with count 0 passes too.
        const auto space = tail.rfind(' ');
        if (space == std::string_view::npos) return false;
        Reader countReader{tail.substr(space + 1)};
        int count = 0;
        if (!countReader.integer(count) || !countReader.end() || count < 0 || std::size_t(count) != space) return false;
        op.text = std::string(tail.substr(0, space));
        return true;
    }
    // Calls with no effect on the drawing. They are listed by name, and their arguments are not
    // checked, so that a name found nowhere still fails the trace instead of leaving a silent gap
    // in the page.
    static const char* const ignored[] = {"BeginDraw",
                                          "EndDraw",
                                          "GetFontColor",
                                          "GetTextFont",
                                          "GetMusicFont",
                                          "GetFontAlign",
                                          "SetRasterOpMode",
                                          "GetRasterOpMode",
                                          "SetFontBackgroundColor",
                                          "GetFontBackgroundColor",
                                          "InvalidateRect",
                                          "SetDPITag",
                                          "GetDPITag"};
    for (const char* i : ignored)
        if (name == i) {
            op.kind = K::Ignore;
            return true;
        }
    return false;
}

// ---- fonts ----

cairo_font_face_t* musicFace() {
    static cairo_font_face_t* face = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        auto font = findResource("FONT", "guido2");
        FT_Library library = nullptr;
        FT_Face ft = nullptr;
        if (!font || FT_Init_FreeType(&library) != 0) return;
        // FreeType reads the font from this memory in place and makes no copy, so the resource's
        // bytes must stay valid as long as the face does.
        if (FT_New_Memory_Face(library, font->data, FT_Long(font->size), 0, &ft) != 0) return;
        face = cairo_ft_font_face_create_for_ft_face(ft, 0);
        // The face and its library live as long as the process: every render uses them.
    });
    return face;
}

// Colour channels from 0 to 1, as Cairo takes them.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

// The trace's colour in the ink: the engine's default takes the ink's grey, an explicit black is
// black, any other colour is its own.
Rgba resolve(std::uint32_t c, const Ink& ink) {
    if (c == kDefaultColour) return {ink.grey / 255.0, ink.grey / 255.0, ink.grey / 255.0, 1};
    if (c == kExplicitBlack) return {0, 0, 0, 1};
    return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0};
}

// ---- replay ----

// One drawn symbol, kept to find the notes at a beam's ends.
struct Placed {
    double x, y;
    std::uint32_t colour;
};

// The drawing state during one replay. The initial values stand until the trace sets its own. The
// Cairo context and the ink are borrowed and must outlive the object; the Pango context is owned,
// which is why copying is forbidden.
struct Device {
    Device(cairo_t* context, const Ink& i) : cr(context), ink(i) {}
    ~Device() {
        if (text) g_object_unref(text);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    cairo_t* cr;
    PangoContext* text = nullptr;
    const Ink& ink;
    double scale = 1, originX = 0, originY = 0;
    std::uint32_t pen = kDefaultColour, fill = kDefaultColour, font = kDefaultColour;
    // Colours, widths and whole pens have separate stacks: PopPenColor undoes only PushPenColor,
    // and PopPen only PushPen.
    std::vector<std::uint32_t> pens, fills;
    double penWidth = 1;
    std::vector<double> penWidths;
    std::vector<std::pair<std::uint32_t, double>> penStack;
    int align = kAlignBase | 16;
    std::string musicFont, textFont = "Times";
    double musicSize = 200, textSize = 75;
    std::vector<Placed> symbols;

    // Device coordinates, kept within what Cairo's fixed-point numbers hold.
    double X(double x) const { return std::clamp((x + originX) * scale, -1e6, 1e6); }
    double Y(double y) const { return std::clamp((y + originY) * scale, -1e6, 1e6); }
    void colour(std::uint32_t c) {
        const Rgba v = resolve(c, ink);
        cairo_set_source_rgba(cr, v.r, v.g, v.b, v.a);
    }
    void path(const std::vector<double>& p) {
        cairo_new_path(cr);
        // After cairo_new_path there is no current point, so the first cairo_line_to acts as a
        // move and needs no special case.
        for (std::size_t i = 0; i + 1 < p.size(); i += 2) cairo_line_to(cr, X(p[i]), Y(p[i + 1]));
        cairo_close_path(cr);
    }
    void fillAndStroke(std::uint32_t fillColour, std::uint32_t penColour, double width) {
        colour(fillColour);
        // The preserving fill keeps the path for the stroke below; a plain cairo_fill would clear
        // it and no outline would be drawn.
        cairo_fill_preserve(cr);
        colour(penColour);
        cairo_set_line_width(cr, std::max(width * scale, 0.0));
        cairo_stroke(cr);
    }

    // Where text of the given width and font extents starts, from the alignment bits.
    void aligned(double& x, double& y, double width, double ascent, double descent) const {
        // Turns the given point into the left end of the baseline. Centre wins over right and top
        // over bottom when both bits are set. Since y grows downwards, top alignment adds the
        // ascent: y = 100 with ascent 30 puts the baseline at 130.
        if (align & kAlignCentre) x -= width / 2;
        else if (align & kAlignRight) x -= width;
        if (align & kAlignTop) y += ascent;
        else if (align & kAlignBottom) y -= descent;
        (void)kAlignBase;  // the baseline is the point itself
    }

    void symbol(const TraceOp& op) {
        cairo_font_face_t* face = musicFace();
        if (!face) return;
        cairo_set_font_face(cr, face);
        cairo_set_font_size(cr, musicSize * scale);
        cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
        // Mapping the symbol code to a glyph needs FreeType itself, so the face is locked for just
        // this lookup. A code that the font lacks gives index 0, the font's missing-glyph shape.
        FT_Face ft = cairo_ft_scaled_font_lock_face(scaled);
        const unsigned long index = ft ? FT_Get_Char_Index(ft, FT_ULong(op.symbol)) : 0;
        cairo_ft_scaled_font_unlock_face(scaled);
        cairo_glyph_t glyph{index, 0, 0};
        cairo_text_extents_t extents;
        // The horizontal alignment uses the glyph's advance, not the width of its ink, while the
        // vertical one uses the extents of the whole font, so symbols of one size line up with
        // each other.
        cairo_glyph_extents(cr, &glyph, 1, &extents);
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        double x = X(op.a), y = Y(op.b);
        aligned(x, y, extents.x_advance, fe.ascent, fe.descent);
        glyph.x = x;
        glyph.y = y;
        colour(font);
        cairo_show_glyphs(cr, &glyph, 1);
    }

    // Text goes through the drawing core's own font configuration (one font map per thread), as
    // all of the program's text does, never through the process's default one.
    PangoContext* textContext() {
        // Made on the first text of the page and then reused, so a page without text needs none.
        // It is matched to cr once, which is enough because the replay draws text under an
        // unchanged transformation.
        if (!text) {
            text = Draw::newTextContext();
            if (text) pango_cairo_update_context(cr, text);
        }
        return text;
    }

    void string(const TraceOp& op) {
        PangoContext* context = textContext();
        if (!context) return;
        PangoFontDescription* description = pango_font_description_new();
        pango_font_description_set_family(description, textFont.c_str());
        // The absolute size is in device units, so the screen's resolution does not change it and
        // text scales with the page. The lower bound keeps the size above zero on a very small
        // pane.
        pango_font_description_set_absolute_size(description, std::max(textSize * scale, 0.01) * PANGO_SCALE);
        // The engine's text is in Windows-1252, while Pango takes UTF-8; bytes above 127 would be
        // invalid without the conversion.
        PangoLayout* layout = Draw::newLineLayout(context, description, System::windows1252ToUtf8(op.text));
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        const double baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
        double x = X(op.a), y = Y(op.b);
        aligned(x, y, w, baseline, h - baseline);
        colour(font);
        // Pango draws a layout from its top left corner, while aligned() gives the baseline. With
        // height 16 and baseline 12, bottom alignment at y = 100 gives the baseline 96 and the top
        // 84, so the layout ends at 100.
        cairo_move_to(cr, x, y - baseline);
        pango_cairo_show_layout(cr, layout);
        pango_font_description_free(description);
        g_object_unref(layout);
    }

    // Every music symbol with its colour, before drawing: a beam is drawn before its notes.
    void collectSymbols(const std::vector<TraceOp>& ops) {
        using K = TraceOp::Kind;
        // The origin and font colour are followed in locals, so the replay's own state is
        // untouched. The scale must be set before this runs, as the stored positions depend on it.
        double ox = 0, oy = 0;
        std::uint32_t c = kDefaultColour;
        for (const TraceOp& op : ops) {
            if (op.kind == K::SetOrigin) ox = op.a, oy = op.b;
            else if (op.kind == K::OffsetOrigin) ox += op.a, oy += op.b;
            else if (op.kind == K::FontColor) c = op.colour;
            else if (op.kind == K::MusicFont) musicSize = op.a;
            else if (op.kind == K::MusicSymbol) symbols.push_back({(op.a + ox) * scale, (op.b + oy) * scale, c});
        }
        // Back to the initial size, so that the replay starts as if this pass had not run.
        musicSize = 200;
    }

    // A beam takes its colour from the notes at its ends: the first note's when it is a grey
    // (red, green and blue equal), else the last note's.
    std::uint32_t beamColour(const std::vector<double>& p) const {
        double left = 1e300, right = -1e300, leftY = 0, rightY = 0;
        // Finds the outermost corners. The comparisons are strict, so of two corners with the same
        // x, as at a beam's vertical end, the first one in the list gives the y.
        for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
            if (X(p[i]) < left) left = X(p[i]), leftY = Y(p[i + 1]);
            if (X(p[i]) > right) right = X(p[i]), rightY = Y(p[i + 1]);
        }
        auto near = [&](double x, double y) -> std::optional<std::uint32_t> {
            // A stem's symbols stand at its note's x, within a note head's width of the beam's end.
            const double reach = 0.4 * musicSize * scale, slack = 0.05 * musicSize * scale;
            const Placed* best = nullptr;
            for (const Placed& s : symbols) {
                // The window reaches mostly to the left of the beam's end. At music size 200 and
                // scale 0.5, reach is 40 and slack is 5, so symbols from x - 40 to x + 5 count,
                // and the one nearest in height is taken.
                if (s.x > x + slack || s.x < x - reach) continue;
                if (!best || std::fabs(s.y - y) < std::fabs(best->y - y)) best = &s;
            }
            if (!best) return std::nullopt;
            return best->colour;
        };
        auto first = near(left, leftY), last = near(right, rightY);
        auto grey = [&](std::uint32_t c) {
            const Rgba v = resolve(c, ink);
            return v.r == v.g && v.g == v.b;
        };
        // The default colour and explicit black count as grey too. A default left note with a red
        // right one gives the default colour; a red left note with a blue right one gives blue.
        // With a coloured left note and no symbol at the right end, the beam falls back to the
        // default.
        if (first && grey(*first)) return *first;
        if (last) return *last;
        return kDefaultColour;
    }
};

}  // namespace

// Copies the shared settings into a plain value, so a drawing that is given the copy keeps the
// same ink throughout even if they change meanwhile.
Ink Ink::current() {
    return Ink{concertDisplay.inkFlag.load(std::memory_order_relaxed),
               concertDisplay.inkGrey.load(std::memory_order_relaxed)};
}

// On failure ops is left empty, never partly filled. A null error is allowed and means that the
// caller does not want the reason.
bool parseTrace(std::string_view trace, std::vector<TraceOp>& ops, std::string* error) {
    ops.clear();
    int lineNumber = 0;
    while (!trace.empty()) {
        const auto end = trace.find('\n');
        std::string_view line = trace.substr(0, end);
        trace = end == std::string_view::npos ? std::string_view() : trace.substr(end + 1);
        // Counted before empty lines are skipped, so the number in the error matches the trace as
        // written.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const auto space = line.find(' ');
        const std::string_view name = line.substr(0, space);
        const std::string_view args = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        TraceOp op;
        if (!parseLine(name, args, op)) {
            if (error)
                *error =
                    "line " + std::to_string(lineNumber) + ": cannot draw \"" + std::string(line.substr(0, 80)) + "\"";
            ops.clear();
            return false;
        }
        if (op.kind != TraceOp::Kind::Ignore) ops.push_back(std::move(op));
    }
    return true;
}

bool replayTrace(cairo_t* cr, std::string_view trace, const PageFormat& page, double width, double height,
                 const Ink& ink, std::string* error) {
    std::vector<TraceOp> ops;
    if (!parseTrace(trace, ops, error)) return false;
    // Written as "not greater than zero" so that a NaN is refused as well; the scale below divides
    // by the page's sizes.
    if (!(page.width > 0) || !(page.height > 0) || !(width > 0) || !(height > 0)) {
        if (error) *error = "empty page or pane";
        return false;
    }
    if (!musicFace()) {
        if (error) *error = "the music font is missing";
        return false;
    }
    Device d(cr, ink);
    // The smaller ratio shows the whole page without distortion: a page of 2000 by 1000 in a pane
    // of 800 by 600 gives min(0.4, 0.6) = 0.4. The page starts at the context's origin and is not
    // centred.
    d.scale = std::min(width / page.width, height / page.height);
    // Needs the scale from the line above and must come before the loop, as beamColour() searches
    // the collected symbols.
    d.collectSymbols(ops);
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    using K = TraceOp::Kind;
    for (const TraceOp& op : ops) {
        switch (op.kind) {
            case K::Ignore:
            case K::NotifySize:
            case K::SetScale:  // the pane's scale replaces the engine's own
                break;
            case K::SetOrigin:
                d.originX = op.a;
                d.originY = op.b;
                break;
            case K::OffsetOrigin:
                d.originX += op.a;
                d.originY += op.b;
                break;
            case K::PenColor:
                d.pen = op.colour;
                break;
            case K::PushPenColor:
                d.pens.push_back(d.pen);
                d.pen = op.colour;
                break;
            case K::PopPenColor:
                // A pop without its push leaves the state as it is; back() on an empty vector
                // would be undefined. The other pops do the same.
                if (!d.pens.empty()) {
                    d.pen = d.pens.back();
                    d.pens.pop_back();
                }
                break;
            case K::FillColor:
                d.fill = op.colour;
                break;
            case K::PushFillColor:
                d.fills.push_back(d.fill);
                d.fill = op.colour;
                break;
            case K::PopFillColor:
                if (!d.fills.empty()) {
                    d.fill = d.fills.back();
                    d.fills.pop_back();
                }
                break;
            case K::FontColor:
                d.font = op.colour;
                break;
            case K::PenWidth:
                d.penWidth = op.a;
                break;
            case K::PushPenWidth:
                d.penWidths.push_back(d.penWidth);
                d.penWidth = op.a;
                break;
            case K::PopPenWidth:
                if (!d.penWidths.empty()) {
                    d.penWidth = d.penWidths.back();
                    d.penWidths.pop_back();
                }
                break;
            case K::PushPen:
                d.penStack.emplace_back(d.pen, d.penWidth);
                d.pen = op.colour;
                d.penWidth = op.a;
                break;
            case K::PopPen:
                if (!d.penStack.empty()) {
                    std::tie(d.pen, d.penWidth) = d.penStack.back();
                    d.penStack.pop_back();
                }
                break;
            case K::FontAlign:
                d.align = op.align;
                break;
            case K::MusicFont:
                d.musicFont = op.text;
                d.musicSize = op.a;
                break;
            case K::TextFont:
                d.textFont = op.text;
                d.textSize = op.a;
                break;
            case K::Line:
                cairo_new_path(cr);
                cairo_move_to(cr, d.X(op.points[0]), d.Y(op.points[1]));
                cairo_line_to(cr, d.X(op.points[2]), d.Y(op.points[3]));
                d.colour(d.pen);
                cairo_set_line_width(cr, d.penWidth * d.scale);
                cairo_stroke(cr);
                break;
            case K::Polygon:
                d.path(op.points);
                // Eight numbers are four corners, the shape of a beam. Only one still in the
                // default fill takes its notes' colour; a fill set to something else is kept.
                if (op.points.size() == 8 && d.fill == kDefaultColour) {
                    const std::uint32_t c = d.beamColour(op.points);
                    d.fillAndStroke(c, c, 1);
                } else {
                    d.fillAndStroke(d.fill, d.pen, d.penWidth);
                }
                break;
            case K::Rectangle:
            case K::Frame: {
                const double x0 = d.X(op.points[0]), y0 = d.Y(op.points[1]), x1 = d.X(op.points[2]),
                             y1 = d.Y(op.points[3]);
                cairo_new_path(cr);
                // The corners may come in either order, so the smaller coordinates give the
                // position and the absolute differences the size.
                cairo_rectangle(cr, std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0));
                if (op.kind == K::Rectangle) {
                    d.colour(d.fill);
                    cairo_fill(cr);
                } else {
                    d.colour(d.pen);
                    cairo_set_line_width(cr, d.penWidth * d.scale);
                    cairo_stroke(cr);
                }
                break;
            }
            case K::Ellipse:
                // A zero width or height would make the matrix below singular, and Cairo would
                // then stay in an error state and draw nothing more.
                if (op.c > 0 && op.d > 0) {
                    cairo_save(cr);
                    cairo_translate(cr, d.X(op.a), d.Y(op.b));
                    cairo_scale(cr, op.c * d.scale / 2, op.d * d.scale / 2);
                    cairo_new_path(cr);
                    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                    // The path was transformed as it was added, so it stays an ellipse after the
                    // restore. a and b are its centre, c and d its full width and height, hence
                    // the halves in the scaling of the unit circle.
                    cairo_restore(cr);
                    d.colour(d.fill);
                    cairo_fill(cr);
                }
                break;
            case K::MusicSymbol:
                d.symbol(op);
                break;
            case K::String:
                d.string(op);
                break;
        }
    }
    cairo_restore(cr);
    // Cairo keeps its first error and ignores later drawing, so this one check covers every call
    // above.
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

// Marks black that was written into the text, which the trace would otherwise show like the
// engine's default. Only this exact spelling of the attribute is matched.
std::string inkedText(std::string_view gmn) {
    static constexpr std::string_view black = "color=\"0x000000\"", nearBlack = "color=\"0x000001\"";
    std::string text(gmn);
    // Both strings have the same length, so the replacement shifts no later text and the columns
    // in parse errors still fit the caller's text.
    for (std::size_t at = text.find(black); at != std::string::npos; at = text.find(black, at + nearBlack.size()))
        text.replace(at, black.size(), nearBlack);
    return text;
}

NotationResult drawNotation(cairo_t* cr, std::string_view gmn, const LayoutSettings& layout, double width,
                            double height, const Ink& ink, int timeoutMs) {
    NotationResult result;
    std::string trace;
    PageFormat page;
    {
        // The session lives only in this block. The trace and page size are taken out of it, so
        // the engine is free for others while the page is drawn.
        NotationEngine::Session session(timeoutMs);
        if (!session.ready()) {
            result.error.message = "the notation engine is not available";
            return result;
        }
        auto ar = session.parse(inkedText(gmn));
        if (ar) {
            auto gr = session.layout(*ar, layout);
            if (gr) {
                // The result is not checked: a page that could not be resized is still exported
                // and drawn.
                session.resizePageToMusic(*gr);
                auto format = session.pageFormat(*gr, 1);
                auto exported = session.abstractExport(*gr, 1);
                // Both are needed, the trace to draw and the format to scale it. If either is
                // missing, the trace stays empty and nothing is drawn.
                if (format && exported) {
                    page = *format;
                    trace = std::move(*exported);
                }
                session.freeGR(*gr);
            }
            session.freeAR(*ar);
        }
        // Read after the handles are freed, so a trap in any of the calls above is seen. The error
        // must be copied here because it belongs to the session.
        result.trapped = session.trapped();
        result.error = session.error();
        if (result.trapped) {
            std::printf("GUIDO ERROR: %s\n", result.error.message.c_str());
            std::fflush(stdout);
            return result;
        }
        if (!ar) {
            // One line per broken text: a pane redrawn with the same text does not repeat it.
            static std::string lastLogged;  // under the engine's lock
            const std::string line = "Score: line " + std::to_string(result.error.line) + ", column " +
                                     std::to_string(result.error.column) + ": " + result.error.message;
            // Only the last message is remembered, so two broken texts drawn in turn are logged
            // each time.
            if (line != lastLogged) postMessage(line, kLogMessage, 1.0f);
            lastLogged = line;
            return result;
        }
    }
    if (trace.empty()) return result;  // the layout failed: only the background
    std::string error;
    result.drawn = replayTrace(cr, trace, page, width, height, ink, &error);
    // Replaces the session's message with the reason the replay gave.
    if (!result.drawn) result.error.message = error;
    return result;
}

}  // namespace TQ::Score
