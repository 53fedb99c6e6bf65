/*
 * Mixes 64 swatch colours from 16 base colours and runs the popup they are picked from, by key or
 * by mouse. The open state steers both input paths: open() loads the current colour and its index,
 * the arrow keys move only the index, and a confirm key or a mouse press copies the indexed colour
 * into the value that onKey and onMouse report. The mouse is measured against popupRect, so
 * drawSwatches has to place the popup before a swatch can be hit.
 */
#include "ui/toolkit/Palette.h"

#include "platform/MulDiv.h"
#include "platform/ThemeColours.h"

#include <algorithm>

namespace TQ {

namespace {

constexpr RGBA kBaseColours[DUVorudPalette::kColumns] = {
    0x808080FF, 0xC0C000FF, 0xFFFF00FF, 0xFF8000FF, 0xFF0000FF, 0xFF0080FF, 0xFF00FFFF, 0xC000FFFF,
    0x0040FFFF, 0x0080FFFF, 0x00C0FFFF, 0x00FFFFFF, 0x80FF00FF, 0x00FF00FF, 0x00C000FF, 0x008080FF,
};

// The last point any palette saw: motion between a press and its release picks and closes.
Point& lastPoint() {
    static Point p;
    return p;
}

}  // namespace

DUVorudPalette::DUVorudPalette(Style* styleRecord) : Button(0x808080FF, 0xFFFFFFFF, styleRecord) {
    colours.fill(0x000000FF);
    buildColours();
}

// Each column fades from half its base level in row 0 towards the level in the top byte of
// widgetColours[3]. A base byte of 0xFF gives 127 in row 0; with a level of 255, row 1 gives (127
// * 75 + 255 * 25) / 100 = 159.
void DUVorudPalette::buildColours() {
    const int white = static_cast<int>((widgetColours[3] >> 24) & 0xFF);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const RGBA base = kBaseColours[c];
            // Column 0 falls in steps of 33 to the weights 100, 67, 34 and 1, the others in steps
            // of 25 to 100, 75, 50 and 25.
            const int f = std::clamp(100 - (c == 0 ? 33 : 25) * r, 0, 100);
            RGBA out = 0xFF;
            for (int shift : {24, 16, 8}) {
                const int half = static_cast<int>(((base >> shift) & 0xFF) * 0.5);
                out |= static_cast<RGBA>((half * f + white * (100 - f)) / 100) << shift;
            }
            colours[static_cast<std::size_t>(r * kColumns + c)] = out;
        }
    }
    currentIndex = indexOf(colour1);
}

// Searches from the end, so of equal swatches the highest index wins. A colour outside the table
// answers 0, just like a match on the first swatch.
int DUVorudPalette::indexOf(RGBA c) const {
    for (int i = kSwatches - 1; i >= 0; --i)
        if (colours[static_cast<std::size_t>(i)] == c) return i;
    return 0;
}

void DUVorudPalette::open(RGBA c, int state) {
    openState = state;
    colour = c;
    currentIndex = indexOf(c);
}

int DUVorudPalette::swatchSide() { return MulDiv(10, getStyle()->fontSize, 16); }

void DUVorudPalette::drawSwatches(IDrawContext* ctx, Point origin) {
    const int a = getStyle()->border;
    const int s = swatchSide();
    const Rect outer{origin.x, origin.y, origin.x + 2 * a + kColumns * s, origin.y + 2 * a + kRows * s};
    // Recorded before the null test, so a call without a context still places the popup for
    // onMouse. The border lies outside it: with a border of 1 and a side of 10 the outer box is
    // 162 by 42, popupRect 160 by 40.
    popupRect = {outer.left + a, outer.top + a, outer.right - a, outer.bottom - a};
    if (!ctx) return;
    ctx->setFillColour(themeColours[0]);
    ctx->fillRect(outer);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            ctx->setFillColour(colours[static_cast<std::size_t>(r * kColumns + c)]);
            const int x = popupRect.left + c * s;
            const int y = popupRect.top + r * s;
            ctx->fillRect({x, y, x + s, y + s});
        }
    }
    const int x = popupRect.left + (currentIndex % kColumns) * s;
    const int y = popupRect.top + (currentIndex / kColumns) * s;
    ctx->setLineWidth(a >> 1);
    ctx->setFrameColour(0xFFFFFFFF);
    ctx->drawRect({x, y, x + s, y + s});
}

