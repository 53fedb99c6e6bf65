// The grids' geometry and navigation: fitting the visible part of the pattern to the rectangle,
// the insets and header sizes, hit tests, scrolling and following the cursor, the wheel, the
// cursor keys with Shift selection, the advance after an entry, and the geometry code drawings
// are placed by. User-interface thread only.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Preferences.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "ui/toolkit/Control.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

constexpr int kHorizontalRowWidth = 4;  // characters a row spans in the horizontal layout
constexpr int kMinFontSize = DUVorudPreferences::kMinFontSize;
constexpr int kMaxFontSize = DUVorudPreferences::kMaxFontSize;
// One wheel step with Alt held changes the font size by this much, whatever the size of the
// wheel's delta, because `sign` keeps only the direction.
constexpr int kWheelZoomStep = 4;

using Easing = Anim<float>::Easing;

// A curve with one key at time 0 has no second value to move towards; `settle` puts it in place of
// a running curve to bring the axis to rest.
Anim<float> singleKey(float value) {
    Anim<float> a;
    a.addKey(value, 0, Anim<float>::linear);
    return a;
}

// Reduces a wheel delta to its direction: 2.5 gives 1, -0.3 gives -1 and 0 gives 0, so a large
// delta still moves one step.
int sign(float v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The horizontal scroll bar's band under the headers: the bar and a line width on each side.
int scrollBarHeight() { return scaleToDpi(15) + 2 * (scaleToDpi(12) / 4); }

// Ends a running curve at its present value and splits that into whole part and fraction.
void settle(Anim<float>& curve, std::int32_t& whole, float& fraction) {
    // The present value has to be read before the curve is replaced below, or the place reached so
    // far would be lost. With no curve running, the stored whole part and fraction are the value.
    const double v = animationRunning(curve) ? curve.valueAt(curve.clock.elapsed) : whole + double{fraction};
    // Floor rather than truncation keeps the fraction from turning negative: 7.25 splits into 7
    // and 0.25, and -0.25 into -1 and 0.75.
    const double down = std::floor(v);
    curve = singleKey(static_cast<float>(v));
    // The clamp comes before the cast because converting a double outside the range of int32 is
    // undefined.
    whole = static_cast<std::int32_t>(std::clamp(down, -1.0e9, 1.0e9));
    fraction = static_cast<float>(v - down);
}

// Starts a move of one axis from its stored place to `target`. The whole part and fraction are
// passed by value and stay as they are; only the curve changes.
void animateAxis(Anim<float>& curve, std::int32_t whole, float fraction, int target, double duration, Easing easing) {
    const double now = whole + double{fraction};
    // A running curve is left to finish, so a new target given meanwhile is dropped and not
    // queued. An axis already at its target gets no curve.
    if (now == target || animationRunning(curve)) return;
    Anim<float> a;
    a.addKey(now, 0, Anim<float>::linear);
    // A negative duration counts as 0 and a null easing as linear.
    a.addKey(target, std::max(0.0, duration), easing ? easing : Anim<float>::linear);
    curve = a;
}

// A null engine counts as not playing here and as not following below, so callers can pass
// `edit.engine` unchecked.
bool playing(const Engine* engine) { return engine && engine->isPlaying(); }
bool following(const Engine* engine) { return engine && engine->preferences().followpattern; }

}  // namespace

// Static, so shared by all grids: the first channel for which `ensureCursorVisible` last laid the
// grid out again. The vertical grid uses slot 0, the horizontal one slot 1.
std::int32_t DUVorudPatternUI::rememberedFirst[2] = {0, 0};

// ---- Geometry shared by both layouts

int DUVorudPatternUI::rowCount() const { return pattern ? std::clamp(pattern->rowCount(), 1, kGridRows) : 1; }

// Pixels a channel takes along the channels' axis: its text lines in the horizontal layout, its
// characters plus the gap in the vertical one. With 10 characters of 8 pixels and a gap of 4 that
// is 84; a channel of width 0 takes nothing, not even the gap. The index is clamped, so 64 reads
// as channel 63.
int DUVorudPatternUI::channelExtent(int channel) const {
    const TrackColumns& c = edit.columns[std::clamp(channel, 0, kChannels - 1)];
    if (isHorizontal()) return c.lines * edit.metrics.rowHeight;
    return c.width == 0 ? 0 : c.width * edit.metrics.charWidth + edit.metrics.gap;
}

// Counts the channels that start inside `extent` pixels from channel `first` on. With channels of
// 100 pixels and an extent of 250, the covered width grows 100, 200, 300 and the answer is 3, the
// third being partly shown.
int DUVorudPatternUI::fitChannels(int first, int extent) const {
    first = std::clamp(first, 0, kChannels - 1);
    // The first channel always counts; the partly covered last one too, and index 64 (one past
    // the last channel) counts with channel 63's size.
    int covered = channelExtent(first);
    int visible = 1;
    // The limit is inclusive so that index 64 can be counted. A view that reaches past the last
    // channel then still has one entry for the partly shown place, which the callers subtract
    // again.
    for (int i = first + 1; i <= kChannels && covered < extent; ++i, ++visible) covered += channelExtent(i);
    return visible;
}

// Size of the row-number column (x) and of the header band (y) at visibility `t`, where 0 is
// hidden and 1 fully shown. `variant` leaves out the extra text row in the header. Values stay
// fractional until the end, so a fade rounds once.
Point DUVorudPatternUI::headerSize(float t, bool variant) const {
    const GridMetrics& m = edit.metrics;
    const Control::Style* style = edit.style ? edit.style : Control::defaultStyle();
    const double h = style->fontSize + 6.0 * style->border;
    double left = 0;
    double top = 0;
    if (!isHorizontal()) {
        left = t * (3.0 * (m.charWidth + m.gap) + 2.0 * m.margin);
        const double s = variant ? -m.margin : m.rowHeight + 2.0 * m.margin;
        // Blends two heights, so the band does not shrink to nothing at `t` 0. With a row height
        // of 16, a margin of 2 and `h` of 18, the plain form goes from 22 at 0 to 38 at 1.
        top = (h + s) * t + (m.rowHeight + 3.0 * m.margin) * (1.0 - t);
    } else {
        // In this layout the left column keeps its width during a fade; only the top depends on
        // `t`.
        left = 2.0 * m.margin + 3.0 * (m.charWidth + m.gap);
        const double s = variant ? 0 : m.rowHeight + 2.0 * m.margin;
        top = (h + s - scaleToDpi(12) / 4) * t;
    }
    return {static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top))};
}

