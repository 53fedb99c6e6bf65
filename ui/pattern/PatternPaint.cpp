// Painting the grid: the changed characters of the text into the body image (runs of equal
// colours in one call, marker characters as bars), the channel headers, the marks of the fields
// note entry fills, the cell cursor, and the formula links over the grid.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/formula/FormulaContext.h"
#include "engine/model/Module.h"
#include "engine/draw/IDrawContext.h"
#include "platform/Dpi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

// Width of one row in the across layout, counted in text characters. blitRows, paintText,
// cursorText and drawDependencies all step by it, so the text grid and its pixels agree only while
// they share this value.
constexpr int kRowColumns = 4;

// The entry is used as a table index without a range check, so callers must pass one that exists
// in themeColours.
RGBA palette(int entry) { return themeColours[static_cast<std::size_t>(entry)]; }
// The theme counts as light when the text colour, entry 11, is opaque black. Colours are packed
// with red in the top byte and alpha in the lowest.
bool gridLight() { return palette(11) == 0x000000FF; }

// Scales red, green and blue by k and keeps alpha. Each part is capped before it is shifted back,
// since a larger value would spill into the neighbouring channel: with k = 1.5, 0x80 becomes 0xC0,
// while 0xC0 would give 288 and stays at 255.
RGBA brighten(RGBA c, double k) {
    auto part = [&](int shift) {
        const int v = static_cast<int>(((c >> shift) & 0xFF) * k);
        return static_cast<RGBA>(std::min(v, 255)) << shift;
    };
    return part(24) | part(16) | part(8) | (c & 0xFF);
}

// Codes 1 to 31 stand for shapes rather than glyphs, and their bits choose what paintMarker draws.
// Zero and the space are ordinary characters and join text runs.
bool isMarker(char c) { return c >= 1 && c < 32; }

// The path of a formula link from its source anchor a to its target anchor b: a straight line
// when they share x (or lie level while the source spans lines), a half loop over the top when
// they lie level, else a quarter of the ellipse through both whose quadrant follows where the
// target lies. The drawing context's angles grow counter-clockwise from the top.
void strokeLink(IDrawContext* target, Point a, Point b, bool tallSource, int rowUnit) {
    // The sign of each difference picks the quadrant, and its size becomes a radius further down.
    // Coinciding anchors have dx == 0 and take the straight line, so no arc is ever built with a
    // zero radius.
    const int dx = b.x - a.x;
    const int dy = b.y - a.y;
    if (dx == 0 || (dy == 0 && tallSource)) {
        target->moveTo(a);
        target->lineTo(b);
        return;
    }
    if (dy == 0) {
        // The loop is half as wide as the distance and at most two rows high: with dx = 100 and
        // rows of 12 pixels, rx is 50 and ry is 24. rowUnit must be at least 1, or the upper bound
        // of the clamp would fall below its lower bound.
        const int rx = std::max(1, std::abs(dx) / 2);
        const int ry = std::clamp(rx, 1, 2 * rowUnit);
        const int cx = (a.x + b.x) / 2;
        // Five degrees past the source's end, so the loop visibly leaves it.
        const float start = dx > 0 ? -90.0f : -95.0f;
        // With angles growing counter-clockwise from the top, 90 is the left end and -90 the
        // right. A source on the left (dx > 0) is therefore the end of the sweep, and a source on
        // the right is its start.
        const float end = dx > 0 ? 95.0f : 90.0f;
        target->drawArc({cx - rx, a.y - ry, cx + rx, a.y + ry}, start, end);
        return;
    }
    // Centred below or above the source, level with the target: the source sits at the top (0)
    // or the bottom (180), the target at the left (90) or the right (270).
    const float sourceAngle = dy > 0 ? 0.0f : 180.0f;
    float targetAngle = dx < 0 ? 90.0f : 270.0f;
    // The arc is drawn from the smaller angle to the larger. Between 0 and 270 that would sweep
    // three quarters of the ellipse, so the right side is written as -90 here, which leaves the
    // quarter from -90 to 0. From the bottom, 180 to 270 is already a quarter.
    if (sourceAngle == 0.0f && targetAngle == 270.0f) targetAngle = -90.0f;
    const int rx = std::abs(dx);
    const int ry = std::abs(dy);
    target->drawArc({a.x - rx, b.y - ry, a.x + rx, b.y + ry}, std::min(sourceAngle, targetAngle),
                    std::max(sourceAngle, targetAngle));
}

}  // namespace

// ---- Insets and spans

Point DUVorudPatternUI::paintInsets() const { return gridInsets(3, false); }

// Draws the body first, then the headers and the cursor's column marks in the space that the
// insets leave free. Down the page the headers sit in a band directly above the body; across, they
// start at the frame's left edge, level with the body's top.
void DUVorudPatternUI::drawGrid(IDrawContext* target, const Rect& frame) {
    const Point inset = paintInsets();
    drawBody(target, {frame.left + inset.x, frame.top + inset.y, frame.right, frame.bottom});
    // One text row with a margin above and below: a row of 14 with margins of 2 gives 18 pixels.
    // drawChannelHeaders and drawColumnMarks work out the same height for themselves, so the three
    // must change together.
    const int band = edit.metrics.rowHeight + 2 * edit.metrics.margin;
    const Point marks = isHorizontal() ? Point{frame.left + inset.x, frame.top + inset.y}
                                       : Point{frame.left + inset.x, frame.top + inset.y - band};
    // Channel -1 asks for all visible headers and for the rest of the band behind the last one.
    drawChannelHeaders(target, isHorizontal() ? Point{frame.left, frame.top + inset.y} : marks, -1);
    drawColumnMarks(target, marks);
}

