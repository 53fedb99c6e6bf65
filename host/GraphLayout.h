// The arithmetic of the audio settings dialog: where the graph editor puts boxes, pins and cables,
// how the graph document component arranges its four children and how the settings panel stacks
// its rows. Plain functions without JUCE, so the sanitizer builds and the tests cover them without
// a window.
#pragma once

#include <functional>

namespace TQ::Host::Layout {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int bottom() const noexcept { return y + h; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    int x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

/// Side of a pin in pixels.
inline constexpr int kPinSize = 16;
/// The channel number of a node's MIDI stream.
inline constexpr int kMidiChannel = 4096;

/// A box's size for its pin counts (MIDI included) and the rounded width of its name: wide
/// enough for its pins and its name (up to 300), twice as high when the name is wider than that.
Point boxSize(int inputCount, int outputCount, int textWidth);

/// Left edge of a pin in its box: pins spread evenly over the width, the MIDI pin last of its row.
int pinLeft(int channel, int total, int boxWidth);

/// Top-left of a box of size `w` x `h` centred on the node's position (fractions of the panel).
Point boxTopLeft(double x, double y, int w, int h, int panelWidth, int panelHeight);

/// The node position (fractions of the panel) of a box whose top-left is (left, top).
void nodePositionOfBox(int left, int top, int w, int h, int panelWidth, int panelHeight, double& x, double& y);

/// A cable's bounds around its end points, 4 pixels of margin on every side.
Rect cableBounds(float x1, float y1, float x2, float y2);

/// The graph document component's children for its size and the settings panel's height.
struct DocumentLayout {
    Rect settings, graph, status, keyboard;
    /// The height a dialog around the component must grow to; 0 when it fits.
    int dialogHeight = 0;
};
DocumentLayout layoutDocument(int width, int height, int settingsHeight);

/// The audio settings panel's rows. Absent rows have height 0 and are skipped.
struct SettingsInput {
    int width = 0;
    int height = 0;  // the panel's current height
    bool hasTypeBox = false;
    int devicePanelHeight = -1;  // -1: no device panel
    bool hasMidiInputs = false;
    /// The MIDI input list's best height for a preferred height (JUCE's list rule).
    std::function<int(int)> midiListBestHeight;
    bool hasMidiOutput = false;
};
struct SettingsLayout {
    Rect typeBox, devicePanel, midiList, midiListLabel, midiOutput;
    /// The panel's own new height: the lowest child bottom plus three spaces.
    int height = 0;
};
inline constexpr int kSettingsItemHeight = 24;
SettingsLayout layoutSettings(const SettingsInput& in);

}  // namespace TQ::Host::Layout
