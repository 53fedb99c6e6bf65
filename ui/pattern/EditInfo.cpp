// The edit state: construction and reset, the channels' column layouts, the cell geometry and
// the interface's visibility.
#include "ui/pattern/EditInfo.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/model/PlaylistBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

// Per kind 1-6: the vertical template and the empty-cell caption (code page 1252: 0xB7 a middle
// dot, 0xA4 a currency sign).
struct KindLayout {
    // One character per screen position: a digit places that field character, "#" and "-" show the
    // previous character again, "+" shows the next one. walkTemplate interprets these.
    const char* vertical;
    // Exactly four positions for kinds 1 to 6, because setKindsHorizontal reports a fixed width of
    // four.
    const char* horizontal;
    const char* caption;
};
// Indexed by kind, with an empty entry for the terminator 0. The digits in each template must run
// from 0 and number as many as ColumnKind::digits answers, or isLastDigit and the character limit
// in buildSlots go wrong.
constexpr KindLayout kKindLayouts[7] = {
    {"", "", ""},
    {"0#1", "+0#1", " \xB7\xB7\xB7"},
    {"012", "+012", "\xB7\xB7\xB7"},
    {"+01", "++01", " \xB7\xB7"},
    {"+01-", "++01", " \xB7\xB7 "},
    {"012", "+012", ".\xA4\xA4"},
    {"+", "++++", " "},
};

// Guards every index into kKindLayouts taken from a caller's list; 0 fails it too, which is how a
// list ends.
bool knownKind(int kind) { return kind >= 1 && kind <= 6; }

constexpr int kHorizontalRowWidth = 4;  // characters a row spans in the horizontal layout

int clampChannel(int c) { return std::clamp(c, 0, kGridChannels - 1); }

// A curve that holds one value, used wherever a setting must apply at once.
Anim<float> singleKey(float value) {
    Anim<float> a;
    a.addKey(value, 0, Anim<float>::linear);
    return a;
}

}  // namespace

namespace ColumnKind {
// The marker has no digits, so it takes up screen positions without adding a field character.
int digits(int kind) {
    switch (kind) {
        case kPitch:
        case kInstrument:
        case kVolume:
            return 2;
        case kNumber:
        case kEffect:
            return 3;
        default:
            return 0;
    }
}
}  // namespace ColumnKind

// ---- TrackColumns

void TrackColumns::clear() { *this = TrackColumns{}; }

// Clears first, so the entries after the last accepted kind stay 0 and end the list for every
// later loop.
void TrackColumns::buildSlots(const int* list, bool vertical) {
    clear();
    // A 0 ends the list; an unknown kind ends it too, as no template exists for it, and so does a
    // kind whose field would not fit the tables (14 positions a line, 10 field characters).
    int across = 0;
    int fieldChars = 0;
    for (int m = 0; m < kSlots && list && knownKind(list[m]); ++m) {
        const int kind = list[m];
        // Only the vertical layout shares one line among its kinds. Marker, pitch, instrument,
        // volume and effect take 1 + 3 + 3 + 4 + 3 = 14 positions, just the limit.
        across += vertical ? static_cast<int>(std::strlen(kKindLayouts[kind].vertical)) : 0;
        fieldChars += ColumnKind::digits(kind);
        // Leaves before the kind is stored, so a field is kept whole or dropped. Four effects in
        // the horizontal layout would need 12 characters, so only three remain.
        if (across > kLineWidth || fieldChars > kChars) break;
        kinds[m] = static_cast<std::uint8_t>(kind);
    }
}

// Reads charCount, so it answers 0 for every character until a layout has finished counting them.
int TrackColumns::kindOf(int c) const {
    if (c < 0 || c >= charCount) return 0;
    return kinds[chars[c].slot];
}

bool TrackColumns::isLastDigit(int c, int kind) const {
    if (c < 0 || c >= charCount || kindOf(c) != kind) return false;
    return chars[c].digit == ColumnKind::digits(kind) - 1;
}

