/*
 * Turns gfx_ calls in cell code into drawing objects and paints those objects over the pattern. A
 * built-in first checks its arguments, throwing a parser error if they do not fit, then places an
 * object in a fixed slot pool and hands it to the formula context's pending container. The pen and
 * font persist between calls in one shared drawing state: gfx_draw starts at the stored pen, and
 * texts copy the font when they are created. At paint time the objects convert their anchors to
 * pixels with the container's current view, so they follow scrolling and zooming. Colour objects
 * paint nothing themselves but set the device colours for what is drawn after them, so order in
 * the container matters.
 */
#include "engine/formula/CodeGraphics.h"

#include "engine/formula/CellAccess.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/OutputBuiltIns.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/TypedValue.h"
#include "engine/support/MessageSink.h"
#include "engine/model/Annotation.h"
#include "engine/model/Pattern.h"
#include "platform/Dpi.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace TQ {

namespace {

// Leading escape pairs: a backslash and a letter each.
struct Escapes {
    // Characters taken up by the escapes, so the visible text starts at this offset.
    std::size_t length = 0;
    int style = 0;
    int alignment = 1;
};
// Reads pairs from the front until one is not recognised, which then stays in the visible text, as
// does a lone backslash at the end. Styles add up, while the last alignment wins: "\b\i\rHi" gives
// length 6, bold and italic, alignment 2.
Escapes readEscapes(std::string_view text) {
    Escapes e;
    while (e.length + 1 < text.size() && text[e.length] == '\\') {
        switch (text[e.length + 1]) {
            case 'b': e.style |= FontStyle::kBold; break;
            case 'i': e.style |= FontStyle::kItalic; break;
            case 'l': e.alignment = 0; break;
            case 'r': e.alignment = 2; break;
            default: return e;
        }
        e.length += 2;
    }
    return e;
}

}  // namespace

namespace Graphics {

namespace {

// The system's own font: drawing objects fall back to it, and its texts need no vertical
// centring (its glyphs sit in the cell).
constexpr const char* kOwnFace = "Quorvenda";

// The layout used when a container has no view: only its line width and text height matter.
const PatternView kNoView;

// The view belongs to the container being drawn, so the result is good for the current draw call
// only and should not be kept.
const PatternView& metrics() {
    const PatternView* view = Objects::drawingView();
    return view ? *view : kNoView;
}

// Anchors made without an offset carry kUnset as a marker, which must not reach the pixel sums as
// a number.
int offsetOr0(std::int32_t offset) { return offset == Anchor::kUnset ? 0 : offset; }

// The rectangle of a two-anchor object, in pixels.
struct Corners {
    Point a;
    Point b;
};
// Recomputed on each call, because the view may have scrolled or zoomed since the last repaint.
// Without a view the offsets themselves serve as pixels.
Corners cornersOf(const Line& line) {
    const PatternView* view = Objects::drawingView();
    return {anchorToPixels(line.first, view), anchorToPixels(line.second, view)};
}

// What Text and TextAnim share: the placement, the fitted size, the font and the flags.
struct TextLayout {
    Rect box;
    int flags = 0;
};
// Places the box, sets the device font and returns the flags for the draw call that follows.
// `size` refers to the object's own font size, so a size fitted here is stored in the object.
TextLayout layoutText(IDrawContext* dc, const Line& object, int& size, const FontChoice& font, float storedScale,
                      int style, int alignment, int lines) {
    const PatternView& view = metrics();
    const int w = view.lineWidth;
    const int b = w / 2;
    Corners c = cornersOf(object);
    // Moves the first corner past the grid line, along y when the view is rotated and along x
    // otherwise, so that text does not start on the line.
    if (view.rotated) c.a.y += w;
    else c.a.x += w;
    TextLayout layout;
    layout.box = {c.a.x, c.a.y, c.b.x, c.b.y};
    if (size == 0) {
        // Fitted once, then remembered.
        const int h = view.textHeight;
        // The height left after one text height is shared among the lines: a box 100 high with a
        // text height of 20 and two lines gives max(20, 80) / 2 = 40. A box too low for that falls
        // back to the text height before the division.
        size = std::max(h, layout.box.height() - h) / std::max(lines, 1);
    }
    // During a zoom the font follows the ratio of the two zoom values; the test for zero guards
    // the division.
    const float scale = view.zooming && view.zoomFirst != 0 ? view.zoomLast / view.zoomFirst : storedScale;
    const char* face = font.face[0] ? font.face : kOwnFace;
    dc->setFontByName(face, static_cast<int>(std::lround(size * scale)), font.style | style);
    // The alignment numbers 0, 1 and 2 go straight into the flags, so they must keep matching the
    // device's left, centre and right values.
    layout.flags = alignment | TextFlags::kMultiLine;
    if (std::strcmp(face, kOwnFace) != 0) {
        layout.flags |= TextFlags::kCentreVertically;
    } else {
        // The system font is not centred vertically; its box moves down by half a line width
        // instead.
        layout.box.top += b;
        layout.box.bottom += b;
    }
    return layout;
}

// Counts line breaks plus one, so an empty text has one line and the result is a usable divisor
// for the fitted size.
int lineCount(std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

}  // namespace

//--------------------------------------------------------------------------------------------------
// The slot pool of code objects: one bit per slot, claimed and released with single atomic
// operations, so the audio thread never waits for a user-interface thread that holds the pool.
// A claim tries each word once: a lost race moves on to the next word instead of spinning.

namespace {

struct SlotPool {
    static constexpr int kWords = CodeObject::kSlots / 64;
    static_assert(CodeObject::kSlots % 64 == 0);

