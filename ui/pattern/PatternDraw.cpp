// Drawing the grid: the body (the painted text image copied where the pattern lies, the rest in
// the background colour, the channel strips), the annotation frames, the selection, the channel
// header images, the inline value control and the drop rectangle of a dragged selection.
#include "ui/pattern/PatternUI.h"

#include "engine/model/Module.h"
#include "engine/draw/IDrawContext.h"
#include "platform/Dpi.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/VSTDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

// Character cells one line takes across when rows run left to right: with charWidth 8 a line is 4
// * 8 = 32 pixels wide.
constexpr int kRowColumns = 4;

// Colours are RGBA with alpha in the lowest byte. The entry is not range-checked, so callers must
// pass a valid index.
RGBA palette(int entry) { return themeColours[static_cast<std::size_t>(entry)]; }
// The grid counts as light when theme entry 11 is opaque black. Frames, strips and the selection
// then get slightly different edges.
bool gridLight() { return palette(11) == 0x000000FF; }

// Colour of a channel's strip. 0xFFFFFFFF in the record means no colour of its own, so the theme's
// entry 7 stands in; a channel whose lowest active bit is clear is darkened to 0.43. The clamp
// keeps an out-of-range channel from indexing past the 64 records.
RGBA channelColour(const Module* song, int channel) {
    if (!song) return palette(7);
    const Channel& c = song->channels[static_cast<std::size_t>(std::clamp(channel, 0, 63))];
    RGBA colour = c.colour == 0xFFFFFFFF ? palette(7) : c.colour;
    if (!(c.active & 1)) colour = scaleColour(colour, 0.43);
    return colour;
}

// Integer division by 4 of a length that follows the display scale: a scaled 12 gives 3 pixels and
// a scaled 18 gives 4. The lower bound of 1 keeps lines visible at small scales.
int displayLineWidth() { return std::max(1, scaleToDpi(12) / 4); }

// Makes a cached image fit w by h. A wrong size replaces the image, and the new one starts out
// cleared; with the right size the old pixels survive unless clearOld is set. A caller passing
// false must therefore draw over whatever it wants replaced.
void ensureImage(std::unique_ptr<IDrawContext>& image, int w, int h, RGBA background, bool clearOld) {
    if (!image || image->getWidth() != w || image->getHeight() != h) {
        image = std::make_unique<D2DDrawContext>(w, h, background, 5);
        image->clear(background);
    } else if (clearOld) {
        image->clear(background);
    }
}

}  // namespace

// Height of the body image in lines. It never falls below kGridRows, so switching between patterns
// of different lengths does not resize the image; sub-row lines can push it higher.
int DUVorudPatternUI::bodyLines() const { return std::max<int>(kGridRows, static_cast<int>(edit.lineOffsets.size())); }

// The part of the grid rectangle that shows the pattern: the body image copied from where the
// first visible row and channel lie.
void DUVorudPatternUI::copyBody(IDrawContext* target, const Rect& area, Point origin, Point end) {
    if (!bodyImage) return;
    // The copied part is the overlap of the grid area and the pattern's own rectangle. The origin
    // may lie outside the area when the view is scrolled.
    const Rect dest{std::max(area.left, origin.x), std::max(area.top, origin.y), std::min(area.right, end.x),
                    std::min(area.bottom, end.y)};
    if (dest.right <= dest.left || dest.bottom <= dest.top) return;
    // Distance from the pattern's origin to the first visible pixel, which is the place to read
    // from in the image. With the origin 48 pixels above the area the copy starts at y 48 of the
    // image.
    const Point from{dest.left - origin.x, dest.top - origin.y};
    blit(bodyImage.get(), target, dest, from);
}

