/*
 * Holds a block of a pattern between a first and a last corner and carries out the edits made on
 * it. Most edits go channel by channel: they gather pointers to the cells in the block, change
 * them, then drop what is left empty. The positions in a row come from subRowCounts, which must
 * match the pattern's speed before anything is walked or counted. Edits do nothing without an
 * active selection and a bound pattern; the bound module supplies channel groups, default volumes
 * and transpose locks. The walks need ordered corners, which orderCorners and normalise arrange.
 */
#include "engine/model/Selection.h"

#include "engine/cells/Cell.h"
#include "engine/cells/Channel.h"
#include "engine/cells/ModelLimits.h"
#include "engine/cells/Track.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace TQ {

namespace {

constexpr int kTableChannels = kChannels;
constexpr int kMaxTicks = kMaxSubrow + 1;

bool inChannels(int c) { return c >= 0 && c < kTableChannels; }

// (row, sub-row) of a position, for the position order.
std::pair<int, int> tick(const Position& p) { return {p.row, p.subrow}; }

void setParameter(DUVorudEffect& e, int value) { e.setValue(std::clamp(value, 0, 255)); }

// The note of a pitch (low 7 bits), -1 for an empty one.
int noteOf(const DUVorudSubrow& s) { return s.DUVorudSubrow::hasPitch() ? (s.pitch & 0x7F) : -1; }

// Without a song, or with an instrument number outside the range tested here, nothing is locked
// and the note may move. Instrument numbers count from 1 and the table from 0, hence the minus
// one.
bool transposeDisabled(const Module* song, const DUVorudSubrow& s) {
    if (!song || s.instrument < 1 || s.instrument > kChainInstruments - 1) return false;
    return song->instruments.at(s.instrument - 1).DisableTranspose != 0;
}

// The volume a note of the sub-row starts with when it has none; -1 when it has no instrument or
// the instrument does not say.
int defaultVolume(const Module* song, const DUVorudSubrow& s) {
    if (!song || s.instrument == 0) return -1;
    return song->instruments.defaultVolumeForCell(s.pitch, s.instrument);
}

// The empty marker differs by field: -1 for volume and panning, where 0 is a real value, 0xFFFF
// for the unsigned depth and 0 for the instrument, whose name code goes with it.
void clearValues(DUVorudSubrow& s, int mask) {
    switch (mask) {
        case SelectionField::kCell:
            // The qualified name rules out virtual dispatch. A row's own cell is a DUVorudRow that
            // the edits reach through its DUVorudSubrow base, and this runs the base's clear for
            // it too.
            s.DUVorudSubrow::clear();
            break;
        case SelectionField::kPitch:
            s.pitch = Pitch::kEmpty;
            break;
        case SelectionField::kInstrument:
            s.instrument = 0;
            s.code[0] = s.code[1] = 0;
            break;
        case SelectionField::kVolume:
            s.volume = -1;
            break;
        case SelectionField::kPan:
            s.panning = -1;
            break;
        case SelectionField::kDepth:
            s.depth = 0xFFFF;
            break;
        case SelectionField::kEffect:
            s.effect = DUVorudEffect{};
            break;
        default:
            break;  // two fields at once name no field
    }
}

// Slots 1 to 5 belong to pitch, instrument, volume, pan and depth in that order. The effect owns
// three slots, 6 to 8, so clearing it takes a loop. The list is updated once, after the last slot
// has been set.
void clearFormulas(DUVorudSubrow& s, int mask) {
    switch (mask) {
        case SelectionField::kCell:
            s.formulas.clear();
            break;
        case SelectionField::kPitch:
            s.formulas.set(1, std::string());
            break;
        case SelectionField::kInstrument:
            s.formulas.set(2, std::string());
            break;
        case SelectionField::kVolume:
            s.formulas.set(3, std::string());
            break;
        case SelectionField::kPan:
            s.formulas.set(4, std::string());
            break;
        case SelectionField::kDepth:
            s.formulas.set(5, std::string());
            break;
        case SelectionField::kEffect:
            for (int m = 6; m <= 8; ++m) s.formulas.set(m, std::string());
            break;
        default:
            break;
    }
    s.formulas.update();
}

int clamped64(int v) { return std::clamp(v, 0, 64); }

// Writes a field's value within the field's range: pitch 0-119, instrument 1-262 (its name code
// cleared), volume, pan and depth 0-64, effect parameter 0-255.
void writeField(DUVorudSubrow& s, int mask, int value) {
    switch (mask) {
        case SelectionField::kPitch:
            s.pitch = static_cast<std::uint16_t>(std::clamp(value, 0, 119));
            break;
        case SelectionField::kInstrument:
            s.instrument = static_cast<std::int16_t>(std::clamp(value, 1, kChainInstruments));
            s.code[0] = s.code[1] = 0;
            break;
        case SelectionField::kVolume:
            s.volume = static_cast<std::int16_t>(clamped64(value));
            break;
        case SelectionField::kPan:
            s.panning = static_cast<std::int16_t>(clamped64(value));
            break;
        case SelectionField::kDepth:
            s.depth = static_cast<std::uint16_t>(clamped64(value));
            break;
        case SelectionField::kEffect:
            setParameter(s.effect, value);
            break;
        default:
            break;
    }
}

// Swaps field by field because either side may be a row's own cell seen through its base. A field
// that is not listed here stays where it is, so one added to the sub-row has to be added here as
// well or swapWith leaves it behind.
void exchange(DUVorudSubrow& a, DUVorudSubrow& b) {
    std::swap(a.pitch, b.pitch);
    std::swap(a.volume, b.volume);
    std::swap(a.instrument, b.instrument);
    std::swap(a.code[0], b.code[0]);
    std::swap(a.code[1], b.code[1]);
    std::swap(a.panning, b.panning);
    std::swap(a.depth, b.depth);
    std::swap(a.effect.command, b.effect.command);
    std::swap(a.effect.high, b.effect.high);
    std::swap(a.effect.low, b.effect.low);
    std::swap(a.effect.terminator, b.effect.terminator);
    FormulaList held(a.formulas);
    a.formulas = b.formulas;
    b.formulas = held;
}

void reportError(const char* text) { postMessage(std::string("ERROR: ") + text, kLogMessage, 1.0f); }

}  // namespace