// Advances `a` at every position but `l` only at a digit, and both carry on into the next kind. In
// the default layout the marker "+" at x 0 shows character 0, then the pitch's "0#1" puts
// character 0 at x 1, repeats it at x 2 and puts character 1 at x 3.
void TrackColumns::walkTemplate(const char* t, int variant, int slot, int line, int& l, int& a) {
    for (; *t; ++t, ++a) {
        const char ch = *t;
        int showsChar = l;  // "+" shows the next field character
        int kind = 0;
        if (ch == '-' || ch == '#') {
            showsChar = l - 1;
            // A "#" counts as part of its field and is highlighted with it; a "-" is padding and
            // keeps kind 0.
            kind = ch == '#' ? kinds[slot] : 0;
        } else if (ch >= '0' && ch <= '9') {
            kind = kinds[slot];
            chars[l].slot = static_cast<std::uint8_t>(slot);
            chars[l].digit = static_cast<std::uint8_t>(ch - '0');
            chars[l].place[variant] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(line)};
            ++l;
        }
        // The lower bound keeps a -1 from wrapping to 255 in the byte table.
        shown[variant][line][a] = static_cast<std::uint8_t>(std::max(0, showsChar));
        if (variant == 0) kindAt[line][a] = static_cast<std::uint8_t>(kind);
    }
}

// Both variants get the same vertical template here, so their tables come out equal. The highlight
// tables are filled last because they need kindAt and the final charCount.
void TrackColumns::setKinds(const int* list) {
    buildSlots(list, true);
    for (int variant = 0; variant < 2; ++variant) {
        int l = 0;
        int a = 0;
        std::size_t captionLength = 0;
        for (int m = 0; m < kSlots && kinds[m] != 0; ++m) {
            const KindLayout& layout = kKindLayouts[kinds[m]];
            const std::size_t n = std::strlen(layout.caption);
            // Copies no terminator: the buffer was zeroed by buildSlots, and five captions of at
            // most four characters leave room in its 24 bytes.
            std::memcpy(caption[variant] + captionLength, layout.caption, n);
            captionLength += n;
            walkTemplate(layout.vertical, variant, m, 0, l, a);
        }
        charCount = static_cast<std::uint8_t>(l);
        width = static_cast<std::uint8_t>(a);
    }
    lines = 1;
    for (int l = 0; l < charCount; ++l) {
        const int kind = kindOf(l);
        // Padding has kind 0 and so matches no character. In the default layout, character 0 marks
        // x 1 to 3, the whole pitch field.
        for (int i = 0; i < kLineWidth; ++i) sameKindAt[l][i] = kindAt[0][i] == kind;
        for (int k = 0; k < kSlots; ++k) sameKindSlot[l][k] = kinds[k] == kind;
    }
}

// Slot and line are the same number here, and x restarts at 0 for each kind while the character
// count runs on through all lines.
void TrackColumns::setKindsHorizontal(const int* list) {
    buildSlots(list, false);
    int count = 0;
    for (int variant = 0; variant < 2; ++variant) {
        std::memcpy(caption[variant], kKindLayouts[1].caption, 4);
        int l = 0;
        count = 0;
        for (int m = 0; m < kSlots && kinds[m] != 0; ++m, ++count) {
            int x = 0;
            walkTemplate(kKindLayouts[kinds[m]].horizontal, variant, m, m, l, x);
        }
        charCount = static_cast<std::uint8_t>(l);
    }
    width = kHorizontalRowWidth;
    lines = static_cast<std::uint8_t>(count);
    // Only line 0 is compared, and character 0 collects the flags of every other character.
    auto counts = [](int kind) { return kind != 0 && kind != ColumnKind::kMarker; };
    // Starts at 1 because character 0 gets its flags from the passes of the others.
    for (int l = 1; l < std::min<int>(charCount, kChars); ++l) {
        const int kind = kindOf(l);
        const bool lastPitchDigit = isLastDigit(l, ColumnKind::kPitch);
        for (int i = 0; i < kLineWidth; ++i) {
            const int at = kindAt[0][i];
            bool same = counts(at) && at == kind;
            if (same && at == ColumnKind::kPitch && lastPitchDigit)
                same = chars[l].place[0].line == 0 && chars[l].place[0].x == i;
            if (same) sameKindAt[l][i] = sameKindAt[0][i] = true;
        }
        for (int k = 0; k < kSlots; ++k) {
            if (!(counts(kinds[k]) && kinds[k] == kind)) continue;
            sameKindSlot[l][k] = true;
            // The last pitch digit does not pass its slot on to character 0, unlike the characters
            // of other fields.
            if (!(kinds[k] == ColumnKind::kPitch && lastPitchDigit)) sameKindSlot[0][k] = true;
        }
    }
}

// ---- Edit state

EditInfoState::EditInfoState() {
    font.set("Quorvenda", 12, 0, 0);
    zoom.addKey(16, 0, Anim<float>::linear);
}

