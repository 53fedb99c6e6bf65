// A miniature of the whole current pattern (64 channels by all its rows) for the compact
// toolbar: a mark for each filled cell field, the playing position, the window the editor shows;
// a click answers the cell under it, packed (row << 24 | channel << 8).
//
// User-interface thread. The cells are read under the song's lock (tried briefly; a busy song
// keeps the marks as they were); slot positions are read without a lock.
#pragma once

#include "ui/toolkit/Control.h"

#include <array>
#include <cstdint>

namespace TQ {

class Engine;
class DUVorudEditInfo;
class Pattern;
class DUVorudRow;

class PatternThumb : public Control {
public:
    static constexpr int kKind = 47;
    static constexpr int kChannels = 64, kRows = 256;
    /// Mark bits of a cell: a pitch, an instrument, volume/panning/depth, an effect command, an
    /// effect value that is not 0.
    static constexpr int kPitch = 1, kInstrument = 2, kLevels = 4, kCommand = 8, kValue = 16;

    explicit PatternThumb(Engine* engine);

    using Control::draw;
    void draw(IDrawContext* target, const Value& shown, bool isFocused) override;
    Value onKey(const KeyCode&) override { return Value::notHandled(); }
    /// Not handled without a pattern or without buttons; else the packed cell under the point.
    Value onMouse(Point point, int flags) override;
    /// Rereads the marks and the play position; answers whether anything changed (and marks the
    /// thumbnail dirty then).
    bool update();

    /// The cell under a point of a box of `rows` rows and 64 channels, packed row << 24 |
    /// channel << 8; worked out in double precision, so a box smaller than its rows or channels
    /// still answers a cell inside the pattern (the lower right corner: the last row, channel 63).
    static int cellAt(const Rect& box, Point p, int rows);
    /// The mark bits of a cell's main sub-row.
    static int marksOf(const DUVorudRow* cell);

    /// The pattern shown (set by the owner) and the edit state whose window it outlines (null:
    /// none).
    const Pattern* pattern = nullptr;
    DUVorudEditInfo* edit = nullptr;
    std::array<std::int16_t, kChannels * kRows> marks{};
    double playRow = -1.0;

private:
    Engine* engine_;
};

}  // namespace TQ