// Size of a channel along the axis on which channels are laid out, or of a group when asked. The
// group is summed from the given channel onwards, so starting in its middle gives only the
// remaining part. Without a module there are no groups and the single size is returned.
int DUVorudPatternUI::spanSize(int channel, bool group) const {
    channel = std::clamp(channel, 0, kGridChannels - 1);
    // Across, every channel band counts at least one pixel.
    auto one = [&](int c) { return isHorizontal() ? std::max(1, channelExtent(c)) : channelExtent(c); };
    if (!group || !module) return one(channel);
    const int leader = module->channels[static_cast<std::size_t>(channel)].groupLeader;
    int size = 0;
    for (int c = channel; c < kGridChannels; ++c) {
        // Counting stops at the first channel with another leader; a later channel that names the
        // same leader again is not included.
        if (c != channel && module->channels[static_cast<std::size_t>(c)].groupLeader != leader) break;
        size += one(c);
    }
    return size;
}

// The two axes swap meaning with the layout, so channels are read from Y and rows from X when rows
// run across. Both upper limits are inclusive: with a first row of 8 and 16 visible, rows 8 to 24
// count. paintText uses the same limits for the lines it draws.
bool DUVorudPatternUI::isCursorVisible() const {
    const int channel = edit.cursor.track;
    const int row = edit.cursor.row;
    const int firstChannel = isHorizontal() ? edit.origin.firstY : edit.origin.firstX;
    const int channels = isHorizontal() ? edit.visibleY : edit.visibleX;
    const int firstRow = isHorizontal() ? edit.origin.firstX : edit.origin.firstY;
    const int rows = isHorizontal() ? edit.visibleX : edit.visibleY;
    return channel >= firstChannel && channel <= firstChannel + channels && row >= firstRow && row <= firstRow + rows;
}

// ---- The row strip

void DUVorudPatternUI::blitRows(IDrawContext* target, IDrawContext* source, Rect& area, const Point& from,
                                const RowBandDrawer& drawSubRows) {
    // Copies the finished body image to the target. When the cursor's row is zoomed, the image is
    // cut just behind that row, the later rows are moved along, and the callback fills the opening
    // with the extra sub-rows. The source image itself never contains them.
    if (!target || !source) return;
    const bool across = isHorizontal();
    const int zoomRow = edit.cursor.row;
    const int ticks = edit.subRowZoom ? subRowsInRow(zoomRow) : 1;
    if (ticks <= 1) {
        blit(source, target, area, from);
        return;
    }
    // Rows run down (vertical) or across (horizontal): one row's size along that axis.
    const int size = across ? std::max(1, kRowColumns * edit.metrics.charWidth) : std::max(1, edit.metrics.rowHeight);
    const int firstRow = across ? edit.origin.firstX : edit.origin.firstY;
    const int start = across ? area.left : area.top;
    const int end = across ? area.right : area.bottom;
    // Pixels up to and including the zoomed row. With first row 10, zoomed row 12 and 14 pixels a
    // row, this is 42. A zoomed row beyond the visible end clamps to the whole length, so the
    // image is copied in one piece and the second copy is empty.
    const int split = std::clamp((zoomRow - firstRow + 1) * size, 0, end - start);
    // The first tick is already shown by the row's own line, so only the others need room: 6 ticks
    // at 14 pixels open a gap of 70.
    const int gap = (ticks - 1) * size;
    // Copies one stretch along the row axis: to0 and to1 are target positions, src is the matching
    // position in the image. The other axis keeps the full area. Empty stretches are dropped here,
    // so the callers need not test for them.
    auto piece = [&](int to0, int to1, int src) {
        if (to1 <= to0) return;
        if (across) blit(source, target, {to0, area.top, to1, area.bottom}, {src, from.y});
        else blit(source, target, {area.left, to0, area.right, to1}, {from.x, src});
    };
    const int src0 = across ? from.x : from.y;
    piece(start, start + split, src0);
    // The gap is cut off at the end of the area, so the hole handed to the callback may have room
    // for only some of the sub-rows.
    const int after = std::min(end, start + split + gap);
    if (drawSubRows && zoomRow >= 0 && split > 0) {
        const Rect hole = across ? Rect{start + split, area.top, after, area.bottom}
                                 : Rect{area.left, start + split, area.right, after};
        drawSubRows(target, zoomRow, hole);
    }
    // The source continues exactly where the first piece stopped, at src0 + split, although the
    // target has moved on by the gap. Adding the gap to the source as well would skip rows.
    piece(after, end, src0 + split);
    const int reached = std::max(after, end);
    if (across) {
        area.right = reached;
        // The row after the last band copied, for the hit test.
        const int lastRow = firstRow + (reached - start - gap) / size;
        // The gap is taken off before dividing, because sub-rows take up pixels without being
        // rows: 640 pixels with a gap of 160 and 32 per row give firstRow + 15. This entry is
        // added only when a row is zoomed; the plain copy above returns earlier.
        edit.lineOffsets.push_back({static_cast<std::int16_t>(lastRow), 0, reached - start});
    } else {
        area.bottom = reached;
    }
}