//==============================================================================
// Corners and binding

Position Selection::start() const {
    Position p;
    p.track = static_cast<std::int16_t>(firstTrack);
    p.column = static_cast<std::int16_t>(firstColumn);
    p.row = static_cast<std::int16_t>(firstRow);
    p.subrow = static_cast<std::int16_t>(firstSubRow);
    return p;
}

Position Selection::end() const {
    Position p;
    p.track = static_cast<std::int16_t>(lastTrack);
    p.column = static_cast<std::int16_t>(lastColumn);
    p.row = static_cast<std::int16_t>(lastRow);
    p.subrow = static_cast<std::int16_t>(lastSubRow);
    return p;
}

void Selection::setStart(const Position& p) {
    firstTrack = p.track;
    firstColumn = p.column;
    firstRow = p.row;
    firstSubRow = p.subrow;
}

void Selection::setEnd(const Position& p) {
    lastTrack = p.track;
    lastColumn = p.column;
    lastRow = p.row;
    lastSubRow = p.subrow;
}

// Returns a copy shrunk to the single position under the cursor. The binding and the sub-row
// counts carry over, while gesture, move and flag are put back so that the copy does not take over
// a gesture in progress.
Selection Selection::atCursor(const Position& cursor) const {
    Selection s = *this;
    s.setStart(cursor);
    s.setEnd(cursor);
    s.gesture = kNoGesture;
    s.move = false;
    s.flag = kSet;
    return s;
}

// The channel pointer is borrowed from the song, so the selection must be bound again before that
// song goes away. With no song, channels inside the range count as active and lead themselves.
void Selection::bindModule(Module* song) {
    module = song;
    channels = song ? song->channels.data() : nullptr;
}

void Selection::bindPattern(Pattern* target) {
    bound = target;
    source = target;
    // Unbinding with null leaves the last pattern number in place.
    if (target) pattern = target->index;
}

// Keeps the count between 1 and kMaxTicks: a row has at least its own position, and sub-row
// numbers end at kMaxSubrow.
SubRowCounts Selection::filledCounts(int ticks) {
    SubRowCounts counts;
    counts.fill(static_cast<std::uint8_t>(std::clamp(ticks, 1, kMaxTicks)));
    return counts;
}

void Selection::setSubRowCounts(const Playlist& patternPlaylist, double songSpeed) {
    // Fills the whole table, not just the bound pattern's rows, because footprintEnd may step as
    // far as kMaxRows when no pattern is bound.
    for (int r = 0; r < kMaxRows; ++r)
        subRowCounts[static_cast<std::size_t>(r)] =
            static_cast<std::uint8_t>(std::clamp(subRowsAt(patternPlaylist, r, songSpeed), 1, kMaxTicks));
}

