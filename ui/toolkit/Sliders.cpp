/*
 * Turns keys, mouse drags and wheel steps into an integer kept between a minimum and a maximum,
 * and paints scroll bars and sliders from it. Input handlers store the new value and hand it back;
 * draw is then given the value to show and takes it over as its own. Sliders work from prepared
 * pictures: a background and a gradient made for the current size and colours, from which draw
 * composes a cached picture and copies that to the target. Typed digits gather in typedValue,
 * apart from value, until enough are entered or they are confirmed. The plain and the skinned
 * slider share that typing state, the value text and the mapping from value to pixel offset.
 */
#include "ui/toolkit/Sliders.h"

#include "platform/Desktop.h"
#include "platform/Dpi.h"
#include "platform/MulDiv.h"
#include "platform/ThemeColours.h"
#include "ui/toolkit/BitmapFonts.h"
#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace TQ {

BitmapFont* widgetBitmapFont(int index) {
    static BitmapFontTable fonts{};
    static bool loaded = false;
    if (!loaded) {
        // The flag goes up before the load, so loading is attempted once and a missing sheet is
        // not looked for again at later calls.
        loaded = true;
        createBitmapFonts(fonts);
    }
    if (index < 0 || index >= kBitmapFontCount) return nullptr;
    BitmapFont* font = fonts[static_cast<std::size_t>(index)];
    // A font object without a native font counts as missing, so callers have one null test to
    // make.
    return font && font->getNative() ? font : nullptr;
}

namespace {

// fill + (main - fill) x distance / span per colour channel, opaque.
RGBA trackShade(RGBA main, RGBA fill, int distance, int span) {
    RGBA out = 0xFF;
    for (int shift : {24, 16, 8}) {
        const int f = static_cast<int>((fill >> shift) & 0xFF);
        const int m = static_cast<int>((main >> shift) & 0xFF);
        // With f 40, m 200 and distance 5 of a span of 10, v is 40 + 160 x 5 / 10 = 120. A span of
        // 0 gives the plain fill colour and avoids the division.
        const int v = span > 0 ? f + MulDiv(m - f, distance, span) : f;
        out |= static_cast<RGBA>(std::clamp(v, 0, 255)) << shift;
    }
    return out;
}

// One-pixel columns of the track's gradient, darkest at the marker.
void drawTrackLines(IDrawContext& ctx, RGBA main, RGBA fill, int marker, int count, int trackWidth, int height) {
    // The longer side of the marker sets the span, so both sides change shade at the same rate. On
    // a track of 100 with the marker at 30 the span is 70: column 100 reaches the main colour,
    // while column 0 gets 30/70 of the way.
    const int span = std::max(trackWidth - marker, marker);
    for (int t = 0; t < count; ++t) {
        ctx.setFillColour(trackShade(main, fill, std::abs(marker - t), span));
        ctx.fillRect({t, 0, t + 1, height});
    }
}

}  // namespace

//==================================================================================================
// Scroll bar.

Control::Value DUVorudScrollbar::onMouse(Point point, int flags) {
    trackMouse(point, flags);
    // A button going up ends the drag as a move without buttons does.
    const bool held = flags != 0 && !(flags & MouseFlags::kRelease);
    // The hit test matters only for starting a drag; once dragging, the pointer may leave the bar
    // and still move it.
    if (hitTest(point, -1) && held && !dragging) {
        dragStart = point;
        dragPosition = position;
        dragging = true;
    }
    const int h = rect.height();
    if (dragging && held && h > 0) {
        // The move is measured from the start of the drag, not from the last event, so rounding
        // does not add up. With a height of 200 and a total of 101, 50 pixels down adds 50 x 100 /
        // 200 = 25.
        position = dragPosition + MulDiv(point.y - dragStart.y, total - 1, h);
        // The lower bound is applied last: when the page is larger than the total, total - page is
        // negative and the position must become 0.
        position = std::max(std::min(position, total - page), 0);
        return Value::integer(position);
    }
    // Reached on release, on a move without buttons, on a press outside the bar, or when the bar
    // has no height.
    dragging = false;
    return Value::notHandled();
}

void DUVorudScrollbar::draw(IDrawContext* ctx, const Value& v, bool) {
    if (!ctx) return;
    const int pos = v.asInt();
    const RGBA saved = ctx->getFillColour();
    ctx->setFillColour(fillColour);
    ctx->fillRect(rect);
    const int h = rect.height();
    // A total of 0 leaves the bar without a thumb and keeps the divisions below valid. With h 200,
    // total 100, page 25 and pos 50 the thumb runs from 100 to 150; its lower end is capped at the
    // bar's height.
    if (total > 0) {
        ctx->setFillColour(colour);
        ctx->fillRect({rect.left, rect.top + MulDiv(pos, h, total), rect.right,
                       rect.top + std::min(MulDiv(page + pos, h, total), h)});
    }
    ctx->setFillColour(saved);
}