// Order matters at the end: the font takes its size from the zoom curve, which the base class set
// to 16, so the base font's 12 is replaced and the metrics are measured at 16.
DUVorudEditInfo::DUVorudEditInfo(Control::Style* styleRecord)
    : style(styleRecord ? styleRecord : Control::defaultStyle()) {
    columnMarks[ColumnKind::kPitch] = 1;
    columnMarks[ColumnKind::kInstrument] = 1;
    static const int kDefaultKinds[] = {ColumnKind::kMarker, ColumnKind::kPitch,  ColumnKind::kInstrument,
                                        ColumnKind::kVolume, ColumnKind::kEffect, 0};
    for (TrackColumns& c : columns) c.setKinds(kDefaultKinds);
    scroll.curveX = singleKey(0);
    scroll.curveY = singleKey(0);
    reset();
    entryTemplate.clear();
    FontInfo info;
    std::strcpy(info.name, "Quorvenda");
    info.size = static_cast<int>(zoom.valueAt(zoom.clock.elapsed));
    info.style = 0;
    info.dpi = 96;
    setFont(info);
}

// Leaves the column layouts, zoom, font, scroll, edit step and layout direction alone, so these
// survive loading another song.
void DUVorudEditInfo::reset() {
    selection.flag = Selection::kCleared;
    selection.gesture = Selection::kNoGesture;
    selection.move = false;
    origin.firstX = origin.firstY = 0;
    origin.fracX = origin.fracY = 0;
    origin.curveX = singleKey(0);
    origin.curveY = singleKey(0);
    visibleX = visibleY = 1;
    cursor = {};
    volumeColumnMode = 0;
    pendingOptions = nullptr;
    subRowZoom = 0;
    interfaceVisibility = singleKey(1);
}

// The metrics are copies, so a font changed without this call would leave every pixel computation
// on the old cell size.
void DUVorudEditInfo::setFont(const FontInfo& info) {
    font.assign(info);
    FontMetrics m;
    font.getMetrics(m);
    metrics.channelWidth = m.values[0];
    metrics.fontSize = m.values[1];
    metrics.gap = m.values[2];
    metrics.charWidth = m.values[3];
    metrics.rowHeight = m.values[4];
    metrics.margin = m.values[5];
}

// Refilled on each call from the current metrics. The result is a reference to a member that
// points to this object's font, so it must not outlive this object.
TextEditFont& DUVorudEditInfo::textFont() {
    textFont_.font = &font;
    textFont_.cellWidth = metrics.charWidth;
    textFont_.spacing = 0;
    textFont_.lineHeight = metrics.rowHeight;
    return textFont_;
}

int DUVorudEditInfo::indexWidth(int channel) const {
    if (horizontal) return kHorizontalRowWidth * metrics.charWidth;
    const TrackColumns& c = columns[clampChannel(channel)];
    // A channel without columns takes no room at all, not even the gap.
    return c.width == 0 ? 0 : metrics.gap + metrics.charWidth * c.width;
}

// Counts characters, so the gaps between channels are left out; widthBetween includes them. In the
// vertical layout a cell before `start` gives 0, not a negative distance.
int DUVorudEditInfo::columnOffset(const Position& p, int start) const {
    if (horizontal) {
        const int across = columns[clampChannel(p.track)].width * (p.row - start);
        return across + (subRowZoom ? kHorizontalRowWidth * p.subrow : 0);
    }
    int sum = 0;
    for (int c = std::max(0, start); c < std::min<int>(p.track, kGridChannels); ++c) sum += columns[c].width;
    return sum;
}

// The mirror of columnOffset: rows run down in the vertical layout, while in the horizontal one
// each channel adds its own number of lines.
int DUVorudEditInfo::rowOffset(const Position& p, int start) const {
    if (!horizontal) {
        const int down = columns[clampChannel(p.track)].lines * (p.row - start);
        return down + (subRowZoom ? p.subrow : 0);
    }
    int sum = 0;
    for (int c = std::max(0, start); c < std::min<int>(p.track, kGridChannels); ++c) sum += columns[c].lines;
    return sum;
}

// Subtracts channel sizes from the first one on until the position falls inside one. With widths
// 100, 0 and 100, position 100 gives the third channel at offset 0, as an empty channel cannot
// contain a position. A negative position stays on the first channel with a negative offset.
int DUVorudEditInfo::trackAtX(std::int16_t& channel, Point point, Point start) const {
    channel = -1;
    const bool across = !horizontal;
    int first = across ? start.x : start.y;
    if (first == -1) first = across ? origin.firstX : origin.firstY;
    first = std::clamp(first, 0, kGridChannels - 1);
    const int position = across ? point.x : point.y;
    // A channel's extent along the axis: its width across, its lines down (at least a pixel).
    auto extent = [&](int c) {
        // These sizes must agree with widthBetween and verticalOffset, or a click would land on
        // another channel than the one placed there.
        if (across) return columns[c].width == 0 ? 0 : columns[c].width * metrics.charWidth + metrics.gap;
        return std::max(1, columns[c].lines * metrics.rowHeight);
    };
    int edge = 0;
    for (int c = first; c < kGridChannels; ++c) {
        const int size = extent(c);
        if (edge + size > position) {
            channel = static_cast<std::int16_t>(c);
            return position - edge;
        }
        edge += size;
    }
    channel = kGridChannels - 1;
    return extent(kGridChannels - 1);
}

