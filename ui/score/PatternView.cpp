// The song viewer's pattern pane (PatternView.h).
#include "ui/score/PatternView.h"

#include "engine/instruments/Instruments.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "platform/Desktop.h"
#include "platform/ThemeColours.h"
#include "ui/score/Layouts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

// The song's own instruments and the library's after them: the numbers a channel may name.
constexpr int kNamedInstruments = 262;

Anim<float> fixedValue(float v) {
    Anim<float> a;
    a.addKey(v, 0, Anim<float>::linear);
    return a;
}

FontInfo gridFont(int size) {
    FontInfo f;
    std::strcpy(f.name, "Quorvenda");
    f.size = size;
    f.style = 0;
    f.width = 0;
    f.dpi = 96;
    return f;
}

}  // namespace

// The score view owns the format allocated here and frees it.
PatternView::PatternView(Module* song, DUVorudEditor* editorIn, Control::Style* style)
    : detail::PatternViewEdit(style), DUVorudPatternUI_Y(info), score(new Score::Full) {
    // No row-number gutter and no animated interface: the pane shows cells and headers only.
    info.interfaceVisibility = fixedValue(0);
    attach(song ? song->pattern(0) : nullptr, song, nullptr, {0, 0, 0, 0});
    editor = editorIn;
    // The zoom is what rowHeight reads, the font size what the text is drawn with. Both start at
    // 16, and setRowHeight changes them together.
    info.zoom = fixedValue(16);
    preferencesFontSize = 16;
    setFont(gridFont(16));
    setupColumns();
}

PatternView::~PatternView() = default;

void PatternView::setupColumns() {
    static const int kKinds[] = {ColumnKind::kMarker, ColumnKind::kPitch, 0};
    for (TrackColumns& c : info.columns) c.setKinds(kKinds);
    // The area stays the same; the call is there to lay out the new columns and flag the cells.
    setGridRect(rect);
}

void PatternView::setFont(const FontInfo& font) {
    const FontInfo& now = info.fontInfo;
    // Only a font that differs in some field is handed to the edit state, but the layout below is
    // redone either way.
    if (std::strcmp(now.name, font.name) != 0 || now.size != font.size || now.style != font.style ||
        now.width != font.width || now.dpi != font.dpi) {
        info.fontInfo = font;
        info.setFont(font);
    }
    setGridRect(rect);
}

void PatternView::setGridRect(const Rect& area) {
    rect = area;
    layoutIn(area, {0, 0}, false);
    invalidate(-1, -1, Dirty::kValues);
}

std::string PatternView::channelLabel(int channel) const {
    channel = std::clamp(channel, 0, kChannels - 1);
    const Channel* record = module ? &module->channels[static_cast<std::size_t>(channel)] : nullptr;
    const int n = record ? record->instrument : 0;
    char text[32];
    // Instrument numbers count from 1, and 0 means none. Channel index 4 with instrument 0 shows
    // "05"; with instrument 3 it shows the name at index 2. Past this test the module cannot be
    // null, since without one n is 0.
    if (n < 1 || n > kNamedInstruments) {
        std::snprintf(text, sizeof text, "%02d", channel + 1);
        return text;
    }
    return module->instruments.at(n - 1).name;
}

// The zoom is a float animation, so its present value is rounded to the nearest whole pixel.
int PatternView::rowHeight() const { return static_cast<int>(std::lround(info.zoom.valueAt(info.zoom.clock.elapsed))); }

void PatternView::setRowHeight(int h) {
    // Also ends a wheel step at a limit: at 32 the clamped height is 32 again, and nothing is laid
    // out or redrawn.
    if (h == rowHeight()) return;
    info.zoom = fixedValue(static_cast<float>(h));
    FontInfo f = info.fontInfo;
    f.size = h;
    info.fontInfo = f;
    info.setFont(f);
    // The text made at the old size is dropped before the grid is laid out in the same area.
    clearTextGrid(false);
    layoutIn(rect, {0, 0}, false);
    invalidate(-1, -1, Dirty::kValues);
}

bool PatternView::onWheel(float x, float dy, float dx) {
    // One event is one step, whatever the size of dy: 16 becomes 20 or 12. The event counts as
    // handled even at a limit, so the grid does not scroll instead.
    if (dy != 0 && (getModifierKeys() & KeyModifier::kAlt)) {
        const int step = dy > 0 ? kRowHeightStep : -kRowHeightStep;
        setRowHeight(std::clamp(rowHeight() + step, kMinRowHeight, kMaxRowHeight));
        return true;
    }
    return DUVorudPatternUI_Y::onWheel(x, dy, dx);
}

void PatternView::prepare() {
    if (!pattern) return;
    // With no text yet, every track has to be flagged, or renderText would have only the already
    // flagged cells to write.
    if (!currentText) invalidateAllTracks();
    renderText();
}

void PatternView::draw(IDrawContext* target, const Rect& area) {
    // Emptied first, so that each early return below leaves no box from an earlier paint.
    scoreBox_ = {};
    if (!pattern || !target) return;
    // Background, chips (dimmed for a muted channel, none for a member of a group), the cells and
    // the shaded selection: the grid's own body.
    drawBody(target, area);

    const Selection& s = info.selection;
    if (!s.active()) return;
    // A copy is put in order; the edit state's selection keeps its own corners.
    Selection n = s;
    n.normalise();
    if (!n.active()) return;
    const int firstX = std::clamp(info.origin.firstX, 0, kChannels - 1);
    const int firstY = std::max(0, info.origin.firstY);
    // The selection is cut to the visible channels and rows only to place the box. When none of it
    // is in view, no score is drawn.
    const int c1 = std::max(n.firstTrack, firstX);
    const int c2 = std::min(n.lastTrack, firstX + info.visibleX);
    const int r1 = std::max(n.firstRow, firstY);
    const int r2 = std::min(n.lastRow, firstY + info.visibleY);
    if (c1 > c2 || r1 > r2) return;
    const GridMetrics& m = info.metrics;
    const int rowUnit = std::max(1, m.rowHeight);
    const int x1 = area.left + m.margin + info.widthBetween({static_cast<std::int16_t>(c1), 0, 0, 0}, -1);
    int x2 = area.left + info.widthBetween({static_cast<std::int16_t>(std::min(c2 + 1, 64)), 0, 0, 0}, -1);
    if (themeColours[11] == 0x000000FF) x2 += m.margin;
    int y1 = -1;
    int y2 = -1;
    // A row may have several lines: the first line of r1 gives the top and the last line of r2 the
    // bottom. If either row has no line, the box is given up.
    for (const LineOffset& lo : info.lineOffsets) {
        if (lo.row == r1 && y1 < 0) y1 = lo.offset;
        if (lo.row == r2) y2 = lo.offset + rowUnit;
    }
    if (y1 < 0 || y2 < 0) return;
    y1 += area.top;
    y2 += area.top;
    // The box starts right of the selection, at least kMinScoreWidth or twice the selection's
    // height wide, and at least twice the selection's width high, then cut to the area. A
    // selection from x 50 to 150 and y 100 to 180 gives x 151 to 550 and y 101 to 300.
    const Rect box{x2 + 1, y1 + 1, std::min(std::max(x2 + kMinScoreWidth, x2 + 2 * (y2 - y1)), area.right),
                   std::min(std::max(y2 - 1, y1 + 2 * (x2 - x1)), area.bottom)};
    if (box.width() <= 0 || box.height() <= 0) return;
    scoreBox_ = box;
    // The score gets the whole selection, including cells scrolled out of view, so scrolling does
    // not change which notes are written.
    score.draw(target, box, n);
}

}  // namespace TQ