void Selection::setSubRowCounts(int ticks) { subRowCounts = filledCounts(ticks); }

// The answer is at least 1 even for a row outside the table or a stored 0. Callers subtract 1 to
// get the last sub-row, and a 0 would give them -1.
int Selection::subRowsInRow(int row) const {
    if (row < 0 || row >= kMaxRows) return 1;
    return std::clamp(static_cast<int>(subRowCounts[static_cast<std::size_t>(row)]), 1, kMaxTicks);
}

//==============================================================================
// Channel groups

const Channel* Selection::channel(int c) const {
    if (!channels || c < 0 || c >= kTableChannels) return nullptr;
    return &channels[c];
}

bool Selection::channelActive(int c) const {
    if (c < 0 || c >= kTableChannels) return false;
    // Bit 0 alone decides: a channel with active 1 counts, one with active 2 does not.
    return !channels || (channels[c].active & 1) != 0;
}

// Takes the tracks in either order, so it can be asked before the corners are sorted. Both ends
// are clamped to existing channels, which keeps the loop short and inside the table.
bool Selection::noActiveChannel() const {
    if (!active()) return true;
    const int from = std::clamp(std::min(firstTrack, lastTrack), 0, kTableChannels - 1);
    const int to = std::clamp(std::max(firstTrack, lastTrack), 0, kTableChannels - 1);
    for (int c = from; c <= to; ++c)
        if (channelActive(c)) return false;
    return true;
}

// A group's width is its leader's polyphony, counted as 1 below 1 (files hold 0 and negative
// values) and never past channel 63; a leader record whose group does not reach `c` leaves `c`
// its own leader.
int Selection::leaderOf(int c) const {
    const Channel* record = channel(c);
    if (!record) return c;
    const int leader = record->groupLeader;
    if (leader < 0 || leader > c) return c;
    // With leader 4 and polyphony 3 the group covers channels 4 to 6: channel 6 gets 4 as its
    // leader, channel 7 gets itself. The upper clamp bound keeps the group inside the table.
    const int width = std::clamp(channels[leader].polyphony, 1, kTableChannels - leader);
    return leader + width - 1 >= c ? leader : c;
}

int Selection::lastOfGroup(int c) const {
    if (!channel(c)) return c;
    const int leader = leaderOf(c);
    // The width is read from the leader, not from c: for channel 5 in a group led by 4 with
    // polyphony 3 the result is 4 + 3 - 1 = 6. If leaderOf fell back to c, it is c's own polyphony
    // that counts.
    const int width = std::clamp(channels[leader].polyphony, 1, kTableChannels - leader);
    return std::max(c, leader + width - 1);
}

//==============================================================================
// Ordering

void Selection::orderCorners() {
    // The two axes are sorted apart from each other, so a drag from track 5, row 2 to track 3, row
    // 10 becomes tracks 3 to 5 and rows 2 to 10. Columns travel with their tracks and sub-rows
    // with their rows; they decide only when both ends share the same track or row.
    if (firstTrack > lastTrack || (firstTrack == lastTrack && firstColumn > lastColumn)) {
        std::swap(firstTrack, lastTrack);
        std::swap(firstColumn, lastColumn);
    }
    if (firstRow > lastRow || (firstRow == lastRow && firstSubRow > lastSubRow)) {
        std::swap(firstRow, lastRow);
        std::swap(firstSubRow, lastSubRow);
    }
}