//==================================================================================================
// Slider: input.

void DUVorudSlider::setDirty(bool) {
    dirty = true;
    drawnFocus = !focused;
}

// The pictures are made for one size, so they are rendered again when the base class reports a
// change.
bool DUVorudSlider::setRect(const Rect& r) {
    if (!View::setRect(r)) return false;
    renderTrack();
    return true;
}

void DUVorudSlider::setActive(bool a) {
    active = a;
    if (!a) typedCount = 0;
}

// Leaving the field keeps a half-typed number, where setActive(false) discards it. typedValue was
// clamped at each digit, so it can be stored as it is.
void DUVorudSlider::onBlur() {
    if (!typing()) return;
    typedCount = 0;
    value = typedValue;
}

void DUVorudSlider::setText(const char* t) {
    // Zeroing the whole array first guarantees the terminator. A null text leaves the label empty.
    std::memset(label, 0, sizeof label);
    if (t) std::memcpy(label, t, strnlen(t, sizeof label - 1));
}

void DUVorudSlider::setColour(RGBA c) {
    // The base call must come first, because renderTrack paints with the colours it sets.
    Control::setColour(c);
    renderTrack();
}

Control::Value DUVorudSlider::onKey(const KeyCode& key) {
    if (!isEnabled()) return Value::integer(value);
    const int c = key.translated ? key.translated : key.character;
    const bool shift = (key.modifiers & KeyModifier::kShift) != 0;
    if (key.virtualKey == 0 && c >= '0' && c <= '9') {
        // The first digit starts a new number. With digits 3 and a range of 0 to 127, typing 9, 9,
        // 9 gives 9, 99 and then 999 clamped to 127; value itself changes at the third digit.
        typedValue = (typedCount == 0 ? 0 : typedValue * 10) + (c - '0');
        // The upper bound is never below the lower one here, as std::clamp requires, even when
        // maximum is less than minimum.
        typedValue = std::clamp(typedValue, minimum, std::max(minimum, maximum));
        if (++typedCount >= digits) {
            value = typedValue;
            typedCount = 0;
        }
        return Value::integer(value);
    }
    switch (key.virtualKey) {
        // Where the minimum is -1, that value stands for the state that shows the label, so
        // clearing goes there instead of to the default.
        case VirtualKey::kBackspace:
        case VirtualKey::kDelete:
            // A default outside the range (a tempo slider's 0) must not become the value.
            value = minimum == -1 ? -1 : std::clamp(defaultValue, minimum, std::max(minimum, maximum));
            break;
        case VirtualKey::kReturn:
        case VirtualKey::kUp:
        case VirtualKey::kDown:
        case VirtualKey::kEnter:
            // These keys confirm a number with fewer digits than the box holds; with nothing typed
            // they leave the value alone.
            if (typing()) {
                value = typedValue;
                typedCount = 0;
            }
            break;
        case VirtualKey::kEnd:
            value = maximum;
            break;
        case VirtualKey::kHome:
            value = minimum;
            break;
        case VirtualKey::kLeft:
            // A step that would pass the end is dropped, not shortened: with step 10 and maximum
            // 127, a value of 120 stays at 120.
            if (shift) {
                if (value >= minimum + step) value -= step;
            } else if (value > minimum) {
                --value;
            }
            break;
        case VirtualKey::kRight:
            if (shift) {
                if (value <= maximum - step) value += step;
            } else if (value < maximum) {
                ++value;
            }
            break;
        default:
            break;
    }
    return Value::integer(value);
}

// The result is truncated: x 75 on a length of 200 over 0 to 100 gives 37. The length must be
// above 0, since 0 / 0 has no integer result; Slider::onMouse returns before calling with such a
// track.
int DUVorudSlider::valueAt(double x, double trackLength) const {
    if (x < 0) return minimum;
    if (x > trackLength) return maximum;
    return minimum + static_cast<int>(x / trackLength * (maximum - minimum));
}