    // One block of 4096 slots of 640 bytes, aligned for any ordinary type. A slot's number is its
    // distance from the start divided by the slot size, which operator delete relies on.
    alignas(std::max_align_t) unsigned char storage[CodeObject::kSlots][CodeObject::kSlotSize];
    // A set bit means the slot is taken. Word w holds the bits of slots w * 64 to w * 64 + 63.
    std::atomic<std::uint64_t> used[kWords];
    std::atomic<int> inUse{0};
    std::atomic<bool> warned{false};  // a full pool has dropped a drawing and said so

    /// A free slot, or -1 when every word was full (or lost its race) on this one pass.
    int claim() {
        for (int w = 0; w < kWords; ++w) {
            // This read is only a first guess, since the exchange below succeeds only if the word
            // still holds the same bits.
            std::uint64_t bits = used[w].load(std::memory_order_relaxed);
            // A full word must be skipped here: it would give bit number 64 below, and shifting a
            // 64-bit value that far is undefined.
            if (bits == ~std::uint64_t{0}) continue;
            // The count of ones from the low end is the position of the lowest free bit: a word
            // ending in 0111 gives 3, which in word 2 is slot 131.
            const int bit = std::countr_one(bits);
            // Acquire pairs with the release in release(), so the previous owner's last writes to
            // the slot are finished before the new owner builds on it.
            if (!used[w].compare_exchange_strong(bits, bits | (std::uint64_t{1} << bit), std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                continue;
            inUse.fetch_add(1, std::memory_order_relaxed);
            return w * 64 + bit;
        }
        return -1;
    }
    // The object must already be destroyed, because another thread may claim the slot as soon as
    // its bit is cleared.
    void release(int slot) {
        used[slot / 64].fetch_and(~(std::uint64_t{1} << (slot % 64)), std::memory_order_release);
        // Once every drawing is gone, a full pool is worth a warning again.
        if (inUse.fetch_sub(1, std::memory_order_relaxed) == 1) warned.store(false, std::memory_order_relaxed);
    }
    // Tells whether a pointer lies inside the block, so that a foreign pointer is never turned
    // into a slot number.
    bool owns(const void* p) const {
        const auto* b = static_cast<const unsigned char*>(p);
        return b >= &storage[0][0] && b < &storage[0][0] + sizeof storage;
    }
};

// Constant-initialised, so the pool is ready before any constructor that runs at start-up and
// needs no guard on the audio thread.
constinit SlotPool gSlots{};

}  // namespace

void* CodeObject::trySlot() noexcept {
    const int slot = gSlots.claim();
    return slot >= 0 ? gSlots.storage[slot] : nullptr;
}

// A plain new of a code object ends here and throws when the pool is full or the type is larger
// than a slot. The built-ins go through make() instead, which returns null.
void* CodeObject::operator new(std::size_t size) {
    void* slot = size <= kSlotSize ? trySlot() : nullptr;
    if (!slot) throw std::bad_alloc();
    return slot;
}

// Deleting a code object on any path, including through a unique_ptr from make(), gives its slot
// back here.
void CodeObject::operator delete(void* p) noexcept {
    if (p && gSlots.owns(p))
        gSlots.release(static_cast<int>((static_cast<unsigned char*>(p) - &gSlots.storage[0][0]) / kSlotSize));
}

// A momentary figure: other threads may claim or release while it is read, and the counter is
// updated just after the bit.
int CodeObject::slotsInUse() { return gSlots.inUse.load(std::memory_order_relaxed); }

namespace {
// True once after the pool last emptied: the caller warns then.
bool warnFullPool() { return !gSlots.warned.exchange(true, std::memory_order_relaxed); }
}  // namespace

// make() builds objects in a slot without checking their size, so this build-time check is what
// stops a larger type from running into the next slot.
static_assert(sizeof(Line) <= CodeObject::kSlotSize && sizeof(Text) <= CodeObject::kSlotSize &&
                  sizeof(TextAnim) <= CodeObject::kSlotSize && sizeof(Colour) <= CodeObject::kSlotSize,
              "every code object fits a slot");

//--------------------------------------------------------------------------------------------------

void Text::setText(std::string_view value) {
    const std::size_t n = std::min(value.size(), sizeof text - 1);
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
}

Point anchorToPixels(const Anchor& anchor, const PatternView* view) {
    // Code may place a drawing as far out as an int reaches; pixels that far off any screen are
    // held where the sums drawing makes with them (widths, line widths) cannot overflow.
    static constexpr double kFar = 1 << 28;
    const auto held = [](double pixels) { return static_cast<int>(std::clamp(pixels, -kFar, kFar)); };
    if (!view) return {held(offsetOr0(anchor.x)), held(offsetOr0(anchor.y))};
    // Twelve x offset steps make one view unit and sixteen y steps make one row: with a unit of
    // 24, x offset 6 adds 12 pixels, and with a row height of 32, y offset 8 adds 16. The sums are
    // made in double, so large offsets cannot overflow before they are held.
    const double x = static_cast<double>(view->widthBetween(anchor)) + view->origin.x +
                     std::round(offsetOr0(anchor.x) * (view->unit / 12.0));
    const double y = std::round(offsetOr0(anchor.y) * (view->rowHeight / 16.0)) + view->origin.y +
                     view->heightBetween(anchor);
    return {held(x), held(y)};
}

void Line::draw(IDrawContext* dc) {
    dc->setLineWidth(metrics().lineWidth);
    const Corners c = cornersOf(*this);
    dc->moveTo(c.a);
    dc->lineTo(c.b);
}

// Shifts the outline by half a line width so that it lies along the grid lines. With a line width
// of 2, corners (10,20) and (50,60) become (11,19) and (51,61), or (9,21) and (51,61) in a rotated
// view.
void Box::draw(IDrawContext* dc) {
    const PatternView& view = metrics();
    const int w = view.lineWidth;
    const int b = w / 2;
    dc->setLineWidth(w);
    const Corners c = cornersOf(*this);
    if (view.rotated) dc->drawRect({c.a.x - b, c.a.y + b, c.b.x + b, c.b.y + b});
    else dc->drawRect({c.a.x + b, c.a.y - b, c.b.x + b, c.b.y + b});
}

void Fill::draw(IDrawContext* dc) {
    const PatternView& view = metrics();
    const int w = view.lineWidth;
    const Corners c = cornersOf(*this);
    // The fill starts one full line width in, which leaves the grid line at its first edge
    // visible.
    if (view.rotated) dc->fillRect({c.a.x, c.a.y + w, c.b.x, c.b.y});
    else dc->fillRect({c.a.x + w, c.a.y, c.b.x, c.b.y});
}

void Text::draw(IDrawContext* dc) {
    const Escapes e = readEscapes(text);
    // Lines are counted after the escapes are removed, and font.size goes in by reference so that
    // the fitted size is kept for later repaints.
    const TextLayout layout =
        layoutText(dc, *this, font.size, font, scale, e.style, e.alignment, lineCount(std::string_view(text).substr(e.length)));
    dc->drawText(text + e.length, layout.box, false, layout.flags);
}

void TextAnim::draw(IDrawContext* dc) {
    // Built once, at the first draw, so that the heap allocation stays off the thread that runs
    // the code.
    if (!anim.text) anim.text = std::make_unique<Rich::Text>(source, FontInfo{}, Colours::kBlack);
    Rich::Text* text = anim.getText();
    if (!text) return;
    std::string plain;
    // The characters are copied out only to count line breaks. This happens before the animation
    // advances, so the layout uses the text as the previous frame left it.
    for (const Rich::Character& c : *text) plain += static_cast<char>(c.character);
    const TextLayout layout = layoutText(dc, *this, font.size, font, scale, escapeStyle, alignment, lineCount(plain));
    // A transparent drawing colour shows nothing, so the animation waits for it.
    if ((dc->getFontColour() & 0xFF) != 0) anim.advance();
    dc->drawRichText(*text, layout.box, layout.flags);
}

// Sets all three device colours together, so that lines, texts and fills after it share one
// colour. The value is read afresh at each draw, which is how a fade progresses.
void Colour::draw(IDrawContext* dc) {
    RGBA c = colour.value();
    if (containerFade) {
        // Only the alpha byte is scaled by the container's fade: alpha 200 at fade 0.5 becomes
        // 100. Clamping keeps the result within one byte, so it cannot spill into the colour bits.
        const double alpha = (c & 0xFF) * std::clamp(containerFade->value(), 0.0, 1.0);
        c = (c & 0xFFFFFF00u) | static_cast<RGBA>(std::lround(alpha));
    }
    dc->setFrameColour(c);
    dc->setFontColour(c);
    dc->setFillColour(c);
}

namespace {
// Constant-initialised, so the audio thread never meets a first-use guard.
constinit CodeDrawingState gDrawingState{};
}  // namespace

CodeDrawingState& codeDrawingState() { return gDrawingState; }

// Affects later calls only: lines and texts already created hold their own copies of the pen
// position and font.
void resetCodeDrawingState() { gDrawingState = CodeDrawingState{}; }

}  // namespace Graphics

namespace Formula {

namespace {

using Graphics::Anchor;

// Leaves the built-in by exception, which is why callers need no return after it. Arguments are
// checked before a slot is claimed, so a failed call leaves no object behind.
[[noreturn]] void fail(const char* message) { throw mu::ParserError(message); }

// The test for coordinates and offsets: addresses and other typed values fail it, as do infinities
// and plain NaN.
bool isPlainFinite(double v) { return !isTyped(v) && std::isfinite(v); }

// Both offsets get the same value. Callers pass 0 for the cell's own corner, or kUnset to mark
// that no offset was given, which rectangleAnchors() resolves later.
Anchor anchorAt(const CellAddress& cell, std::int32_t offset) {
    Anchor a;
    a.track = static_cast<std::int16_t>(cell.track);
    a.column = static_cast<std::int16_t>(cell.property);
    a.row = static_cast<std::int16_t>(cell.row);
    a.subRow = static_cast<std::int16_t>(cell.subRow);
    a.x = a.y = offset;
    return a;
}

// x + 0.5 truncated, as coordinates are rounded.
std::int32_t rounded(double v) { return truncateToInt(v + 0.5); }

// Ownership passes to the pending container, so callers release their unique_ptr into this call.
void add(Graphics::Object* object) { FormulaContext::current().drawingObjects.add(object); }

// A new drawing object in a pool slot. When every slot is held, the oldest drawing waiting to be
// shown makes room, and one warning says so until the pool is empty again; with nothing waiting
// (the view holds every slot) the new drawing is left out. Null then, which add() ignores.
template <typename Shape>
std::unique_ptr<Shape> make() {
    // Asks for a slot directly rather than with new, so that a full pool gives null and not an
    // exception in the middle of playback.
    void* slot = Graphics::CodeObject::trySlot();
    if (!slot) {
        FormulaContext::current().drawingObjects.dropFirst();
        slot = Graphics::CodeObject::trySlot();
        if (Graphics::warnFullPool()) postMessage("WARNING: Too many drawings - the oldest are dropped.", 1, 0.0f);
    }
    // The global placement form is spelled out because CodeObject's own operator new hides it
    // inside the class.
    return std::unique_ptr<Shape>(slot ? ::new (slot) Shape : nullptr);
}

// gfx_move and gfx_draw: a cell, coordinates, or a cell and offsets.
Anchor pointAnchor(const double* a, int n, const char* message) {
    // The argument count selects the form, and a count or type that fits none of them reaches the
    // failure at the end. Coordinates are truncated here, so 2.7 becomes 2, while
    // rectangleAnchors() rounds it to 3.
    if (n == 1 && isAddress(a[0])) return anchorAt(CellAddress::fromValue(a[0]), 0);
    if (n == 2 && isPlainFinite(a[0]) && isPlainFinite(a[1])) {
        Anchor p;
        p.x = truncateToInt(a[0]);
        p.y = truncateToInt(a[1]);
        return p;
    }
    if (n == 3 && isAddress(a[0]) && isPlainFinite(a[1]) && isPlainFinite(a[2])) {
        Anchor p = anchorAt(CellAddress::fromValue(a[0]), 0);
        p.x = truncateToInt(a[1]);
        p.y = truncateToInt(a[2]);
        return p;
    }
    fail(message);
}

struct AnchorPair {
    Anchor first;
    Anchor second;
};

// The rectangle of gfx_box, gfx_fill and gfx_text. With `only`, every failure reports that
// message; otherwise decoding and offset failures have their own.
AnchorPair rectangleAnchors(const double* args, int n, const char* message, const char* only) {
    auto failWith = [&](const char* specific) { fail(only ? only : specific); };
    double v[4];
    // At most four values are read. Other counts, including zero, end in the default case, so the
    // unset part of `v` is never used.
    for (int i = 0; i < n && i < 4; ++i) v[i] = followVariables(args[i]);
    AnchorPair r;
    CellAddress first;
    CellAddress last;
    Pattern* pattern = FormulaContext::current().pattern;
    switch (n) {
        case 1:
            if (isAddress(v[0])) {
                // One cell serves as both corners. The kUnset mark makes the end of the function
                // push the second corner out by a track and a row.
                r.first = r.second = anchorAt(CellAddress::fromValue(v[0]), Anchor::kUnset);
            } else if (isRange(v[0])) {
                // Decoding needs the current pattern and fills both end cells. They are used only
                // after it reports success.
                if (!DUVorudParser::decodeAddress(v[0], first, last, pattern)) failWith("Invalid range for gfx.box().");
                r.first = anchorAt(first, Anchor::kUnset);
                r.second = anchorAt(last, Anchor::kUnset);
            } else {
                fail(message);
            }
            break;
        case 2:
            if (!isAddress(v[0]) || !isAddress(v[1])) fail(message);
            r.first = anchorAt(CellAddress::fromValue(v[0]), Anchor::kUnset);
            r.second = anchorAt(CellAddress::fromValue(v[1]), Anchor::kUnset);
            break;
        case 3: {
            if (tagOf(v[0]) == Tag::kAddress) {
                r.first = r.second = anchorAt(CellAddress::fromValue(v[0]), Anchor::kUnset);
            } else if (isRange(v[0]) || isLabelRef(v[0])) {
                if (!DUVorudParser::decodeAddress(v[0], first, last, pattern)) failWith("Invalid graphics range.");
                r.first = anchorAt(first, Anchor::kUnset);
                r.second = anchorAt(last, Anchor::kUnset);
            } else {
                failWith("Invalid graphics address.");
            }
            if (!isPlainFinite(v[1]) || !isPlainFinite(v[2])) failWith("Invalid graphics offsets.");
            // The same offsets go to both corners and replace the kUnset mark, so the second
            // corner is not pushed out below.
            r.first.x = r.second.x = rounded(v[1]);
            r.first.y = r.second.y = rounded(v[2]);
            break;
        }
        case 4:
            // Four plain numbers are two corner points, not tied to a cell; one typed or
            // non-finite value rejects the call.
            for (const double x : v)
                if (!isPlainFinite(x)) fail(message);
            r.first.x = rounded(v[0]);
            r.first.y = rounded(v[1]);
            r.second.x = rounded(v[2]);
            r.second.y = rounded(v[3]);
            break;
        default: fail(message);
    }
    // Testing x alone is enough, because anchorAt() sets both offsets together.
    if (r.first.x == Anchor::kUnset) r.first.x = r.first.y = 0;
    if (r.second.x == Anchor::kUnset) {
        // A rectangle covers its last cell.
        r.second.x = r.second.y = 0;
        // An anchor names the start of its cell, so the far corner is the start of the next track
        // and row: a range from track 1, row 0 to track 2, row 3 ends at track 3, row 4.
        ++r.second.track;
        ++r.second.row;
    }
    return r;
}

// Trailing animation arguments of gfx_text and gfx_font: the count without them, the routine
// and the duration (1 second unless given).
struct AnimationArguments {
    int count = 0;
    bool given = false;
    FormulaContext::TextAnimation routine = FormulaContext::TextAnimation::None;
    double seconds = 1;
};
// Looks only at the end of the list and reports how many arguments remain for the caller. A text,
// a cell, the wipe value and 2 give count 2, the Wipe routine and 2 seconds.
AnimationArguments animationArguments(const double* a, int n) {
    AnimationArguments r;
    r.count = n;
    // Lists this short are left whole, so the single cell after a text is not taken for an
    // animation.
    if (n <= 2) return r;
    double special = noneValue();
    if (tagOf(a[n - 1]) == Tag::kSpecial) {
        special = a[n - 1];
        r.count = n - 1;
    } else if (tagOf(a[n - 2]) == Tag::kSpecial && (isNumber(a[n - 1]) || isAddress(a[n - 1]))) {
        special = a[n - 2];
        const double seconds = resolveValue(a[n - 1]);
        // A negative or non-finite duration is ignored and the default of 1 second stays.
        if (std::isfinite(seconds) && seconds >= 0) r.seconds = seconds;
        r.count = n - 2;
    } else if (isNone(a[n - 1])) {
        // A trailing none value asks for a still text. It counts as given, so it replaces a
        // routine chosen earlier.
        r.given = true;
        r.routine = FormulaContext::TextAnimation::Still;
        r.count = n - 1;
        return r;
    } else {
        return r;
    }
    if (specialCode(special) != Special::kWipe) fail("Invalid arguments for gfx.text() - unrecognised animation.");
    r.given = true;
    r.routine = FormulaContext::TextAnimation::Wipe;
    return r;
}

void applyAnimation(const AnimationArguments& animation) {
    FormulaContext& context = FormulaContext::current();
    context.textAnimationSeconds = animation.seconds;
    // Without animation arguments the routine in the context stays, so one chosen by gfx_font
    // carries over to later texts.
    if (animation.given) context.textAnimation = animation.routine;
}

//--------------------------------------------------------------------------------------------------

double gfxClear() {
    // A new Command has the clear code by default, so nothing needs setting. With no slot free,
    // release() gives null and add() ignores it.
    add(make<Graphics::Command>().release());
    return noneValue();
}

double gfxMove(const double* a, int n) {
    // The anchor is worked out before the assignment, so a call with wrong arguments leaves the
    // pen where it was.
    Graphics::codeDrawingState().pen =
        pointAnchor(a, n, "Invalid arguments for gfx.move() - must be cell and/or coordinates.");
    return noneValue();
}

double gfxDraw(const double* a, int n) {
    const Anchor to = pointAnchor(a, n, "Invalid arguments for gfx.draw() - must be cell and/or coordinates.");
    const Anchor from = Graphics::codeDrawingState().pen;
    // The pen moves before a slot is asked for, so even if this line is left out, the next one
    // starts at the right place.
    Graphics::codeDrawingState().pen = to;
    auto line = make<Graphics::Line>();
    if (!line) return noneValue();
    line->first = from;
    line->second = to;
    add(line.release());
    return noneValue();
}

template <typename Shape>
double gfxRectangle(const double* a, int n, const char* message) {
    // Null as the last argument lets range and offset failures report their own messages.
    const AnchorPair r = rectangleAnchors(a, n, message, nullptr);
    auto shape = make<Shape>();
    if (!shape) return noneValue();
    shape->first = r.first;
    shape->second = r.second;
    add(shape.release());
    return noneValue();
}

double gfxBox(const double* a, int n) {
    return gfxRectangle<Graphics::Box>(a, n, "Invalid arguments for gfx.box() - must be cells and/or coordinates.");
}
double gfxFill(const double* a, int n) {
    return gfxRectangle<Graphics::Fill>(a, n, "Invalid arguments for gfx.fill() - must be cells and/or coordinates.");
}

// The text of the annotation that starts at the cell's track and row in the current pattern.
double annotationText(double address) {
    const FormulaContext& context = FormulaContext::current();
    const CellAddress cell = CellAddress::fromValue(address);
    // The first annotation in list order that starts at this track and row is used. Without a
    // pattern, or without a match, the call fails.
    if (context.pattern)
        for (const Annotation& note : context.pattern->annotations.items)
            if (note.start.track == cell.track && note.start.row == cell.row) return makeString(note.text);
    fail("Invalid arguments for gfx.text() - no text at specified address.");
}

double gfxText(const double* a, int n) {
    if (n < 2) fail("Insufficient arguments for gfx.text() - requires text plus cells/coordinates.");
    // An address as first argument means the annotation at that cell, not the cell's value;
    // anything else is followed through variables and must yield a string.
    const double textValue = isAddress(a[0]) ? annotationText(a[0]) : followVariables(a[0]);
    bool found = false;
    const std::string_view text = stringOf(textValue, &found);
    if (!found) fail("Invalid arguments for gfx.text() - first argument should be text.");
    const AnimationArguments animation = animationArguments(a, n);
    constexpr const char* kAnchors = "Invalid arguments for gfx.text() - must include cells and/or coordinates.";
    // Once the animation arguments are removed, the text and at least one position argument must
    // remain.
    if (animation.count < 2) fail(kAnchors);
    const AnchorPair r = rectangleAnchors(a + 1, animation.count - 1, kAnchors, kAnchors);
    // Applied only after all arguments have passed, so a failed call does not change the animation
    // of later texts.
    applyAnimation(animation);

    const FormulaContext& context = FormulaContext::current();
    const Graphics::FontChoice& font = Graphics::codeDrawingState().font;
    // Tests the context and not this call's arguments, so that a routine set by gfx_font counts
    // too. A still text also takes the animated path, as Still differs from None.
    if (context.textAnimation == FormulaContext::TextAnimation::None) {
        auto t = make<Graphics::Text>();
        if (!t) return noneValue();
        t->first = r.first;
        t->second = r.second;
        t->setText(text);
        t->font = font;
        add(t.release());
        return noneValue();
    }
    auto t = make<Graphics::TextAnim>();
    if (!t) return noneValue();
    t->first = r.first;
    t->second = r.second;
    t->font = font;
    // The escapes are taken off here, so that the routine reveals only what is drawn.
    const Escapes e = readEscapes(text);
    t->escapeStyle = e.style;
    t->alignment = e.alignment;
    const std::string_view shown = text.substr(e.length);
    const std::size_t length = std::min(shown.size(), sizeof t->source - 1);
    std::memcpy(t->source, shown.data(), length);
    t->source[length] = '\0';
    // Progress runs from 0 to 1 over the chosen duration, and the object reports itself as
    // animating until it has finished.
    t->anim.progress.addKey(0, 0, Anim<float>::linear);
    t->anim.progress.addKey(1, context.textAnimationSeconds, Anim<float>::smootherstep);
    // Without a callback, as for a still text, no routine rewrites the characters.
    t->anim.onFrame = context.textAnimation == FormulaContext::TextAnimation::Wipe ? fadeInText : nullptr;
    add(t.release());
    return noneValue();
}

// A missing or non-numeric argument gives 0, which as a style means plain and as a size means
// fitting the rectangle.
int styleOrSize(const double* a, int n, int i) {
    return i < n && (isNumber(a[i]) || isAddress(a[i])) ? toInt(a[i]) : 0;
}

double gfxFont(const double* a, int n) {
    bool found = false;
    const std::string_view name = n >= 1 ? stringOf(followVariables(a[0]), &found) : std::string_view();
    if (!found) fail("Invalid arguments for gfx.font() - first argument should be font name.");
    const AnimationArguments animation = animationArguments(a, n);
    applyAnimation(animation);
    Graphics::CodeDrawingState& state = Graphics::codeDrawingState();
    if (animation.given) {
        Anim<float> restarted;
        restarted.addKey(0, 0, Anim<float>::linear);
        restarted.addKey(1, animation.seconds, Anim<float>::smootherstep);
        state.fontAnimation = restarted;
    }
    Graphics::FontChoice& font = state.font;
    const std::size_t length = std::min(name.size(), sizeof font.face - 1);  // longer names are cut
    // Clearing the whole buffer and copying at most one byte less than its size ensures a
    // terminator and leaves no rest of a longer earlier name.
    std::memset(font.face, 0, sizeof font.face);
    std::memcpy(font.face, name.data(), length);
    // Uses the count without animation arguments, so a trailing duration is not read as a style or
    // size.
    font.style = styleOrSize(a, animation.count, 1);
    font.size = scaleToDpi(styleOrSize(a, animation.count, 2));
    // The font is already stored in the shared state, so a full pool loses only this marker and
    // not the font choice.
    add(make<Graphics::Font>().release());
    return noneValue();
}

void requireNumeric(const double* a, int n, const char* message) {
    // The resolved value is tested as well, because an argument may pass as numeric and still lead
    // to a typed value.
    for (int i = 0; i < n; ++i)
        if (!isNumeric(a[i]) || isTyped(resolveValue(a[i]))) fail(message);
}

double gfxColour(const double* a, int n) {
    // The colour is worked out before a slot is claimed, so arguments that are rejected cost no
    // slot.
    const RGBA c = colourFromArguments(a, n);
    auto colour = make<Graphics::Colour>();
    if (!colour) return noneValue();
    animSetColour(colour->colour, c);
    add(colour.release());
    return noneValue();
}

double gfxFade(const double* a, int n) {
    requireNumeric(a, n, "Invalid arguments for gfx.fade() - arguments must be numeric - e.g. (R,G,B) or (R,G,B,A).");
    double seconds = 0;
    int left = n;
    // Colours come in pairs and use an even number of arguments, so these odd counts carry a
    // duration at the end. Seven arguments are two (R,G,B) colours plus a duration, leaving 6, or
    // 3 for each colour.
    if (n == 1 || n == 3 || n == 7 || n == 9) {
        seconds = resolveValue(a[n - 1]);
        // Written as a negated test so that NaN becomes 0 along with negative durations.
        if (!(seconds >= 0)) seconds = 0;
        --left;
    }
    // No colours means fading out what was drawn before. A call without arguments also comes here,
    // with a duration of 0.
    if (left == 0) {
        auto command = make<Graphics::Command>();
        if (!command) return noneValue();
        command->code = Graphics::Command::kFade;
        command->seconds = seconds;
        add(command.release());
        return noneValue();
    }
    if (left != 2 && left != 6 && left != 8)
        fail("Invalid arguments for gfx.fade() - expected a duration, or two colours (each as one hex value, as "
             "(R,G,B) or as (R,G,B,A)) with an optional duration.");
    const int each = left / 2;
    const RGBA from = colourFromArguments(a, each);
    const RGBA to = colourFromArguments(a + each, each);
    auto colour = make<Graphics::Colour>();
    if (!colour) return noneValue();
    animFadeColour(colour->colour, from, to, seconds, Anim<std::uint8_t>::smootherstep);
    add(colour.release());
    return noneValue();
}

}  // namespace

// All but gfx_clear receive an argument array and its length, so they accept varying counts and
// check them themselves. The names here are what cell code calls, so changing one breaks songs
// that use it.
void registerGraphicsVocabulary(DUVorudParser& p) {
    p.defineFun("gfx_clear", gfxClear, false);
    p.defineFun("gfx_move", gfxMove, false);
    p.defineFun("gfx_draw", gfxDraw, false);
    p.defineFun("gfx_box", gfxBox, false);
    p.defineFun("gfx_fill", gfxFill, false);
    p.defineFun("gfx_text", gfxText, false);
    p.defineFun("gfx_font", gfxFont, false);
    p.defineFun("gfx_colour", gfxColour, false);
    p.defineFun("gfx_fade", gfxFade, false);
}

}  // namespace Formula

}  // namespace TQ
