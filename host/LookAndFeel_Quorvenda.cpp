/*
 * Paints scrollbar thumbs, button backgrounds, tick boxes and combo boxes. Each method works from
 * its arguments alone: it takes a base colour from the component or the caller, adapts it to the
 * state, and fills shapes measured from the given bounds. Nothing is kept between calls, so the
 * drawing methods need no order among themselves.
 */
#include "host/LookAndFeel_Quorvenda.h"

namespace TQ::Host {

void LookAndFeel_Quorvenda::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                          bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                          bool isMouseOver, bool isMouseDown) {
    if (thumbSize <= 0) return;
    const float thickness = static_cast<float>(isScrollbarVertical ? width : height);
    // A quarter of the thickness is left free on each side and at both ends. A bar 12 wide with a
    // thumb of 40 gives an indent of 3 and a thumb 6 by 34.
    const float indent = thickness * 0.25f;
    const float cross = thickness - 2.0f * indent;
    const float along = static_cast<float>(thumbSize) - 2.0f * indent;
    const auto start = static_cast<float>(thumbStartPosition) + indent;
    const juce::Rectangle<float> thumb =
        isScrollbarVertical ? juce::Rectangle<float>(static_cast<float>(x) + indent, start, cross, along)
                            : juce::Rectangle<float>(start, static_cast<float>(y) + indent, along, cross);
    juce::Colour colour = bar.findColour(juce::ScrollBar::thumbColourId, true);
    // Doubling stops at full opacity, so only a translucent thumb changes under the mouse: alpha
    // 0x40 becomes 0x80, while an opaque one looks the same.
    if (isMouseOver || isMouseDown) colour = colour.withMultipliedAlpha(2.0f);
    g.setColour(colour);
    g.fillRoundedRectangle(thumb, cross * 0.25f);
}

void LookAndFeel_Quorvenda::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                 const juce::Colour& backgroundColour,
                                                 bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) {
    juce::Colour base = backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                            .withMultipliedAlpha(button.isEnabled() ? 0.9f : 0.5f);
    // A pressed button is normally also under the mouse, so the pressed state is tested first to
    // get the stronger contrast.
    if (shouldDrawButtonAsDown) base = base.contrasting(0.2f);
    else if (shouldDrawButtonAsHighlighted) base = base.contrasting(0.1f);

    const int width = button.getWidth(), height = button.getHeight();
    if (width <= 0 || height <= 0) return;
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();
    juce::Path outline;
    // A corner is round only if neither edge that meets there touches a neighbour. A button
    // connected on its right has square right corners and round left ones, so a row of buttons
    // joins without notches.
    outline.addRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 3.0f, 3.0f,
                                !(left || top), !(right || top), !(left || bottom), !(right || bottom));
    g.setColour(base);
    g.fillPath(outline);
}

void LookAndFeel_Quorvenda::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w,
                                        float h, bool ticked, bool isEnabled, bool, bool) {
    const float boxSize = w * 0.7f;
    // The component's own colour: a tick box in a panel does not take the panel's buttons' colour.
    const juce::Colour button = component.findColour(juce::TextButton::buttonColourId, false);
    // Two thirds of each channel darkens the button colour, and the alpha stays. The product is
    // computed as int, so 240 * 2 does not wrap and gives 160.
    const juce::Colour box(static_cast<juce::uint8>(button.getRed() * 2 / 3),
                           static_cast<juce::uint8>(button.getGreen() * 2 / 3),
                           static_cast<juce::uint8>(button.getBlue() * 2 / 3), button.getAlpha());
    g.setColour(box);
    g.fillRoundedRectangle(x, y + (h - boxSize) * 0.5f, boxSize, boxSize, 1.0f);
    if (!ticked) return;
    juce::Path tick;
    tick.startNewSubPath(1.0f, 2.5f);
    tick.lineTo(2.5f, 4.5f);
    tick.lineTo(5.5f, 0.0f);
    g.setColour(isEnabled ? juce::Colour(0xFF000000) : juce::Colour(0xFF808080));
    // The tick is drawn in small units of its own, scaled first and moved afterwards, so the
    // offset of 1 stays one unit at any size. With w and h at 18, the tip (5.5, 0) lands at (x +
    // 12, y + 1).
    g.strokePath(tick, juce::PathStrokeType(2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                 juce::AffineTransform::scale(w / 9.0f, h / 9.0f).translated(x + 1.0f, y + 1.0f));
}

void LookAndFeel_Quorvenda::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                         int buttonW, int buttonH, juce::ComboBox& box) {
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId, false));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 3.0f);

    const auto bx = static_cast<float>(buttonX), by = static_cast<float>(buttonY);
    const auto bw = static_cast<float>(buttonW), bh = static_cast<float>(buttonH);
    juce::Path arrows;
    // Two triangles point away from each other about the button's middle. In a button 20 by 20 the
    // upper one runs from 5 down to 9, the lower one from 11 to 15, and both span 6 to 14 across.
    arrows.addTriangle(bx + bw * 0.5f, by + bh * (0.45f - 0.2f), bx + bw * 0.7f, by + bh * 0.45f, bx + bw * 0.3f,
                       by + bh * 0.45f);
    arrows.addTriangle(bx + bw * 0.5f, by + bh * 0.75f, bx + bw * 0.7f, by + bh * 0.55f, bx + bw * 0.3f,
                       by + bh * 0.55f);
    // Only the arrows fade when the box is disabled; the background keeps its colour.
    g.setColour(
        box.findColour(juce::ComboBox::arrowColourId, false).withMultipliedAlpha(box.isEnabled() ? 1.0f : 0.3f));
    g.fillPath(arrows);
}

}  // namespace TQ::Host