// Distance from the grid's corner to its first cell. Bit 1 of `flags` adds the sideways scroll
// fraction and bit 2 the vertical one; with no flags, or while stopped, the plain header size is
// returned.
Point DUVorudPatternUI::gridInsets(int flags, bool variant) const {
    const Anim<float>& shown = edit.interfaceVisibility;
    const Point p = headerSize(shown.valueAt(shown.clock.elapsed), variant);
    if (flags == 0 || !playing(edit.engine)) return p;
    // While playing, the scrolled-off part of the first channel or row moves the cells by pixels.
    const GridMetrics& m = edit.metrics;
    const bool across = isHorizontal();
    double left = p.x;
    double top = p.y;
    if (flags & 1) {
        // One unit of `fracX` is a whole row in the horizontal layout and the whole first channel
        // in the vertical one, hence the different sizes.
        const int size = across ? kHorizontalRowWidth * m.charWidth : channelExtent(edit.origin.firstX);
        left -= edit.origin.fracX * size;
    }
    if (flags & 2) {
        const int size = across ? std::max(1, channelExtent(edit.origin.firstY)) : m.rowHeight;
        // With rows of 16 pixels and a fraction of 0.25, the cells start 4 pixels higher.
        top -= edit.origin.fracY * size;
    }
    return {static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top))};
}

void DUVorudPatternUI::relayout(const Rect& area, bool withScrollBar) {
    // `isLayoutCurrent` works with the same insets, flags 3 and no variant. The two have to agree,
    // or the count it compares would differ from the one stored here.
    layoutIn(area, gridInsets(3, false), withScrollBar);
}

int DUVorudPatternUI::usableRows() const {
    // The pattern editor lays the grid out above a docked information bar, so the visible rows
    // already leave the bar out: only the partly shown last row is lost.
    const int visible = isHorizontal() ? edit.visibleX : edit.visibleY;
    // With a single visible row the result is 0, so callers that subtract further must expect
    // negative numbers.
    return std::max(0, visible - 1);
}

// Decides whether the first visible row may be -1, one line above row 0. `layoutIn` takes it as a
// lower limit for the vertical grid and `ensureCursorVisible` moves there when the view is at row
// 0.
bool DUVorudPatternUI::mayShowRowAbove() const {
    const Anim<float>& shown = edit.interfaceVisibility;
    if (shown.valueAt(shown.clock.elapsed) == 0) return false;
    // A callback that is not set counts as a list that is not empty, so no row is shown above.
    if (!setListEmpty || !setListEmpty()) return false;
    if (playing(edit.engine)) return false;
    return pattern && pattern->annotationOnFirstRow();
}

RowHit DUVorudPatternUI::rowAt(int offset, int first) const {
    const int size =
        std::max(1, isHorizontal() ? kHorizontalRowWidth * edit.metrics.charWidth : edit.metrics.rowHeight);
    const int start = first == -1 ? 0 : first;
    // Floor division, so that a point just above or left of the cells is not counted as line 0.
    const int lines = offset >= 0 ? offset / size : -((-offset + size - 1) / size);
    const int index = start + lines;
    RowHit hit;
    // Points above or left of the first line answer row 0 and leave the hit's other fields at
    // their defaults.
    if (index < 0) {
        hit.line.row = 0;
        return hit;
    }
    const std::vector<LineOffset>& drawn = edit.lineOffsets;
    if (drawn.empty()) {
        // Nothing drawn yet: every line is a whole row from the first visible one.
        const int firstRow = isHorizontal() ? edit.origin.firstX : edit.origin.firstY;
        const int row = firstRow + index;
        // 255 is the answer for a line outside the grid's rows. `cellAt` moves any row at or past
        // `rowCount()` back to the last one.
        hit.line.row = static_cast<std::int16_t>(row >= 0 && row < kGridRows ? row : 255);
        hit.line.offset = index * size;
        hit.offset = offset - lines * size;
        return hit;
    }
    if (static_cast<std::size_t>(index) < drawn.size()) {
        // The recorded line carries the sub-row as well, which a plain division by the row height
        // could not give when lines are not whole rows.
        hit.line = drawn[static_cast<std::size_t>(index)];
        hit.offset = offset - lines * size;
        return hit;
    }
    hit.line.row = 255;
    hit.offset = size;
    return hit;
}