// Channels run left to right and rows downwards. Later steps paint over earlier ones: background
// and strips, then the text image, the annotations, the translucent selection and last the drop
// rectangle. Changing that order hides something. The text image is kept between calls and brought
// up to date by paintText before it is copied.
void DUVorudPatternUI_Y::drawBody(IDrawContext* target, const Rect& area) {
    if (!pattern || !target) return;
    const GridMetrics& m = edit.metrics;
    const int rowUnit = std::max(1, m.rowHeight);
    const int cw = std::max(1, m.charWidth);
    // Width of channel 0 with its gap, or 0 when it has no columns. The image gets this much more
    // than the visible width.
    const int channel0 = edit.columns[0].width ? edit.columns[0].width * cw + m.gap : 0;
    int w = area.width() + channel0;
    // An image already at least as wide as the area keeps its width, so narrowing the window does
    // not throw away the painted text.
    if (bodyImage && bodyImage->getWidth() >= area.width()) w = bodyImage->getWidth();
    const int h = bodyLines() * rowUnit;
    if (!bodyImage || bodyImage->getWidth() != w || bodyImage->getHeight() != h) {
        ensureImage(bodyImage, w, h, palette(0), true);
        // paintedText has to be emptied together with the image. Otherwise paintText would go by a
        // record of text that is no longer on the blank image.
        if (paintedText) paintedText->clear();
    }
    // The image holds the channels from the first visible one: a new first channel repaints it.
    if (paintedFirst_ != edit.origin.firstX) {
        paintedFirst_ = edit.origin.firstX;
        if (paintedText) paintedText->clear();
        bodyImage->clear(palette(0));
    }
    // A missing image for channel 0 is the sign that the header images have yet to be built.
    if (!headers[0].normal) invalidateAllTracks();
    Point extent;
    paintText(extent, bodyImage.get());
    const int rows = std::clamp(pattern->rowCount(), 0, kGridRows);
    // Track 64 is one past the last channel, so this is the right edge of the whole pattern,
    // measured from the first visible channel.
    const int right = area.left + edit.widthBetween({64, 0, 0, 0}, -1);
    // With rowUnit 16 and firstY 10 the pattern starts 160 pixels above the area. A negative
    // firstY of -2 starts it 32 pixels below the top, and the fill further down paints that gap.
    const int top = area.top - edit.origin.firstY * rowUnit;
    int lines = rows;
    // Entries with a sub-row number are extra lines: 64 rows with 3 sub-row entries make 67 lines.
    // The bottom edge depends on this count.
    for (const LineOffset& lo : edit.lineOffsets)
        if (lo.subRow) ++lines;
    const int bottom = top + rowUnit * lines;
    target->setFillColour(palette(0));
    // The background is painted just where the pattern does not reach: above, below and to the
    // right. The max and min keep these fills inside the area when the pattern ends beyond it.
    if (top > area.top) target->fillRect({area.left, area.top, area.right, std::min(top, area.bottom)});
    if (bottom < area.bottom) target->fillRect({area.left, std::max(bottom, area.top), area.right, area.bottom});
    if (right < area.right) target->fillRect({std::max(right, area.left), area.top, area.right, area.bottom});
    // The channel strips under the marker columns.
    const int cursorChannel = std::clamp<int>(edit.cursor.track, 0, kGridChannels - 1);
    // Whether strips are drawn at all depends on the cursor channel's first column being a marker
    // column.
    if (edit.columns[cursorChannel].kinds[0] == ColumnKind::kMarker) {
        int x = area.left;
        for (int c = std::clamp(edit.origin.firstX, 0, 63); c < kGridChannels && x < area.right; ++c) {
            // A strip belongs to the leader of a channel group. Without a module each channel
            // counts as its own leader.
            const bool first = !module || module->channels[static_cast<std::size_t>(c)].groupLeader == c;
            if (first) {
                target->setFillColour(channelColour(module, c));
                target->fillRect(
                    {x + m.margin, std::max(area.top, top), x + cw - m.margin, std::min(area.bottom, bottom)});
            }
            // A channel without columns takes no room, not even the gap. The step has to match the
            // channel widths used for the text, or the strips drift away from their channels.
            x += edit.columns[c].width ? edit.columns[c].width * cw + m.gap : 0;
        }
    }
    copyBody(target, area, {area.left, top}, {right, bottom});
    drawDecorations(target, area);
    // The selection.
    const Selection& s = edit.selection;
    if (s.active()) {
        // A selection reaching left of the view starts at the first visible channel. If it lies
        // wholly to the left, c1 ends up greater than c2 and nothing is drawn.
        const int c1 = std::max(std::min(s.firstTrack, s.lastTrack), edit.origin.firstX);
        const int c2 = std::max(s.firstTrack, s.lastTrack);
        const int r1 = std::min(s.firstRow, s.lastRow);
        const int r2 = std::max(s.firstRow, s.lastRow);
        int y1 = -1;
        int y2 = -1;
        // y1 keeps the first usable line of the first row, while y2 is overwritten at each line of
        // the last row. The block thus includes that row's sub-row lines: lines at 32, 48 and 64
        // with rowUnit 16 give a bottom of 80. A row with no line leaves -1 and suppresses the
        // fill.
        for (const LineOffset& lo : edit.lineOffsets) {
            if (lo.row == r1 && y1 < 0) y1 = lo.offset;
            if (lo.row == r2) y2 = lo.offset + rowUnit;
        }
        if (c1 <= c2 && y1 >= 0 && y2 >= 0) {
            const int left = area.left + edit.widthBetween({static_cast<std::int16_t>(c1), 0, 0, 0}, -1) + m.margin;
            int rightEdge =
                area.left + edit.widthBetween({static_cast<std::int16_t>(std::min(c2 + 1, 64)), 0, 0, 0}, -1);
            // On a light grid the block is one margin wider on the right.
            if (gridLight()) rightEdge += m.margin;
            // Keeps the theme's red, green and blue and sets alpha to 0x80, about half, so that
            // the text below stays readable. For example 0x336699FF becomes 0x33669980.
            target->setFillColour((palette(4) & 0xFFFFFF00) | 0x80);
            target->fillRect({std::max(left, area.left), std::max(area.top + y1, area.top),
                              std::min(rightEdge, area.right), std::min(area.top + y2, area.bottom)});
        }
    }
    // Draws the drop rectangle, and only while a selection is being dragged.
    drawSelection(target, area);
}