// ---- The text

Point DUVorudPatternUI::paintText(Point& extent, IDrawContext* target) {
    // Compares currentText with paintedText, draws only the cells that differ and copies each into
    // paintedText. The target must therefore keep its pixels between calls. Cells are compared by
    // text position while pixels depend on the origin, so a scroll alone is not noticed as a
    // change. On return, extent holds the right and bottom edges of what was drawn, or zero if
    // nothing changed.
    paintedCells = 0;
    extent = {0, 0};
    if (!pattern || !target || !currentText || !paintedText) return extent;
    const bool across = isHorizontal();
    const bool light = gridLight();
    const GridMetrics& m = edit.metrics;
    const int cw = std::max(1, m.charWidth);
    const int rowUnit = std::max(1, m.rowHeight);
    target->setFillColour(palette(12));
    target->setFont(&edit.font);
    // font and fill mirror the colours currently set in the context, so that a run changes them
    // only when it must. Code that sets a colour directly has to bring the mirror back in step, or
    // the next run is drawn in the wrong one.
    RGBA font = palette(11);
    target->setFontColour(font);
    RGBA fill = palette(12);
    Text& now = *currentText;
    Text& was = *paintedText;
    const int firstRow = across ? edit.origin.firstX : edit.origin.firstY;
    const int rows = across ? edit.visibleX : edit.visibleY;
    const int rowCount = std::clamp(pattern->rowCount(), 0, kGridRows);

    // A marker character: the background, then a bar (0x04) and a narrower brighter bar (0x01)
    // in the text colour; other bits (the across layout's edge 0x08) paint no shape.
    auto paintMarker = [&](const Text::Line& a, int k, int x, int py) {
        const char c = a.chars[k];
        const RGBA bg = a.backgrounds[k];
        // In the light theme a bar leaves its left margin unpainted, so glyphs reaching over from
        // the cell before stay visible there. Otherwise the whole cell is cleared, with bit 0x02
        // choosing the header colour over the cell's own background.
        if (light && (c & 0x04)) {
            target->setFillColour(bg);
            target->fillRect({x + m.margin, py, x + cw, py + rowUnit});
        } else {
            target->setFillColour((c & 0x02) ? palette(0) : bg);
            target->fillRect({x, py, x + cw, py + rowUnit});
        }
        if (c & 0x04) {
            target->setFillColour(a.colours[k]);
            // The bar reaches past its cell into the gap between channels. With a character width
            // of 8, a margin of 2 and a gap of 4 it covers x + 2 to x + 10, and the brighter bar
            // covers x + 3 to x + 9.
            target->fillRect({x + m.margin, py, x + cw + m.gap - m.margin, py + rowUnit});
        }
        if (c & 0x01) {
            target->setFillColour(brighten(a.colours[k], 1.5));
            target->fillRect({x + m.margin + m.margin / 2, py, x + cw + m.gap - m.margin - m.margin / 2, py + rowUnit});
        }
        // The shapes above changed the fill colour, so both the context and its mirror go back to
        // the default here.
        target->setFillColour(palette(12));
        fill = palette(12);
    };
    // A stretch of one text line: characters from..to (exclusive) at pixel x, y; the character
    // at `to`, when painted, sits at pixel nextX (the next channel's, past the gap).
    auto paintLine = [&](int line, int from, int to, int px, int py, int nextX) {
        // Only the current text's height and width are checked, so paintedText must be at least as
        // large, as the same indices are used on it.
        if (line < 0 || line >= now.height) return;
        Text::Line& a = now.lines[static_cast<std::size_t>(line)];
        Text::Line& b = was.lines[static_cast<std::size_t>(line)];
        to = std::min(to, now.width);
        // The index may start later than from, but pixels are still counted from from, so a
        // stretch that begins before the text keeps its remaining characters in place.
        for (int k = std::max(0, from); k < to;) {
            const bool differs = a.chars[k] != b.chars[k] || a.colours[k] != b.colours[k] ||
                                 a.attributes[k] != b.attributes[k] || a.backgrounds[k] != b.backgrounds[k];
            if (!differs) {
                ++k;
                continue;
            }
            const int x = px + (k - from) * cw;
            const char c = a.chars[k];
            if (isMarker(c)) {
                paintMarker(a, k, x, py);
                b.chars[k] = c;
                b.colours[k] = a.colours[k];
                b.attributes[k] = a.attributes[k];
                b.backgrounds[k] = a.backgrounds[k];
                ++paintedCells;
                extent.x = std::max(extent.x, x + cw);
                extent.y = std::max(extent.y, py + rowUnit);
                ++k;
                continue;
            }
            // A run: the following changed characters of the same colours, no marker among them.
            int n = 1;
            while (k + n < to) {
                const int j = k + n;
                const bool next = a.chars[j] != b.chars[j] || a.colours[j] != b.colours[j] ||
                                  a.attributes[j] != b.attributes[j] || a.backgrounds[j] != b.backgrounds[j];
                // Attributes count as a change but do not end a run, because the drawing uses only
                // the two colours. A marker always ends it, as it is painted as a shape. An
                // unchanged character ends it too, so it is not drawn again.
                if (!next || isMarker(a.chars[j]) || a.colours[j] != a.colours[k] ||
                    a.backgrounds[j] != a.backgrounds[k])
                    break;
                ++n;
            }
            if (a.backgrounds[k] != fill) {
                fill = a.backgrounds[k];
                target->setFillColour(fill);
            }
            target->fillRect({x, py, x + n * cw, py + rowUnit});
            if (a.colours[k] != font) {
                font = a.colours[k];
                target->setFontColour(font);
            }
            // The text is passed as a pointer into the line with a length; the run is not
            // terminated by a zero.
            target->drawTextAt(a.chars + k, x, py, n);
            for (int j = k; j < k + n; ++j) {
                b.chars[j] = a.chars[j];
                b.colours[j] = a.colours[j];
                b.attributes[j] = a.attributes[j];
                b.backgrounds[j] = a.backgrounds[j];
            }
            paintedCells += n;
            extent.x = std::max(extent.x, x + n * cw);
            extent.y = std::max(extent.y, py + rowUnit);
            k += n;
            // In the light theme a bar marker leaves its left margin open and the run's glyphs
            // may reach into its cell: the bar marker right after the run is drawn again.
            const int after = k < to ? x + n * cw : (k == to ? nextX : -1);
            // Only an unchanged marker is repainted here. A changed one is still seen as different
            // and gets painted when its own turn comes. k < now.width is needed because at the end
            // of the last channel k can equal the line's width. This repaint is not added to
            // paintedCells or extent.
            if (light && after >= 0 && k < now.width && isMarker(a.chars[k]) && (a.chars[k] & 0x04) &&
                a.chars[k] == b.chars[k] && a.colours[k] == b.colours[k] && a.backgrounds[k] == b.backgrounds[k])
                paintMarker(a, k, after, py);
        }
    };

    const int lineCount = static_cast<int>(edit.lineOffsets.size());
    if (!across) {
        // Lines of the visible rows; characters of the visible channels.
        const int firstChannel = std::clamp(edit.origin.firstX, 0, kGridChannels - 1);
        for (int i = 0; i < lineCount; ++i) {
            const LineOffset& lo = edit.lineOffsets[static_cast<std::size_t>(i)];
            // Skipped lines keep their place, because the pixel position comes from the index i
            // and not from a running count.
            if (lo.row < std::max(0, firstRow) || lo.row > firstRow + rows || lo.row >= rowCount) continue;
            int px = 0;
            const int lastChannel = std::min(kGridChannels - 1, firstChannel + edit.visibleX);
            for (int c = firstChannel; c <= lastChannel; ++c) {
                const int start = channelStartChar(c);
                const int w = edit.columns[c].width;
                // A channel without width takes no gap either, so hidden channels leave no trace.
                // A channel of 10 characters at 8 pixels with a gap of 4 moves the next one 84
                // pixels on.
                const int next = px + (w ? w * cw + m.gap : 0);
                paintLine(i, start, start + w, px, i * rowUnit, c < lastChannel ? next : -1);
                px = next;
            }
        }
    } else {
        // Columns of the visible rows; lines of the visible channel bands.
        const int firstChannel = std::clamp(edit.origin.firstY, 0, kGridChannels - 1);
        int py = 0;
        for (int c = firstChannel; c < kGridChannels && c <= firstChannel + edit.visibleY; ++c) {
            const int top = channelStartLine(c);
            for (int k = 0; k < edit.columns[c].lines; ++k) {
                for (int i = 0; i < lineCount; ++i) {
                    const LineOffset& lo = edit.lineOffsets[static_cast<std::size_t>(i)];
                    if (lo.row < std::max(0, firstRow) || lo.row > firstRow + rows || lo.row >= rowCount) continue;
                    // Each entry of lineOffsets owns four characters of the line: entry 7 covers
                    // characters 28 to 31 and, at 8 pixels each, starts at pixel 224. The last
                    // entry has no neighbour and passes -1, which turns off the marker repaint
                    // after it.
                    paintLine(top + k, i * kRowColumns, (i + 1) * kRowColumns, i * kRowColumns * cw, py + k * rowUnit,
                              i + 1 < lineCount ? (i + 1) * kRowColumns * cw : -1);
                }
            }
            // A band without lines still takes one pixel, the same minimum spanSize uses, so that
            // the headers stay level with their bands.
            py += std::max(1, edit.columns[c].lines * rowUnit);
        }
    }
    target->setFillColour(palette(12));
    return extent;
}

