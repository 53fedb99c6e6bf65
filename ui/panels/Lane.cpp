// The automation lane: envelope point edits under the song's lock, keys and mouse, drawing.
#include "ui/panels/Lane.h"

#include "engine/core/Engine.h"
#include "engine/formula/OutputBuiltIns.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "platform/Dpi.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"

#include <algorithm>
#include <optional>
#include <cmath>

namespace TQ {

namespace {

// Edits and shows one channel's envelope beside the grid's rows. Keys and mouse both end in
// writePoint or deletePoint, which change the track under the song's lock, release it and then
// tell the panel which channel changed. The cursor row of the shared edit state decides which row
// a key acts on and where the number entry sits; a mouse press moves that cursor first. Drawing
// lays the lane out again and refreshes the entry from the cursor row's point. Points stay sorted
// by time with one for each row, which the connecting line relies on.
constexpr int kLaneKind = 49;

}  // namespace

ChannelUI::Automation::Entry::Entry() : Slider(nullptr) {
    minimum = 0;
    maximum = 255;
    defaultValue = 0;
    step = 8;
    digits = 3;
    value = 64;
    // Dashes stand in for the number until the entry is given a value, although the field already
    // holds 64.
    setText("---");
    setColour(themeColours[5]);
}

ChannelUI::Automation::Automation(ChannelUI& owner) : Control(kLaneKind, nullptr), strip(owner) { visible = false; }

ChannelUI::Automation::~Automation() = default;

// Keeps one point per time: an existing point just takes the new value and holds its place. A new
// one is appended and sorted in, so 8 added to 0 and 16 gives 0, 8, 16.
void ChannelUI::Automation::setPoint(std::vector<TrackEnvelopePoint>& envelope, const TrackEnvelopePoint& point) {
    for (TrackEnvelopePoint& p : envelope) {
        if (p.time == point.time) {
            p.value = point.value;
            return;
        }
    }
    envelope.push_back(point);
    std::stable_sort(envelope.begin(), envelope.end(),
                     [](const TrackEnvelopePoint& a, const TrackEnvelopePoint& b) { return a.time < b.time; });
}

bool ChannelUI::Automation::removePoint(std::vector<TrackEnvelopePoint>& envelope, int time) {
    const auto at =
        std::find_if(envelope.begin(), envelope.end(), [time](const TrackEnvelopePoint& p) { return p.time == time; });
    if (at == envelope.end()) return false;
    envelope.erase(at);
    return true;
}

Pattern* ChannelUI::Automation::currentPattern() {
    DUVorudPatternUI* grid = strip.panel.activeGrid();
    return grid ? grid->pattern : nullptr;
}

bool ChannelUI::Automation::writePoint(int row, int v) {
    Module* m = strip.panel.module();
    Pattern* p = currentPattern();
    // A point's time is stored in one byte, so a row of 256 would wrap to 0 and overwrite another
    // row's point.
    if (!m || !p || row < 0 || row > 255) return false;
    // Held in an optional so that it can be released by hand before the panel is told; the early
    // returns release it through its destructor.
    std::optional<MutexLock> lock(std::in_place, *m, kLockMs);
    if (!lock->taken()) {
        strip.panel.reportBusy();
        return false;
    }
    Track* t = p->track(strip.channel());
    if (!t) return false;
    TrackEnvelopePoint point;
    point.time = static_cast<std::uint8_t>(row);
    point.value = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    setPoint(t->envelope, point);
    lock.reset();
    strip.panel.channelChanged(strip.channel(), false);
    return true;
}

bool ChannelUI::Automation::deletePoint(int row) {
    Module* m = strip.panel.module();
    Pattern* p = currentPattern();
    if (!m || !p) return false;
    std::optional<MutexLock> lock(std::in_place, *m, kLockMs);
    if (!lock->taken()) {
        strip.panel.reportBusy();
        return false;
    }
    Track* t = p->track(strip.channel());
    // A row without a point, or a missing track, leaves the envelope as it was, and then the panel
    // is not told of a change.
    const bool removed = t && removePoint(t->envelope, row);
    lock.reset();
    if (removed) strip.panel.channelChanged(strip.channel(), false);
    return removed;
}

void ChannelUI::Automation::moveCursorToRow(int row) {
    DUVorudEditInfo* e = strip.panel.editState();
    const Pattern* p = currentPattern();
    if (!e || !p) return;
    e->cursor.track = static_cast<std::int16_t>(strip.channel());
    // Clamped to the pattern, so an arrow key at the first or last row leaves the cursor where it
    // is.
    e->cursor.row = static_cast<std::int16_t>(std::clamp(row, 0, p->rowCount() - 1));
}

Control::Value ChannelUI::Automation::onKey(const KeyCode& key) {
    DUVorudEditInfo* e = strip.panel.editState();
    if (!e || !currentPattern()) return Value::notHandled();
    const int typed = key.translated ? key.translated : key.character;
    const int row = e->cursor.row;
    strip.setDirty(true);
    // Escape or a plain 'a' closes the lane without writing what was typed; the strip's cached
    // picture has to go as well, since it may still show the lane.
    if (key.virtualKey == VirtualKey::kEscape || (key.virtualKey == 0 && typed == 'a' && key.modifiers == 0)) {
        entry.setActive(false);
        setVisible(false);
        strip.invalidateCache();
        return Value::integer(0);
    }
    switch (key.virtualKey) {
        case VirtualKey::kDelete:
        case VirtualKey::kBackspace:
            deletePoint(row);
            return Value::integer(0);
        case VirtualKey::kUp:
        case VirtualKey::kDown:
            // The entry loses focus while the cursor is still on the old row; only then does the
            // cursor move. The row left behind gets no point from this code.
            entry.onBlur();
            moveCursorToRow(row + (key.virtualKey == VirtualKey::kUp ? -1 : 1));
            return Value::integer(0);
        case VirtualKey::kReturn:
        case VirtualKey::kEnter:
            entry.onKey(key);
            writePoint(row, entry.getValue());
            return Value::integer(0);
        case VirtualKey::kLeft:
        case VirtualKey::kRight:
        case VirtualKey::kHome:
        case VirtualKey::kEnd:
            // The entry must handle the key before its value is read. Unlike digits, these keys
            // write the point on every press.
            entry.onKey(key);
            writePoint(row, entry.getValue());
            return Value::integer(0);
        default:
            break;
    }
    // Digits gather in the entry until Enter writes them.
    entry.onKey(key);
    entry.setActive(true);
    return Value::integer(0);
}

Control::Value ChannelUI::Automation::onMouse(Point p, int flags) {
    DUVorudEditInfo* e = strip.panel.editState();
    if (!e || !currentPattern()) return Value::notHandled();
    // A released button, or a move without the left one, ends the drag; the next press must then
    // start inside the lane.
    if (!(flags & MouseFlags::kLeft) || (flags & MouseFlags::kRelease)) {
        dragging = false;
        return Value::integer(0);
    }
    const Rect& r = rect;
    // The bounds count only for the press that starts a drag, so a drag may leave the lane and go
    // on writing, with its value held at 0 or 255.
    if (!dragging && (p.x < r.left || p.x > r.right || p.y < r.top || p.y > r.bottom)) return Value::notHandled();
    dragging = true;
    // Walks down from the first visible row until the next row starts below the pointer, as rows
    // can differ in height. A point above the lane gives the first visible row.
    int row = std::max(0, e->origin.firstY);
    const Pattern* shown = currentPattern();
    while (row + 1 < shown->rowCount() && rowTop(row + 1) <= p.y) ++row;
    const int margin = e->metrics.margin;
    const int track = std::max(1, r.width() - 2 * margin);
    // Scales the distance from the left margin to 0..255: in a lane 275 wide with margin 10 the
    // track is 255 wide, so 110 pixels from the left edge gives 100.
    const int picked = std::clamp(static_cast<int>(std::lround(255.0 * (p.x - r.left - margin) / track)), 0, 255);
    moveCursorToRow(row);
    entry.setValue(picked);
    // Reads the row back from the cursor, which was clamped to the pattern, not the row found
    // above.
    writePoint(e->cursor.row, picked);
    return Value::integer(2);
}

void ChannelUI::Automation::layout() {
    const Rect s = strip.getRect();
    rect = {s.left + scaleToDpi(4), s.top, s.right, s.bottom};
    DUVorudEditInfo* e = strip.panel.editState();
    if (!e) return;
    const int margin = e->metrics.margin;
    // The entry covers the cursor's row, from its top to the next row's, and stays at least 2
    // pixels high when zoom makes rows very thin.
    const int top = rowTop(e->cursor.row), bottom = rowTop(e->cursor.row + 1);
    entry.setRect({rect.left + margin, top, rect.right - margin, std::max(top + 2, bottom)});
}

int ChannelUI::Automation::rowTop(int row) {
    DUVorudEditInfo* e = strip.panel.editState();
    if (!e) return rect.top;
    // Rows sit where the grid draws them (zoom and sub-rows included).
    const Position at{static_cast<std::int16_t>(strip.channel()), 0, static_cast<std::int16_t>(row), 0};
    return strip.getRect().top + e->verticalOffset(at, -1);
}

void ChannelUI::Automation::draw(IDrawContext* ctx) {
    DUVorudEditInfo* e = strip.panel.editState();
    const Module* m = strip.panel.module();
    const Pattern* p = currentPattern();
    if (!ctx || !e || !m || !p) return;
    // Must come first: the points below are placed within the entry's box, which follows the
    // cursor.
    layout();
    const RGBA display = channelDisplayColour(m->channels[static_cast<std::size_t>(strip.channel())]);
    // The lowest byte of a colour is its opacity; 0x80 makes the lane about half transparent, so
    // 0x336699FF becomes 0x33669980.
    ctx->setFillColour((darkerShade(display) & 0xFFFFFF00) | 0x80);
    ctx->fillRect(rect);
    const int margin = std::max(1, e->metrics.margin);
    const Track& t = p->trackAt(strip.channel());
    const Rect er = entry.getRect();
    const int track = std::max(1, er.width() - 2 * margin);
    auto position = [&](const TrackEnvelopePoint& point) {
        // The value sets the distance across the entry's box and the row sets the height, halfway
        // between its top and the next row's.
        return Point{er.left + margin + static_cast<int>(std::lround(track * point.value / 255.0)),
                     (rowTop(point.time) + rowTop(point.time + 1)) / 2};
    };
    // Skipped while digits are being typed, or a redraw would replace them with the stored value.
    // A row without a point leaves the entry's value alone.
    for (const TrackEnvelopePoint& point : t.envelope)
        if (point.time == e->cursor.row && !entry.typing()) entry.setValue(point.value);
    if (!t.envelope.empty()) {
        ctx->setFrameColour(themeColours[10]);
        ctx->moveTo(position(t.envelope.front()));
        for (const TrackEnvelopePoint& point : t.envelope) ctx->lineTo(position(point));
        ctx->setFillColour(themeColours[6]);
        // The dots come after the line so that they cover its corners, and the entry comes last,
        // over both.
        for (const TrackEnvelopePoint& point : t.envelope) {
            const Point c = position(point);
            ctx->fillRoundRect({c.x - margin, c.y - margin, c.x + margin, c.y + margin},
                               {std::max(1, margin / 2), CornerBits::kAll, 0});
        }
    }
    entry.draw(ctx, Value::integer(entry.getValue()), true);
}

}  // namespace TQ
