/*
 * Draws and runs the editor's bitmap, skinned and menu buttons, and groups in which one button is
 * chosen. Input handlers update the value and answer an integer, while the draw methods take the
 * state to show as a payload. Buttons keep pictures of their last look and rebuild them when
 * state, focus, size or background differ, so code that changes the look in another way must
 * invalidate the cache or mark the control dirty. A group owns its buttons and passes them its
 * background when it draws them.
 */
#include "ui/toolkit/Buttons.h"

#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <cstring>

namespace TQ {

namespace {

constexpr const char* kIconFace = "Quorvenda";

// The size is an increment that Button::draw adds to the style's font size, so 0 means the style's
// own size.
FontInfo fontOf(const char* face, int size, int style) {
    FontInfo f;
    std::strncpy(f.name, face, FontInfo::kNameSize - 1);
    f.size = size;
    f.style = style;
    f.width = 0;
    f.dpi = 96;
    return f;
}

bool isIconFace(const char* name) { return std::strncmp(name, kIconFace, FontInfo::kNameSize) == 0; }

// Four one-pixel lines in the colour: the sides of an outline or a focus mark.
void drawLines(IDrawContext* ctx, RGBA colour, const Point (&lines)[4][2]) {
    ctx->setLineWidth(1);
    ctx->setFrameColour(colour);
    for (const auto& line : lines) {
        ctx->moveTo(line[0]);
        ctx->lineTo(line[1]);
    }
}

}  // namespace

//==================================================================================================
// Bitmap-strip buttons.

DUVorudButton::DUVorudButton(const Rect& r, int bitmapResource, RGBA c1, RGBA c2, std::uint8_t initialState, Style* s)
    : Control(DUVorudClass::kButton, s), colour1(c1), colour2(c2) {
    rect = r;
    value = initialState;
    // Starts as the opposite of the initial state, so the first draw in that state sees a
    // difference and paints.
    pressed = !initialState;
    if (bitmapResource != 0) {
        auto* strip = new D2DBitmap();
        strip->loadResource(static_cast<std::uint16_t>(bitmapResource));
        faceStrip.reset(strip);
        // A strip twice the button's height holds two stacked faces and makes a toggle: a 20-pixel
        // button with a 40-pixel strip. Any other height is a single picture that renderFace
        // centres on a coloured face.
        toggle = strip->getHeight() == 2 * r.height();
    } else {
        toggle = c1 != c2;
    }
}

bool DUVorudButton::setRect(const Rect& r) {
    if (r == rect) return false;
    rect = r;
    invalidateCache();
    return true;
}

// Return and Enter answer 1 even when they switch a toggle off. Other keys change nothing and
// answer the toggle's state, or 0 for a push button.
Control::Value DUVorudButton::onKey(const KeyCode& key) {
    if (key.virtualKey == VirtualKey::kReturn || key.virtualKey == VirtualKey::kEnter) {
        if (toggle) value = !value;
        return Value::integer(1);
    }
    return Value::integer(toggle ? value : 0);
}

Control::Value DUVorudButton::onMouse(Point point, int flags) {
    trackMouse(point, flags);
    // The flip happens on the press alone, so moves and releases read the state without changing
    // it.
    if (flags & MouseFlags::kPress) {
        if (toggle) value = !value;
        setDirty(true);
        return Value::integer(1);
    }
    return Value::integer(toggle ? value : 0);
}

void DUVorudButton::draw(IDrawContext* ctx, const Value& v, bool isFocused) {
    drawBitmapButton(ctx, v.asInt() != 0, isFocused, DrawKind::plain, nullptr, nullptr);
}

void DUVorudButton::drawWithContext(IDrawContext* ctx, bool p, bool isFocused, IDrawContext* backgroundContext) {
    drawBitmapButton(ctx, p, isFocused, DrawKind::withContext, backgroundContext, nullptr);
}

void DUVorudButton::drawWithBackground(IDrawContext* ctx, bool p, bool isFocused, IBitmapPtr* backgroundImage) {
    drawBitmapButton(ctx, p, isFocused, DrawKind::withBackground, nullptr, backgroundImage);
}

// Repaints the cached context when something visible changed, then copies it to ctx. The how
// argument decides what lies beneath the face: nothing new, a copy of the caller's context, or a
// patch of a shared background bitmap.
void DUVorudButton::drawBitmapButton(IDrawContext* ctx, bool p, bool isFocused, DrawKind how,
                                     IDrawContext* backgroundContext, IBitmapPtr* backgroundImage) {
    if (!faceStrip) return;
    // Bitmaps are compared by identity, so drawing new content into the same bitmap does not count
    // as a new background.
    const bool newBackground = how == DrawKind::withBackground && backgroundImage && *backgroundImage &&
                               backgroundImage->get() != background.get();
    if (p != pressed || isFocused != drawnFocused || !cachedContextFits(context, rect) || newBackground) {
        drawnFocused = isFocused;
        pressed = p;
        // The qualified call bypasses any override, so painting cannot run a derived class's
        // setValue.
        Control::setValue(p);
        // Must be read before ensureContext, after which a missing or ill-fitting context can no
        // longer be told from a kept one. The caller's pixels are copied just for a new context,
        // since later ones may already contain this button.
        const bool made = !cachedContextFits(context, rect);
        ensureContext();
        if (how == DrawKind::withContext && made && backgroundContext)
            context->copyFrom(backgroundContext, rect, {0, 0});
        if (newBackground) background = *backgroundImage;
        if (how != DrawKind::withContext && background) drawBackground();
        renderFace();
    }
    // A null ctx refreshes the cached picture without showing it.
    if (ctx) context->drawToAt(ctx, rect, {0, 0});
}

void DUVorudButton::drawBackground() {
    const int w = rect.width();
    const int h = rect.height();
    // The bitmap covers the parent's area, so the button's own position selects the patch beneath
    // it.
    background->drawAt(context, {0, 0, w, h}, {rect.left, rect.top});
    if (toggle || !outlined) return;
    drawLines(context, widgetColours[1],
              {{{1, 0}, {w - 1, 0}}, {{1, h - 1}, {w - 1, h - 1}}, {{w - 1, 1}, {w - 1, h - 1}}, {{0, 1}, {0, h - 1}}});
}

void DUVorudButton::renderFace() {
    const int w = rect.width();
    const int h = rect.height();
    if (toggle) {
        // The lower half of the strip is the pressed face: with h = 20 the source starts at row 20
        // instead of 0.
        faceStrip->drawAt(context, {0, 0, w, h}, {0, pressed ? h : 0});
        if (drawnFocused)
            drawLines(context, widgetColours[3],
                      {{{2, 1}, {w - 2, 1}},
                       {{2, h - 1}, {w - 2, h - 1}},
                       {{w - 1, 2}, {w - 1, h - 2}},
                       {{1, 2}, {1, h - 2}}});
        return;
    }
    // Push buttons show focus just when outlined; toggles above mark it with lines instead.
    const bool lit = outlined && drawnFocused;
    if (pressed) {
        context->setFillColour(lit ? widgetColours[3] : colour2);
        // The second, smaller fill leaves a two-pixel border in the first colour. The focused but
        // raised face below insets its second fill by one pixel, giving a thinner border.
        context->fillRect({0, 0, w - 1, h - 1});
        context->setFillColour(colour1);
        context->fillRect({2, 2, w - 3, h - 3});
    } else if (lit) {
        context->setFillColour(widgetColours[3]);
        context->fillRect({0, 0, w - 1, h - 1});
        context->setFillColour(colour1);
        context->fillRect({1, 1, w - 2, h - 2});
    } else {
        context->setFillColour(colour1);
        context->fillRect({0, 0, w - 1, h - 1});
    }
    const int bw = faceStrip->getWidth();
    const int bh = faceStrip->getHeight();
    const int x = (w - bw) >> 1;
    // Centred, then one pixel lower: a 16-pixel picture in a 20-pixel button starts at row 3.
    const int y = ((h - bh) >> 1) + 1;
    faceStrip->drawAt(context, {x, y, x + bw, y + bh}, {0, 0});
}

//==================================================================================================
// Skinned buttons.

Button::Button(RGBA c1, RGBA c2, Style* s) : DUVorudButton({0, 0, 1, 1}, 0, c1, c2, 0, s) {
    // The base constructor makes a toggle of any button without a bitmap whose two colours differ;
    // this undoes it.
    toggle = false;
    font = fontOf("", 0, 0);
}

Button::Button(char glyph, RGBA c1, RGBA c2) : DUVorudButton({0, 0, 1, 1}, 0, c1, c2, 0, nullptr) {
    const char one[2] = {glyph, 0};
    text = one;
    // A provisional size: draw replaces it with a quarter of the style's unit for the icon face.
    font = fontOf(kIconFace, getStyle()->fontSize >> 2, 0);
}

Button::Button(const Rect& r, const char* label, RGBA c1, RGBA c2, Style* s) : DUVorudButton(r, 0, c1, c2, 0, s) {
    text = label ? label : "";
    font = fontOf("Arial", 0, FontStyle::kBold);
}

void Button::setColours(RGBA a, RGBA b) {
    if (b == 0) {
        if (colour1 == a) return;
        colour = a;
        fillColour = darkerShade(a);
        invalidateCache();
        return;
    }
    // These two colours are the gradient ends from which draw builds both faces, so an unchanged
    // pair can keep the cached pictures.
    if (a == colour1 && b == colour2) return;
    colour1 = a;
    colour2 = b;
    invalidateCache();
}

void Button::setFont(const FontInfo& info) {
    // A button showing an icon keeps its face when given an empty or icon name. The requested size
    // and style are ignored and the size comes from the style: a unit of 16 gives 4.
    if ((info.name[0] == 0 || isIconFace(info.name)) && isIconFace(font.name)) {
        const int delta = getStyle()->unit >> 2;
        if (font.size != delta) {
            font.size = delta;
            invalidateCache();
        }
        return;
    }
    if (std::strncmp(info.name, font.name, FontInfo::kNameSize) == 0 && info.size == font.size &&
        info.style == font.style && info.width == font.width && info.dpi == font.dpi)
        return;
    font = info;
    invalidateCache();
}

// Works in three cached layers: background holds the frame, faceStrip the raised and pressed
// faces, and face the finished button with its text. The first two depend on size and colours, the
// last also on state and focus.
void Button::draw(IDrawContext* ctx, const Value& v, bool isFocused) {
    const int w = rect.width();
    const int h = rect.height();
    // The constructors without a rectangle leave a width of 1, so nothing is drawn until setRect
    // gives a real size.
    if (w == 1) return;
    const int b = framed ? border() : 0;
    const Rect inner{b, b, w - b, h - b};
    const int innerW = inner.width();
    const int innerH = inner.height();
    setCornerRadius(nullptr, 0);
    if (isIconFace(font.name) && font.size != (getStyle()->unit >> 2)) {
        font.size = getStyle()->unit >> 2;
        invalidateCache();
    }
    if (!background || background->getWidth() != w || background->getHeight() != h) {
        D2DDrawContext frame(w, h, 0, 5);
        frame.clear(shape.colour);
        frame.setFillColour(accentColour);
        frame.fillRoundRect({0, 0, w, h}, shape);
        frame.toBitmap(background);
        if (innerW > 0 && innerH > 0) {
            // Raised face above, pressed face below, where the gradient's colours are darkened and
            // swapped. An 80 by 24 button with a border of 2 gets a strip of 76 by 40, and the
            // pressed face starts at row 20.
            D2DDrawContext strip(innerW, 2 * innerH, defaultBackground(), 5);
            const Corner round{std::abs(shape.radius), CornerBits::kAll, accentColour};
            strip.fillGradientRoundRect({0, 0, innerW, innerH}, {colour1, colour2, 0, 0}, round);
            strip.fillGradientRoundRect({0, innerH, innerW, 2 * innerH},
                                        {darkerShade(colour2), darkerShade(colour1), 0, 0}, round);
            strip.toBitmap(faceStrip);
        }
    }
    const int payload = v.asInt();
    // Holding the mouse shows the pressed face, but value follows the payload alone, so a capture
    // does not alter the stored state.
    const bool isPressed = mouseCapture() == this || payload != 0;
    value = payload != 0;
    if (isDirty() || isPressed != drawnPressed || isFocused != drawnFocused || !face) {
        setDirty(false);
        drawnFocused = isFocused;
        drawnPressed = isPressed;
        D2DDrawContext c(w, h, 0, 5);
        c.clear(shape.colour);
        if (isFocused) {
            c.setFillColour(0xFFFFFFFF);
            c.fillRoundRect({0, 0, w, h}, shape);
        } else {
            background->drawAt(&c, {0, 0, w, h}, {0, 0});
        }
        if (faceStrip) faceStrip->drawAt(&c, inner, {0, isPressed ? innerH : 0});
        if (!text.empty()) {
            c.setFontByName(font.name, getStyle()->fontSize + font.size, font.style);
            RGBA textColour = isPressed ? 0xFFFFFFFF : 0x000000FF;
            // Replaces the alpha byte, the lowest one, to show disabled text half transparent:
            // 0x000000FF becomes 0x00000080.
            if (!isEnabled()) textColour = (textColour & 0xFFFFFF00u) | 0x80;
            c.setFontColour(textColour);
            c.drawText(text.c_str(), inner, false, TextFlags::kCentre | TextFlags::kCentreVertically);
        }
        drawCaption(&c);
        c.toBitmap(face);
    }
    if (ctx && face) face->drawAt(ctx, rect, {0, 0});
}

//==================================================================================================
// Menu buttons.

ButtonMenu::ButtonMenu(VSTMainFrame* frame, const Rect& r, const char* label, RGBA c1, RGBA c2, Style* s)
    : Button(r, label, c1, c2, s), dropList(frame, r, this) {
    // -1 stands for no entry chosen, since 0 is a possible answer.
    value = -1;
    dropList.setValue(-1);
}

bool ButtonMenu::setRect(const Rect& r) {
    // The list gets a copy, so whatever it does to its bounds cannot alter the rectangle passed to
    // the button.
    Rect given = r;
    dropList.setBounds(given);
    DUVorudButton::setRect(r);
    return true;
}

Control::Value ButtonMenu::onKey(const KeyCode& key) {
    if (key.virtualKey == VirtualKey::kReturn || key.virtualKey == VirtualKey::kEnter)
        return Value::integer(popup(dropList.mainFrame, 0));
    return Value::integer(value);
}

void ButtonMenu::draw(IDrawContext* ctx, const Value& v, bool isFocused) {
    const int chosen = v.asInt();
    // The button looks pressed while its menu is open. Button::draw overwrites value with 0 or 1,
    // so the chosen entry is saved before the call and put back after it; passing the entry itself
    // would show any nonzero choice as pressed.
    Button::draw(ctx, Value::integer(open), isFocused);
    value = chosen;
}

int ButtonMenu::popup(VSTMainFrame* frame, int flags) {
    if (!isEnabled()) return -1;
    open = true;
    setDirty(true);
    // The flag stays set for the length of this call, so paints made meanwhile show the pressed
    // face.
    const int answer = dropList.openPopup(frame, nullptr, flags);
    open = false;
    if (answer != value) {
        value = answer;
        setDirty(true);
    }
    return value;
}

//==================================================================================================
// Button groups.

DUVorudButtonGroup::~DUVorudButtonGroup() {
    for (DUVorudButton*& b : buttons) {
        delete b;
        b = nullptr;
    }
}

// Answers null for an index out of range, such as -1, and for a removed slot, so callers must test
// the result.
DUVorudButton* DUVorudButtonGroup::button(int index) const {
    return index >= 0 && index < kMaxButtons ? buttons[static_cast<std::size_t>(index)] : nullptr;
}

// Takes ownership and widens the group's rectangle to the right and bottom. Callers check for a
// free slot first, as there is no bounds test here.
bool DUVorudButtonGroup::append(DUVorudButton* made) {
    const Rect& r = made->getRect();
    rect.right = std::max(rect.right, r.right);
    rect.bottom = std::max(rect.bottom, r.bottom);
    buttons[static_cast<std::size_t>(count++)] = made;
    return true;
}

Button* DUVorudButtonGroup::addButton(const Rect& r, const char* label, RGBA c1, RGBA c2, Style* s) {
    // Sixteen slots: a seventeenth button is refused.
    if (count >= kMaxButtons) return nullptr;
    // Rectangles are given relative to the group's origin: with the origin at 10, 5, a button at
    // 0, 0 lands at 10, 5.
    auto* made =
        new Button({r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y}, label, c1, c2, s);
    append(made);
    return made;
}

DUVorudButton* DUVorudButtonGroup::addBitmapButton(const Rect& r, int bitmapResource, RGBA c1, RGBA c2) {
    if (count >= kMaxButtons) return nullptr;
    auto* made = new DUVorudButton({r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y},
                                   bitmapResource, c1, c2, 0, nullptr);
    append(made);
    return made;
}

// Leaves count and the other slots alone, so the remaining indices stay valid and the freed slot
// is not reused: after three additions and a removal, the next button goes into slot 3.
void DUVorudButtonGroup::removeButton(int index) {
    if (index < 0 || index >= kMaxButtons) return;
    delete buttons[static_cast<std::size_t>(index)];
    buttons[static_cast<std::size_t>(index)] = nullptr;
}

// Clears the slot without deleting, so the group's destructor no longer reaches the button and its
// lifetime becomes someone else's concern.
void ButtonGroup::removeButton(int index) {
    if (index >= 0 && index < kMaxButtons) buttons[static_cast<std::size_t>(index)] = nullptr;
}

void DUVorudButtonGroup::setValue(int index) {
    // Both the button losing the choice and the one gaining it need repainting. The selected index
    // itself is updated by draw, from its payload.
    if (DUVorudButton* b = button(selected)) b->setDirty(true);
    if (index != value) {
        value = index;
        setDirty(true);
    }
    if (DUVorudButton* b = button(index)) b->setDirty(true);
}

Control::Value DUVorudButtonGroup::onKey(const KeyCode& key) {
    // An empty group takes every key and changes nothing.
    if (count > 0) {
        switch (key.virtualKey) {
            case VirtualKey::kSpace:
            case VirtualKey::kEnter:
                if (DUVorudButton* b = button(selected)) b->setDirty(true);
                // Arrows, Home and End move the focus alone; the choice follows it here.
                selected = value = focusIndex;
                if (DUVorudButton* b = button(focusIndex)) b->setDirty(true);
                break;
            case VirtualKey::kEnd:
                focusIndex = count - 1;
                break;
            case VirtualKey::kHome:
                focusIndex = 0;
                break;
            case VirtualKey::kLeft:
                // Adding count keeps the dividend from going negative: from 0 in a group of three,
                // (0 + 3 - 1) % 3 gives 2.
                focusIndex = (focusIndex + count - 1) % count;
                break;
            case VirtualKey::kRight:
                focusIndex = (focusIndex + count + 1) % count;
                break;
            default:
                break;
        }
    }
    return Value::integer(selected);
}

Control::Value DUVorudButtonGroup::onMouse(Point point, int flags) {
    if (flags & MouseFlags::kPress) {
        for (int i = 0; i < count; ++i) {
            DUVorudButton* b = button(i);
            // Buttons are tried in slot order and the first hit wins; a press that misses them all
            // keeps the current choice.
            if (!b || !b->hitTest(point, -1)) continue;
            focusIndex = value = selected = i;
            break;
        }
    }
    return Value::integer(selected);
}

void DUVorudButtonGroup::draw(IDrawContext* ctx, const Value& v, bool isFocused) {
    const int payload = v.asInt();
    selected = payload;
    for (int i = 0; i < count; ++i) {
        DUVorudButton* b = button(i);
        if (!b || (isFocused && i == focusIndex)) continue;
        b->drawWithBackground(ctx, i == payload, false, &background);
    }
    // The focused button is skipped in the loop and painted last, so that its neighbours cannot
    // cover its focus mark.
    if (isFocused && focusIndex >= 0)
        if (DUVorudButton* b = button(focusIndex)) b->drawWithBackground(ctx, focusIndex == payload, true, &background);
    drawCaption(ctx);
}

}  // namespace TQ