// Widens the selection to whole channels, whole channel groups and, when a pattern is bound, whole
// rows clipped to that pattern. A selection that is not active gets the widening alone.
void Selection::normalise() {
    firstColumn = 0;
    lastColumn = 8;
    // The corners may still be in either order, so the lower track goes to its group's leader and
    // the higher one to its group's last channel. With a group on channels 4 to 6, selecting
    // channel 5 alone gives 4 to 6.
    if (firstTrack <= lastTrack) {
        firstTrack = leaderOf(firstTrack);
        lastTrack = lastOfGroup(lastTrack);
    } else {
        lastTrack = leaderOf(lastTrack);
        firstTrack = lastOfGroup(firstTrack);
    }
    if (!active()) return;
    if (bound) {
        const int rows = bound->rowCount();
        // Switching the selection off does not end the method; the remaining steps still bring the
        // corners into shape.
        if (lastRow < 0) setActive(false);
        if (lastRow >= rows) lastRow = rows - 1;
        if (firstRow < 0) firstRow = 0;
        if (firstRow >= rows) setActive(false);
        firstSubRow = 0;
        if (firstTrack < 0) {
            firstTrack = 0;
            firstColumn = 0;
        }
        if (firstTrack >= kTableChannels) setActive(false);
        if (lastTrack < 0) setActive(false);
        if (lastTrack >= kTableChannels) {
            lastTrack = kTableChannels - 1;
            lastColumn = 8;
        }
    }
    if (std::pair(firstRow, firstSubRow) > std::pair(lastRow, lastSubRow)) std::swap(firstRow, lastRow);
    // Has to follow the swap above, since the count belongs to the row that ended up last. If that
    // row has 6 sub-rows, the selection ends on sub-row 5.
    if (bound) lastSubRow = subRowsInRow(lastRow) - 1;
    // Only the tracks change places. The columns already run from 0 to 8, and swapping them too
    // would turn them round.
    if (std::pair(firstTrack, firstColumn) > std::pair(lastTrack, lastColumn)) std::swap(firstTrack, lastTrack);
    if (leaderOf(firstTrack) != firstTrack) {
        firstTrack = leaderOf(firstTrack);
        return;
    }
    lastTrack = lastOfGroup(lastTrack);
}

//==============================================================================
// Queries

bool Selection::contains(const Position& p) const {
    if (!active()) return false;
    const auto at = std::pair<int, int>(p.track, p.column);
    if (at < std::pair(firstTrack, firstColumn) || at > std::pair(lastTrack, lastColumn)) return false;
    return tick(p) >= std::pair(firstRow, firstSubRow) && tick(p) <= std::pair(lastRow, lastSubRow);
}

namespace {

// Calls `visit(row, subRow)` for every position of the rows firstRow..lastRow, the first row from
// its start sub-row, the last up to its end sub-row; rows outside 0..255 and sub-rows outside
// 0..63 have no position.
template <typename Visit>
void forEachPosition(const Selection& s, Visit&& visit) {
    for (int r = std::max(s.firstRow, 0); r <= std::min(s.lastRow, kMaxRows - 1); ++r) {
        // With 6 sub-rows a row, a selection from row 2, sub-row 3 to row 4, sub-row 1 visits 3 +
        // 6 + 2 = 11 positions. Rows in reversed order give no visit at all.
        const int from = std::max(r == s.firstRow ? s.firstSubRow : 0, 0);
        const int to = std::min(r == s.lastRow ? s.lastSubRow : s.subRowsInRow(r) - 1, kMaxSubrow);
        for (int k = from; k <= to; ++k) visit(r, k);
    }
}

}  // namespace

// Counts by the same walk the edits use, so rows and sub-rows that have no position are left out
// here as well.
int Selection::positionCount() const {
    if (!active()) return 0;
    int count = 0;
    forEachPosition(*this, [&](int, int) { ++count; });
    return count;
}

// Compares heights only. Once normalise has clipped the rows to the pattern, an equal height can
// only mean the rows from 0 to the last.
bool Selection::coversWholePattern() const { return active() && bound && lastRow - firstRow + 1 == bound->rowCount(); }

// Moves one position at a time because rows may differ in their number of sub-rows, and stops at
// the last position of the last row. With 4 sub-rows a row, two steps from row 2, sub-row 3 lead
// to row 3, sub-row 1. Track and column pass through unchanged.
Position Selection::advance(Position from, int steps, int rows) const {
    rows = std::clamp(rows, 1, kMaxRows);
    int row = std::clamp(static_cast<int>(from.row), 0, rows - 1);
    int sub = std::clamp(static_cast<int>(from.subrow), 0, subRowsInRow(row) - 1);
    for (; steps > 0; --steps) {
        if (sub + 1 < subRowsInRow(row)) {
            ++sub;
        } else if (row + 1 < rows) {
            ++row;
            sub = 0;
        } else {
            break;
        }
    }
    from.row = static_cast<std::int16_t>(row);
    from.subrow = static_cast<std::int16_t>(sub);
    return from;
}