// Translates a point into channel, column, row and sub-row. It answers false, leaving `out`
// untouched, only when the point lies over no channel in use; points past the rows or the field
// characters are pulled to the nearest valid cell.
bool DUVorudPatternUI::cellAt(Point p, Position& out) const {
    const bool across = isHorizontal();
    const GridMetrics& m = edit.metrics;
    std::int16_t channel = -1;
    // `channel` is filled in by this call; the -1 set above is what marks a miss if it stays.
    const int inChannel = edit.trackAtX(channel, p, {-1, -1});
    if (channel < 0 || channel >= std::clamp(channelCount, 1, kChannels)) return false;
    const RowHit hit = rowAt(across ? p.x : p.y, -1);
    int row = hit.line.row;
    int subRow = hit.line.subRow;
    if (row >= rowCount()) {
        // A point below the last row selects that row from its start, so a drag that leaves the
        // pattern still ends in a valid cell.
        row = rowCount() - 1;
        subRow = 0;
    }
    // The field character under the point: its screen position within the channel's line.
    const TrackColumns& c = edit.columns[channel];
    const int variant = std::clamp<int>(edit.volumeColumnMode, 0, 1);
    const int charWidth = std::max(1, m.charWidth);
    int x = 0;
    int line = 0;
    if (across) {
        // Here a row is a block of characters, so the pixel offset within the row picks the
        // character: offset 19 with 8-pixel characters is character 2. The offset across the
        // channel picks the text line.
        x = std::clamp(hit.offset / charWidth, 0, kHorizontalRowWidth - 1);
        line = std::clamp(inChannel / std::max(1, m.rowHeight), 0, std::max(0, c.lines - 1));
    } else {
        x = std::clamp(inChannel / charWidth, 0, std::max(0, c.width - 1));
    }
    // The channel's own sizes were applied above; these limits are those of the `shown` table,
    // which is indexed next.
    line = std::min(line, TrackColumns::kLines - 1);
    x = std::min(x, TrackColumns::kLineWidth - 1);
    // `shown` maps a screen place to a column. `moveCursor` of the horizontal grid uses it the
    // same way, with `place` as the opposite direction.
    int column = c.shown[variant][line][x];
    column = std::clamp(column, 0, std::max(0, c.charCount - 1));
    out = {channel, static_cast<std::int16_t>(column), static_cast<std::int16_t>(row),
           static_cast<std::int16_t>(std::max(0, subRow))};
    return true;
}

// ---- Scrolling

void DUVorudPatternUI::animateScrollAxis(EditScroll& s, int axis, int target, double duration, Easing easing) {
    if (axis == 0) animateAxis(s.curveX, s.x, s.fracX, target, duration, easing);
    else animateAxis(s.curveY, s.y, s.fracY, target, duration, easing);
}

void DUVorudPatternUI::animateScrollAxis(EditOrigin& o, int axis, int target, double duration, Easing easing) {
    if (axis == 0) animateAxis(o.curveX, o.firstX, o.fracX, target, duration, easing);
    else animateAxis(o.curveY, o.firstY, o.fracY, target, duration, easing);
}

// Brings a position to the front of the view; a track or row of -1 keeps the present one. Duration
// 0 sets the origin at once, any other value leaves the origin alone and starts curves on
// `edit.scroll`.
void DUVorudPatternUI::scrollTo(const Position& p, float duration, Easing easing) {
    const bool across = isHorizontal();
    EditOrigin& o = edit.origin;
    const int firstChannel = across ? o.firstY : o.firstX;
    const int firstRow = across ? o.firstX : o.firstY;
    const int c = p.track == -1 ? firstChannel : std::clamp<int>(p.track, 0, kChannels - 1);
    const int r = p.row == -1 ? firstRow : p.row;
    EditScroll& s = edit.scroll;
    if (duration == 0) {
        // Both smooth curves are stopped first, so that no earlier scroll goes on running after
        // the jump.
        settle(s.curveX, s.x, s.fracX);
        settle(s.curveY, s.y, s.fracY);
        if (across) {
            o.firstX = r;
            o.firstY = c;
        } else {
            o.firstX = c;
            o.firstY = r;
        }
        invalidate(-1, -1, Dirty::kValues);
        return;
    }
    // The smooth scroll counts characters across and text lines down.
    auto channelsBefore = [&](int channel) {
        // Channels have different sizes, so their positions are sums. For widths of 10, 12 and 9
        // characters, channel 2 starts at 22.
        int sum = 0;
        for (int i = 0; i < std::clamp(channel, 0, kChannels); ++i)
            sum += across ? edit.columns[i].lines : edit.columns[i].width;
        return sum;
    };
    auto axes = [&](int channel, int row, int subRow, int& x, int& y) {
        // Sub-rows count only while zoomed. In the horizontal layout, row 5 with sub-row 1 is then
        // character 4 x 6 = 24; otherwise it is 20.
        const int sub = edit.subRowZoom ? subRow : 0;
        if (across) {
            x = kHorizontalRowWidth * (row + sub);
            y = channelsBefore(channel);
        } else {
            x = channelsBefore(channel);
            y = row + sub;
        }
    };
    // The start is taken from the grid's origin and the fractions are cleared before the curves
    // begin, since `animateAxis` uses whole part plus fraction as its first key.
    axes(firstChannel, firstRow, 0, s.x, s.y);
    s.fracX = s.fracY = 0;
    int x = 0;
    int y = 0;
    axes(c, r, p.subrow, x, y);
    animateScrollAxis(s, 0, x, duration, easing);
    animateScrollAxis(s, 1, y, duration, easing);
}

// ---- Cursor keys

void DUVorudPatternUI::beginKeySelection() {
    // Has to run before the cursor moves, because the cursor's present place becomes the fixed end
    // of the selection.
    Selection& s = edit.selection;
    // A selection still being made is kept, so each further key with Shift extends it instead of
    // starting again.
    if (s.active() && s.gesture != Selection::kNoGesture) return;
    // A finished selection is replaced by one that grows from the cursor.
    if (pattern) {
        s.bindPattern(pattern);
        s.pattern = pattern->index;
    }
    s.anchor = edit.cursor;
    s.setStart(edit.cursor);
    s.setEnd(edit.cursor);
    s.setActive(true);
    s.gesture = Selection::kKeyboardGesture;
}

// Called after the cursor has moved. Without Shift the keyboard gesture ends but the selection
// stays active, and the next key with Shift then starts a new one.
void DUVorudPatternUI::followKeySelection(bool shift) {
    Selection& s = edit.selection;
    if (!shift) {
        if (s.gesture == Selection::kKeyboardGesture) s.gesture = Selection::kNoGesture;
        return;
    }
    if (!s.active() || s.gesture == Selection::kNoGesture) return;
    // Both ends are set anew from the anchor each time, as `normalise` may change them. With the
    // anchor at row 8, going up to row 5 and then down to 10 has to give 8 to 10, not 5 to 10.
    s.setStart(s.anchor);
    s.setEnd(edit.cursor);
    s.normalise();
    invalidate(-1, -1, Dirty::kValues);
}