// ---- Headers, column marks, cursor

void DUVorudPatternUI::drawChannelHeaders(IDrawContext* target, Point origin, int channel) {
    // Header images are kept once for each group, under the leader's index, and each channel
    // copies only its own slice. A stale or missing image is drawn again before use, and the
    // pointers are tested once more afterwards, so a header that still has no image is passed
    // over.
    if (!pattern || !target) return;
    const bool across = isHorizontal();
    const int first = std::clamp(across ? edit.origin.firstY : edit.origin.firstX, 0, kGridChannels - 1);
    const int count = (across ? edit.visibleY : edit.visibleX) + 1;
    int pos = across ? origin.y : origin.x;
    for (int c = first; c < kGridChannels && c < first + count; ++c) {
        const int leader = module ? std::clamp(module->channels[static_cast<std::size_t>(c)].groupLeader, 0, 63) : c;
        ChannelHeaderImages& h = headers[static_cast<std::size_t>(leader)];
        if (h.stale || !h.normal || !h.dimmed) drawChannelName(target, leader);
        const int size = spanSize(c, false);
        if ((channel == -1 || channel == c) && h.normal && h.dimmed) {
            int before = 0;
            // Offset of this channel within the group's image. With leader 4 and channels of 60
            // pixels, channel 6 shows the slice starting at 120.
            for (int g = leader; g < c; ++g) before += spanSize(g, false);
            // The leader's lowest active bit decides for the whole group, so its members never
            // show a mixture of normal and dimmed slices.
            const bool active = !module || (module->channels[static_cast<std::size_t>(leader)].active & 1);
            IDrawContext* image = active ? h.normal.get() : h.dimmed.get();
            if (across) {
                const int w = image->getWidth();
                image->drawToAt(target, {origin.x, pos, origin.x + w, pos + size}, {0, before});
                // A strip of the header background between the tab and the cells: the tab
                // meets only its group's formula line.
                const int strip = scaleToDpi(12) / 4;
                const int from = pos + (c == leader ? edit.metrics.rowHeight : 0);
                if (strip > 0 && from < pos + size) {
                    target->setFillColour(palette(9));
                    target->fillRect({origin.x + w - strip, from, origin.x + w, pos + size});
                }
            } else {
                const int ih = image->getHeight();
                image->drawToAt(target, {pos, origin.y, pos + size, origin.y + ih}, {before, 0});
            }
        }
        // The position moves on even for channels that are not drawn, so asking for a single
        // channel still puts it in the right place.
        pos += size;
    }
    if (channel == -1) {
        // The header band past the last header: along the top, or down the left edge across.
        target->setFillColour(palette(0));
        if (across) {
            const int w = std::max(1, paintInsets().x);
            if (pos < target->getHeight()) target->fillRect({origin.x, pos, origin.x + w, target->getHeight()});
        } else {
            const int hh = edit.metrics.rowHeight + 2 * edit.metrics.margin;
            if (pos < target->getWidth()) target->fillRect({pos, origin.y, target->getWidth(), origin.y + hh});
        }
    }
}