void DUVorudPalette::draw(IDrawContext* ctx, const Value& v, bool isFocused) {
    const RGBA shown = static_cast<RGBA>(v.asInt());
    if (shown != colour1) {
        colour1 = colour2 = shown;
        invalidateCache();
    }
    Button::draw(ctx, Value::integer(0), isFocused);
}

Control::Value DUVorudPalette::onKey(const KeyCode& key) {
    if (key.released) return report();
    const int k = key.virtualKey;
    const bool confirm = k == VirtualKey::kReturn || k == VirtualKey::kSpace || k == VirtualKey::kEnter;
    if (openState == kClosed) {
        // Opened by key, the popup starts in kWaiting, since there is no held button whose release
        // could close it.
        if (confirm) open(colour1, kWaiting);
        return report();
    }
    switch (k) {
        case VirtualKey::kBackspace:
        case VirtualKey::kDelete:
            colour = 0xFFFFFFFF;
            openState = kClosed;
            break;
        case VirtualKey::kEscape:
            // The arrow keys moved only currentIndex, so the colour from open() or from the last
            // mouse pick is still the one reported.
            openState = kClosed;
            break;
        case VirtualKey::kLeft:
            // Adding 63 modulo 64 steps back by one without going negative: 0 goes to 63. Up adds
            // 48 and Down 80 in the same way, so index 5 goes up to 53 and 53 goes down to 5.
            currentIndex = (currentIndex + 63) % kSwatches;
            break;
        case VirtualKey::kUp:
            currentIndex = (currentIndex + 48) % kSwatches;
            break;
        case VirtualKey::kRight:
            currentIndex = (currentIndex + 1) % kSwatches;
            break;
        case VirtualKey::kDown:
            currentIndex = (currentIndex + 80) % kSwatches;
            break;
        default:
            if (confirm) {
                colour = colours[static_cast<std::size_t>(currentIndex)];
                openState = kClosed;
            }
            break;
    }
    return report();
}

Control::Value DUVorudPalette::onMouse(Point point, int flags) {
    if (openState != kClosed) {
        setActive(true);
        const bool inPopup = point.x >= popupRect.left && point.x <= popupRect.right && point.y >= popupRect.top &&
                             point.y <= popupRect.bottom;
        const int s = swatchSide();
        if (flags != 0 && inPopup && s > 0) {
            const int column = (point.x - popupRect.left) / s;
            const int row = (point.y - popupRect.top) / s;
            // The popup's right and bottom edges belong to no swatch.
            if (column < kColumns && row < kRows) {
                currentIndex = row * kColumns + column;
                colour = colours[static_cast<std::size_t>(currentIndex)];
            }
            // lastPoint then holds a swatch position, while the release that follows arrives in
            // pixels. The two normally differ, so a pick closes the popup even if the mouse stayed
            // still.
            point = {column, row};
        }
    }
    const bool moved = point != lastPoint();
    lastPoint() = point;
    switch (openState) {
        case kClosed:
            if (flags != 0) open(colour1, kHeld);
            else setActive(false);
            break;
        case kHeld:
            // A release at the point of the press, as in a click on the face, leaves the popup
            // open for a second click.
            if (flags == 0) openState = moved ? kClosed : kWaiting;
            break;
        case kWaiting:
            if (flags & MouseFlags::kLeft) openState = kHeld;
            break;
        default:
            break;
    }
    // Gives up the active state in the same call that closes the popup; the kClosed case above has
    // already been passed by then.
    if (openState == kClosed && flags == 0) setActive(false);
    return report();
}

}  // namespace TQ
