// The desktop program's look: JUCE's V3 look with flat scroll bars, buttons, tick boxes and combo
// boxes (no outlines, no gradients). Colours come from the drawn component's own colour ids; this
// class adds none. Made the default look at start-up; draws on the message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace TQ::Host {

class LookAndFeel_Quorvenda : public juce::LookAndFeel_V3 {
public:
    /// Only the thumb, inset by a quarter of the bar's thickness; its colour's alpha doubled while
    /// the mouse is over or down on the bar.
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    /// A rounded rectangle (corner 3) of the colour, square where the button joins a neighbour.
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /// A darker square of the component's button colour, and the tick in black (grey disabled).
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /// The box's background, rounded, and two arrow heads; no outline and no focus frame.
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
};

}  // namespace TQ::Host
