/*
 * Keeps a table of which fields are filled in each pattern cell and paints it as a miniature with
 * the play line and the editor's window. update() reads the song under its lock into marks and
 * playRow and sets the dirty flag when something differs. draw() paints from that stored state and
 * takes no lock itself, so the marks are as recent as the last successful update. Both index marks
 * as channel * 256 + row. Clicks go through cellAt, which uses partAt for both axes.
 */
#include "ui/pattern/Thumb.h"

#include "engine/cells/Cell.h"
#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/sound/EffectColumn.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"

#include <algorithm>
#include <cmath>

namespace TQ {

namespace {
constexpr int kDrawLockMs = 4;  // as the panel's drawing: a busy song keeps the old marks

// The index (0 .. count - 1) of a position along a box of `count` equal parts. Double maths and
// a clamp before the conversion: a box smaller than its parts, or of no size, still answers a
// part inside it.
int partAt(int from, int to, int at, int count) {
    const double size = static_cast<double>(to) - from;
    if (count <= 0 || !(size > 0.0)) return 0;
    // Position 50 in a box from 0 to 100 with 64 parts gives 32; points left of the box answer 0
    // and points past its right edge 63.
    const double part = std::floor((static_cast<double>(at) - from) * count / size);
    return static_cast<int>(std::clamp(part, 0.0, static_cast<double>(count - 1)));
}
}  // namespace

PatternThumb::PatternThumb(Engine* engine) : Control(kKind, nullptr), engine_(engine) {}

int PatternThumb::cellAt(const Rect& box, Point p, int rows) {
    const int row = partAt(box.top, box.bottom, p.y, std::clamp(rows, 1, kRows));
    const int channel = partAt(box.left, box.right, p.x, kChannels);
    // Row 5 in channel 3 packs to 0x05000300.
    return (row & 0xFF) << 24 | (channel & 0xFF) << 8;
}

int PatternThumb::marksOf(const DUVorudRow* cell) {
    if (!cell) return 0;
    int m = cell->hasPitch() ? kPitch : 0;
    if (cell->instrument != 0) m += kInstrument;
    // Here -1 marks an unset volume or panning and 0xFFFF an unset depth; one set field is enough
    // for the mark.
    if (cell->volume != -1 || cell->panning != -1 || cell->depth != 0xFFFF) m |= kLevels;
    if (cell->effect.command != '.') m |= kCommand;
    const int value = hexByteValue(cell->effect.high, cell->effect.low);
    // A value of zero or less gives no mark. A cell with a pitch and an instrument, but no levels,
    // command or value, answers 1 + 2 = 3.
    if (value > 0) m |= kValue;
    return m;
}

Control::Value PatternThumb::onMouse(Point point, int flags) {
    if (!pattern || flags == 0) return Value::notHandled();
    return Value::integer(cellAt(rect, point, pattern->rowCount()), 3);
}

bool PatternThumb::update() {
    bool changed = false;
    Module* song = engine_ ? engine_->module : nullptr;
    if (pattern && song) {
        MutexLock lock(*song, kDrawLockMs);
        if (lock.taken()) {
            const int rows = std::clamp(pattern->rowCount(), 1, kRows);
            // The cast only opens the tracks for findCell, which is called on a non-const track;
            // the loop writes to marks alone.
            Pattern& shown = const_cast<Pattern&>(*pattern);
            for (int c = 0; c < kChannels; ++c) {
                Track* track = shown.tracks[static_cast<std::size_t>(c)].get();
                for (int r = 0; r < kRows; ++r) {
                    // All 256 rows are visited, not just the pattern's own, so that marks left by
                    // a longer pattern or a removed track are cleared.
                    const int m = track && r < rows ? marksOf(track->findCell(r)) : 0;
                    std::int16_t& stored = marks[static_cast<std::size_t>(c * kRows + r)];
                    if (stored != m) {
                        stored = static_cast<std::int16_t>(m);
                        changed = true;
                    }
                }
            }
        }
    }
    // The play position moves under the song's lock in every block: read under it, tried once (a
    // busy lock keeps the last position for this update).
    double row = playRow;
    if (engine_ && engine_->slots() && engine_->module) {
        MutexLock lock(*engine_->module, 0);
        // A stopped engine gives -1, which draw takes as no play line.
        if (lock.taken()) row = engine_->isPlaying() ? (*engine_->slots())[0].position : -1.0;
    }
    if (row != playRow) {
        playRow = row;
        changed = true;
    }
    if (changed) setDirty(true);
    return changed;
}

void PatternThumb::draw(IDrawContext* target, const Value&, bool) {
    setDirty(false);
    const Rect r = rect;
    if (r.width() < 1 || r.height() < 1) return;
    target->setFillColour(0x000000FF);
    target->fillRect(r);
    const int rows = pattern ? std::clamp(pattern->rowCount(), 1, kRows) : 1;
    const double cw = r.width() / 64.0, rh = r.height() / static_cast<double>(rows);
    // A mark takes a fifth of a channel's width and half a row's height, rounded, at least one
    // pixel each. In a box 320 wide a channel has 5 pixels and its four marks one each, which
    // leaves one free before the next channel.
    const int mw = std::max(1, static_cast<int>(cw / 5 + 0.5)), mh = std::max(1, static_cast<int>(rh / 2 + 0.5));
    target->setFillColour(0xFFFFFFFF);
    for (int c = 0; c < kChannels && pattern; ++c) {
        for (int i = 0; i < rows; ++i) {
            const int m = marks[static_cast<std::size_t>(c * kRows + i)];
            if (!m) continue;
            const int x = r.left + static_cast<int>(c * cw), y = r.top + static_cast<int>(i * rh);
            if (m & kPitch) target->fillRect({x, y, x + mw, y + mh});
            if (m & kInstrument) target->fillRect({x + mw, y, x + 2 * mw, y + mh});
            if (m & kLevels) target->fillRect({x + 2 * mw, y, x + 3 * mw, y + mh});
            // Command and value share the fourth mark, so either one lights it.
            if (m & (kCommand | kValue)) target->fillRect({x + 3 * mw, y, x + 4 * mw, y + mh});
        }
    }
    target->setLineWidth(1);
    target->setFrameColour(0xFFFFFFFF);
    if (playRow >= 0.0 && std::isfinite(playRow)) {
        // The clamp comes before the conversion to int and keeps the line within the box. With
        // rows 2 pixels high, position 16.5 lands 33 pixels down.
        const int y = r.top + static_cast<int>(std::clamp(rh * playRow + 0.5, 0.0, static_cast<double>(r.height())));
        target->moveTo({r.left, y});
        target->lineTo({r.right, y});
    }
    // The outline needs the channels across and the rows down, as the miniature draws them, so it
    // is left out in the horizontal layout.
    if (edit && edit->horizontal != 1) {
        // The window the editor shows: its channels by its rows.
        const int c0 = std::clamp(edit->origin.firstX, 0, 63), c1 = std::clamp(c0 + edit->visibleX, c0 + 1, 64);
        const int r0 = std::clamp(edit->origin.firstY, 0, rows - 1);
        // The lower bound keeps at least one row in the outline and the upper one stops it at the
        // pattern's end: 16 visible rows from row 56 of 64 give 56 to 64.
        const int r1 = std::clamp(r0 + edit->visibleY, r0 + 1, rows);
        target->drawRect({r.left + static_cast<int>(c0 * cw), r.top + static_cast<int>(r0 * rh),
                          r.left + static_cast<int>(c1 * cw), r.top + static_cast<int>(r1 * rh)});
    }
}

}  // namespace TQ