Control::Value DUVorudSlider::onMouse(Point point, int flags) {
    if (!isEnabled() || !(flags & MouseFlags::kLeft)) return Value::integer(value);
    // These offsets must agree with x0 and trackWidth in draw, or the pointer and the lit part
    // would drift apart. A width of 100 with two digits leaves a track of 77 pixels.
    const int x0 = boxLeft ? 8 * digits + 5 : 2;
    const int trackWidth = rect.width() - 8 * digits - 7;
    const int x = point.x - rect.left - x0;
    // A track with no length has no positions to pick.
    if (trackWidth <= 0 || x < 0 || x > trackWidth) return Value::integer(value);
    const int v = minimum + static_cast<int>((maximum - minimum) * (static_cast<double>(x) / trackWidth));
    if (v != value) {
        value = v;
        // Needed because value is already the new one when draw receives it, so comparing the two
        // would show no change.
        setDirty(true);
    }
    return Value::integer(value);
}

//==================================================================================================
// Slider: pictures.

int DUVorudSlider::offsetOf(int v, int width, float bias) const {
    // Equal bounds have no track positions: everything sits at the start.
    if (maximum == minimum) return 0;
    // The bias picks the rounding. Value 64 of 0 to 127 on 77 pixels is 38.8: a bias of 0.5 gives
    // 39, while 0.0001 gives 38 and merely absorbs float error.
    return static_cast<int>(static_cast<float>((v - minimum) * width) / static_cast<float>(maximum - minimum) + bias);
}

bool DUVorudSlider::showsLabel() const {
    // With a minimum of -1 a negative value shows the label whatever it says. Otherwise the label
    // replaces the number at the minimum, unless it begins with "--", as the initial label does.
    return (minimum == -1 && value < 0) || (std::strncmp(label, "--", 2) != 0 && value == minimum);
}

std::string DUVorudSlider::valueText(bool* inverse) const {
    char buffer[16];
    *inverse = typing();
    if (typing()) {
        std::snprintf(buffer, sizeof buffer, digits == 3 ? "%.3d" : "%.2d", typedValue);
        return buffer;
    }
    if (showsLabel()) return label;
    // A negative number drops to two padded digits so that it still fits three cells: -5 prints as
    // "-05", not "-005".
    std::snprintf(buffer, sizeof buffer, digits == 3 && value >= 0 ? "%.3d" : "%.2d", value);
    return buffer;
}

void DUVorudSlider::renderTrack() {
    if (rect == Rect{0, 0, 1, 1}) return;
    const int w = rect.width();
    const int n = digits;
    const int trackWidth = w - 8 * n - 7;
    const int markerOffset = offsetOf(defaultValue, trackWidth, 0.0001f);
    if (w <= 0) return;
    {
        D2DDrawContext back(w, 11, 0, 5);
        back.setFillColour(widgetColours[1]);
        back.fillRect({0, 0, w, 11});
        // A box on the right lies on the fill colour; one on the left stays on widgetColours[1].
        // draw picks its text background by the same rule.
        if (!boxLeft) {
            back.setFillColour(fillColour);
            back.fillRect({trackWidth + 2, 0, trackWidth + 6 + 8 * n, 11});
        }
        if (framed) erase(&back);
        back.toBitmap(background);
    }
    if (trackWidth + 2 > 0) {
        D2DDrawContext track(trackWidth + 2, 11, 0, 5);
        drawTrackLines(track, colour, fillColour, markerOffset, trackWidth + 1, trackWidth, 11);
        track.toBitmap(image);
    }
    setDirty(true);
}

