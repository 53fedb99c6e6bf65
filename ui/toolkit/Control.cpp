/*
 * Implements what controls share: position, typed values, cached drawing, captions and mouse
 * capture. Most setters compare first and mark the control dirty only on a real change; a new size
 * or corner shape also throws the cached drawing away, and ensureContext() builds a fresh context
 * when one is next asked for. Capture, cell metrics and the default style live in one process-wide
 * record. trackMouse() takes the capture, and releaseCapture() or the control's destructor gives
 * it up.
 */
#include "ui/toolkit/Control.h"

#include "platform/Dpi.h"
#include "platform/MulDiv.h"
#include "platform/ProgrammingError.h"
#include "platform/ThemeColours.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <cstring>

namespace TQ {

const std::array<RGBA, 49> widgetColours = {
    0,          0x000000FF, 0x010101FF, 0xFFFFFFFF, 0x808080FF, 0xE0DCD8FF, 0x2D241BFF, 0xA08060FF, 0x101A20FF,
    0x16232AFF, 0x384048FF, 0x3F4851FF, 0x42424AFF, 0x224488FF, 0x495865FF, 0x336699FF, 0x7F8F9EFF, 0x99ADBFFF,
    0xADD3EBFF, 0xABBBCDFF, 0x92AAC1FF, 0x557081FF, 0x0000FFFF, 0xFF0000FF, 0x800000FF, 0xFF8000FF, 0x271919FF,
    0x4F3131FF, 0x9E6262FF, 0xC07F7FFF, 0xFF7F7FFF, 0xFFC0C0FF, 0x38483EFF, 0x7AA08DFF, 0x34302CFF, 0x58403CFF,
    0x202020FF, 0x404040FF, 0x606060FF, 0xA0A0A0FF, 0xC0C0C0FF, 0x698397FF, 0xA09F60FF, 0xDBB50BFF, 0x00FF00FF,
    0x3C5E6FFF, 0x294B53FF, 0xFFFFFF00, 0xFFFF00FF,
};

// Scales red, green and blue by 0.43, cutting off the fraction, and keeps alpha: 255 becomes 109,
// so 0xFFFFFFFF gives 0x6D6D6DFF.
RGBA darkerShade(RGBA c) {
    RGBA out = c & 0xFF;
    for (int shift : {24, 16, 8}) {
        const float v = static_cast<float>((c >> shift) & 0xFF) * 0.43f;
        const int channel = std::clamp(static_cast<int>(v), 0, 255);
        out |= static_cast<RGBA>(channel) << shift;
    }
    return out;
}

namespace {

struct WidgetState {
    Control* capture = nullptr;
    int cellWidth = 12;
    int cellHeight = 16;
    int styleDpi = 0;
    Control::Style style;
    std::string scratch;  // setText's trimming
};

WidgetState& state() {
    // Built on the first call, so it is ready even for a control constructed during static
    // initialisation.
    static WidgetState s;
    return s;
}

}  // namespace

//==================================================================================================
// Value.

int Control::Value::asInt() const {
    if (!QV_EXPECT(isInteger(), "Control::Value read as an integer")) return 0;
    return static_cast<int>(number);
}

// An integer 0 passes the check and reads as null, so it can stand for "no text".
const char* Control::Value::asText() const {
    if (alternative == kText) return static_cast<const char*>(pointer);
    QV_EXPECT(isInteger() && number == 0, "Control::Value read as text");
    return nullptr;
}

const void* Control::Value::asNode() const {
    if (!QV_EXPECT(alternative == kNode, "Control::Value read as a tree node")) return nullptr;
    return pointer;
}

//==================================================================================================
// View.

View::~View() = default;

// The result tells whether the size changed, not whether the view moved; setBounds() relies on
// this to decide if the cached drawing can stay.
bool View::setRect(const Rect& r) {
    const bool resized = r.width() != rect.width() || r.height() != rect.height();
    rect = r;
    return resized;
}

Rect View::getFrameRect() {
    Point o{0, 0};
    localToFrame(o);
    return {o.x, o.y, o.x + rect.width(), o.y + rect.height()};
}

// Takes a point relative to this view's top left corner and adds the offsets of the whole parent
// chain: x 5 in a view at left 10, inside a root view at left 100, becomes 115.
void View::localToFrame(Point& p) {
    if (parent) parent->localToFrame(p);
    p.x += rect.left;
    p.y += rect.top;
}

//==================================================================================================
// Control.

Control::Control(int k, Style* s) : View(k), style(s ? s : defaultStyle()) { shape.colour = defaultBackground(); }

// The capture pointer must not outlive the control, because releaseCapture() writes through it.
Control::~Control() {
    Control::invalidateCache();
    clearCapture(this);
}

Control::Style* Control::defaultStyle() {
    WidgetState& s = state();
    const int dpi = getScreenDpi();
    // styleDpi starts at 0, which makes the first call fill the style in. A later change of
    // resolution rewrites the same object, so controls holding its pointer see the new sizes. The
    // order matters, as border derives from unit and captionHeight from border: if scaleToDpi()
    // returned its arguments unchanged, they would be 12, 3 and 2.
    if (s.styleDpi != dpi) {
        s.styleDpi = dpi;
        s.style.unit = scaleToDpi(12);
        s.style.fontSize = scaleToDpi(15);
        s.style.border = s.style.unit / 4;
        s.style.captionHeight = s.style.border - scaleToDpi(1);
    }
    return &s.style;
}

Control* Control::mouseCapture() { return state().capture; }

void Control::releaseCapture(int flags) {
    Control* c = state().capture;
    // Flags of 0 release unconditionally; other flags must contain kRelease, so mouse moves during
    // a drag keep the capture.
    if (!c || (flags != 0 && !(flags & MouseFlags::kRelease))) return;
    c->active = false;
    c->setDirty(true);
    state().capture = nullptr;
}

// Does nothing when another control holds the capture, and leaves the active flag and the drawing
// alone.
void Control::clearCapture(Control* control) {
    if (state().capture == control) state().capture = nullptr;
}

RGBA Control::defaultBackground() { return 0x00000000; }
int Control::cellWidth() { return state().cellWidth; }
int Control::cellHeight() { return state().cellHeight; }

void Control::setCellMetrics(int width, int height) {
    state().cellWidth = width;
    state().cellHeight = height;
}

bool Control::hitTest(const Point& p, int) {
    // All four edges count as inside, so a point on an edge shared by two neighbours hits both.
    return p.x >= rect.left && p.x <= rect.right && p.y >= rect.top && p.y <= rect.bottom;
}

Control::Value Control::onWheel(Point, float) { return Value::notHandled(); }

void Control::setEnabled(bool v) {
    if (v == enabled) return;
    enabled = v;
    setDirty(true);
}

void Control::invalidateCache() {
    delete context;
    context = nullptr;
    face.reset();
    background.reset();
    setDirty(true);
}

// The control owns the context. The returned pointer is good until invalidateCache() runs or a
// call here finds a different size.
D2DDrawContext* Control::ensureContext() {
    if (!cachedContextFits(context, rect)) {
        delete context;
        context = new D2DDrawContext(rect.width(), rect.height(), defaultBackground(), 5);
    }
    return context;
}

void Control::erase(IDrawContext* ctx) {
    if (ctx) {
        ctx->setFillColour(themeColours[0]);
        ctx->fillRect(rect);
    }
    setDirty(true);
}

void Control::drawCaption(IDrawContext* ctx) {
    if (!ctx || captionMode <= 0 || captionMode > 3) return;
    static constexpr int kDefaults[4] = {0, 200, 13, 3};
    // The size is an offset for mode 1, a height for mode 2 and a gap for mode 3, measured for a
    // font size of 16: at 32, a gap of 3 becomes 6. The default replaces a stored 0.
    if (captionSize == 0) captionSize = kDefaults[captionMode];
    const int fs = style->fontSize;
    const Rect r{rect.left, rect.top, rect.right, rect.bottom + 2};
    ctx->setFontByName("Arial", fs - style->border, FontStyle::kBold);
    ctx->setFontColour(captionColour);
    if (captionMode == 1) {
        const int w = MulDiv(captionSize, fs, 16);
        ctx->drawText(caption.c_str(), {r.left - w, r.top, r.right, r.bottom}, false, 0);
    } else if (captionMode == 2) {
        const int h = MulDiv(captionSize, fs, 16);
        ctx->drawText(caption.c_str(), {r.left, r.top - h, r.right, r.top}, false, 0);
    } else {
        const int g = MulDiv(captionSize, fs, 16);
        // The text is right-aligned and ends the gap's width before the control; at font size 16
        // with the default gap its box runs from left - 200 to left - 3.
        ctx->drawText(caption.c_str(), {r.left - MulDiv(200, fs, 16), r.top + 1, r.left - g, r.bottom}, false,
                      TextFlags::kRight);
    }
}

void Control::setValue(int v) {
    if (v == value) return;
    value = v;
    setDirty(true);
}

// Derives the fill colour along with the colour, but marks nothing dirty.
void Control::setColour(RGBA c) {
    colour = c;
    fillColour = darkerShade(c);
}

void Control::setShape(const Corner& corner) {
    if (corner.radius == shape.radius && corner.flags == shape.flags && corner.colour == shape.colour) return;
    shape = corner;
    invalidateCache();
}

// A radius of 0 asks for the style's border width, unless the present radius is negative, which
// then stays. Only magnitudes are compared, so asking for 4 leaves a radius of -4 as it is.
void Control::setCornerRadius(IDrawContext*, int r) {
    const int q = shape.radius;
    if (r == 0) {
        if (q < 0) return;
        r = style->border;
    }
    if (std::abs(q) == r) return;
    shape.radius = r;
    invalidateCache();
}

void Control::setText(const char* t) {
    // The shared buffer saves an allocation per call. Trimming comes before the comparison, so a
    // text differing only in trailing spaces causes no redraw.
    std::string& trimmed = state().scratch;
    trimmed.assign(t ? t : "");
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    if (trimmed == text) return;
    text = trimmed;
    setDirty(true);
}

void Control::setCaptionLayout(int mode, int size) {
    if (mode == captionMode && size == captionSize) return;
    captionMode = mode;
    captionSize = size;
    setDirty(true);
}

void Control::setCaption(const char* t, int mode, RGBA c, int size) {
    const char* given = t ? t : "";
    if (caption == given && c == captionColour && mode == captionMode && size == captionSize) return;
    caption = given;
    captionColour = c;
    captionMode = mode;
    captionSize = size;
    setDirty(true);
}

bool Control::setBounds(Rect& r) {
    // A height of 1 or less asks for one text line with a border above and below: border 3 and
    // cell height 16 give 22. The caller's rectangle is changed too.
    if (r.height() <= 1) r.bottom = r.top + 2 * style->border + cellHeight();
    // A move alone keeps the face.
    if (!View::setRect(r)) return false;
    invalidateCache();
    return true;
}

void Control::trackMouse(const Point& p, int flags) {
    const bool inside = p.x >= rect.left && p.x <= rect.right && p.y >= rect.top && p.y <= rect.bottom;
    // Inside, the left button alone decides. Outside, a button still held changes nothing, so a
    // drag that leaves the control stays active until the release.
    if (inside) active = (flags & MouseFlags::kLeft) != 0;
    else if (flags == 0 || (flags & MouseFlags::kRelease)) active = false;
    // The first active control keeps the capture until it is released; panels never take it here.
    if (!state().capture && active && !isPanel()) state().capture = this;
}

// Compares the size only, since a moved control can reuse its context; a null context never fits.
bool cachedContextFits(D2DDrawContext* const& ctx, const Rect& rect) {
    return ctx && ctx->getWidth() == rect.width() && ctx->getHeight() == rect.height();
}

}  // namespace TQ
