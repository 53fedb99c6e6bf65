// What both drawing-context kinds keep alike: the frame, fill and font colours with their
// setters (each answers the previous colour), the screen's dpi, the operations neither kind
// implements, and the gradient direction both read from an angle.
#pragma once

#include "platform/Dpi.h"
#include "engine/draw/IDrawContext.h"

#include <utility>

namespace TQ {

class DrawContextBase : public IDrawContext {
public:
    RGBA setFrameColour(RGBA colour) override { return std::exchange(frameColour, colour); }
    RGBA getFillColour() override { return fillColour; }
    RGBA setFillColour(RGBA colour) override { return std::exchange(fillColour, colour); }
    RGBA getFontColour() override { return fontColour; }
    RGBA setFontColour(RGBA colour) override { return std::exchange(fontColour, colour); }
    int getDpi() override { return getScreenDpi(); }
    int reserved() override { return 0; }
    /// The frame-paint ("VST frame") kind draws no 3-D scene; the off-screen kind overrides it.
    void drawScene(IScene*) override {}

protected:
    DrawContextBase(RGBA fill, RGBA frame, RGBA font) : fillColour(fill), frameColour(frame), fontColour(font) {}

    /// The nearest of the eight directions (0 = down, counting by 45 degrees) for an angle.
    static int gradientDirection(float angle) {
        int index = static_cast<int>((angle + 360.0f) / 45.0f + 0.5f) % 8;
        if (index < 0) index += 8;
        return index;
    }

    RGBA fillColour;
    RGBA frameColour;
    RGBA fontColour;
};

}  // namespace TQ