// Answers true when the key was taken, even if the cursor could not move. The order matters:
// bindings first, then the refused combinations, and only then the selection and the move.
bool DUVorudPatternUI::cursorKey(const KeyCode& key) {
    if (key.released) return false;
    const int vk = key.virtualKey;
    // Tab is missing from this list on purpose of its meaning: with Shift it steps backwards, so
    // it does not start a selection.
    const bool extends = vk == VirtualKey::kEnd || vk == VirtualKey::kHome || vk == VirtualKey::kLeft ||
                         vk == VirtualKey::kUp || vk == VirtualKey::kRight || vk == VirtualKey::kDown ||
                         vk == VirtualKey::kPageUp || vk == VirtualKey::kPageDown;
    if (!extends && vk != VirtualKey::kTab) return false;
    // The user's bindings come first: a key bound to a grid command is that command's. The
    // commands that name the cursor's own keys (ids 147 to 178: cursor, selection and scroll
    // moves) are no such command: the grid's dispatcher leaves them to these keys.
    const int bound = keyCommands().commandForKey("PatternEditor.Pattern", key);
    if (bound != 0 && (bound < 147 || bound > 178)) return false;

    const int mods = key.modifiers & (KeyModifier::kShift | KeyModifier::kAlt | KeyModifier::kControl);
    const bool shift = (mods & KeyModifier::kShift) != 0;
    const bool alt = (mods & KeyModifier::kAlt) != 0;
    const bool ctrl = (mods & KeyModifier::kControl) != 0;
    const bool across = isHorizontal();
    const bool zoom = edit.subRowZoom != 0;
    const int count = std::clamp(channelCount, 1, kChannels);
    Position& k = edit.cursor;

    // Keys the table leaves without a meaning are not taken.
    const bool taken = [&] {
        // Up, Down, Home and End are refused with Alt unless Ctrl is held too; the paging keys are
        // refused with Ctrl.
        switch (vk) {
            case VirtualKey::kUp:
            case VirtualKey::kDown:
                return !alt || ctrl;
            case VirtualKey::kPageUp:
            case VirtualKey::kPageDown:
                return !ctrl;
            case VirtualKey::kHome:
            case VirtualKey::kEnd:
                return !alt || ctrl;
            default:
                return true;
        }
    }();
    // Refused keys leave before `beginKeySelection`, so they cannot replace a selection.
    if (!taken) return false;

    if (shift && extends) beginKeySelection();

    // A jump to the next cell holding data, by rows or by channels.
    auto jump = [&](int trackStep, int rowStep) {
        // The cursor changes only once a cell was found inside the channels or rows in use; in
        // every other case the jump does nothing.
        if (!pattern) return;
        Position found;
        if (const std::optional<Position> hit = pattern->findCell(k, trackStep, rowStep, zoom)) found = *hit;
        else return;
        if (trackStep != 0) {
            if (found.track < 0 || found.track >= count) return;
            k.track = found.track;
            // The column is kept where the new channel has it, else its last column is taken.
            k.column = static_cast<std::int16_t>(std::min<int>(k.column, edit.columns[k.track].charCount - 1));
        } else {
            if (found.row < 0 || found.row >= rowCount()) return;
            k.row = found.row;
            k.subrow = zoom ? found.subrow : 0;
        }
        ensureCursorVisible(true);
    };
    // Steps of 0 and a missing pattern count as 1, so paging and Tab still move.
    const int major = std::max(1, pattern ? pattern->majorStep : 1);
    const int minor = std::max(1, pattern ? pattern->minorStep : 1);

    switch (vk) {
        case VirtualKey::kUp:
        case VirtualKey::kDown: {
            const int dir = vk == VirtualKey::kUp ? -1 : 1;
            // In the horizontal layout Up and Down run across the channels, so the jump swaps its
            // axes. A step of 2 tells that grid's `moveCursor` to go a whole channel further
            // instead of one text line.
            if (ctrl) jump(across ? dir : 0, across ? 0 : dir);
            else moveCursor(0, across && shift ? 2 * dir : dir, zoom);
            break;
        }
        case VirtualKey::kLeft:
        case VirtualKey::kRight: {
            const int dir = vk == VirtualKey::kLeft ? -1 : 1;
            if (ctrl) {
                jump(across ? 0 : dir, across ? dir : 0);
            } else if (shift || alt) {
                if (!across) {
                    // With Shift or Alt the step is a whole channel, and the column is fitted to
                    // the new channel's own count.
                    const int channel = std::clamp(k.track + dir, 0, count - 1);
                    k.track = static_cast<std::int16_t>(channel);
                    k.column = static_cast<std::int16_t>(
                        std::clamp<int>(k.column, 0, std::max(0, edit.columns[channel].charCount - 1)));
                } else if (dir < 0) {
                    // Going back stops at the start of the present row first: row 5, sub-row 2
                    // goes to row 5, sub-row 0, and only the next press reaches row 4.
                    if (k.subrow != 0) k.subrow = 0;
                    else if (k.row > 0) --k.row;
                } else {
                    ++k.row;
                    k.subrow = 0;
                }
                ensureCursorVisible(true);
            } else {
                moveCursor(dir, 0, zoom);
                // The vertical grid's `moveCursor` brings only the row into view, so the channel
                // is followed here.
                ensureCursorVisible(true);
            }
            break;
        }
        case VirtualKey::kPageUp:
        case VirtualKey::kPageDown: {
            EditOrigin& o = edit.origin;
            if (alt) {
                // The view moves by one row (channel band across); the cursor stays.
                // The rows' axis is vertical down, the bands' across: firstY either way.
                std::int32_t& first = o.firstY;
                // With 64 rows and 20 visible lines, the view stops moving down at row 44.
                const int limit = across ? count - edit.visibleY : rowCount() - edit.visibleY;
                if (vk == VirtualKey::kPageUp && first > 0) --first;
                else if (vk == VirtualKey::kPageDown && first < limit) ++first;
                invalidate(-1, -1, Dirty::kValues);
            } else if (vk == VirtualKey::kPageUp) {
                // From the last row one row less, so that paging lands on the major rows.
                moveCursor(0, k.row == rowCount() - 1 ? 1 - major : -major, false);
            } else {
                // Paging passes false for sub-rows, so it moves by whole rows even while zoomed.
                moveCursor(0, major, false);
            }
            break;
        }
        case VirtualKey::kHome:
            if (ctrl) {
                moveCursor(0, -1, false);
                break;
            }
            // Each press does one stage: the channel's first column, then the first channel, then
            // the first row.
            if (k.column != 0) k.column = 0;
            else if (k.track != 0) k.track = 0;
            else k.row = k.subrow = 0;
            ensureCursorVisible(true);
            break;
        case VirtualKey::kEnd: {
            if (ctrl) {
                moveCursor(0, 1, false);
                break;
            }
            // Mirrors Home: the channel's last column, then the last channel, then the last row.
            // The column is worked out again for the last channel, whose number of columns may
            // differ.
            const int last = std::max(0, edit.columns[std::clamp<int>(k.track, 0, count - 1)].charCount - 1);
            if (k.column != last) {
                k.column = static_cast<std::int16_t>(last);
            } else if (k.track != count - 1) {
                k.track = static_cast<std::int16_t>(count - 1);
                k.column = static_cast<std::int16_t>(std::max(0, edit.columns[count - 1].charCount - 1));
            } else {
                k.row = static_cast<std::int16_t>(rowCount() - 1);
            }
            ensureCursorVisible(true);
            break;
        }
        case VirtualKey::kTab:
            // Tab with Alt or Ctrl but no Shift moves nothing, yet still counts as taken.
            if (!shift && (alt || ctrl)) break;
            if (across) {
                const int step = zoom ? 1 : minor;
                // With a minor step of 4 in a pattern of 64 rows, Tab from row 62 gives 66 and is
                // held at 63.
                k.row = static_cast<std::int16_t>(std::clamp(k.row + (shift ? -step : step), 0, rowCount() - 1));
            } else if (shift) {
                // The first press goes to the start of the present channel, and only from there
                // does the next go to the channel before.
                if (k.column != 0) k.column = 0;
                else if (k.track > 0) --k.track;
            } else if (k.track < count - 1) {
                ++k.track;
                k.column = 0;
            }
            ensureCursorVisible(true);
            break;
        default:
            break;
    }
    // Comes last, since it copies the moved cursor into the selection's end.
    followKeySelection(shift);
    return true;
}

