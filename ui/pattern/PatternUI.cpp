// The abstract pattern grid: construction, the dirty table, the channels' column layouts, the
// cursor's bounds, sub-rows per row, zoom and the animation step.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Preferences.h"
#include "engine/model/Module.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/draw/IDrawContext.h"
#include "platform/Mutex.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace TQ {

namespace {

constexpr int kMinFontSize = DUVorudPreferences::kMinFontSize;
constexpr int kMaxFontSize = DUVorudPreferences::kMaxFontSize;
// In clampCursor this only serves as a sub-row far past the row's end, which the carry loop there
// pulls back to the row's last sub-row.
constexpr int kMaxSubRows = 64;
constexpr int kHorizontalRowWidth = 4;

Anim<float> singleKey(float value) {
    Anim<float> a;
    a.addKey(value, 0, Anim<float>::linear);
    return a;
}

// Where an axis position (in characters or lines) falls among spans laid end to end: the
// fractional index of the span that holds it, false when none does.
template <typename Span>
bool fractionalIndex(double position, int count, Span span, double& index) {
    // Spans 4 and 4 with position 6: the second span starts at 4, ahead is (8 - 6) / 4 = 0.5, so
    // index is 1.5. Empty spans are skipped, which also avoids a division by zero. When no span
    // matches, index is left untouched.
    double start = 0;
    for (int i = 0; i < count; ++i) {
        const double size = span(i);
        if (size > 0 && position >= start && position < start + size) {
            const double ahead = (start + size - position) / size;
            index = i + 1 - ahead;
            return true;
        }
        start += size;
    }
    return false;
}

}  // namespace

// ---- Text

Text::Text(int w, int h) : width(std::max(0, w)), height(std::max(0, h)) {
    const auto cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    chars.resize(cells);
    colours.resize(cells);
    attributes.resize(cells);
    backgrounds.resize(cells);
    lines.resize(static_cast<std::size_t>(height));
    clear();
}

void Text::clear() {
    std::fill(chars.begin(), chars.end(), ' ');
    std::fill(colours.begin(), colours.end(), 0u);
    std::fill(attributes.begin(), attributes.end(), std::uint8_t{0xFF});
    std::fill(backgrounds.begin(), backgrounds.end(), themeColours[0]);
    for (int y = 0; y < height; ++y) {
        const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        lines[static_cast<std::size_t>(y)] = {chars.data() + at, colours.data() + at, attributes.data() + at,
                                              backgrounds.data() + at, width};
    }
}

// ---- The grid

DUVorudPatternUI::DUVorudPatternUI(DUVorudEditInfo& info) : edit(info), slider(info.style) {
    overview.colours.fill(themeColours[12]);
    labels.resize(kCellLabels);
    slider.minimum = 0;
    slider.maximum = 200;
    slider.setValue(100);
    // renderTrack() runs between the two colour settings, so the order of these three calls
    // matters.
    slider.setColour(0x7f8f9eff);
    slider.renderTrack();
    slider.setColour(0xa08060ff);
    // Points at this object's own slider, so it is valid only as long as the grid lives. The value
    // is copied after setValue(100) and does not follow the slider by itself.
    inlineEditor.slider = &slider;
    inlineEditor.value = slider.getValue();
}

DUVorudPatternUI::~DUVorudPatternUI() { clearTextGrid(true); }

// The engine's module wins over the attached one; the result is null when neither exists.
Module* DUVorudPatternUI::editedSong() const {
    return edit.engine && edit.engine->module ? edit.engine->module : module;
}

void DUVorudPatternUI::attach(Pattern* shown, Module* song, Undo* history, const Rect& area) {
    pattern = shown;
    module = song;
    edit.undo = history;
    edit.selection.bindModule(song);
    rect = area;
    // Has to come after the pattern is set: invalidate() returns at once without one, so attaching
    // a null pattern marks nothing.
    invalidate(-1, -1, Dirty::kValues);
}