void DUVorudSlider::draw(IDrawContext* ctx, const Value& given, bool isFocused) {
    const int payload = given.asInt();
    const int n = digits;
    const int trackWidth = rect.width() - 8 * n - 7;
    const int x0 = boxLeft ? 8 * n + 5 : 2;
    const int boxX = boxLeft ? 3 : trackWidth + 5;
    // drawnFocus forces one more rendering after the focus has gone, which removes the focus
    // frame.
    const bool render = payload != value || isFocused || drawnFocus || isDirty() || !context;
    if (render) {
        drawnFocus = isFocused;
        value = payload;
        setDirty(false);
        // An unfocused draw ends typing as onBlur does. It must follow the payload assignment,
        // which would otherwise overwrite the typed number.
        if (!isFocused && typing()) {
            typedCount = 0;
            value = typedValue;
        }
        D2DDrawContext* c = ensureContext();
        if (background) background->drawAt(c, {0, 0, rect.width(), rect.height()}, {0, 0});
        if (!(minimum == -1 && value == -1) && image) {
            // The lit part spans default and value in either order. Over 0 to 127 on 77 pixels,
            // default 64 and value 100 light the columns from 39 to 61.
            const int d = offsetOf(defaultValue, trackWidth, 0.5f);
            const int v = offsetOf(value, trackWidth, 0.5f);
            Rect lit{x0 + std::min(d, v), 1, x0 + std::max(d, v), 10};
            if (minimum == -1 && std::min(value, defaultValue) == 0) lit.left -= 1;
            // The source column equals the target column within the track, so the gradient stays
            // in place while the lit part grows or shrinks.
            if (lit.width() > 0) image->drawAt(c, lit, {lit.left - x0, 1});
            // The end pieces round the lit part off where it meets the ends of the range.
            const int low = std::min(value, defaultValue);
            auto piece = [&](const Rect& r, Point from) {
                if (r.width() > 0) image->drawAt(c, r, from);
            };
            if (boxLeft && std::max(value, defaultValue) == maximum) {
                piece({lit.right - 1, 2, lit.right + 1, 9}, {lit.right - 1 - x0, 2});
            } else if (!boxLeft && minimum == -1 && low == 0 && maximum >= 0) {
                // On a range from -1 the value 0 lies one step in, and this is the width of that
                // step: 256 pixels over -1 to 127 give 256 / 128 = 2. Filling it closes the gap
                // between the start of the track and the lit part.
                const int first =
                    static_cast<int>(0.5f + static_cast<float>(trackWidth) / static_cast<float>(maximum + 1));
                piece({x0, 1, x0 + first, 10}, {1, 1});
                piece({x0 - 1, 2, x0, 9}, {0, 2});
            } else if (!boxLeft && minimum != -1 && low == minimum) {
                piece({lit.left - 1, 2, lit.left, 9}, {lit.left - x0, 2});
            }
        }
        // The same small bias as in renderTrack puts the marker on the column where the gradient
        // was centred.
        const int markerX = x0 + offsetOf(defaultValue, trackWidth, 0.0001f);
        if ((value == defaultValue || (value == -1 && minimum == -1)) && defaultValue > minimum) {
            c->setFrameColour(fillColour);
            c->moveTo({markerX, 1});
            c->lineTo({markerX, 10});
        }
        if (isFocused) {
            c->setFrameColour(0xFFFFFFFF);
            c->drawRect(framed ? Rect{x0 - 1, 1, x0 + trackWidth, 9} : Rect{x0, 2, x0 + trackWidth - 1, 8});
        }
        bool inverse = false;
        const std::string shown = valueText(&inverse);
        const RGBA boxColour = boxLeft ? widgetColours[1] : fillColour;
        // Labels of four or more characters take the font with 6-pixel cells: four of them need 24
        // pixels, the width of three 8-pixel digits.
        const int fontIndex = inverse ? 1 : (!typing() && showsLabel() && shown.size() >= 4) ? 8 : 0;
        if (BitmapFont* font = widgetBitmapFont(fontIndex))
            drawBitmapText(c, shown.c_str(), boxX, 2, font, (boxColour & 0xFF) == 0xFF ? boxColour : 0, 0);
    }
    // The cached picture is brought up to date even without a target. Unframed, two pixels are
    // left out on each side, and the source offset of 2 keeps the rest where it was.
    if (!ctx || !context) return;
    if (framed) context->drawToAt(ctx, rect, {0, 0});
    else context->drawToAt(ctx, {rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom - 2}, {2, 2});
}

//==================================================================================================
// The skinned slider.

bool Slider::setRect(const Rect& given) {
    Rect r = given;
    if (r.height() <= 1) r.bottom = r.top + 2 * border() + cellHeight();
    if (!View::setRect(r)) return false;
    invalidateCache();
    return true;
}

Control::Value Slider::onMouse(Point point, int flags) {
    trackMouse(point, flags);
    if (!(flags & MouseFlags::kLeft)) return Value::integer(value);
    const int b = framed ? border() : 0;
    const int half = (rect.height() - scaleToDpi(16)) >> 1;
    const int u = getStyle()->unit;
    const int trackLength = rect.width() - 2 * b - half - u * digits;
    const int offset = boxLeft ? half + u * digits : 0;
    // A track of no length ignores the mouse.
    if (trackLength <= 0) return Value::integer(value);
    // valueAt clamps, so a press beyond the track picks the minimum or maximum, where the plain
    // slider ignores it.
    const int v = valueAt(point.x - offset - rect.left - b, trackLength);
    if (v != value) {
        value = v;
        setDirty(true);
    }
    return Value::integer(value);
}

