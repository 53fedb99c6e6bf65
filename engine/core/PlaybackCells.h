// Reading the cells playback reaches without creating tracks or cells: the audio thread must not
// allocate, and a missing track or cell plays as an empty one.
#pragma once

#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

namespace TQ {

/// The cell at `row` on track `track` of `pattern`, or null when the pattern, the track or the
/// cell is missing. Writable, as playback formulas store their results into the cell.
inline DUVorudRow* playbackCell(Pattern* pattern, int track, int row) {
    if (!pattern || track < 0 || track >= kTracksPerPattern || row < 0 || row >= pattern->rowCount()) return nullptr;
    Track* t = pattern->tracks[static_cast<std::size_t>(track)].get();
    return t ? t->findCell(row) : nullptr;
}

/// Whether a cell's effect letter names an effect macro ('0' to '9').
inline bool isMacroEffect(const DUVorudSubrow& cell) { return cell.effect.command >= '0' && cell.effect.command <= '9'; }

}  // namespace TQ