// A row of -1 stands for all rows of the pattern, and then a channel of -1 for all shown channels.
// With a real row the channel must be real too, otherwise nothing is marked. Flags are OR-ed in,
// so marks already waiting are kept.
void DUVorudPatternUI::invalidate(int channel, int row, std::uint32_t flags) {
    if (!pattern) return;
    if (row != -1) {
        if (channel >= 0 && channel < kChannels && row >= 0 && row < kDirtyRows)
            dirty_[static_cast<std::size_t>(channel * kDirtyRows + row)] |= flags;
        return;
    }
    const int rows = std::clamp(pattern->rowCount(), 0, kGridRows);
    const int count = std::clamp(channelCount, 0, kChannels);
    for (int c = 0; c < count; ++c) {
        const int leader = module ? module->channels[static_cast<std::size_t>(c)].groupLeader : c;
        // Marking a group's leader also marks its followers, but not the reverse. If channels 2 to
        // 4 are led by 2, invalidating 2 marks all three, while invalidating 3 marks only 3.
        if (channel != -1 && c != channel && leader != channel) continue;
        for (int r = 0; r < rows; ++r) dirty_[static_cast<std::size_t>(c * kDirtyRows + r)] |= flags;
    }
}

void DUVorudPatternUI::invalidateChannel(int channel) {
    // The header goes stale even when no pattern is attached, in which case the cells stay
    // unmarked.
    if (channel >= 0 && channel < kChannels) headers[static_cast<std::size_t>(channel)].stale = 1;
    invalidate(channel, -1, Dirty::kRow);
}

void DUVorudPatternUI::invalidateAllTracks() {
    for (int c = 0; c < kChannels; ++c) invalidateChannel(c);
}

void DUVorudPatternUI::clearTextGrid(bool deleteImages) {
    if (deleteImages) bodyImage.reset();
    if (paintedText) paintedText->clear();
    // Marks the whole table directly instead of through invalidate(), so it also works without a
    // pattern and reaches rows and channels outside the current one.
    for (std::uint32_t& word : dirty_) word |= Dirty::kValues;
}

// Reading leaves the flags set. A position outside the table counts as not dirty.
std::uint32_t DUVorudPatternUI::dirtyAt(int channel, int row) const {
    if (channel < 0 || channel >= kChannels || row < 0 || row >= kDirtyRows) return 0;
    return dirty_[static_cast<std::size_t>(channel * kDirtyRows + row)];
}

void DUVorudPatternUI::blit(IDrawContext* source, IDrawContext* target, const Rect& area, const Point& from) {
    if (source && target) source->drawToAt(target, area, from);
}

void DUVorudPatternUI::updateColumns() {
    // Channel groups: a polyphony of 0 or below counts as 1, so the walk always moves on.
    if (Module* song = editedSong()) {
        MutexLock lock(*song, 1000);
        // Without the lock the group update is skipped, and the layouts below are built from the
        // leaders the channels already hold.
        if (lock.taken()) {
            song->updateChannelGroups();
            const Module& shown = module ? *module : *song;
            for (int c = 0; c < kChannels; ++c) {
                // Instrument and slave are taken from the group's leader, so that a whole group
                // agrees. A leader index out of range makes the channel its own leader.
                const int leader = shown.channels[static_cast<std::size_t>(c)].groupLeader;
                const Channel& m =
                    shown.channels[static_cast<std::size_t>(leader >= 0 && leader < kChannels ? leader : c)];
                Channel& target = song->channels[static_cast<std::size_t>(c)];
                target.instrument = m.instrument;
                target.slave = m.slave;
            }
        }
    }
    const Module* shown = module ? module : editedSong();
    auto leaderOf = [&](int c) {
        if (!shown) return c;
        const int leader = shown->channels[static_cast<std::size_t>(c)].groupLeader;
        return leader >= 0 && leader < kChannels ? leader : c;
    };
    for (int c = 0; c < kChannels; ++c) {
        const int leader = leaderOf(c);
        const int fixedInstrument = shown ? shown->channels[static_cast<std::size_t>(leader)].instrument : 0;
        const bool first = leader == c;
        // A group ends where the next channel has another leader, or at the last channel. With
        // channels 0 to 2 led by 0, each gets a pitch column, but only channel 2 gets the volume
        // and effect columns that close the group.
        const bool last = c == kChannels - 1 || leaderOf(c + 1) != leader;
        // The count is not passed on to the layout, so unused entries must stay zero. Up to five
        // kinds are written below; adding another needs room in kSlots.
        int kinds[TrackColumns::kSlots + 1] = {};
        int n = 0;
        if (!isHorizontal() || first) kinds[n++] = ColumnKind::kMarker;
        kinds[n++] = ColumnKind::kPitch;
        if (last) {
            // A non-zero instrument on the leader fixes it for the group, which then needs no
            // instrument column.
            if (fixedInstrument == 0) kinds[n++] = ColumnKind::kInstrument;
            kinds[n++] = ColumnKind::kVolume;
            kinds[n++] = ColumnKind::kEffect;
        }
        TrackColumns& layout = edit.columns[c];
        if (isHorizontal()) layout.setKindsHorizontal(kinds);
        else layout.setKinds(kinds);
    }
    // New column layouts change what every cell shows, whether or not the fit changes.
    relayout(rect, scrollBarBand);
    invalidate(-1, -1, Dirty::kValues);
}

