/*
 * Covers a region of the pattern grid with a white box and has the notation view render that
 * region's notes into it. The draw call turns the region into a pixel box using the grid's current
 * layout, finds the row to highlight, hands that row to the format, and passes the view a
 * selection with the region's corners. The header decides whether anything is drawn and supplies
 * the pattern, source and channels.
 */
#include "ui/pattern/editor/PianoScore.h"

#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Module.h"
#include "ui/pattern/EditInfo.h"
#include "ui/score/Layouts.h"
#include "ui/toolkit/Control.h"

#include <algorithm>

namespace TQ {

namespace {

constexpr RGBA kWhite = 0xFFFFFFFF;

Position at(int channel, int row) { return {static_cast<std::int16_t>(channel), 0, static_cast<std::int16_t>(row), 0}; }

}  // namespace

PianoScore::PianoScore(Module* song) : view(new Score::Piano()) {
    view.songLock = song;
    // The format keeps a pointer to this pane's own member, which is declared before the view and
    // so outlives it.
    view.getFormat()->filter = &shown;
}

Rect PianoScore::box(const DUVorudEditInfo& e, const Region& r, const Rect& area, bool light) {
    const GridMetrics& m = e.metrics;
    const int C = m.charWidth, G = m.margin, R = m.rowHeight;
    if (e.horizontal == 1) {
        return {area.left + e.widthBetween(at(0, r.startRow), -1) + C + m.gap - G,
                area.top + e.verticalOffset(at(r.startChannel, 0), -1) + R - G,
                area.left + e.widthBetween(at(0, r.endRow + 1), -1),
                area.top + e.verticalOffset(at(r.endChannel + 1, 0), -1)};
    }
    // Down the rows: from the start row's line to the line after the end row.
    int top = -1, bottom = -1, last = -1, beforeLast = -1;
    // Lines are taken to run downwards. With rows 0 to 3 at offsets 0, 16, 32 and 48, a region of
    // rows 1 to 2 gets top 16 and bottom 48. A start row without a line of its own uses the last
    // line before it.
    for (const LineOffset& lo : e.lineOffsets) {
        if (lo.row < r.startRow || (lo.row == r.startRow && lo.subRow == 0)) top = lo.offset;
        if (bottom < 0 && lo.row > r.endRow) bottom = lo.offset;
        beforeLast = last;
        last = lo.offset;
    }
    // No line follows the region, so the last spacing is repeated: lines ending at 32 and 48 give
    // a bottom of 64. A single line uses the row height.
    if (bottom < 0) bottom = last + (beforeLast >= 0 ? last - beforeLast : R);
    return {area.left + e.widthBetween(at(r.startChannel, 0), -1) + C + m.gap - G, area.top + top,
            area.left + e.widthBetween(at(r.endChannel + 1, 0), -1) + (light ? G : 0), area.top + bottom};
}

int PianoScore::sourceRow(const DUVorudEditInfo& e, const Engine* engine, int pattern, const Region& r,
                          bool& isPlaying) {
    isPlaying = engine && engine->isPlaying() && engine->slots();
    if (!isPlaying) return e.cursor.row;
    const SlotTable& slots = *engine->slots();
    for (int i = 0; i < SlotTable::kSlots; ++i) {
        const PlaybackSlot& s = slots[i];
        if (s.state == SlotState::playing && s.patternNumber() == pattern && s.rowIndex >= r.startRow &&
            s.rowIndex <= r.endRow)
            return s.rowIndex;
    }
    return slots[0].rowIndex;
}

void PianoScore::draw(IDrawContext* ctx, const DUVorudEditInfo& e, const Rect& area, const Engine* engine, bool light) {
    if (!ctx || !header.active()) return;
    const Rect b = box(e, region, area, light);
    // Stored before the size check, so it also records a box too small to draw.
    lastBox = b;
    if (b.width() <= 0 || b.height() <= 0) return;
    ctx->setFillColour(kWhite);
    ctx->fillRect(b);
    Score::Format* format = view.getFormat();
    format->filter = &shown;
    bool playing = false;
    const int row = sourceRow(e, engine, header.pattern, region, playing);
    if (format->setSource(row, playing)) view.dirty = true;
    Selection range = Selection::of(header.pattern, region.startChannel, region.startRow,
                                    std::min<int>(region.endChannel, 63), region.endRow);
    range.source = header.source;
    range.channels = header.channels;
    view.draw(ctx, b, range);
}

}  // namespace TQ