Position Selection::footprintEnd(const Position& origin, int channelOffset, int extra) const {
    if (!active()) return origin;
    // The end is itself one of the positions, hence the minus one: a block of 8 positions ends 7
    // steps after its origin. The track set below is not clamped, so it can lie past the last
    // channel.
    Position end = advance(origin, positionCount() + extra - 1, bound ? bound->rowCount() : kMaxRows);
    end.track = static_cast<std::int16_t>(origin.track + (lastTrack - firstTrack) + channelOffset);
    end.column = kLastColumn;
    return end;
}

//==============================================================================
// Traversal

bool Selection::collectPositions(int c, std::vector<DUVorudSubrow*>& list) const {
    if (!active() || !bound || c < firstTrack || c > lastTrack || !inChannels(c)) return false;
    Track* track = bound->track(c);
    forEachPosition(*this, [&](int r, int k) {
        if (DUVorudRow* cell = track->row(r))
            if (DUVorudSubrow* s = Track::positionIn(*cell, k)) list.push_back(s);
    });
    return true;
}

// Takes one entry per row, the row's own cell, whatever sub-rows the corners name. This works
// because a DUVorudRow is itself a DUVorudSubrow. It appends in the same way as collectPositions.
bool Selection::collectRowCells(int c, std::vector<DUVorudSubrow*>& list) const {
    if (!active() || !bound || c < firstTrack || c > lastTrack || !inChannels(c)) return false;
    Track* track = bound->track(c);
    for (int r = std::max(firstRow, 0); r <= std::min(lastRow, kMaxRows - 1); ++r)
        if (DUVorudRow* cell = track->row(r)) list.push_back(cell);
    return true;
}

void Selection::tidyChannel(int c, std::vector<DUVorudSubrow*>& list) const {
    // Emptied before anything is deleted, because its pointers may lead into cells that go below.
    // The collectors append, so this also readies the list for the next channel.
    list.clear();
    if (!bound || !inChannels(c) || !bound->tracks[static_cast<std::size_t>(c)]) return;
    Track& track = *bound->tracks[static_cast<std::size_t>(c)];
    // Empty sub-rows go first, so that deleteEmptyCells judges cells already rid of them.
    for (int r = std::max(firstRow, 0); r <= std::min(lastRow, kMaxRows - 1); ++r)
        if (DUVorudRow* cell = track.findCell(r)) Track::dropEmptySubrows(*cell);
    track.deleteEmptyCells();
}

//==============================================================================
// Edits

void Selection::removeAnnotations() {
    if (!active() || !bound) return;
    auto& items = bound->annotations.items;
    // An annotation goes only when both its ends are inside; one that reaches out of the selection
    // stays whole.
    const auto removed =
        std::erase_if(items, [&](const Annotation& a) { return contains(a.start) && contains(a.end); });
    if (removed > 0) bound->annotations.set(1);
}

void Selection::clear(int mask, bool orphansOnly) {
    if (!active() || !bound) return;
    std::vector<DUVorudSubrow*> list;
    for (int c = firstTrack; c <= lastTrack; ++c) {
        if (!collectPositions(c, list)) continue;
        for (DUVorudSubrow* s : list) {
            // With orphansOnly, a cell that has a pitch or an instrument is kept whole, and what
            // goes are values standing without a note.
            if (orphansOnly && (s->DUVorudSubrow::hasPitch() || s->instrument != 0)) continue;
            // The formula bit is a modifier: kPitch with kFormulas clears the pitch's formula and
            // leaves the pitch itself. It is stripped here because clearFormulas matches its mask
            // against single fields.
            if (mask & SelectionField::kFormulas) clearFormulas(*s, mask & ~SelectionField::kFormulas);
            else clearValues(*s, mask);
        }
        tidyChannel(c, list);
    }
    // Annotations belong to no single field, so they go only when whole cells are cleared.
    if (mask == SelectionField::kCell || mask == (SelectionField::kCell | SelectionField::kFormulas))
        removeAnnotations();
}