// Shows which fields are marked in columnMarks, kinds 1 to 5, and which one holds the cursor.
// Nothing is drawn while the cursor is hidden or its cell is outside the visible part.
void DUVorudPatternUI::drawColumnMarks(IDrawContext* target, Point origin) {
    if (!pattern || !target || !edit.cursorShown || !isCursorVisible()) return;
    const int channel = std::clamp<int>(edit.cursor.track, 0, kGridChannels - 1);
    const TrackColumns& layout = edit.columns[channel];
    const GridMetrics& m = edit.metrics;
    const int cursorChar = std::clamp<int>(edit.cursor.column, 0, TrackColumns::kChars - 1);
    const int cursorKind = layout.kindOf(cursorChar);
    if (isHorizontal()) {
        // Beside the cursor channel's band: a mark per line.
        target->setLineWidth(1);
        const int top = origin.y + edit.verticalOffset({static_cast<std::int16_t>(channel), 0, 0, 0}, -1);
        for (int line = 0; line < layout.lines; ++line) {
            const int kind = layout.kinds[line];
            // The range test comes before the lookup, since kinds outside 1 to 5 must not be used
            // as an index into columnMarks.
            const bool marked = kind > 0 && kind < 6 && edit.columnMarks[kind];
            if (!marked && kind != cursorKind) continue;
            // White shows the line with the cursor's kind, even if it is also marked; grey shows
            // lines that are only marked.
            target->setFillColour(kind == cursorKind ? 0xFFFFFFFF : 0x808080FF);
            const int y = top + line * m.rowHeight;
            target->fillRect({origin.x - 4, y, origin.x - 2, y + m.rowHeight});
        }
        return;
    }
    const int x0 = origin.x + edit.widthBetween({static_cast<std::int16_t>(channel), 0, 0, 0}, -1);
    const int baseline = origin.y + m.rowHeight + 2 * m.margin;
    // The marks lie in the lower margin of the header band. With a margin of 4 and rows of 14, the
    // band ends at 22 and the marks start at 16 and are 2 pixels high.
    const int y = baseline - (3 * m.margin) / 2;
    for (int i = 0; i < layout.width && i < TrackColumns::kLineWidth; ++i) {
        const int kind = layout.kindAt[0][i];
        if (kind == 0 || kind == ColumnKind::kMarker) continue;
        const int x = x0 + i * m.charWidth + (i > 0 ? m.gap : 0);
        const Rect r{x, y, x + m.charWidth + m.gap - m.margin, y + std::max(1, m.margin / 2)};
        if (kind < 6 && edit.columnMarks[kind]) {
            target->setFillColour(0x808080FF);
            target->fillRect(r);
        }
        // On the cell's first character the cursor stands for the whole cell, so all marked
        // columns turn white. On another character only the columns of its field do, and other
        // marked ones stay grey.
        const bool same = cursorChar == 0 ? true : layout.sameKindAt[cursorChar][i];
        if (same && (kind == cursorKind || (kind < 6 && edit.columnMarks[kind]))) {
            target->setFillColour(0xFFFFFFFF);
            target->fillRect(r);
        }
    }
}