// The pattern's playlist decides when the engine has one, so rows may differ in length. Otherwise
// every row gets the count that follows from the song's speed, or from 6 without a song.
int DUVorudPatternUI::subRowsInRow(int row) const {
    const Module* song = module ? module : editedSong();
    const double speed = song ? song->speed : 6.0;
    if (edit.engine && pattern) {
        if (const Playlist* list = edit.engine->patternPlaylist(pattern->index)) return subRowsAt(*list, row, speed);
    }
    return subRowsOfSpeed(speed);
}

void DUVorudPatternUI::clampCursor() {
    Position& k = edit.cursor;
    // At least one row is assumed, so the cursor has a valid place even without a pattern.
    const int rows = pattern ? std::clamp(pattern->rowCount(), 1, kGridRows) : 1;
    int row = k.row;
    int subRow = k.subrow;
    if (row < 0) {
        row = 0;
        subRow = 0;
    } else if (row >= rows) {
        row = rows - 1;
        // Deliberately too large: with 6 sub-rows in the last row, the second loop below turns 64
        // into 5.
        subRow = edit.subRowZoom ? kMaxSubRows : 0;
    }
    // Borrows from the rows above: row 3, sub-row -1 becomes row 2, sub-row 5 when row 2 has 6
    // sub-rows. At row 0 it stops at sub-row 0.
    while (subRow < 0) {
        if (row <= 0) {
            subRow = 0;
            break;
        }
        --row;
        subRow += subRowsInRow(row);
    }
    // The count is fetched again for each row entered. With 6 sub-rows in row 2, sub-row 7 there
    // becomes row 3, sub-row 1.
    for (int n = subRowsInRow(row); subRow >= n; n = subRowsInRow(row)) {
        if (row >= rows - 1) {
            subRow = n - 1;
            break;
        }
        subRow -= n;
        ++row;
    }
    int channel = k.track;
    int column = k.column;
    // Going left, the channel changes first, because the width to add is that of the channel
    // entered: column -1 on channel 3 becomes column 9 on a channel 2 of 10 characters. Going
    // right, the width of the channel being left is subtracted before moving on.
    if (column < 0) {
        --channel;
        if (channel >= 0 && channel < kChannels) column += edit.columns[channel].charCount;
    } else if (channel >= 0 && channel < kChannels && column >= edit.columns[channel].charCount) {
        column -= edit.columns[channel].charCount;
        ++channel;
    }
    // Stepping off the left edge lands on the very first column, stepping off the right edge on
    // the last column of the last shown channel.
    const int count = std::clamp(channelCount, 1, kChannels);
    if (channel < 0) {
        channel = 0;
        column = 0;
    } else if (channel >= count) {
        channel = count - 1;
        column = edit.columns[channel].charCount - 1;
    }
    // One carry may leave a far-off column outside the channel's fields: it stays on the channel.
    column = std::clamp(column, 0, std::max(0, edit.columns[channel].charCount - 1));
    k = {static_cast<std::int16_t>(channel), static_cast<std::int16_t>(column), static_cast<std::int16_t>(row),
         static_cast<std::int16_t>(subRow)};
}

void DUVorudPatternUI::zoomTo(int size, float duration, Anim<float>::Easing easing) {
    // While a zoom is running, even a request for the current size must pass, since it has to
    // replace the running curve.
    if (!animationRunning(edit.zoom) && size == preferencesFontSize) return;
    size = std::clamp(size, kMinFontSize, kMaxFontSize);
    // Only the curve is set here; preferencesFontSize changes later, in stepAnimations().
    if (duration != 0) {
        Anim<float> a;
        a.addKey(static_cast<float>(preferencesFontSize), 0, Anim<float>::linear);
        a.addKey(static_cast<float>(size), duration, easing ? easing : Anim<float>::linear);
        edit.zoom = a;
        return;
    }
    // Replaces any running curve, which would otherwise go on changing the size at the next step.
    edit.zoom = singleKey(static_cast<float>(size));
    preferencesFontSize = size;
    invalidate(-1, -1, Dirty::kValues);
}

