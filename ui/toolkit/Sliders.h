// The horizontal value slider of the panels (with a value box that takes typed digits and a
// short label shown at the minimum), its skinned form, and the vertical scroll bar that lists,
// trees and text editors embed.
#pragma once

#include "ui/toolkit/Control.h"

namespace TQ {

class BitmapFont;

/// The glyph-sheet font of that index (0..14), loaded on first use; null when its sheet is missing.
BitmapFont* widgetBitmapFont(int index);

class DUVorudScrollbar : public Control {
public:
    explicit DUVorudScrollbar(Style* styleRecord = nullptr) : Control(DUVorudClass::kScrollbar, styleRecord) {}

    Value onKey(const KeyCode&) override { return Value::integer(0); }
    Value onMouse(Point point, int flags) override;
    /// Fills the bar in the fill colour and the thumb in the main colour; no face cache.
    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;

    int position = 0;
    int page = 0;
    int total = 0;
    bool dragging = false;
    Point dragStart;
    int dragPosition = 0;
};

class DUVorudSlider : public Control {
public:
    explicit DUVorudSlider(Style* styleRecord = nullptr) : Control(DUVorudClass::kSlider, styleRecord) {}

    void setDirty(bool) override;
    bool setRect(const Rect& r) override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    /// Commits a half-typed number.
    void onBlur() override;
    bool isActive() override { return typedCount != 0 || active; }
    /// Clearing it drops typed digits.
    void setActive(bool flag) override;
    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
    /// Main colour, its darker shade, and the track pictures again.
    void setColour(RGBA c) override;
    /// The label: at most 7 characters are kept.
    void setText(const char* newText) override;

    /// Renders the background and gradient pictures after a colour change or a resize.
    void renderTrack();
    bool typing() const { return typedCount != 0; }

    int minimum = 0;
    int maximum = 0;
    std::int16_t typedCount = 0;
    int typedValue = 0;
    char label[8] = {'-', '-', 0};
    int defaultValue = 0;
    int digits = 2;
    int step = 1;
    bool boxLeft = false;

protected:
    /// (v - minimum) x width / (maximum - minimum) + bias, truncated; 0 with equal bounds.
    int offsetOf(int v, int width, float bias) const;
    /// The value box text: typed digits, the label or the number.
    std::string valueText(bool* inverse) const;
    /// The value under x along a track of that length; the minimum or maximum beyond its ends.
    int valueAt(double x, double trackLength) const;
    bool showsLabel() const;
};

class Slider : public DUVorudSlider {
public:
    explicit Slider(Style* styleRecord = nullptr) : DUVorudSlider(styleRecord) {}

    /// A height of 1 or less becomes one text line; resizing drops the face.
    bool setRect(const Rect& r) override;
    Value onMouse(Point point, int flags) override;
    /// Up (10 with Shift) away from the user, down towards.
    Value onWheel(Point point, float distance) override;
    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
};

}  // namespace TQ