// Works out the pixel position of a cell and, if a target is given, paints the cursor block there.
// drawCursor and drawDependencies pass a null target to get just the position, so nothing may be
// drawn before that test.
Point DUVorudPatternUI::drawCellCursor(Point& result, IDrawContext* target, const Position& cell, RGBA colour) {
    const Point inset = paintInsets();
    const GridMetrics& m = edit.metrics;
    const int channel = std::clamp<int>(cell.track, 0, kGridChannels - 1);
    const TrackColumns& layout = edit.columns[channel];
    const int c = std::clamp<int>(cell.column, 0, TrackColumns::kChars - 1);
    const int variant = 0;
    const int sx = layout.chars[c].place[variant].x;
    const int sl = layout.chars[c].place[variant].line;
    int x = inset.x + edit.widthBetween(cell, -1) + (sx ? sx * m.charWidth + m.gap : 0);
    if (sx && m.gap) x -= m.gap;  // the gap falls after a channel, not inside it
    int y = inset.y;
    if (isHorizontal()) {
        y += edit.verticalOffset({static_cast<std::int16_t>(channel), 0, 0, 0}, -1) + sl * m.rowHeight;
    } else {
        int found = -1;
        // Takes the last line at or before the cell, which relies on lineOffsets being in
        // ascending order. A cell beyond the last line gets that last line's offset, and a sub-row
        // without a line of its own gets the nearest earlier one.
        for (const LineOffset& lo : edit.lineOffsets)
            if (lo.row < cell.row || (lo.row == cell.row && lo.subRow <= cell.subrow)) found = lo.offset;
        y += found;
    }
    result = {x, y};
    if (!target || !pattern) return result;
    const RGBA text = palette(11);
    // Each colour part is subtracted from 255 and alpha is set to opaque, so black text becomes
    // white on the cursor block.
    const RGBA inverse = ((255 - ((text >> 24) & 0xFF)) << 24) | ((255 - ((text >> 16) & 0xFF)) << 16) |
                         ((255 - ((text >> 8) & 0xFF)) << 8) | 0xFF;
    target->setFontColour(inverse);
    target->setFillColour(colour);
    target->fillRect({x, y, x + m.charWidth, y + std::max(1, m.rowHeight)});
    target->setFont(&edit.font);
    const std::string under = cursorText(cell);
    if (!under.empty()) target->drawTextAt(under.c_str(), x, y, 1);
    return result;
}

// Finds the character to draw again on top of the cursor. The main line of a row is read from
// currentText, so it matches the grid; a sub-row is formatted from the pattern data instead. An
// empty result means that only the block is shown.
std::string DUVorudPatternUI::cursorText(const Position& cell) const {
    const int channel = std::clamp<int>(cell.track, 0, kGridChannels - 1);
    const TrackColumns& layout = edit.columns[channel];
    const int c = std::clamp<int>(cell.column, 0, TrackColumns::kChars - 1);
    if (!currentText) return {};
    if (cell.subrow != 0 && pattern) {
        std::string out;
        const DUVorudRow& row = pattern->trackAt(channel).cellAt(cell.row);
        // A sub-row that holds no data shows the channel's caption at this column, or nothing if
        // the caption is shorter.
        if (!row.findSubrow(cell.subrow)) {
            const std::string caption(layout.caption[0]);
            const std::size_t x = layout.chars[c].place[0].x;
            return x < caption.size() ? caption.substr(x, 1) : std::string();
        }
        out += ' ';
        cellText(out, row, cell.subrow, layout.kinds);
        const std::size_t at = layout.chars[c].place[0].x;
        return at < out.size() ? out.substr(at, 1) : std::string();
    }
    int line = 0;
    int x = 0;
    if (isHorizontal()) {
        const int index = textLineOf(cell.row, 0);
        line = channelStartLine(channel) + layout.chars[c].place[0].line;
        // A row without a text line gives a negative index, which is raised to the first column
        // here. In the other layout it stays negative and is caught by the bounds check below.
        x = std::max(0, index) * kRowColumns + layout.chars[c].place[0].x;
    } else {
        line = textLineOf(cell.row, 0);
        x = channelStartChar(channel) + layout.chars[c].place[0].x;
    }
    if (line < 0 || line >= currentText->height || x < 0 || x >= currentText->width) return {};
    const char ch = currentText->lines[static_cast<std::size_t>(line)].chars[x];
    // Markers are painted as bars and have no glyph, so they come back as a blank.
    return isMarker(ch) ? std::string(" ") : std::string(1, ch);
}

// Highlights the whole field under the cursor instead of a single character: each of its cells is
// filled white and its character is drawn over it again from currentText.
void DUVorudPatternUI_Y::drawCursor(IDrawContext* target) {
    if (!target || !pattern || !isCursorVisible()) return;
    const Position cell = edit.cursor;
    const int channel = std::clamp<int>(cell.track, 0, kGridChannels - 1);
    const TrackColumns& layout = edit.columns[channel];
    const int c = std::clamp<int>(cell.column, 0, TrackColumns::kChars - 1);
    const GridMetrics& m = edit.metrics;
    Point at;
    // Column 0 gives the left edge from which the loop below counts its characters. The colour is
    // not used, because with a null target the method returns before painting.
    drawCellCursor(at, nullptr, {cell.track, 0, cell.row, cell.subrow}, 0);
    target->setFont(&edit.font);
    target->setFontColour(palette(9));
    const int line = textLineOf(cell.row, cell.subrow);
    for (int i = 0; i < layout.width && i < TrackColumns::kLineWidth; ++i) {
        const int kind = layout.kindAt[0][i];
        // On the first character there is no single field, so the marked columns are highlighted
        // too, by the same rule as in drawColumnMarks.
        const bool field = layout.sameKindAt[c][i] || (c == 0 && kind > 0 && kind < 6 && edit.columnMarks[kind]);
        if (!field) continue;
        const int x = at.x + i * m.charWidth;
        target->setFillColour(0xFFFFFFFF);
        target->fillRect({x, at.y, x + m.charWidth, at.y + m.rowHeight});
        const int tx = channelStartChar(channel) + i;
        if (currentText && line >= 0 && line < currentText->height && tx < currentText->width) {
            const char ch = currentText->lines[static_cast<std::size_t>(line)].chars[tx];
            if (!isMarker(ch)) target->drawTextAt(&ch, x, at.y, 1);
        }
    }
}