// Adds the amount to one field of the cells that have a value there and holds the result in the
// field's range: pitch 118 plus 5 stays at 119. The mask must name a single field, as a
// combination matches no case.
void Selection::offset(int mask, int amount) {
    if (!active() || !bound) return;
    std::vector<DUVorudSubrow*> list;
    for (int c = firstTrack; c <= lastTrack; ++c) {
        if (!collectPositions(c, list)) continue;
        for (DUVorudSubrow* s : list) {
            switch (mask) {
                case SelectionField::kPitch: {
                    // Ditto, cut and off are not notes: moving them would make notes of them.
                    const int note = s->DUVorudSubrow::hasPitch() ? (s->pitch & 0xFF) : -1;
                    if (note < 0 || note >= Pitch::kDitto || transposeDisabled(module, *s)) break;
                    s->pitch = static_cast<std::uint16_t>(std::clamp(note + amount, 0, 119));
                    break;
                }
                case SelectionField::kInstrument:
                    // 0 means no instrument; without this test the clamp would turn it into
                    // instrument 1 or higher.
                    if (s->instrument == 0) break;
                    s->instrument = static_cast<std::int16_t>(std::clamp(s->instrument + amount, 1, kChainInstruments));
                    s->code[0] = s->code[1] = 0;
                    break;
                case SelectionField::kVolume:
                    if (s->volume >= 0) {
                        s->volume = static_cast<std::int16_t>(clamped64(s->volume + amount));
                    } else if (const int from = defaultVolume(module, *s); from >= 0) {
                        s->volume = static_cast<std::int16_t>(clamped64(from + amount));
                    }
                    break;
                case SelectionField::kPan:
                    if (s->panning >= 0) s->panning = static_cast<std::int16_t>(clamped64(s->panning + amount));
                    break;
                case SelectionField::kDepth:
                    // The marker 0xFFFF has to be tested first, or the clamp would take 65535 for
                    // a large depth and write 64.
                    if (s->depth != 0xFFFF) s->depth = static_cast<std::uint16_t>(clamped64(s->depth + amount));
                    break;
                case SelectionField::kEffect:
                    // A dot with parameter 0 is the empty effect. A command with parameter 0 is a
                    // real one and does take the amount.
                    if (s->effect.command == '.' && s->effect.value() == 0) break;
                    setParameter(s->effect, s->effect.value() + amount);
                    break;
                default:
                    break;
            }
        }
        tidyChannel(c, list);
    }
}

// Writes the same value to the selected positions, or to the rows' own cells when subRows is
// false. The value is clamped by writeField, so this cannot empty a field: a volume of -1 is
// stored as 0.
void Selection::setValue(int mask, int value, bool subRows) {
    if (!active() || !bound) return;
    std::vector<DUVorudSubrow*> list;
    for (int c = firstTrack; c <= lastTrack; ++c) {
        if (!(subRows ? collectPositions(c, list) : collectRowCells(c, list))) continue;
        for (DUVorudSubrow* s : list) {
            // Only notes take a pitch, and only cells that name an instrument take another.
            if (mask == SelectionField::kPitch &&
                (!s->DUVorudSubrow::hasPitch() || (s->pitch & 0xFF) > Pitch::kDitto || transposeDisabled(module, *s)))
                continue;
            if (mask == SelectionField::kInstrument && s->instrument == 0) continue;
            writeField(*s, mask, value);
        }
        // Row mode deletes nothing, but the list must still be emptied because collectRowCells
        // appends.
        if (subRows) tidyChannel(c, list);
        else list.clear();
    }
}

void Selection::amplify(double factor) {
    if (!active() || !bound) return;
    std::vector<DUVorudSubrow*> list;
    const auto scaled = [&](int volume) {
        // The fraction is cut: 33 at factor 0.5 becomes 16. Volumes reaching this point are not
        // negative, so a positive factor can only pass the top, where 50 at 1.5 gives 75 and is
        // held at 64, and a factor of 0 or less ends at 0.
        const int v = static_cast<int>(std::trunc(volume * factor));
        return static_cast<std::int16_t>(factor > 0 ? std::min(v, 64) : std::max(v, 0));
    };
    for (int c = firstTrack; c <= lastTrack; ++c) {
        if (!collectPositions(c, list)) continue;
        for (DUVorudSubrow* s : list) {
            if (s->volume >= 0) s->volume = scaled(s->volume);
            else if (const int from = defaultVolume(module, *s); from >= 0) s->volume = scaled(from);
        }
        tidyChannel(c, list);
    }
}

void Selection::interpolateRows(int mask) { interpolate(mask, false); }
void Selection::interpolateSubRows(int mask) { interpolate(mask, true); }

