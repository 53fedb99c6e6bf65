// The meter strip of the pattern editor's toolbar: one coloured cell per channel (one per row in
// the horizontal layout while stopped) whose bar rises with the channel's level while the song
// plays, the master output bars, a marker over the columns the grid shows, and a click that
// answers the column under it for the toolbar to scroll to.
//
// User-interface thread. The strips' levels are read under the song's lock, tried once per paint;
// the master peaks and gain and the mixer's channel flags the audio thread writes are read as
// relaxed atomics. A paint takes the logarithm at most once per channel and bar and fills
// rectangles only, into one cached context of the strip's size.
#pragma once

#include "engine/cells/Channel.h"
#include "ui/toolkit/Control.h"

#include <array>
#include <cstdint>

namespace TQ {

class DUVorudEditInfo;
class Engine;
class Pattern;

/// The arithmetic of the strip, apart from any drawing: each guards its divisors and clamps
/// before it converts.
namespace MeterMaths {
/// The bar fraction of a peak: 1 + 20 ln(p) / 96, at least 0; 0 for silence and for a peak that
/// is not finite or not positive.
double fraction(double peak);
/// floor(A f + 0.75) within 0..A.
int barHeight(int full, double f);
/// A channel colour scaled by 1 + 0.5 f (clamped), blended toward red once f passes 1 (pure red
/// from f = 2).
RGBA barColour(RGBA channelColour, double f);
/// The first visible column that centres column c of n with v visible: min(c - v/2, n - v + 1),
/// at least 0.
int centredFirst(int c, int visible, int columns);
/// The hysteresis of the active byte: playing or g above 0.0316 sets it, g below 0.0079 clears
/// it, between the two it keeps its value.
bool nextActive(bool active, bool playing, double loudest);
/// The cell width: (width - reserved - n B) / n within 2B..8B (B without an editor state).
int cellWidth(int width, int reserved, int columns, int border, bool withEditor);
}  // namespace MeterMaths

class PatternMeters : public Control {
public:
    static constexpr int kKind = 48;
    static constexpr int kChannels = 64;

    /// Bound to the grid's edit state (null: 64 unit-width cells, never scrolls) and the engine
    /// (null: nothing plays).
    PatternMeters(DUVorudEditInfo* edit, Engine* engine);
    ~PatternMeters() override = default;

    using Control::draw;
    void draw(IDrawContext*, const Value&, bool) override {}
    Value onKey(const KeyCode&) override { return Value::integer(0); }
    /// The column under a press (x relative to the strip), -1 for none or the first visible one.
    Value onMouse(Point point, int flags) override;
    bool isAnimating() override;
    /// Stores the rectangle and paints into it.
    virtual void drawIn(IDrawContext* ctx, const Rect& r);
    virtual void paint(IDrawContext* ctx);
    /// Rows of the pattern in the horizontal layout while stopped, else 64.
    int columnCount() const;

    /// The transport mode as the strip reads it (0 stopped, 1 idle, above 1 playing).
    int transportMode() const;
    /// Every channel strip's level (when `strips`) and the master's meter count (at most 2),
    /// read at once under the song's lock tried once (0 without it): blocks write both.
    void readLevels(std::array<float, kChannels>& levels, bool strips, int& masterCount) const;
    /// Cell left and right edges of the last paint, relative to the strip's left edge.
    std::array<int, kChannels> leftEdges{};
    std::array<int, kChannels> rightEdges{};
    float peaks[2] = {0.0f, 0.0f};
    std::uint8_t activeByte = 0;
    /// Bar heights of the last paint (tests, pictures): -1 where none was drawn.
    std::array<int, kChannels> barHeights{};
    /// The grid's shown pattern (its row count gives the row cells); set by the owner.
    const Pattern* pattern = nullptr;

private:
    DUVorudEditInfo* edit_;
    Engine* engine_;
};

}  // namespace TQ