void DUVorudPatternUI::advanceAfterEntry() {
    // While the editor follows playback, the cursor is the playing row's.
    if (following(edit.engine) && edit.engine->transport().mode() >= TransportMode::song) return;
    const bool zoom = edit.subRowZoom != 0;
    if (isHorizontal()) {
        // Column 0 is left for column 1 first, so that the step below works through the digits of
        // the field there before it goes on to the next row.
        if (edit.cursor.column == 0) edit.cursor.column = 1;
        moveCursor(1, 0, zoom);
    } else {
        moveCursor(0, 1, zoom);
    }
}

// A track of -1 keeps track and column, and a row of -1 keeps row and sub-row. While the engine
// plays, the view does not scroll sideways after the channel.
void DUVorudPatternUI::setCursor(const Position& p) {
    Position& k = edit.cursor;
    if (p.track != -1) {
        k.track = p.track;
        k.column = p.column;
    }
    if (p.row != -1) {
        k.row = p.row;
        k.subrow = p.subrow;
    }
    ensureCursorVisible(!playing(edit.engine));
}

// ---- The geometry of code drawings

int GridDrawingView::widthBetween(const Graphics::Anchor& a) const {
    return edit.widthBetween({a.track, a.column, a.row, a.subRow}, -1);
}

int GridDrawingView::heightBetween(const Graphics::Anchor& a) const {
    return edit.verticalOffset({a.track, a.column, a.row, a.subRow}, -1);
}

// Refills one member and returns a reference to it, so the values describe the grid at the time of
// the last call; ask again after a scroll, layout or zoom.
const Graphics::PatternView& DUVorudPatternUI::drawingView() {
    GridDrawingView& v = drawing_;
    const GridMetrics& m = edit.metrics;
    const bool across = isHorizontal();
    v.rotated = across;
    v.lineWidth = scaleToDpi(12) / 4;
    v.textHeight = m.rowHeight;
    v.unit = m.charWidth;
    v.rowHeight = m.rowHeight;
    v.firstTrack = across ? edit.origin.firstY : edit.origin.firstX;
    v.firstRow = across ? edit.origin.firstX : edit.origin.firstY;
    // The insets include the scroll fraction during playback, so drawings shift by the same pixels
    // as the cells.
    const Point insets = gridInsets(3, false);
    v.origin = {rect.left + insets.x, rect.top + insets.y};
    v.showSubRows = edit.subRowZoom != 0;
    // The key check guards the two reads below; without a zoom both ends of the range are 1.
    v.zooming = animationRunning(edit.zoom) && !edit.zoom.keys.empty();
    v.zoomFirst = v.zooming ? static_cast<float>(edit.zoom.keys[0].value) : 1;
    v.zoomLast = v.zooming ? static_cast<float>(edit.zoom.keys[edit.zoom.keys.size() - 1].value) : 1;
    return v;
}

// ---- The vertical grid

