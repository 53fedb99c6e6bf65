/*
 * Computes the positions and sizes of boxes, pins, cables and dialog parts from plain numbers.
 * Each function works from its arguments alone and keeps no state between calls. Box placement and
 * its inverse must use the same integer halves, or a dragged box would drift; the settings rows
 * are stacked from the top down against a shared limit.
 */
#include "host/GraphLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace TQ::Host::Layout {

Point boxSize(int inputCount, int outputCount, int textWidth) {
    // With 3 pins on the fuller side and a name 90 wide, the candidates are 100, 80 and 106, so
    // the box is 106 wide.
    const int w = std::max({100, (std::max(inputCount, outputCount) + 1) * 20, std::min(textWidth, 300) + 16});
    return {w, textWidth > 300 ? 100 : 60};
}

int pinLeft(int channel, int total, int boxWidth) {
    const int index = channel == kMidiChannel ? total - 1 : channel;
    // Two pins in a box 120 wide have centres at 40 and 80, so their left edges are 32 and 72.
    return static_cast<int>(std::lround((index + 1) / static_cast<double>(total + 1) * boxWidth)) - kPinSize / 2;
}

Point boxTopLeft(double x, double y, int w, int h, int panelWidth, int panelHeight) {
    const int cx = static_cast<int>(std::lround(panelWidth * x));
    const int cy = static_cast<int>(std::lround(panelHeight * y));
    // JUCE's setCentrePosition: centre minus half the size, integer halves.
    return {cx - w / 2, cy - h / 2};
}

void nodePositionOfBox(int left, int top, int w, int h, int panelWidth, int panelHeight, double& x, double& y) {
    // Adds the same integer half that boxTopLeft() subtracts, so odd sizes return to the same
    // pixel. A panel without a size gives 0.
    x = panelWidth > 0 ? (left + w / 2) / static_cast<double>(panelWidth) : 0.0;
    y = panelHeight > 0 ? (top + h / 2) / static_cast<double>(panelHeight) : 0.0;
}

Rect cableBounds(float x1, float y1, float x2, float y2) {
    return {static_cast<int>(std::min(x1, x2)) - 4, static_cast<int>(std::min(y1, y2)) - 4,
            static_cast<int>(std::fabs(x1 - x2)) + 8, static_cast<int>(std::fabs(y1 - y2)) + 8};
}

DocumentLayout layoutDocument(int width, int height, int settingsHeight) {
    DocumentLayout out;
    // Settings 500 high in a component 540 high ask for 560, leaving 60 for the keyboard.
    if (settingsHeight + 60 > height) out.dialogHeight = settingsHeight + 60;
    const auto trunc = [](double v) { return static_cast<int>(v); };
    out.settings = {trunc(0.45 * width), 0, trunc(0.55 * width), settingsHeight};
    out.graph = {0, 0, trunc(0.64 * width), height - 60};
    out.status = {0, height - 80, width, 20};
    out.keyboard = {0, height - 60, width, 60};
    return out;
}

SettingsLayout layoutSettings(const SettingsInput& in) {
    SettingsLayout out;
    const int item = kSettingsItemHeight;
    const int space = item / 4;
    const int left = static_cast<int>(std::lround(0.35 * in.width));
    const int column = static_cast<int>(std::lround(0.6 * in.width));
    int y = 15;
    int room = 3000;
    // A row never gets more than the room left; skips use up room too.
    const auto take = [&](int h) {
        // Negative heights become 0, so a row never moves back up.
        const int got = std::clamp(h, 0, room);
        const int top = y;
        y += got;
        room -= got;
        return std::pair{top, got};
    };
    const auto skip = [&](int h) { take(h); };
    int lowest = 0;

    if (in.hasTypeBox) {
        const auto [top, h] = take(item);
        out.typeBox = {left, top, column, h};
        lowest = std::max(lowest, out.typeBox.bottom());
        skip(3 * space);
    }
    if (in.devicePanelHeight >= 0) {
        const auto [top, h] = take(in.devicePanelHeight);
        out.devicePanel = {0, top, in.width, h};
        lowest = std::max(lowest, out.devicePanel.bottom());
        skip(space);
    }
    if (in.hasMidiInputs) {
        // Leaves room below the list for a space and one more row: at height 200 and y = 15 this
        // is min(192, 155) = 155.
        const int preferred = std::min(8 * item, in.height - y - space - item);
        const int best = in.midiListBestHeight ? in.midiListBestHeight(preferred) : preferred;
        const auto [top, h] = take(best);
        out.midiList = {left, top, column, h};
        // The label is as high as the list but starts a little lower, so its bottom counts too.
        out.midiListLabel = {0, top + space, static_cast<int>(std::lround(0.35 * in.width)), h};
        lowest = std::max({lowest, out.midiList.bottom(), out.midiListLabel.bottom()});
        skip(space);
    }
    if (in.hasMidiOutput) {
        const auto [top, h] = take(item);
        out.midiOutput = {left, top, column, h};
        lowest = std::max(lowest, out.midiOutput.bottom());
    }
    // Measured from the lowest row, not from y, which already includes trailing skips.
    out.height = lowest + 3 * space;
    return out;
}

}  // namespace TQ::Host::Layout
