// The colour picker: a button whose face shows the chosen colour and a popup of 64 swatches
// (4 rows of 16) picked with the mouse or the arrow keys. Its value is a colour word.
#pragma once

#include "ui/toolkit/Buttons.h"

#include <array>

namespace TQ {

class DUVorudPalette : public Button {
public:
    static constexpr int kColumns = 16;
    static constexpr int kRows = 4;
    static constexpr int kSwatches = kColumns * kRows;
    /// Open states.
    static constexpr int kClosed = 0, kHeld = 1, kWaiting = 2;

    /// The default style unless a record is given.
    explicit DUVorudPalette(Style* styleRecord = nullptr);

    bool isActive() override { return openState != kClosed || active; }
    /// A new colour (any integer alternative) becomes the face, never drawn pressed.
    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;

    /// The 64 colours from the 16 base colours; currentIndex on the last equal to colour1, else 0.
    void buildColours();
    void open(RGBA colour, int state);
    /// The popup with its top-left corner at origin; records popupRect.
    void drawSwatches(IDrawContext* ctx, Point origin);

    int getOpenState() const { return openState; }
    int getCurrentIndex() const { return currentIndex; }
    void setCurrentIndex(int index) { currentIndex = index; }
    RGBA colourAt(int index) const { return colours[static_cast<std::size_t>(index)]; }
    const Rect& getPopupRect() const { return popupRect; }
    /// The swatch side: MulDiv(10, font size, 16).
    int swatchSide();

private:
    int indexOf(RGBA colour) const;
    Value report() const { return Value::integer(static_cast<int>(colour), Value::kColour); }

    int openState = kClosed;
    int currentIndex = 0;
    std::array<RGBA, kSwatches> colours{};
    Rect popupRect{0, 0, 0, 0};
};

}  // namespace TQ