Control::Value Slider::onWheel(Point, float distance) {
    const int stepSize = (getModifierKeys() & 1) ? 10 : 1;
    // A wheel step that would pass an end stops on it: 123 + 10 becomes 127 when that is the
    // maximum. This differs from Shift with the arrow keys.
    const int v = std::clamp(distance > 0 ? value + stepSize : value - stepSize, minimum, std::max(minimum, maximum));
    if (v != value) {
        value = v;
        setDirty(true);
    }
    return Value::integer(value);
}

void Slider::draw(IDrawContext* ctx, const Value& given, bool isFocused) {
    const int w = rect.width();
    const int h = rect.height();
    const int b = border();
    if (w <= b) return;
    setCornerRadius(nullptr, 0);
    const int i = framed ? b : 0;
    const int innerRight = w - i;
    const int innerBottom = h - i;
    const int boxWidth = digits * cellWidth();
    const int half = b >> 1;
    const int textX = (boxLeft ? i : innerRight - boxWidth) + half;
    const int x0 = (boxLeft ? b + boxWidth : 0) + i;
    // One border separates the track from the box. Framed, with b 4, w 200 and a 20-pixel box on
    // the left, x0 is 28 and the track 168 wide, ending at 196, the inner right edge.
    const int trackWidth = innerRight - i - boxWidth - b;
    const int d = offsetOf(defaultValue, trackWidth, 0.5f);
    // No face means the prepared pictures are out of date too, so background and gradient are made
    // again before the face is composed from them.
    if (!face) {
        D2DDrawContext back(w, h, 0, 5);
        back.clear(shape.colour);
        if (ctx) back.copyFrom(ctx, rect, {0, 0});
        back.setFillColour(accentColour);
        back.fillRoundRect({0, 0, w, h}, shape);
        back.toBitmap(background);
        if (trackWidth > 0 && innerBottom - i > 0) {
            D2DDrawContext track(trackWidth, innerBottom - i, 0, 5);
            drawTrackLines(track, colour, fillColour, d, trackWidth, trackWidth, innerBottom - i);
            track.toBitmap(image);
        }
        drawnFocus = !isFocused;
    }
    const int payload = given.asInt();
    // After a mouse or wheel change payload already equals value; the repaint then comes from
    // drawnFocus, which setDirty sets on an unfocused slider.
    if (!(payload == value && !isFocused && !drawnFocus && face)) {
        drawnFocus = isFocused;
        value = payload;
        if (!isFocused && typing()) {
            typedCount = 0;
            value = typedValue;
        }
        D2DDrawContext c(w, h, defaultBackground(), 5);
        if (background) background->drawAt(&c, {0, 0, w, h}, {0, 0});
        c.setFontByName("Quorvenda", cellHeight(), 0);
        const Rect box{textX, i, textX + boxWidth, innerBottom};
        const RGBA textColour = themeColours[isEnabled() ? 18 : 19];
        bool inverse = false;
        const std::string shown = valueText(&inverse);
        if (inverse) {
            c.setFillColour(textColour);
            c.fillRect(box);
            c.setFontColour(0x000000FF);
        } else {
            c.setFontColour(textColour);
        }
        c.drawText(shown.c_str(), box, false, 0);
        if (!(minimum == -1 && value == -1)) {
            const int v = offsetOf(value, trackWidth, 0.5f);
            const Rect bar{x0 + std::min(d, v), i, x0 + std::max(d, v), innerBottom};
            const Corner corner{half, value > defaultValue ? 6 : 9, themeColours[9]};
            if (isFocused) {
                c.setFillColour(0xFFFFFFFF);
                c.fillRoundRect(bar, corner);
            } else if (image && bar.width() > 0) {
                image->drawAt(&c, bar, {std::min(d, v), 0});
                c.fillCorners(bar, corner);
            }
        }
        const int markerX = x0 + d;
        // The marker bar stays inside the track: it starts at the default's position at the
        // minimum, ends there at the maximum and is centred elsewhere. With b 8 and markerX 50 it
        // covers 48 to 52, or 46 to 50 at the maximum.
        const int x = defaultValue == minimum ? markerX : defaultValue == maximum ? markerX - half : markerX - (b >> 2);
        c.setFillColour(isFocused ? 0xFFFFFFFF : colour);
        c.fillRect({x, i, x + half, innerBottom});
        if (captionMode == 5) {
            c.setFontByName("Arial", getStyle()->fontSize - captionHeight() - b, FontStyle::kBold);
            c.setFontColour(themeColours[19]);
            c.drawText(caption.c_str(), {i + b, i, w - i, h - i}, false, TextFlags::kCentreVertically);
        }
        c.toBitmap(face);
    }
    if (ctx && face) face->drawAt(ctx, rect, {0, 0});
}

}  // namespace TQ