bool DUVorudPatternUI::stepAnimations() {
    bool ran = false;
    if (animationRunning(edit.interfaceVisibility)) {
        edit.interfaceVisibility.value();
        ran = true;
    }
    // The origin's own curves (a jump the navigation animates) give the first visible indexes
    // directly; a running smooth scroll below then has the last word.
    auto step = [](Anim<float>& curve, std::int32_t& whole, float& fraction) {
        const double v = curve.value();
        // Rounding down keeps the fraction non-negative: 3.25 gives 3 and 0.25, -0.5 gives -1 and
        // 0.5. The clamp keeps the cast within 32 bits.
        const double down = std::floor(v);
        whole = static_cast<std::int32_t>(std::clamp(down, -1.0e9, 1.0e9));
        fraction = static_cast<float>(v - down);
    };
    for (auto [curve, first, fraction] : {std::tuple{&edit.origin.curveX, &edit.origin.firstX, &edit.origin.fracX},
                                          std::tuple{&edit.origin.curveY, &edit.origin.firstY, &edit.origin.fracY}}) {
        if (!animationRunning(*curve)) continue;
        step(*curve, *first, *fraction);
        ran = true;
    }
    EditScroll& scroll = edit.scroll;
    const bool runsX = animationRunning(scroll.curveX);
    const bool runsY = animationRunning(scroll.curveY);
    if (runsX || runsY) {
        // Only a running axis advances, but both axes are converted to an origin below, the
        // resting one from its stored position.
        if (runsX) step(scroll.curveX, scroll.x, scroll.fracX);
        if (runsY) step(scroll.curveY, scroll.y, scroll.fracY);
        const bool across = isHorizontal();
        auto apply = [](double h, std::int32_t& first, float& fraction) {
            if (h == -1) return;
            const double down = std::floor(h);
            first = static_cast<std::int32_t>(down);
            fraction = static_cast<float>(h - down);
        };
        double h = 0;
        // Along x: rows of four characters (horizontal), or the channels' widths (vertical).
        const bool foundX =
            across ? fractionalIndex(
                         scroll.x + scroll.fracX, kGridRows, [](int) { return kHorizontalRowWidth; }, h)
                   : fractionalIndex(
                         scroll.x + scroll.fracX, kChannels, [&](int i) { return edit.columns[i].width; }, h);
        // The fraction is a share of the channel or row, not a character count: with channels 10
        // wide, scroll position 15 gives channel 1 and 0.5. A position outside all spans leaves
        // the origin as it was.
        if (foundX) apply(h, edit.origin.firstX, edit.origin.fracX);
        // Along y: the channels' lines (horizontal), or rows of one line (vertical).
        const bool foundY =
            across ? fractionalIndex(
                         scroll.y + scroll.fracY, kChannels, [&](int i) { return edit.columns[i].lines; }, h)
                   : fractionalIndex(
                         scroll.y + scroll.fracY, kGridRows, [](int) { return 1; }, h);
        if (foundY) apply(h, edit.origin.firstY, edit.origin.fracY);
        ran = true;
    }
    if (animationRunning(edit.zoom)) {
        Anim<float>& zoom = edit.zoom;
        zoom.value();
        const int n = zoom.keys.size();
        const double first = zoom.keys[0].value;
        const double last = zoom.keys[n - 1].value;
        // The size does not pass through the values between: until the curve finishes, the smaller
        // end applies. Zooming from 12 to 20 stays at 12 and then jumps to 20, while 20 to 12
        // drops to 12 at the first step.
        const double size = zoom.finished() ? last : std::min(first, last);
        const int whole = static_cast<int>(std::clamp(size, double{kMinFontSize}, double{kMaxFontSize}));
        if (whole != preferencesFontSize) preferencesFontSize = whole;
        ran = true;
    }
    // A moved origin or a new size shifts every cell, so one full invalidation covers whatever
    // ran.
    if (ran) invalidate(-1, -1, Dirty::kValues);
    return ran;
}

}  // namespace TQ