// The same steps with the axes swapped: rows run left to right and channels downwards. The image
// therefore holds the lines along its full width, and scrolling along them merely moves the copy,
// while a new first channel means repainting.
void DUVorudPatternUI_X::drawBody(IDrawContext* target, const Rect& area) {
    if (!pattern || !target) return;
    const GridMetrics& m = edit.metrics;
    const int rowUnit = std::max(1, m.rowHeight);
    const int cw = std::max(1, m.charWidth);
    const int rowWidth = kRowColumns * cw;
    // Room for at least 1024 character columns, that is 256 lines of 4. With 300 lines it becomes
    // 1200 columns, so sub-row lines fit as well.
    const int w = std::max(1024, static_cast<int>(edit.lineOffsets.size()) * kRowColumns) * (cw + m.gap);
    // One channel band more than the visible height, as the other layout adds one channel's width.
    const int band0 = std::max(1, edit.columns[0].lines * rowUnit);
    int h = area.height() + band0;
    if (bodyImage && bodyImage->getHeight() >= area.height()) h = bodyImage->getHeight();
    if (!bodyImage || bodyImage->getWidth() != w || bodyImage->getHeight() != h) {
        ensureImage(bodyImage, w, h, palette(0), true);
        if (paintedText) paintedText->clear();
    }
    // Channels are stacked vertically here, so firstY is the first visible channel. When it
    // changes, the whole image is out of date.
    if (paintedFirst_ != edit.origin.firstY) {
        paintedFirst_ = edit.origin.firstY;
        if (paintedText) paintedText->clear();
        bodyImage->clear(palette(0));
    }
    Point extent;
    paintText(extent, bodyImage.get());
    const int rows = std::clamp(pattern->rowCount(), 0, kGridRows);
    int columns = rows;
    for (const LineOffset& lo : edit.lineOffsets)
        if (lo.subRow) ++columns;
    // firstX counts lines, not channels, in this layout: firstX 5 with 32-pixel lines moves the
    // pattern 160 pixels to the left.
    const int left = area.left - edit.origin.firstX * rowWidth;
    const int right = left + rowWidth * columns;
    // Track 64 is one past the last channel, which gives the lower edge of the last band.
    const int bottom = area.top + edit.verticalOffset({64, 0, 0, 0}, -1);
    target->setFillColour(palette(0));
    if (left > area.left) target->fillRect({area.left, area.top, std::min(left, area.right), area.bottom});
    if (right < area.right) target->fillRect({std::max(right, area.left), area.top, area.right, area.bottom});
    if (bottom < area.bottom) target->fillRect({area.left, std::max(bottom, area.top), area.right, area.bottom});
    int y = area.top;
    for (int c = std::clamp(edit.origin.firstY, 0, 63); c < kGridChannels && y < area.bottom; ++c) {
        const bool first = !module || module->channels[static_cast<std::size_t>(c)].groupLeader == c;
        if (first) {
            target->setFillColour(channelColour(module, c));
            // The strip covers just the first text line of the channel's band, less a margin above
            // and below, and runs along the visible part of the pattern.
            target->fillRect(
                {std::max(area.left, left), y + m.margin, std::min(area.right, right), y + rowUnit - m.margin});
        }
        y += std::max(1, edit.columns[c].lines * rowUnit);
    }
    if (!headers[0].normal) invalidateAllTracks();
    copyBody(target, area, {left, area.top}, {right, bottom});
    drawDecorations(target, area);
    const Selection& s = edit.selection;
    if (s.active()) {
        const int r1 = std::min(s.firstRow, s.lastRow);
        const int r2 = std::max(s.firstRow, s.lastRow);
        const int c1 = std::min(s.firstTrack, s.lastTrack);
        const int c2 = std::max(s.firstTrack, s.lastTrack);
        const int x1 = area.left + edit.widthBetween({0, 0, static_cast<std::int16_t>(r1), 0}, -1);
        // The far edges come from the position after the last selected row and channel, so the
        // last ones are included. Channels stop at 64, the end position.
        const int x2 = area.left + edit.widthBetween({0, 0, static_cast<std::int16_t>(r2 + 1), 0}, -1);
        const int y1 = area.top + edit.verticalOffset({static_cast<std::int16_t>(c1), 0, 0, 0}, -1);
        const int y2 = area.top + edit.verticalOffset({static_cast<std::int16_t>(std::min(c2 + 1, 64)), 0, 0, 0}, -1);
        target->setFillColour((palette(4) & 0xFFFFFF00) | 0x80);
        target->fillRect(
            {std::max(x1, area.left), std::max(y1, area.top), std::min(x2, area.right), std::min(y2, area.bottom)});
    }
    drawSelection(target, area);
}

// ---- Annotations

int DUVorudPatternUI::freeCharsOfChannels(int channel, int lastChannel, bool& whole) const {
    // Character cells a label may cover where the start channel holds no cells. Inside a group a
    // channel gives 4, the last one 14, or 11 when the leader has a fixed instrument and the 3
    // instrument cells are absent. A group of three channels without one gives 4 + 4 + 14 = 22.
    // The count runs on to the end of the group holding lastChannel, so whole always comes back
    // true.
    int count = 0;
    for (int c = std::clamp(channel, 0, kGridChannels - 1);; ++c) {
        const int leader = module ? std::clamp(module->channels[static_cast<std::size_t>(c)].groupLeader, 0, 63) : c;
        // The end of the channel list is tested first, so the record after the last channel is
        // never read.
        const bool last = c == kGridChannels - 1 || !module ||
                          module->channels[static_cast<std::size_t>(c + 1)].groupLeader != leader;
        if (last) {
            count += module && module->channels[static_cast<std::size_t>(leader)].instrument ? 11 : 14;
            whole = true;
        } else {
            count += 4;
        }
        if ((last && c >= lastChannel) || c >= kGridChannels - 1) return count;
    }
}