// The index is a row in the horizontal layout and a channel in the vertical one. From start 4 to
// channel 2 the result is minus the widths of channels 2 and 3.
int DUVorudEditInfo::widthBetween(const Position& p, int start) const {
    if (start == -1) start = origin.firstX;
    const int target = horizontal ? p.row : p.track;
    const int limit = horizontal ? kGridRows - 1 : kGridChannels - 1;
    auto span = [&](int i) {
        if (horizontal) return kHorizontalRowWidth * metrics.charWidth;
        const TrackColumns& c = columns[std::min(i, limit)];
        return c.width == 0 ? 0 : c.width * metrics.charWidth + metrics.gap;
    };
    int sum = 0;
    if (target >= start) {
        for (int i = std::max(start, 0); i < target; ++i) sum += span(horizontal ? std::min(i, limit) : i);
    } else {
        for (int i = std::max(target, 0); i < start; ++i) sum -= span(horizontal ? std::min(i, limit) : i);
    }
    if (horizontal && subRowZoom) sum += p.subrow * kHorizontalRowWidth * metrics.charWidth;
    return sum;
}

int DUVorudEditInfo::verticalOffset(const Position& p, int firstLine) const {
    if (firstLine == -1) firstLine = origin.firstY;
    if (!horizontal) {
        // A vertical origin of -1 works in this subtraction: row 0 then lies one line down.
        const int line = std::max(1, metrics.rowHeight);
        return (p.row - firstLine) * line + (subRowZoom ? p.subrow * metrics.rowHeight : 0);
    }
    auto height = [&](int c) { return std::max(1, columns[clampChannel(c)].lines * metrics.rowHeight); };
    int sum = 0;
    if (p.track >= firstLine) {
        for (int c = std::max(firstLine, 0); c < std::min<int>(p.track, kGridChannels); ++c) sum += height(c);
    } else {
        for (int c = std::max<int>(p.track, 0); c < std::min(firstLine, kGridChannels); ++c) sum -= height(c);
    }
    return sum;
}

void DUVorudEditInfo::animateInterface(bool show, bool animated) {
    const float target = show ? 1.0f : 0.0f;
    if (!animated) {
        interfaceVisibility = singleKey(target);
        return;
    }
    // Read before the curve is replaced, so a hide that interrupts a show at 0.4 sets off from 0.4
    // instead of jumping to 1.
    const float now = interfaceVisibility.valueAt(interfaceVisibility.clock.elapsed);
    Anim<float> a;
    a.addKey(now, 0, Anim<float>::linear);
    a.addKey(target, 1.0, Anim<float>::smootherstep);
    interfaceVisibility = a;
}

// With a null pattern the selection is still rebound and gets the song's sub-row counts, but the
// pending snapshot keeps its former content.
void DUVorudEditInfo::setPattern(Pattern* pattern) {
    selection.bindPattern(pattern);
    // The selection keeps to the rows' ticks as the pattern plays them; without an engine's
    // playlist every row has the song's.
    const double speed = selection.module ? selection.module->speed : 6.0;
    const Playlist* ticks = engine && pattern ? engine->patternPlaylist(pattern->index) : nullptr;
    if (ticks) selection.setSubRowCounts(*ticks, speed);
    else selection.setSubRowCounts(subRowsOfSpeed(speed));
    selection.normalise();
    if (!undo || !pattern) return;
    // Allocated once and then overwritten for each pattern shown; the history owns it.
    if (!undo->pendingSnapshot) undo->pendingSnapshot = std::make_unique<ModulePattern>();
    undo->pendingSnapshot->copyWholeFrom(*pattern);
    undo->pendingSnapshot->index = pattern->index;
}

// An end of 0 counts as finished, and both bounds are inclusive: with end 1, a clock from -1 to 1
// is still running.
bool animationRunning(const Anim<float>& a) { return a.end != 0 && a.clock.elapsed >= -1 && a.end >= a.clock.elapsed; }

}  // namespace TQ