void DUVorudPatternUI_Y::layoutIn(const Rect& area, Point insets, bool withScrollBar) {
    scrollBarBand = withScrollBar;
    EditOrigin& o = edit.origin;
    const int count = std::clamp(channelCount, 1, kChannels);
    // The count depends on the first channel, and the limit on the first channel below depends on
    // this count, so the order is fixed.
    edit.visibleX = fitChannels(o.firstX, area.width() - insets.x);
    // A grid of one channel never scrolls its channels.
    o.firstX = std::clamp(o.firstX, 0, std::max(0, std::min(count - 1, count - edit.visibleX + 1)));
    // A grid of one channel gives its whole height to rows, with no room kept for headers or
    // scroll bar.
    const int band = count == 1 ? 0 : insets.y + (withScrollBar ? scrollBarHeight() : 0);
    // The extra 1 is the partly shown last row: a height of 400 less a band of 40, at 16 pixels a
    // row, gives 22 + 1 = 23.
    edit.visibleY = std::max(1, (area.height() - band) / std::max(1, edit.metrics.rowHeight) + 1);
    const int last = rowCount() - edit.visibleY + 1;
    // Pulls the view back only when it lies past the end. For 64 rows and 23 visible, the limit is
    // 42. A short pattern makes `last` negative, which is kept only with a centred cursor;
    // otherwise the view starts at row 0, or -1 if a row may show above.
    if (o.firstY > last) o.firstY = edit.centredCursor ? last : std::max(last, mayShowRowAbove() ? -1 : 0);
    // The counts and origin above are renewed on each call, but the text grid is cleared and
    // repainted only for a new rectangle.
    if (area != rect) {
        rect = area;
        clearTextGrid(false);
        invalidate(-1, -1, Dirty::kValues);
    }
}

// Counts the channels again for the present origin; a different number means that the first
// channel changed and the stored count no longer fits.
bool DUVorudPatternUI_Y::isLayoutCurrent() const {
    return fitChannels(edit.origin.firstX, rect.width() - gridInsets(3, false).x) == edit.visibleX;
}

bool DUVorudPatternUI_Y::onWheel(float, float dy, float dx) {
    EditOrigin& o = edit.origin;
    if (dy != 0 && (getModifierKeys() & KeyModifier::kAlt)) {
        zoomTo(std::clamp(preferencesFontSize + sign(dy) * kWheelZoomStep, kMinFontSize, kMaxFontSize), 0, nullptr);
        return true;
    }
    if (dy != 0) {
        // With a centred cursor the origin is derived from the cursor's row, so the wheel moves
        // the cursor and the view follows.
        if (edit.centredCursor) {
            edit.cursor.row = static_cast<std::int16_t>(edit.cursor.row - sign(dy));
            ensureCursorVisible(false);
            return true;
        }
        // The pattern may scroll until only its first or last rows remain in view.
        o.firstY = std::clamp(o.firstY - sign(dy), std::min(0, 2 - usableRows()), rowCount() - 1);
        invalidate(-1, -1, Dirty::kValues);
        return true;
    }
    if (dx != 0) {
        const int count = std::clamp(channelCount, 1, kChannels);
        o.firstX = std::clamp(o.firstX + sign(dx), 0, std::max(0, std::min(count - 1, count - edit.visibleX + 1)));
        // Another first channel can change how many fit. The rectangle is the same, so `relayout`
        // asks for no repaint, and the next line has to.
        relayout(rect, scrollBarBand);
        invalidate(-1, -1, Dirty::kValues);
        return true;
    }
    return false;
}

// Applies the steps without any limits; `ensureCursorVisible` calls `clampCursor` before the
// position is used.
void DUVorudPatternUI_Y::moveCursor(int columnStep, int rowStep, bool subRows) {
    Position& k = edit.cursor;
    k.column = static_cast<std::int16_t>(k.column + columnStep);
    if (subRows) k.subrow = static_cast<std::int16_t>(k.subrow + rowStep);
    else k.row = static_cast<std::int16_t>(k.row + rowStep);
    ensureCursorVisible(false);
}

void DUVorudPatternUI_Y::ensureCursorVisible(bool followChannel) {
    clampCursor();
    EditOrigin& o = edit.origin;
    // Kept to tell at the end whether the origin moved.
    const EditOrigin before = o;
    const Position& k = edit.cursor;
    const int count = std::clamp(channelCount, 1, kChannels);
    if (followChannel && count > 1 && edit.visibleX > 1) {
        // The partly shown last channel is left out. With 4 visible, `v` is 3, and a cursor
        // entering channel 3 moves the first channel from 0 to 3 - 3 + 1 = 1.
        const int v = edit.visibleX - 1;
        if (k.track < o.firstX) o.firstX = k.track;
        else if (o.firstX + v < count && k.track >= o.firstX + v) o.firstX = std::max(0, k.track - v + 1);
        o.firstX = std::clamp(o.firstX, 0, std::max(0, std::min(count - 1, count - v + 1)));
        // Channel widths differ, so a new first channel may show another number of them.
        if (o.firstX != rememberedFirst[0] && !isLayoutCurrent()) {
            // Stored before the layout, so later calls with the same first channel do not lay the
            // grid out again.
            rememberedFirst[0] = o.firstX;
            relayout(rect, scrollBarBand);
        }
    }
    const Selection& s = edit.selection;
    if (edit.centredCursor) {
        // The view stays put while the mouse selects or holds a selection, as the rows would
        // otherwise slide under the pointer. Near the start the result may be negative: row 2 with
        // 20 visible rows gives -8.
        if (s.gesture != Selection::kMouseGesture && !s.grabbed()) o.firstY = k.row - edit.visibleY / 2;
    } else {
        const int target = k.row + k.subrow;
        // Keeps a spare line below the cursor. For 23 visible rows `m` is 20, so with the view at
        // row 0 a cursor on row 21 moves it to row 1.
        const int m = usableRows() - 2;
        const bool animated = following(edit.engine);
        if (k.row < o.firstY) {
            // While the editor follows playback the view glides; otherwise it jumps. If a glide is
            // already running, `animateAxis` ignores this one.
            if (animated) animateScrollAxis(o, 1, k.row, 2.0, Anim<float>::smootherstep);
            else o.firstY = k.row;
        }
        if (m > 0 && target > o.firstY + m) {
            if (animated)
                animateScrollAxis(o, 1, std::min(target - edit.visibleY / 4, rowCount() - m), 2.0,
                                  Anim<float>::smootherstep);
            else o.firstY = target - m;
        }
        if (o.firstY == 0 && mayShowRowAbove()) o.firstY = -1;
    }
    // Starting a glide changes only the curve, not the first row, so it asks for no repaint here.
    if (o.firstX != before.firstX || o.firstY != before.firstY) invalidate(-1, -1, Dirty::kValues);
}

