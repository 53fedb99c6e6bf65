/*
 * Copies a pattern in two passes: the base class assignment first, then a rebuild of each track
 * the source holds, cell by cell.
 */
#include "engine/model/ModulePattern.h"

namespace TQ {

namespace {

void copyTrackWhole(Track& to, const Track& from) {
    to.deleteCells();
    to.setMode(from.mode());
    to.resize(from.rowCount());
    to.envelope = from.envelope;
    for (int r = 0; r < from.rowCount(); ++r) {
        const DUVorudRow* cell = from.findCell(r);
        if (!cell) continue;
        // The copy is requested with the source cell's type, because the unchecked cast below
        // relies on a data cell landing in a data cell.
        DUVorudRow* copy = to.row(r, cell->type());
        copy->assign(*cell);
        if (auto* data = dynamic_cast<const DUVorudRowData*>(cell))
            static_cast<DUVorudRowData*>(copy)->value = data->value;
    }
}

}  // namespace

ModulePattern::ModulePattern(const Pattern& other) {
    index = other.index;
    copyWholeFrom(other);
}

ModulePattern& ModulePattern::operator=(const ModulePattern& other) {
    if (this != &other) copyWholeFrom(other);
    return *this;
}

void ModulePattern::copyWholeFrom(const Pattern& other) {
    if (this == &other) return;
    Pattern::operator=(other);  // settings, label, key, annotations, code; cells as plain rows
    // Has to follow the base assignment, whose plain rows these rebuilt tracks replace.
    for (int c = 0; c < kTracksPerPattern; ++c)
        if (const Track* source = other.tracks[c].get()) copyTrackWhole(*track(c), *source);
}

}  // namespace TQ