int DUVorudPatternUI::freeCharsFrom(int channel, int lastChannel, int row, bool& whole) const {
    // Counts free cells on one row, left to right, and stops at the first value found. The amounts
    // follow the cell's layout: 4 for the pitch, 3 for the instrument, 3 for the volume and 4 for
    // the effect. An empty pitch and instrument followed by a volume gives 4 + 3 + 1 = 8. whole
    // turns true once a complete group was empty, even if the walk stops in a later one; callers
    // start it at false.
    int count = 0;
    for (int c = std::clamp(channel, 0, kGridChannels - 1);; ++c) {
        const DUVorudRow& own = pattern->trackAt(c).cellAt(row);
        // The qualified call asks about the row's own pitch with the base type's test, bypassing
        // any override in the row type.
        if (own.DUVorudSubrow::hasPitch()) return count + 1;
        count += 4;
        const int leader = module ? std::clamp(module->channels[static_cast<std::size_t>(c)].groupLeader, 0, 63) : c;
        const bool last = c == kGridChannels - 1 || !module ||
                          module->channels[static_cast<std::size_t>(c + 1)].groupLeader != leader;
        if (last) {
            // Instrument, volume and effect of a group are read from its leader's cell; the other
            // channels contribute their pitch alone.
            const DUVorudRow& g = pattern->trackAt(leader).cellAt(row);
            // With a fixed instrument there is no instrument field, so neither its value nor its 3
            // cells count.
            if (!module || !module->channels[static_cast<std::size_t>(leader)].instrument) {
                if (g.instrument) return count + 1;
                count += 3;
            }
            const int v = edit.volumeColumnMode ? g.panning : g.volume;
            if (v >= 0) return count + 1;
            if (g.effect.command != '.') return count + 4;
            if (!g.effect.valueEmpty()) return count + 5;
            count += 7;
            whole = true;
        }
        if ((last && c >= lastChannel) || c >= kGridChannels - 1) return count;
    }
}

// Pixels a label may use from the given cell onwards, or 0 if it must not go there. It converts
// the free character count to pixels and then checks the cursor and the text's width;
// drawDecorations tries the next place when it gets 0.
int DUVorudPatternUI::labelRoom(const Annotation& a, const Position& at, int textWidth) const {
    if (!pattern) return 0;
    const GridMetrics& m = edit.metrics;
    const int channel = std::clamp<int>(at.track, 0, kGridChannels - 1);
    const DUVorudRow& cell = pattern->trackAt(channel).cellAt(at.row);
    const bool fixed = module && module->channels[static_cast<std::size_t>(channel)].instrument;
    bool valueCell = false;
    int chars = 0;
    bool whole = false;
    if (cell.type() == 1) {
        // The number as the cell shows it, cut to the field: its leading blanks are free.
        valueCell = true;
        char b[24];
        std::snprintf(b, sizeof b, fixed ? "%-10f" : "%-13f", static_cast<const DUVorudRowData&>(cell).value);
        const int field = fixed ? 10 : 13;
        int spaces = 0;
        while (spaces < field && b[spaces] == ' ') ++spaces;
        chars = spaces + 1;
    } else if (!pattern->trackAt(channel).isEmpty()) {
        chars = freeCharsFrom(channel, a.end.track, at.row, whole);
    } else {
        chars = freeCharsOfChannels(channel, a.end.track, whole);
    }
    // The gap is added once, not per character: 8 free characters of 8 pixels with a gap of 2 give
    // 66.
    int pixels = chars ? chars * m.charWidth + m.gap : 0;
    const bool editingHere = editingAnnotation && edit.cursor.track == at.track && edit.cursor.row == at.row;
    // The annotation being typed skips these tests and keeps its room. Any other label stays off
    // the cell under the cursor, and it needs one character and a gap beyond its text: with
    // charWidth 8, gap 2 and a 50-pixel text, 60 pixels are required, so 66 fits and 58 does not.
    if (!editingHere) {
        const bool cursorHere =
            edit.cursor.track == at.track && edit.cursor.row == at.row && edit.cursor.subrow == at.subrow;
        if (cursorHere || pixels < m.charWidth + m.gap + textWidth) return 0;
    }
    // When a value stopped the count, the label ends a line's width earlier, which keeps it off
    // that value.
    if (!valueCell && !whole) pixels -= displayLineWidth();
    return std::max(0, pixels);
}

// Room on the line before the given one, which may be a sub-row's line. The line must be empty in
// this channel, and labelRoom then judges it like any other place, including the cursor test.
int DUVorudPatternUI::labelRoomAbove(const Annotation& a, const Position& at, int textWidth) const {
    if (!pattern) return 0;
    // The first visible row has nothing above it inside the grid.
    if (at.row == std::max(0, edit.origin.firstY)) return 0;
    if (at.row == 0) {
        return edit.widthBetween({static_cast<std::int16_t>(std::min(a.end.track + 1, 64)), 0, 0, 0}, -1) -
               edit.widthBetween({a.start.track, 0, 0, 0}, -1);
    }
    const auto& lines = edit.lineOffsets;
    // Starts at 1 because the first line has no predecessor.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].row != at.row || lines[i].subRow != at.subrow) continue;
        const LineOffset& above = lines[i - 1];
        const DUVorudRow& row = pattern->trackAt(at.track).cellAt(above.row);
        // A sub-row line may exist without this channel having that sub-row. The search then gives
        // null, which counts as empty.
        const DUVorudSubrow* shown = above.subRow ? row.findSubrow(above.subRow) : &row;
        if (shown && !shown->isEmpty(true)) return 0;
        return labelRoom(a, {at.track, 0, above.row, above.subRow}, textWidth);
    }
    return 0;
}

