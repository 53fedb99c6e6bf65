// A pattern: 64 tracks of up to 256 rows, with its bar and beat spacing, key, label, code and
// annotations.
#pragma once

#include "engine/model/Annotation.h"
#include "engine/cells/FormulaList.h"
#include "engine/model/Key.h"
#include "engine/cells/ModelLimits.h"
#include "engine/cells/Position.h"
#include "engine/cells/Track.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace TQ {

/// The 64 track slots of a pattern; null for a track never written.
using TrackSlots = std::array<std::unique_ptr<Track>, kTracksPerPattern>;

/// True when each track is missing or empty.
bool allTracksEmpty(const TrackSlots& tracks);

class Pattern {
public:
    /// No tracks, default settings, 64 rows.
    Pattern();
    Pattern(const Pattern&) = delete;
    /// Everything but the index: settings, label, key, annotations (with their changed flag),
    /// code and the tracks' cells.
    Pattern& operator=(const Pattern& other);
    ~Pattern() = default;

    std::int32_t index = 0;  // 0-199, its number in the song
    TrackSlots tracks;
    std::int32_t majorStep = kDefaultMajorStep;
    std::int32_t minorStep = kDefaultMinorStep;
    std::int32_t anacrusis = 0;
    Music::Key key;
    Annotations annotations;
    std::string label;
    FormulaList code;  // member 0 is the pattern's code block

    /// 1 to 256.
    int rowCount() const { return rowCount_; }
    /// 0 means 256; other values are bounded to 1..256. Every existing track is resized.
    void setRowCount(int rows);

    /// Default settings, no annotations (flagged as changed), no code, no label, no tracks, and
    /// the row count `rows` (as setRowCount).
    void clear(int rows = kDefaultPatternLength);
    /// The source's row count, and for each column a copy of the source track's cells (as plain
    /// row cells) or no track; the envelopes stay empty.
    void copyTracks(const Pattern& other);
    /// Track i, created (index i, the pattern's row count) when missing; null outside 0..63.
    Track* track(int i);
    /// Track i when it exists, else the shared empty track.
    const Track& trackAt(int i) const;
    void deleteTracks();

    /// The label; the number as "%03d" when the label is empty or `numberOnly` is set.
    std::string name(bool numberOnly) const;
    /// Every track missing or empty; unless `tracksOnly`, also the default settings, no label,
    /// key, annotation or code block.
    bool isEmpty(bool tracksOnly) const;
    /// Deletes empty tracks, and the empty cells of the others.
    void trimEmptyTracks();
    /// Renumbers instruments through the map (old index to new index) in every non-empty track.
    void remapInstruments(const std::map<int, int>& map);
    /// An annotation that starts at row 0 lies on a track whose row 0 holds data.
    bool annotationOnFirstRow() const;

    /// Whether the position's cell (its sub-row when `withSubrows`) holds data.
    bool holdsData(const Position& p, bool withSubrows) const;
    /// The next position that holds data, one step of `rowStep` rows (or sub-rows) or of
    /// `trackStep` tracks away from `from`; the position itself for no step; none when nothing
    /// holds data.
    std::optional<Position> findCell(Position from, int trackStep, int rowStep, bool withSubrows) const;

private:
    std::int16_t rowCount_ = kDefaultPatternLength;
};

}  // namespace TQ