std::string DUVorudPatternUI_Y::channelLabel(int channel) const {
    channel = std::clamp(channel, 0, kChannels - 1);
    const Channel* record = module ? &module->channels[static_cast<std::size_t>(channel)] : nullptr;
    // One byte longer than the stored name and zeroed, so a name that fills its whole field still
    // ends.
    char name[Channel::kNameSize + 1] = {};
    if (record) std::memcpy(name, record->name, Channel::kNameSize);
    const int n = record ? record->polyphony : 1;
    char text[40];
    if (n >= 2) {
        // A channel with several voices shows the range it takes up: index 4 with a polyphony of 3
        // gives "05-07:" before the name.
        std::snprintf(text, sizeof text, "%.2d-%.2d:%s", channel + 1, channel + n, name);
        // Cuts the label to 17 characters, prefix included; the single form below is cut to 16. On
        // a shorter text this writes behind the existing end and changes nothing.
        text[17] = '\0';
    } else {
        std::snprintf(text, sizeof text, "%.2d:%s", channel + 1, name);
        text[16] = '\0';
    }
    std::string out(text);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// ---- The horizontal grid

void DUVorudPatternUI_X::layoutIn(const Rect& area, Point insets, bool withScrollBar) {
    scrollBarBand = withScrollBar;
    EditOrigin& o = edit.origin;
    const int count = std::clamp(channelCount, 1, kChannels);
    const int height = area.height() + (withScrollBar ? scrollBarHeight() : 0) - insets.y;
    // Channels are stacked downwards here, so `firstY` and `visibleY` count channels while
    // `firstX` and `visibleX` count rows.
    edit.visibleY = fitChannels(o.firstY, height);
    o.firstY = std::clamp(o.firstY, 0, std::max(0, std::min(count - 1, count - edit.visibleY + 1)));
    const int across = std::max(1, kHorizontalRowWidth * edit.metrics.charWidth);
    // As in the vertical grid, the partly shown last row counts, and a single channel gives up no
    // room for the header.
    edit.visibleX = std::max(1, (area.width() - (count == 1 ? 0 : insets.x)) / across + 1);
    const int bound = rowCount() - edit.visibleX + 1;
    // A pattern shorter than the view makes the bound negative, for example 16 - 20 + 1 = -3. Only
    // a centred cursor may use that; otherwise the view starts at row 0.
    if (o.firstX > bound) o.firstX = edit.centredCursor || bound >= 0 ? bound : 0;
    if (area != rect) {
        rect = area;
        clearTextGrid(false);
        invalidate(-1, -1, Dirty::kValues);
    }
}

bool DUVorudPatternUI_X::isLayoutCurrent() const {
    return fitChannels(edit.origin.firstY, rect.height() - gridInsets(3, false).y) == edit.visibleY;
}

bool DUVorudPatternUI_X::onWheel(float, float dy, float dx) {
    EditOrigin& o = edit.origin;
    const int count = std::clamp(channelCount, 1, kChannels);
    if (dy != 0 && (getModifierKeys() & KeyModifier::kAlt)) {
        // The grid font is the editor's setting; the stored size is the preferences' stand-in.
        zoomTo(std::clamp(preferencesFontSize + sign(dy) * kWheelZoomStep, kMinFontSize, kMaxFontSize), 0, nullptr);
        return true;
    }
    if (dy != 0) {
        // A loose limit, because channel heights differ; `relayout` counts the visible channels
        // again and applies the tighter one.
        o.firstY = std::clamp(o.firstY - sign(dy), 0, count - 1);
        relayout(rect, scrollBarBand);
        invalidate(-1, -1, Dirty::kValues);
        return true;
    }
    if (dx != 0) {
        if (edit.centredCursor) {
            edit.cursor.row = static_cast<std::int16_t>(edit.cursor.row + sign(dx));
            ensureCursorVisible(false);
            return true;
        }
        o.firstX = std::clamp(o.firstX + sign(dx), 0, std::max(0, rowCount() - edit.visibleX + 1));
        invalidate(-1, -1, Dirty::kValues);
        return true;
    }
    return false;
}

void DUVorudPatternUI_X::moveCursor(int columnStep, int rowStep, bool subRows) {
    Position& k = edit.cursor;
    const int count = std::clamp(channelCount, 1, kChannels);
    // Clamped before the track is used as an index on the next line.
    k.track = static_cast<std::int16_t>(std::clamp<int>(k.track, 0, count - 1));
    const TrackColumns* c = &edit.columns[k.track];
    const int rows = rowCount();
    // One row (or sub-row) along; true when that passed the pattern's start or end.
    auto stepRow = [&](int dir) {
        if (subRows) {
            k.subrow = static_cast<std::int16_t>(k.subrow + dir);
            // In the last row a sub-row step passes the end only when it runs out of that row's
            // sub-rows; in earlier rows it never counts as passing.
            if (dir > 0) return k.row >= rows - 1 && k.subrow >= subRowsInRow(k.row);
            return k.row <= 0 && k.subrow < 0;
        }
        k.row = static_cast<std::int16_t>(k.row + dir);
        return dir > 0 ? k.row >= rows : k.row < 0;
    };
    if (columnStep == 1 || columnStep == -1) {
        const int kind = c->kindOf(k.column);
        const int digits = std::max(1, ColumnKind::digits(kind));
        // Position of the cursor within its field, from 0; a column outside the channel counts as
        // the first digit.
        const int digit = k.column >= 0 && k.column < c->charCount ? c->chars[k.column].digit : 0;
        if (columnStep == 1) {
            // Goes through the field's digits, then to the same field in the next row. With a
            // two-digit field at columns 3 and 4, column 3 leads to 4, and 4 leads to column 3 one
            // row on. At the pattern's end the column stays.
            if (digit < digits - 1) ++k.column;
            else if (!stepRow(1)) k.column = static_cast<std::int16_t>(k.column - digit);
        } else {
            // The way back lands on the last digit of the same field one row earlier, unless that
            // would pass the pattern's start.
            if (digit > 0) --k.column;
            else if (!stepRow(-1)) k.column = static_cast<std::int16_t>(k.column + digits - 1);
        }
    } else if (columnStep != 0) {
        // Steps other than one are taken as whole rows or sub-rows and leave the column alone.
        if (subRows) k.subrow = static_cast<std::int16_t>(k.subrow + columnStep);
        else k.row = static_cast<std::int16_t>(k.row + columnStep);
    }
    if (rowStep != 0) {
        const int variant = std::clamp<int>(edit.volumeColumnMode, 0, 1);
        const int column = std::clamp<int>(k.column, 0, std::max(0, c->charCount - 1));
        // The cursor's place on screen is looked up, moved by lines, and turned back into a column
        // at the end. This keeps it in the same character position even where the fields differ.
        const TrackColumns::Place at = c->chars[column].place[variant];
        auto skipsFirstLine = [&](int channel) { return edit.columns[channel].kinds[0] == ColumnKind::kMarker; };
        int channel = k.track;
        int line = at.line;
        if (rowStep >= 2 || rowStep <= -2) {
            // A band further: the same line where the next band has it, else its first field line.
            channel = std::clamp(channel + (rowStep > 0 ? 1 : -1), 0, count - 1);
            const int lines = std::max(1, static_cast<int>(edit.columns[channel].lines));
            line = std::clamp(line, skipsFirstLine(channel) ? 1 : 0, lines - 1);
        } else {
            line += rowStep;
            // Leaving a channel at the top enters the last line of the one above; in channel 0 the
            // cursor stays on the first line it may use.
            if (line < 0 || (line == 0 && skipsFirstLine(channel))) {
                if (channel == 0) {
                    line = skipsFirstLine(0) ? 1 : 0;
                } else {
                    --channel;
                    line = std::max(0, edit.columns[channel].lines - 1);
                }
            } else if (line >= c->lines) {
                // Leaving at the bottom enters the next channel's first line, or its second where
                // the first holds a marker. The last channel keeps the cursor on its last line.
                if (channel < count - 1) {
                    ++channel;
                    line = skipsFirstLine(channel) ? 1 : 0;
                } else {
                    line = std::max(0, c->lines - 1);
                }
            }
        }
        const TrackColumns& target = edit.columns[channel];
        line = std::clamp(line, 0, TrackColumns::kLines - 1);
        const int x = std::clamp<int>(at.x, 0, TrackColumns::kLineWidth - 1);
        k.track = static_cast<std::int16_t>(channel);
        k.column = static_cast<std::int16_t>(
            std::clamp<int>(target.shown[variant][line][x], 0, std::max(0, target.charCount - 1)));
    }
    // Unlike the vertical grid's version this follows the channel too, since a line step can
    // change it.
    ensureCursorVisible(true);
}

// Same scheme as the vertical grid with the axes exchanged: channels are kept in view through
// `firstY`, rows through `firstX`.
void DUVorudPatternUI_X::ensureCursorVisible(bool followChannel) {
    clampCursor();
    EditOrigin& o = edit.origin;
    const EditOrigin before = o;
    const Position& k = edit.cursor;
    const int count = std::clamp(channelCount, 1, kChannels);
    if (followChannel && count > 1 && edit.visibleY > 1) {
        const int v = edit.visibleY - 1;
        if (k.track < o.firstY) o.firstY = k.track;
        else if (o.firstY + v < count && k.track >= o.firstY + v) o.firstY = std::max(0, k.track - v + 1);
        o.firstY = std::clamp(o.firstY, 0, std::max(0, std::min(count - 1, count - v + 1)));
        if (o.firstY != rememberedFirst[1] && !isLayoutCurrent()) {
            rememberedFirst[1] = o.firstY;
            relayout(rect, scrollBarBand);
        }
    }
    const Selection& s = edit.selection;
    const int minor = std::max(1, pattern ? pattern->minorStep : 1);
    if (edit.centredCursor) {
        if (s.gesture != Selection::kMouseGesture && !s.grabbed()) o.firstX = k.row - edit.visibleX / 2;
    } else {
        const int target = k.row + k.subrow;
        // The cursor keeps a minor step of room at the right edge. With 21 visible rows and a step
        // of 4, `m` is 17, and a cursor on row 20 moves a view at row 0 to row 3.
        const int m = edit.visibleX - minor;
        const bool animated = following(edit.engine);
        if (k.row < o.firstX) {
            // The glide aims one minor step before the cursor's row, so some rows ahead of it are
            // visible; the jump puts the row right at the edge.
            if (animated) animateScrollAxis(o, 0, k.row - minor, 2.0, Anim<float>::smootherstep);
            else o.firstX = k.row;
        }
        if (m >= 1 && target > o.firstX + m) {
            const int ahead = edit.visibleX >> (playing(edit.engine) ? 8 : 1);
            if (animated)
                animateScrollAxis(o, 0, std::min(target - ahead, rowCount() - m), 2.0, Anim<float>::smootherstep);
            else o.firstX = target - m;
        }
    }
    if (o.firstX != before.firstX || o.firstY != before.firstY) invalidate(-1, -1, Dirty::kValues);
}

}  // namespace TQ
