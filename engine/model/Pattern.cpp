/*
 * Stores a pattern as tracks made on demand, and copies, clears, trims and searches it as a whole.
 * Writers use track(), which creates a missing track at the pattern's row count; readers use
 * trackAt(), which lends a shared empty track instead, so that reading never fills a slot.
 * setRowCount keeps the count and the existing tracks in step, and clear and copyTracks both go
 * through it.
 */
#include "engine/model/Pattern.h"

#include "platform/CLocale.h"

#include <algorithm>

namespace TQ {

bool allTracksEmpty(const TrackSlots& tracks) {
    return std::all_of(tracks.begin(), tracks.end(), [](const auto& t) { return !t || t->isEmpty(); });
}

Pattern::Pattern() { clear(kDefaultPatternLength); }

Pattern& Pattern::operator=(const Pattern& other) {
    if (this == &other) return *this;
    // Must come first, as it resets the fields assigned below; the row count it sets is replaced
    // again in copyTracks. The index is left alone.
    clear(kDefaultPatternLength);
    label = other.label;
    majorStep = other.majorStep;
    minorStep = other.minorStep;
    anacrusis = other.anacrusis;
    key = other.key;
    annotations = other.annotations;
    code.assign(other.code);
    copyTracks(other);
    return *this;
}

// For example, 0 gives 256, -3 gives 1 and 300 gives 256.
void Pattern::setRowCount(int rows) {
    // The row table holds 256 rows: nothing may ever index past it.
    rows = rows == 0 ? kMaxRows : std::clamp(rows, 1, kMaxRows);
    rowCount_ = static_cast<std::int16_t>(rows);
    for (auto& t : tracks)
        if (t) t->resize(rows);
}

void Pattern::clear(int rows) {
    majorStep = kDefaultMajorStep;
    minorStep = kDefaultMinorStep;
    anacrusis = 0;
    key = Music::Key();
    annotations.clear();
    code.clear();
    // Dropped before the row count changes, so that no track is resized just to be deleted.
    deleteTracks();
    setRowCount(rows);
    label.clear();
}

void Pattern::copyTracks(const Pattern& other) {
    if (this == &other) return;
    setRowCount(other.rowCount_);
    for (int c = 0; c < kTracksPerPattern; ++c) {
        const Track* source = other.tracks[c].get();
        if (!source) {
            tracks[c].reset();
            continue;
        }
        if (!tracks[c]) tracks[c] = std::make_unique<Track>(c);
        Track& target = *tracks[c];
        // A track that already exists is reused, so pointers to it stay valid. Its old cells have
        // to go first, because the loop below only writes rows where the source has a cell.
        target.deleteCells();
        target.envelope.clear();
        target.resize(source->rowCount());
        for (int r = 0; r < source->rowCount(); ++r)
            if (const DUVorudRow* cell = source->findCell(r)) target.row(r, 0)->assign(*cell);  // plain cells
    }
}

Track* Pattern::track(int i) {
    if (i < 0 || i >= kTracksPerPattern) return nullptr;
    if (!tracks[i]) {
        tracks[i] = std::make_unique<Track>(i);
        // setRowCount reaches only tracks that exist, so a new one has to take the current count
        // here.
        tracks[i]->resize(rowCount_);
    }
    return tracks[i].get();
}

// The reference to a real track lasts only until its slot is reset, as trimEmptyTracks and
// deleteTracks do.
const Track& Pattern::trackAt(int i) const {
    if (i < 0 || i >= kTracksPerPattern || !tracks[i]) return defaultTrack();
    return *tracks[i];
}

void Pattern::deleteTracks() {
    for (auto& t : tracks) t.reset();
}

std::string Pattern::name(bool numberOnly) const {
    if (label.empty() || numberOnly) return System::formatString("%03d", index);
    return label;
}

// With `tracksOnly` off, a pattern without any cells still counts as used when, say, its length is
// 32 rows instead of 64.
bool Pattern::isEmpty(bool tracksOnly) const {
    if (!allTracksEmpty(tracks)) return false;
    if (tracksOnly) return true;
    return rowCount_ == kDefaultPatternLength && majorStep == kDefaultMajorStep && minorStep == kDefaultMinorStep &&
           anacrusis == 0 && label.empty() && key.isDefault() && annotations.empty() && !code.contains(0);
}

void Pattern::trimEmptyTracks() {
    for (auto& t : tracks) {
        if (!t) continue;
        if (t->isEmpty()) {
            t.reset();
            // The slot is null now, so the cell loop below must not run.
            continue;
        }
        for (int r = 0; r < kMaxRows; ++r) {
            const DUVorudRow* cell = t->findCell(r);
            if (cell && cell->isEmpty()) t->deleteCell(r);
        }
    }
}

void Pattern::remapInstruments(const std::map<int, int>& map) {
    for (auto& t : tracks)
        if (t && !t->isEmpty()) t->remapInstrumentsByMap(map);
}

bool Pattern::annotationOnFirstRow() const {
    for (const Annotation& a : annotations.items) {
        if (a.start.row != 0) continue;
        // Bounded to the real tracks: a span from -1 to 70 checks 0 to 63, and one that ends
        // before it starts checks none.
        int first = std::max<int>(a.start.track, 0);
        int last = std::min<int>(a.end.track, kTracksPerPattern - 1);
        for (int t = first; t <= last; ++t)
            if (trackAt(t).holdsData(0, 0)) return true;
    }
    return false;
}

bool Pattern::holdsData(const Position& p, bool withSubrows) const {
    return trackAt(p.track).holdsData(p.row, withSubrows ? p.subrow : 0);
}

std::optional<Position> Pattern::findCell(Position p, int trackStep, int rowStep, bool withSubrows) const {
    // One step back past the start of a row or track lands on the previous one's last sub-row
    // or column.
    auto correct = [](Position& q) {
        if (q.subrow < 0) {
            --q.row;
            q.subrow = kMaxSubrow + 1;
        }
        if (q.column < 0) {
            --q.track;
            q.column = kLastColumn;
        }
    };
    // A row step takes precedence when both steps are given, and its search stays within one
    // track.
    if (rowStep != 0) {
        if (withSubrows)
            p.subrow = static_cast<std::int16_t>(p.subrow + rowStep);
        else
            p.row = static_cast<std::int16_t>(p.row + rowStep);
        correct(p);
        return trackAt(p.track).findFilled(p, rowStep < 0 ? SearchDirection::Backward : SearchDirection::Forward,
                                           withSubrows);
    }
    if (trackStep != 0) {
        p.track = static_cast<std::int16_t>(p.track + trackStep);
        correct(p);
        const int step = trackStep < 0 ? -1 : 1;
        // Only the first move uses the full step; after it each track is tried in turn. A step of
        // 4 from track 2 tries 6, 7, 8 and so on, on the same row. A start outside 0..63 skips the
        // loop and finds nothing.
        for (int t = p.track; t >= 0 && t < kTracksPerPattern; t += step) {
            Position q = p;
            q.track = static_cast<std::int16_t>(t);
            if (holdsData(q, withSubrows)) return q;
        }
        return std::nullopt;
    }
    if (holdsData(p, withSubrows)) return p;
    return std::nullopt;
}

}  // namespace TQ