void Selection::interpolate(int mask, bool subRows) {
    if (!active() || !bound) return;
    const int count = subRows ? positionCount() : std::min(lastRow, kMaxRows - 1) - std::max(firstRow, 0) + 1;
    // Below three positions there is nothing between the ends to fill.
    if (count < 3) return;
    std::vector<DUVorudSubrow*> list;
    for (int c = firstTrack; c <= lastTrack; ++c) {
        if (!(subRows ? collectPositions(c, list) : collectRowCells(c, list))) continue;
        const int n = static_cast<int>(list.size());
        DUVorudSubrow& first = *list.front();
        DUVorudSubrow& last = *list.back();
        // The ramp's ends, or no ramp for this channel.
        int from = -1;
        int to = -1;
        switch (mask) {
            case SelectionField::kPitch:
                // Only between notes: a ramp towards cut, off or ditto would write those values.
                if (noteOf(first) >= 0 && noteOf(first) <= 119 && noteOf(last) >= 0 && noteOf(last) <= 119) {
                    from = noteOf(first);
                    to = noteOf(last);
                }
                break;
            case SelectionField::kVolume:
                from = first.volume;
                to = last.volume;
                break;
            case SelectionField::kPan:
                from = first.panning;
                to = last.panning;
                break;
            case SelectionField::kDepth:
                from = first.depth;
                to = last.depth;
                break;
            case SelectionField::kEffect:
                // Parameters of two different commands share no scale, so both ends must carry the
                // same command.
                if (first.effect.command == last.effect.command) {
                    from = first.effect.value();
                    to = last.effect.value();
                }
                break;
            default:
                break;
        }
        // The empty markers fail this test, -1 at the bottom and depth 65535 at the top, so a ramp
        // needs a value at both ends. Pitch and effect parameters may pass 64 and are checked
        // against -1 alone.
        const bool ramp = mask == SelectionField::kEffect || mask == SelectionField::kPitch
                              ? from >= 0 && to >= 0
                              : from >= 0 && from <= 64 && to >= 0 && to <= 64;
        if (ramp && n >= 3) {
            // There is one step fewer than there are positions: from 0 to 10 over 4 positions the
            // step is 10 / 3, and the two inner cells get 3 and 6. The ends keep their values.
            const float step = static_cast<float>(to - from) / static_cast<float>(n - 1);
            float v = static_cast<float>(from);
            // Every inner position takes its step, a skipped one included, so the ramp keeps its
            // shape around a cell that keeps its own value.
            for (int i = 1; i < n - 1; ++i) {
                v += step;
                const int value = static_cast<int>(std::trunc(v));
                DUVorudSubrow& s = *list[static_cast<std::size_t>(i)];
                if (mask == SelectionField::kPitch && transposeDisabled(module, s)) continue;
                writeField(s, mask, value);
            }
        }
        if (subRows) tidyChannel(c, list);
        else list.clear();
    }
}

// Spreads the positions to twice their distance, with an empty one after each. The block grows
// downwards over what follows it, and what would pass the last available position is lost.
void Selection::doubleLength() {
    if (!active() || !bound) return;
    const std::span<const std::uint8_t> counts(subRowCounts);
    std::vector<DUVorudSubrow*> sources;
    std::vector<DUVorudSubrow*> targets;
    Position last = end();
    for (int c = firstTrack; c <= lastTrack; ++c) {
        if (!inChannels(c)) continue;
        Track& track = *bound->track(c);
        if (!collectPositions(c, sources)) continue;
        const int n = static_cast<int>(sources.size());
        track.collectPositions(targets, firstRow, firstSubRow, 2 * n, counts);
        const int reached = static_cast<int>(targets.size());
        // Runs backwards because sources and targets start at the same cell: position i moves to
        // 2i, whose old content has by then moved on. A B C becomes A, empty, B, empty, C, empty.
        // Position 0 is already in place.
        for (int i = n - 1; i >= 0; --i) {
            if (i > 0 && 2 * i < reached)
                targets[static_cast<std::size_t>(2 * i)]->assign(*sources[static_cast<std::size_t>(i)]);
            if (2 * i + 1 < reached) targets[static_cast<std::size_t>(2 * i + 1)]->DUVorudSubrow::clear();
        }
        // Cleared by hand, since tidyChannel, which does this for the other edits, is not called
        // here.
        sources.clear();
        last = track.tidyPositions(targets, firstRow, firstSubRow, counts);
    }
    lastRow = last.row;
    lastSubRow = last.subrow;
}

