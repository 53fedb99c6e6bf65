// Inserting empty rows into the song as it plays: every cell from the selection's first row on
// moves later by the selection's row count, position by position along the playlist, across
// pattern boundaries. The MIDI file import uses it to move the whole song onto the bar lines.
#include "engine/model/Playlist.h"

#include "engine/model/MidiFileSelection.h"
#include "engine/model/Module.h"

#include <algorithm>
#include <array>

namespace TQ {
namespace {

/// The pattern that order entry `order` plays in `column`, or null.
ModulePattern* patternAt(Module& song, int order, int column) {
    const DUVorudOrderEntry* entry = song.order(order);
    return entry ? song.pattern(entry->pattern[column]) : nullptr;
}

/// Some pattern is named twice by the used main order entries.
bool playsAPatternTwice(const Module& song) {
    std::array<bool, kMaxPatterns> seen{};
    for (int o = 0; o < song.usedOrders && o < kOrderEntries; ++o)
        for (int p : song.orders[static_cast<std::size_t>(o)].pattern) {
            if (p < 0 || p >= kMaxPatterns) continue;
            if (seen[static_cast<std::size_t>(p)]) return true;
            seen[static_cast<std::size_t>(p)] = true;
        }
    return false;
}

/// A pattern no order entry names and that is empty with default settings; -1 when none.
int findSparePattern(const Module& song) {
    std::array<bool, kMaxPatterns> named{};
    for (const DUVorudOrderEntry& entry : song.orders)
        for (int p : entry.pattern)
            if (p >= 0 && p < kMaxPatterns) named[static_cast<std::size_t>(p)] = true;
    for (int p = 0; p < kMaxPatterns; ++p)
        if (!named[static_cast<std::size_t>(p)] && song.pattern(p)->isEmpty(false)) return p;
    return -1;
}

}  // namespace

bool Playlist::insertRows(Module& module, const Selection& selection) {
    if (!selection.active()) return false;
    if (std::min(selection.firstTrack, selection.lastTrack) != 0 ||
        std::max(selection.firstTrack, selection.lastTrack) != kChannels - 1)
        return false;
    MutexLock songLock(module, kWaitForever);
    MutexLock listLock(*this, kWaitForever);
    if (!songLock.taken() || !listLock.taken() || count <= 0) return false;
    if (selection.pattern < 0 || selection.pattern >= kMaxPatterns) return false;
    const int firstRow = std::min(selection.firstRow, selection.lastRow);
    const int rows = std::max(selection.firstRow, selection.lastRow) - firstRow + 1;

    // The first position that plays the selection's first row, and the order column it is in.
    int g = -1;
    int column = 0;
    for (int c = 0; c < DUVorudOrderEntry::kColumns && g < 0; ++c)
        for (int j = 0; j < count; ++j) {
            const PlaylistItem& item = items[static_cast<std::size_t>(j)];
            const DUVorudOrderEntry* entry = module.order(item.order);
            if (item.row == firstRow && entry && entry->pattern[c] == selection.pattern) {
                g = j;
                column = c;
                break;
            }
        }
    if (g < 0) return false;

    if (playsAPatternTwice(module)) module.renumberPatternsByOrder();
    // The song grows by a spare pattern after its last played entry, so that the cells moved
    // past the old end are kept.
    const int spare = findSparePattern(module);
    const PlaylistItem last = items[static_cast<std::size_t>(count - 1)];
    const int next = last.order + 1;
    if (spare >= 0 && next >= 0 && next < kOrderEntries) {
        module.orders[static_cast<std::size_t>(next)].pattern[0] = spare;
        ModulePattern& grown = *module.pattern(spare);
        if (grown.rowCount() < rows) grown.setRowCount(rows);
        for (int r = 0; r < rows && !full(); ++r)
            append({static_cast<std::int16_t>(next), static_cast<std::int16_t>(r), last.speed});
        module.countUsedOrders();
    }

    for (int j = count - 1; j >= g; --j) {
        const PlaylistItem& at = items[static_cast<std::size_t>(j)];
        ModulePattern* target = patternAt(module, at.order, column);
        if (!target) continue;
        const PlaylistItem* from = j - rows >= g ? &items[static_cast<std::size_t>(j - rows)] : nullptr;
        ModulePattern* source = from ? patternAt(module, from->order, column) : nullptr;
        for (int t = 0; t < kChannels; ++t) {
            const DUVorudRow* cell = source && source->tracks[static_cast<std::size_t>(t)]
                                         ? source->tracks[static_cast<std::size_t>(t)]->findCell(from->row)
                                         : nullptr;
            if (cell && !cell->isEmpty()) {
                DUVorudRow* into = target->track(t)->row(at.row);
                if (into && into != cell) into->assign(*cell);
            } else if (Track* track = target->tracks[static_cast<std::size_t>(t)].get()) {
                track->deleteCell(at.row);
            }
        }
    }
    return true;
}

}  // namespace TQ