// ---- Formula links

void DUVorudPatternUI::drawDependencies(IDrawContext* target, const Rect& area, const void* pairsIn, int count,
                                        bool playing, std::uint32_t* activityWords) {
    // Flags to set for each target kind, indexed 0 to 9. Kind 0, the whole cell, sets 63 and so
    // includes the flags of kinds 1 to 8; kind 6 sets 24, which is those of kinds 7 and 8
    // together.
    static constexpr std::uint32_t kKindFlags[10] = {63, 1, 2, 4, 4, 4, 24, 8, 16, 64};
    const auto* pairs = static_cast<const FormulaContext::AccessPair*>(pairsIn);
    if (!playing && pairs) {
        for (int i = 0; i < std::clamp(count, 0, FormulaContext::kAccessPairs); ++i) {
            const DependencyKey key{pairs[i].evaluatingFirst, pairs[i].accessedFirst, pairs[i].accessedLast};
            // While stopped, each pair is set to 128 on every call and nothing fades. The key
            // holds all three references, so a pair that occurs twice shares one entry.
            dependencyLinks[key] = 128;
        }
    }
    const bool light = gridLight();
    const int margin = std::max(1, edit.metrics.margin);
    (void)area;
    // Turns a packed reference into the pixel rectangle of its field. The kind is in the lowest
    // byte, the channel in the next and the row in the top byte: 0x05000203 is kind 3 in channel
    // 2, row 5. The channel is masked to 0 to 63 so that it can index the columns.
    auto fieldRect = [&](std::uint32_t ref) {
        const int kind = static_cast<int>(ref & 0xFF);
        const int channel = static_cast<int>((ref >> 8) & 0xFF) & 63;
        const int row = static_cast<int>(ref >> 24);
        // Maps a reference's kind to the column kind of the layout; several kinds share a column,
        // as 3, 4 and 5 all lead to 4. Zero means the whole cell.
        static constexpr int kColumnOf[10] = {0, 1, 3, 4, 4, 4, 5, 5, 5, 6};
        const int want = kind <= 9 ? kColumnOf[kind] : 0;
        const TrackColumns& layout = edit.columns[channel];
        const int cw = edit.metrics.charWidth;
        const int unit = std::max(1, edit.metrics.rowHeight);
        const Point inset = paintInsets();
        const Position cell{static_cast<std::int16_t>(channel), 0, static_cast<std::int16_t>(row), 0};
        const int left = inset.x + edit.widthBetween(cell, -1);
        if (isHorizontal()) {
            // A field is a line of the channel's band, four characters wide; the whole cell is
            // the band.
            int first = 0;
            int last = std::max(0, layout.lines - 1);
            // If the layout has no line of the wanted kind, the rectangle remains the whole band.
            // The vertical branch below falls back to the cell's first character instead.
            for (int k = 0; want && k < TrackColumns::kSlots && layout.kinds[k]; ++k)
                if (layout.kinds[k] == want) first = last = k;
            const int top = inset.y + edit.verticalOffset({cell.track, 0, 0, 0}, -1);
            return Rect{left, top + first * unit, left + kRowColumns * cw, top + (last + 1) * unit};
        }
        int first = 0;
        int last = std::max(0, layout.width - 1);
        if (want) {
            first = -1;
            for (int i = 0; i < layout.width && i < TrackColumns::kLineWidth; ++i)
                if (layout.kindAt[0][i] == want) {
                    if (first < 0) first = i;
                    last = i;
                }
            if (first < 0) first = last = 0;
        }
        Point p;
        drawCellCursor(p, nullptr, cell, 0);
        return Rect{left + first * cw, p.y, left + (last + 1) * cw, p.y + unit};
    };
    for (auto it = dependencyLinks.begin(); it != dependencyLinks.end();) {
        const std::uint32_t source = it->first[0];
        const std::uint32_t from = it->first[1];
        const std::uint32_t to = it->first[2];
        const int sourceKind = static_cast<int>(source & 0xFF);
        int targetKind = static_cast<int>(from & 0xFF);
        // 255 also stands for the whole cell. It is changed before the range test below, which
        // would otherwise leave the link out.
        if (targetKind == 255) targetKind = 0;
        int& intensity = it->second;
        // Both kinds must fit the ten-entry tables. Links with other kinds are neither drawn nor
        // flagged, but they still fade and are removed at the end of the loop.
        if (sourceKind <= 9 && targetKind <= 9) {
            // The target range, clamped to the table; a reversed range marks nothing.
            const int c1 = static_cast<int>((from >> 8) & 0xFF);
            const int c2 = static_cast<int>((to >> 8) & 0xFF);
            const int r1 = static_cast<int>(from >> 24);
            const int r2 = static_cast<int>(to >> 24);
            // activityWords holds one word for each cell, channel by channel, and needs room for
            // kGridChannels * kGridRows words. Flags are only added, so clearing old ones is up to
            // the caller. This also works without a target.
            if (activityWords && c1 <= c2 && r1 <= r2)
                for (int c = c1; c <= std::min(c2, kGridChannels - 1); ++c)
                    for (int r = r1; r <= std::min(r2, kGridRows - 1); ++r)
                        activityWords[c * kGridRows + r] |= kKindFlags[targetKind];
            if (target && pattern) {
                const int sc = static_cast<int>((source >> 8) & 0xFF) & 63;
                RGBA colour = module ? module->channels[static_cast<std::size_t>(sc)].colour : 0xFFFFFFFF;
                // The source channel gives the colour, but an annotation covering the source cell
                // replaces it; where several overlap, the last in the list wins.
                for (const Annotation& a : pattern->annotations.items)
                    if (a.contains({static_cast<std::int16_t>(sc), 0, static_cast<std::int16_t>(source >> 24), 0}))
                        colour = a.colour;
                // White is first turned into entry 7, and entry 7 is then replaced by the theme's
                // link colour. The order matters, as a white channel has to pass through both
                // steps.
                if (colour == 0xFFFFFFFF) colour = palette(7);
                if (colour == palette(7)) colour = palette(light ? 15 : 13);
                if (!light) colour = brighten(colour, 1.333);
                const int wideAlpha = std::min(intensity / 2, 192);
                // The thin line's strength is squared, so it fades slowly at first and then
                // faster. In the dark theme an intensity of 128 gives alpha 255 and 64 gives 64;
                // in the light theme 64 still gives 255.
                const double thinIn = std::min(intensity * (light ? 4 : 2), 255) / 255.0;
                const int thinAlpha = static_cast<int>(std::lround(255 * thinIn * thinIn));
                const RGBA wide = (colour & 0xFFFFFF00) | static_cast<RGBA>(wideAlpha);
                const RGBA thin = (colour & 0xFFFFFF00) | static_cast<RGBA>(thinAlpha);
                const Rect s = fieldRect(source);
                const Rect t = fieldRect(from);
                const Point a{(s.left + s.right) / 2, (s.top + s.bottom) / 2};
                const Point b{(t.left + t.right) / 2, (t.top + t.bottom) / 2};
                const int wideWidth = (light ? 2 : 3) * margin;
                const int radius = (wideWidth + 3 * margin + 1) / 2;
                target->setFillColour(wide);
                target->fillEllipse({a.x - radius, a.y - radius, a.x + radius, a.y + radius});
                const int rowUnit = std::max(1, edit.metrics.rowHeight);
                // The broad translucent stroke comes first and the thin one lies on top of it,
                // along the same path.
                for (auto [c, w] : {std::pair{wide, wideWidth}, std::pair{thin, margin}}) {
                    target->setFrameColour(c);
                    target->setLineWidth(w);
                    // A source rectangle higher than one row is a whole band in the across layout;
                    // strokeLink then joins level anchors with a straight line instead of a loop.
                    strokeLink(target, a, b, s.height() > rowUnit, rowUnit);
                }
                target->setFillColour(thin);
                const int small = std::max(1, radius - margin);
                target->fillEllipse({a.x - small, a.y - small, a.x + small, a.y + small});
                if (wideAlpha) {
                    target->setFillColour(wide);
                    // A link to its own field is filled once. Otherwise the target is filled and
                    // the source framed, which shows the direction of the link.
                    if (from == source || s == t) {
                        target->fillRect(s);
                    } else {
                        target->fillRect(t);
                        const int in = scaleToDpiRounded(1);
                        target->setFrameColour(wide);
                        target->setLineWidth(scaleToDpiRounded(2));
                        target->drawRect({s.left + in, s.top + in, s.right - in, s.bottom - in});
                    }
                }
                // A link read again after it faded shows how far it had faded along its path.
                if (intensity < 128) {
                    // The share already faded: an intensity of 96 gives 0.25, so the line covers a
                    // quarter of the way. It runs straight towards b, even where the link itself
                    // is an arc.
                    const double f = (128 - intensity) / 128.0;
                    target->setFrameColour(thin);
                    target->setLineWidth(margin);
                    target->moveTo(a);
                    target->lineTo({a.x + static_cast<int>(std::lround((b.x - a.x) * f)),
                                    a.y + static_cast<int>(std::lround((b.y - a.y) * f))});
                }
            }
        }
        if (playing) {
            // A new link at 192 drops to 128 after its first call and then loses 8 on each: it is
            // drawn at 192, 128, 120 and so on down to 8, then removed. The speed of the fade
            // therefore depends on how often this method is called.
            intensity = intensity == 192 ? 128 : intensity - 8;
            if (intensity < 1) {
                // erase returns the next entry, so the increment below has to be skipped;
                // otherwise one link would be passed over.
                it = dependencyLinks.erase(it);
                continue;
            }
        }
        ++it;
    }
}

}  // namespace TQ
