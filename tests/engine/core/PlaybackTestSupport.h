// Songs for the playback tests: effect commands written straight into cells, and the rows a
// playlist holds.
#pragma once

#include "engine/model/Playlist.h"
#include "engine/model/Module.h"

#include <memory>
#include <vector>

namespace TQ::test {

/// A new song (tempo 120, speed 6, 4 rows per quarter) with every order entry empty.
inline std::unique_ptr<Module> newSong() { return std::make_unique<Module>(); }

/// Writes a three-character effect such as "SB2" into the cell at (pattern, track, row).
inline void setEffect(Module& song, int pattern, int track, int row, const char* effect) {
    DUVorudRow* cell = song.pattern(pattern)->track(track)->row(row);
    cell->effect.command = effect[0];
    cell->effect.high = effect[1];
    cell->effect.low = effect[2];
}

/// Sets the order list: entry i's column 0 = columns[i]; the used count follows.
inline void setOrders(Module& song, const std::vector<int>& columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) song.orders[i].pattern[0] = columns[i];
    song.usedOrders = static_cast<int>(columns.size());
}

/// The row of each item, in order.
inline std::vector<int> rowsOf(const Playlist& playlist) {
    std::vector<int> rows;
    for (int i = 0; i < playlist.count; ++i) rows.push_back(playlist.items[static_cast<std::size_t>(i)].row);
    return rows;
}

/// Rows first..last, in order, appended to `rows`.
inline std::vector<int>& span(std::vector<int>& rows, int first, int last) {
    for (int r = first; r <= last; ++r) rows.push_back(r);
    return rows;
}

}  // namespace TQ::test