void Selection::halveLength() {
    if (!active() || !bound) return;
    const int n = positionCount();
    if (n < 2) return;
    // Rounds up, so the last of an odd number of positions survives: A B C D E keeps A C E, and
    // the two positions after them are cleared.
    const int half = (n + 1) / 2;
    std::vector<DUVorudSubrow*> list;
    for (int c = firstTrack; c <= lastTrack; ++c) {
        if (!collectPositions(c, list)) continue;
        const int size = static_cast<int>(list.size());
        // Runs forwards, the reverse of doubleLength: the source 2k lies ahead of the target k and
        // has not been overwritten yet.
        for (int k = 1; k < half && 2 * k < size; ++k)
            list[static_cast<std::size_t>(k)]->assign(*list[static_cast<std::size_t>(2 * k)]);
        for (int k = half; k < size; ++k) list[static_cast<std::size_t>(k)]->DUVorudSubrow::clear();
        tidyChannel(c, list);
    }
    // The new end is worked out from the sub-row counts, because the cell pointers are gone after
    // tidying.
    const Position last = advance(start(), half - 1, bound->rowCount());
    lastRow = last.row;
    lastSubRow = last.subrow;
}

// Exchanges the block with one of equal size at the cursor, in the same or another pattern, and
// then moves the selection onto the new place. Both checks come before the first exchange, so a
// false return leaves the cells untouched.
bool Selection::swapWith(Pattern& target, const Position& cursor) {
    if (!active() || !bound) return false;
    const int width = lastTrack - firstTrack;
    const int height = lastRow - firstRow;
    const int n = positionCount();
    const std::span<const std::uint8_t> counts(subRowCounts);
    // Positions, not rows: the destination's ticks run from the cursor's sub-row on, so it may
    // reach into the selection's rows without starting in them.
    const Position destinationEnd = advance(cursor, n - 1, target.rowCount());
    // Two ranges meet when each starts no later than the other ends. Tracks 2 to 3 and a cursor on
    // track 3 do meet. Channels and ticks must both meet, in the same pattern, for cells to be
    // source and destination at once.
    const bool channelsMeet = cursor.track <= lastTrack && firstTrack <= cursor.track + width;
    const bool ticksMeet =
        tick(cursor) <= std::pair(lastRow, lastSubRow) && std::pair(firstRow, firstSubRow) <= tick(destinationEnd);
    if (&target == bound && channelsMeet && ticksMeet) {
        reportError("Swap regions overlap.");
        return false;
    }
    if (cursor.track < 0 || cursor.row < 0 || cursor.subrow < 0 || cursor.row + height >= target.rowCount() ||
        cursor.track + width >= kTableChannels) {
        reportError("Swap region outside of pattern.");
        return false;
    }
    std::vector<DUVorudSubrow*> sources;
    std::vector<DUVorudSubrow*> targets;
    Position last = cursor;
    for (int c = firstTrack; c <= lastTrack; ++c) {
        if (!collectPositions(c, sources)) continue;
        Track& destination = *target.track(cursor.track + c - firstTrack);
        destination.collectPositions(targets, cursor.row, cursor.subrow, n, counts);
        // Only pairs that exist: a destination that starts on a later tick ends before the
        // source does, and what has no partner stays where it is.
        const std::size_t pairs = std::min(sources.size(), targets.size());
        for (std::size_t i = 0; i < pairs; ++i) exchange(*sources[i], *targets[i]);
        tidyChannel(c, sources);
        last = destination.tidyPositions(targets, cursor.row, cursor.subrow, counts);
    }
    // Binding again also updates the pattern number, so the corners set below are read against the
    // target.
    bindPattern(&target);
    firstTrack = cursor.track;
    firstRow = cursor.row;
    firstSubRow = cursor.subrow;
    lastTrack = cursor.track + width;
    lastRow = last.row;
    lastSubRow = last.subrow;
    return true;
}

void Selection::applyFormulas(Module& song, SelectionFormulaRunner& runner) {
    if (!active() || !bound) return;
    // Limits the tracks itself because it does not go through the collectors. Channels run left to
    // right and rows downwards, so a formula finds what earlier ones have already changed.
    for (int c = std::max(firstTrack, 0); c <= std::min(lastTrack, kTableChannels - 1); ++c) {
        for (int r = std::max(firstRow, 0); r <= std::min(lastRow, kMaxRows - 1); ++r) {
            // Code may change or delete any cell, so each row is looked up again.
            DUVorudRow* cell = bound->track(c)->row(r);
            // Only the row's own cell is handed to the runner; formulas held by its further
            // sub-rows are not looked at here.
            if (cell && !cell->formulas.empty()) runner.evaluate(song, *bound, *cell, c, r);
        }
    }
}

}  // namespace TQ