namespace {

bool wordText(const std::string& text) {
    static constexpr char kWord[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_0123456789";
    // Letters, digits and underscore only. An empty text passes too, since nothing in it fails the
    // test.
    return text.find_first_not_of(kWord) == std::string::npos;
}

// A finite value follows the label's text in the regular face, bounded whatever its size.
void drawLabelValue(IDrawContext* target, const Annotation& a, const Rect& box, int textRight, int size) {
    // Infinity and not-a-number mean that there is no value to show. Otherwise 1.5 is drawn as " :
    // 1.5".
    if (!std::isfinite(a.value)) return;
    char b[48];
    std::snprintf(b, sizeof b, " : %-3g", a.value);
    // This leaves the regular face selected. Callers set the bold one again, or the next label
    // would be measured and drawn in the wrong face.
    target->setFontByName("Arial", std::max(0, size), 0);
    target->drawText(b, {textRight, box.top, std::max(textRight, box.right), box.bottom}, false, 8);
}

}  // namespace

// Draws each annotation's frame and label over the copied text. With rows across, the label is a
// tab at the annotation's start. With rows downwards, the label first looks for free cells, so
// that it hides no values, and is left out when none are found. The frame is drawn either way.
void DUVorudPatternUI::drawDecorations(IDrawContext* target, const Rect& area) {
    if (!pattern || !target) return;
    const GridMetrics& m = edit.metrics;
    const int rowUnit = std::max(1, m.rowHeight);
    const int cw = m.charWidth;
    const int half = m.margin / 2;
    const bool across = isHorizontal();
    const bool light = gridLight();
    const int fontSize = std::max(0, across ? rowUnit - 2 * m.margin : rowUnit - 1);
    const int line = displayLineWidth();
    auto channelLeft = [&](int channel) {
        return area.left + edit.widthBetween({static_cast<std::int16_t>(std::clamp(channel, 0, 64)), 0, 0, 0}, -1);
    };
    auto before = [](const LineOffset& lo, const Position& p) {
        // Order of lines: by row, then by sub-row, with an equal position counting as before.
        // lineTop and lineAfter both rely on the list being sorted this way.
        return lo.row < p.row || (lo.row == p.row && lo.subRow <= p.subrow);
    };
    // The y of the line holding a cell: the last line at or before it (-1 when none).
    auto lineTop = [&](const Position& p) {
        int y = -1;
        for (const LineOffset& lo : edit.lineOffsets)
            if (before(lo, p)) y = lo.offset;
        return y;
    };
    // The y of the line after a cell's line, extrapolated by one line past the list's end.
    auto lineAfter = [&](const Position& p) {
        for (const LineOffset& lo : edit.lineOffsets)
            if (!before(lo, p)) return lo.offset;
        return edit.lineOffsets.empty() ? -1 : edit.lineOffsets.back().offset + rowUnit;
    };
    target->setFontByName("Arial", fontSize, 1);
    for (const Annotation& a : pattern->annotations.items) {
        std::string text = a.text;
        const bool editingHere = editingAnnotation && edit.cursor == a.start;
        // The underscore is a text caret. It is added before measuring, so the width includes it.
        if (editingHere) text += '_';
        Rect measured;
        target->measureText(text.c_str(), measured, 0);
        const int textWidth = measured.width();
        RGBA colour = a.colour;
        // A highlighted start cell turns the annotation red, whatever its own colour.
        if (highlightBits(a.start.track, a.start.row)) colour = 0xFF0000FF;
        const int endTrack = std::min(a.end.track + 1, 64);
        if (across) {
            // The end row is inclusive in the annotation, hence the position after it, held to
            // 256.
            const Rect r{
                area.left + edit.widthBetween({0, 0, a.start.row, a.start.subrow}, -1),
                area.top + edit.verticalOffset({a.start.track, 0, 0, 0}, -1),
                area.left + edit.widthBetween({0, 0, static_cast<std::int16_t>(std::min(a.end.row + 1, 256)), 0}, -1),
                area.top + edit.verticalOffset({static_cast<std::int16_t>(endTrack), 0, 0, 0}, -1)};
            if (r.right <= area.left || r.left >= area.right || r.bottom <= area.top || r.top >= area.bottom) continue;
            target->setFrameColour(colour);
            // A black box along the start, filled again in the colour one margin in.
            target->setFillColour(0x000000FF);
            target->fillRect({r.left, r.top, r.left + cw + m.gap, r.bottom});
            target->setFillColour(colour);
            target->fillRect(
                {r.left + m.margin, r.top + m.margin, r.left + cw + m.gap - m.margin, r.bottom - m.margin});
            // The label tab: black, then the colour's rounded box one margin in at its top,
            // right and bottom.
            const int tab = std::max(textWidth + 2 * m.margin, r.width()) + (editingAnnotation ? cw : 0);
            const Rect box{r.left, r.top, r.left + tab, r.top + rowUnit};
            target->setFillColour(0x000000FF);
            target->fillRect(box);
            target->setFillColour(colour);
            target->fillRoundRect({box.left, box.top + m.margin, box.right - m.margin, box.bottom - m.margin},
                                  {half, 15, 0x000000FF});
            target->setFontColour(0x000000FF);
            const Rect textBox{box.left + m.margin, box.top, box.right, box.bottom};
            target->drawText(text.c_str(), textBox, false, 8);
            drawLabelValue(target, a, textBox, textBox.left + textWidth, rowUnit - 1);
            // drawLabelValue changed the face; the next annotation's text is measured with this
            // one.
            target->setFontByName("Arial", fontSize, 1);
            continue;
        }
        const int top = lineTop(a.start);
        const int bottom = lineAfter(a.end);
        // No line at or before the start, or an empty line list, leaves nothing to attach the
        // frame to.
        if (top < 0 || bottom < 0) continue;
        const int startLeft = channelLeft(a.start.track);
        const Rect r{startLeft + m.margin, area.top + top, channelLeft(endTrack), area.top + bottom};
        if (r.right <= area.left || r.left >= area.right || r.bottom <= area.top || r.top >= area.bottom) continue;
        target->setFrameColour(colour);

        // The label's place: above a start scrolled out of view, at the start cell, above it,
        // or in the channel to its left.
        Position start = a.start;
        // An annotation starting left of or above the view puts its label at the first visible
        // channel and row. The frame keeps using the true start.
        start.track = static_cast<std::int16_t>(std::max<int>(start.track, edit.origin.firstX));
        start.row = static_cast<std::int16_t>(std::max<int>(start.row, std::max(0, edit.origin.firstY)));
        const int cellLeft = channelLeft(start.track);
        const int startY = area.top + std::max(0, lineTop(start));
        Rect box{};
        bool placed = false;
        auto strip = [&]() {
            if (light) {
                target->setLineWidth(line);
                target->moveTo({r.left, startY});
                target->lineTo({r.right, startY});
            } else {
                target->setFillColour(palette(0));
                target->fillRect({r.left, startY - half, r.right, startY + m.margin});
            }
        };
        int room = 0;
        // The places are tried in order and the first with room wins. An annotation over several
        // rows prefers the line above, which leaves its own cells readable; one on a single row
        // tries its own cell first.
        if (start.row < a.end.row && (room = labelRoomAbove(a, start, textWidth)) > 0) {
            box = {cellLeft + m.margin, startY - rowUnit, cellLeft + room - m.margin, startY};
            target->setFillColour(palette(0));
            target->fillRect({r.left, startY - half, r.right, startY + m.margin});
            placed = true;
        } else if ((room = labelRoom(a, start, textWidth)) > 0) {
            // An annotation being typed takes the full width. With charWidth 8, gap 2 and margin
            // 2, a free ungrouped channel gives 14 * 8 + 2 = 114; a one-word label on a single
            // cell is cut to 114 - 20 - 2 = 92 at its right end.
            bool whole = false;
            const int free = freeCharsOfChannels(start.track, a.end.track, whole) * cw + m.gap;
            int w = room;
            if (editingHere && edit.cursor.track == start.track && edit.cursor.row == start.row) {
                w = free;
            } else if (a.start == a.end && wordText(a.text) && room == free) {
                // A one-word label leaves the cell's first columns readable.
                w = free - 2 * (cw + m.gap) - m.margin;
            }
            box = {cellLeft + m.margin, startY, cellLeft + w - m.margin, startY + rowUnit};
            placed = true;
        } else if ((room = labelRoomAbove(a, start, textWidth)) > 0) {
            box = {cellLeft + m.margin, startY - rowUnit, cellLeft + room - m.margin, startY};
            // Separates the label from the cells below: a line on a light grid, otherwise a band
            // in the background colour.
            strip();
            placed = true;
        } else if (start.track > std::max(0, edit.origin.firstX)) {
            // Last resort: the channel to the left, if it is in view and its cell is empty. The
            // box is set against the annotation's left edge and grows to the left.
            const Position left{static_cast<std::int16_t>(start.track - 1), 0, start.row, start.subrow};
            const DUVorudRow& cell = pattern->trackAt(left.track).cellAt(left.row);
            // The room of that channel alone: the label ends where the annotation starts.
            Annotation within = a;
            within.end.track = left.track;
            if (cell.isEmpty(true) && (room = labelRoom(within, left, textWidth)) > 0) {
                box = {cellLeft - room + m.margin, startY, cellLeft, startY + rowUnit};
                placed = true;
            }
        }

        // The frame: a bar down the start channel's marker column when it leads its group, the
        // rest of the rectangle after that column.
        const bool leads =
            !module || module->channels[static_cast<std::size_t>(a.start.track & 63)].groupLeader == a.start.track;
        const int visibleTop = std::max(r.top, area.top);
        // The marker column is filled only if the start channel itself is visible; otherwise the
        // bar would land left of the grid.
        if (leads && a.start.track >= edit.origin.firstX) {
            const int widen = light ? half : 0;
            target->setFillColour(colour);
            target->fillRect({startLeft + m.margin - widen, visibleTop, startLeft + cw + m.gap - m.margin + widen,
                              std::min(r.bottom, area.bottom)});
        }
        // Beside a filled marker column the outline starts after it, otherwise at the annotation's
        // left edge.
        Rect rest{leads ? startLeft + cw + m.gap : r.left, r.top, r.right, r.bottom};
        // Edges outside the grid are not drawn over the headers.
        rest.left = std::max(rest.left, area.left - line);
        rest.top = std::max(rest.top, area.top - line);
        target->setLineWidth(line);
        target->drawRect(rest);

        // The margins can use up a very small room, which leaves a box with no width.
        if (placed && box.right > box.left) {
            const int widen = light ? half : 0;
            target->setFillColour(colour);
            target->fillRect({box.left - widen, box.top, box.right + widen, box.bottom});
            target->setFontColour(0x000000FF);
            target->drawText(text.c_str(), box, false, 8);
            drawLabelValue(target, a, box, box.left + textWidth, rowUnit - 1);
            target->setFontByName("Arial", fontSize, 1);
        }
    }
    target->resetFont();
}

// ---- Channel headers

void DUVorudPatternUI_Y::drawChannelName(IDrawContext*, int channel) {
    // Renders a channel's header into two cached images and draws nothing on the context it is
    // given. Channels that follow a group leader get none, since the leader's header spans the
    // group.
    if (channel < 0 || channel >= kGridChannels) return;
    if (module && module->channels[static_cast<std::size_t>(channel)].groupLeader != channel) return;
    const GridMetrics& m = edit.metrics;
    const int rowUnit = std::max(1, m.rowHeight);
    // The width covers the whole group, not the leader alone.
    const int w = std::max(1, spanSize(channel, true));
    const int h = rowUnit + 2 * m.margin;
    ChannelHeaderImages& images = headers[static_cast<std::size_t>(channel)];
    images.stale = 0;
    const RGBA own = module && module->channels[static_cast<std::size_t>(channel)].colour != 0xFFFFFFFF
                         ? module->channels[static_cast<std::size_t>(channel)].colour
                         : palette(7);
    const std::string label = channelLabel(channel);
    // The first image has the channel's colour with white text, the second the darkened colour
    // with black text. Both are made together, so switching between them needs no new drawing.
    for (int k = 0; k < 2; ++k) {
        std::unique_ptr<IDrawContext>& image = k == 0 ? images.normal : images.dimmed;
        ensureImage(image, w, h, palette(0), true);
        image->setFontByName("Arial", rowUnit, 1);
        image->setFontColour(k == 0 ? 0xFFFFFFFF : 0x000000FF);
        const RGBA colour = k == 0 ? own : scaleColour(own, 0.43);
        image->setFillColour(colour);
        image->fillRoundRect({m.margin, 0, w, m.margin + rowUnit}, {m.margin / 2, 7, palette(0)});
        // A tab over the marker column that joins the header to the strip below. With rowUnit 16
        // and margin 2 the rounded box covers 0 to 18 and the tab 16 to 20; the overlap closes the
        // seam.
        image->fillRect({m.margin, rowUnit, m.charWidth + m.gap - m.margin, h});
        image->drawText(label.c_str(), {m.margin, 0, w, m.margin + rowUnit}, false, 9);
    }
}

void DUVorudPatternUI_X::drawChannelName(IDrawContext*, int channel) {
    // The header for rows running across: a block at the left edge, as tall as the channel group,
    // listing one number per voice with a fixed instrument's label under them.
    if (channel < 0 || channel >= kGridChannels) return;
    if (module && module->channels[static_cast<std::size_t>(channel)].groupLeader != channel) return;
    const GridMetrics& m = edit.metrics;
    const int rowUnit = std::max(1, m.rowHeight);
    const int w = std::max(1, paintInsets().x);
    const int h = std::max(1, spanSize(channel, true));
    ChannelHeaderImages& images = headers[static_cast<std::size_t>(channel)];
    images.stale = 0;
    invalidate(channel, -1, Dirty::kRow);
    const Channel* record = module ? &module->channels[static_cast<std::size_t>(channel)] : nullptr;
    const RGBA c = record && record->colour != 0xFFFFFFFF ? record->colour : palette(7);
    const RGBA d = scaleColour(c, 0.43);
    // Darkened twice, about 0.18 of the channel's colour, so the instrument label shows on either
    // background.
    const RGBA e = scaleColour(d, 0.43);
    for (int k = 0; k < 2; ++k) {
        std::unique_ptr<IDrawContext>& image = k == 0 ? images.normal : images.dimmed;
        // Old pixels are kept here; the box drawn next covers the earlier text.
        ensureImage(image, w, h, palette(9), false);
        const Rect shape{m.margin, m.margin, w, h};
        if (k == 0) {
            image->fillGradientRoundRect(shape, {c, d, 0, 90}, {m.margin / 2, 13, palette(9)});
        } else {
            image->setFillColour(d);
            image->fillRoundRect(shape, {m.margin / 2, 13, palette(9)});
        }
        image->setFontByName("Arial", rowUnit, 1);
        image->setFontColour(k == 0 ? 0xFFFFFFFF : 0x000000FF);
        // A group may not run past channel 64: for channel 60 a polyphony of 8 is cut to 4.
        // Numbers shown count from 1, so these read 61 to 64.
        const int voices = record ? std::clamp(record->polyphony, 1, 64 - channel) : 1;
        for (int j = 1; j <= voices; ++j) {
            char b[16];
            std::snprintf(b, sizeof b, "%.2d", std::min(channel + j, 99));
            image->drawText(b, {0, j * rowUnit, w, (j + 1) * rowUnit}, false, 9);
        }
        if (record && record->instrument > 0) {
            char label[3] = {' ', ' ', 0};
            // Instrument numbers count from 1 and 0 means none, hence the subtraction.
            const Instrument& ins = module->instruments.at(record->instrument - 1);
            // A zero in the label would end the string early, so blanks take its place and the
            // text stays two characters wide.
            for (int i = 0; i < 2; ++i) label[i] = ins.label[i] ? ins.label[i] : ' ';
            image->setFontColour(e);
            image->drawText(label, {0, (voices + 1) * rowUnit, w, (voices + 2) * rowUnit}, false, 9);
        }
    }
}

// ---- The inline control and the drop rectangle

void DUVorudPatternUI::drawInlineControl(IDrawContext* target) {
    // Composes the control in a cached context and then copies the finished picture to the target
    // in one step.
    InlineEditor& e = inlineEditor;
    if (!target || !e.shown) return;
    const Rect& r = e.rect;
    const int w = std::max(1, r.width());
    const int h = std::max(1, r.height());
    // The skin is a frame-kind bitmap: it draws onto a frame-kind context.
    if (!e.cached || e.cached->getWidth() != w || e.cached->getHeight() != h)
        e.cached = std::make_unique<VSTDrawContext>(w, h, palette(0));
    // Copies what the target shows under the control first, so the see-through parts of the skin
    // have the grid behind them.
    target->drawToAt(e.cached.get(), {0, 0, w, h}, {r.left, r.top});
    if (e.image) e.image->draw(e.cached.get(), {0, 0, w, h}, {0, 0, e.image->getWidth(), e.image->getHeight()});
    if (e.slider) {
        Control::Value v;
        if (e.isText) {
            // Forces an end on the buffer before it is read as a string.
            e.text[sizeof e.text - 1] = 0;
            v = Control::Value::text(e.text);
        } else {
            v = Control::Value::integer(e.value);
        }
        e.slider->draw(e.cached.get(), v, true);
    }
    // The reverse of the first copy: the cached picture goes back to the place its backdrop came
    // from.
    e.cached->drawToAt(target, r, {0, 0});
}

void DUVorudPatternUI::drawSelection(IDrawContext* target, const Rect& area) {
    const Selection& s = edit.selection;
    // Outside a drag there is no drop rectangle. During one, the cursor gives the corner where the
    // block would land.
    if (!target || !pattern || !(s.active() && s.grabbed())) return;
    const GridMetrics& m = edit.metrics;
    const Position from = edit.cursor;
    const Position end = s.footprintEnd(from, 1, isHorizontal() ? 1 : 0);
    Rect r;
    if (isHorizontal()) {
        const int top = paintInsets().y;
        r = {area.left + edit.widthBetween(from, -1), area.top + top + edit.verticalOffset(from, -1),
             area.left + edit.widthBetween(end, -1), area.top + top + edit.verticalOffset(end, -1)};
    } else {
        // The top is the last line at or before the cursor, the bottom the first line after the
        // block's end. Both come from the line list, so sub-row lines between them are counted.
        int top = 0;
        int bottom = -1;
        const auto& lines = edit.lineOffsets;
        for (const LineOffset& lo : lines)
            if (lo.row < from.row || (lo.row == from.row && lo.subRow <= from.subrow)) top = lo.offset;
        for (const LineOffset& lo : lines)
            if (lo.row > end.row || (lo.row == end.row && lo.subRow > end.subrow)) {
                bottom = lo.offset;
                break;
            }
        // A block reaching past the last line ends one step below it. The step is the distance
        // between the last two lines, or the row height if there is a single line.
        if (bottom < 0 && !lines.empty()) {
            const int step = lines.size() > 1 ? lines.back().offset - lines[lines.size() - 2].offset : m.rowHeight;
            bottom = lines.back().offset + step;
        }
        // The marker column of the first channel stays outside the rectangle.
        r = {area.left + edit.widthBetween(from, -1) + m.charWidth + m.gap, area.top + top,
             area.left + edit.widthBetween(end, -1), area.top + bottom};
    }
    const int line = displayLineWidth();
    // Lines are drawn centred on their path, so half a width is taken off at top and bottom to
    // keep the frame inside the block's lines.
    r.top += line / 2;
    r.bottom -= line / 2;
    target->setLineWidth(line);
    target->setFrameColour(0x336699FF);
    // The held modifiers choose the look. Bit 2 fills the block, more strongly together with bit
    // 1; bit 1 alone draws just the top edge; with neither there is a plain frame.
    const int keys = getModifierKeys();
    if (keys & 2) {
        target->setFillColour(keys & 1 ? 0x336699C0 : 0x33669980);
        target->fillRect(r);
        target->drawRect(r);
    } else if (keys & 1) {
        target->moveTo({r.left, r.top});
        target->lineTo({r.right, r.top});
    } else {
        target->drawRect(r);
    }
}

}  // namespace TQ
