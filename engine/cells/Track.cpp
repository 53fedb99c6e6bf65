/*
 * Stores a pattern column as a sparse table of owned cells, where a null slot is an empty row.
 * cellAt() and findCell() read without creating anything, while row() and positionIn() create what
 * is missing. An edit over a range therefore runs collectPositions(), changes the cells, then
 * calls tidyPositions() with the same start and sub-row table to remove what stayed empty. Slots
 * at or above the row count hold no cell, which resize() ensures and row() respects.
 */
#include "engine/cells/Track.h"

#include <algorithm>

namespace TQ {

Track::Track(int newIndex) : index(newIndex) {}

int Track::resize(int rows) {
    int old = rowCount_;
    rows = std::clamp(rows, 0, kMaxRows);
    // Runs from the new count, so shrinking frees the cut cells and invalidates pointers to them;
    // when growing, the slots are already null.
    for (int r = rows; r < kMaxRows; ++r) cells_[r].reset();
    rowCount_ = static_cast<std::int16_t>(rows);
    return old;
}

void Track::deleteCells() {
    for (auto& cell : cells_) cell.reset();
}

bool Track::isEmpty() const {
    if (!envelope.empty()) return false;
    // A cell that exists but holds nothing does not count as content, so merely having called
    // row() leaves the track empty.
    for (int r = 0; r < rowCount_; ++r)
        if (cells_[r] && !cells_[r]->isEmpty()) return false;
    return true;
}

const DUVorudRow& Track::cellAt(int r) const {
    const DUVorudRow* cell = findCell(r);
    return cell ? *cell : defaultRow();
}

DUVorudRow* Track::findCell(int r) {
    if (r < 0 || r >= kMaxRows || !cells_[r]) return nullptr;
    return &cells_[r]->asRow();
}

const DUVorudRow* Track::findCell(int r) const { return const_cast<Track*>(this)->findCell(r); }

// The mode matters only when a cell is created; an existing cell keeps its type even if the mode
// asked for differs.
DUVorudRow* Track::row(int r, std::int32_t mode) {
    if (r < 0 || r >= rowCount_) return nullptr;
    if (!cells_[r]) {
        if (mode == 0)
            cells_[r] = std::make_unique<DUVorudRow>(r);
        else
            cells_[r] = std::make_unique<DUVorudRowData>(r);
    }
    return &cells_[r]->asRow();
}

void Track::deleteCell(int r) {
    if (r >= 0 && r < kMaxRows) cells_[r].reset();
}

void Track::collectCells(std::vector<DUVorudRow*>& list, int start, int count) {
    if (start < 0) return;
    for (int r = start, taken = 0; r < rowCount_ && taken < count; ++r, ++taken) list.push_back(row(r));
}

int Track::endCollect(std::vector<DUVorudRow*>& list, int start) const {
    int taken = static_cast<int>(list.size());
    list.clear();
    if (taken == 0) return start;
    // Four cells taken from row 60 end at row 63. The cells that collectCells() created stay in
    // the track, even if still empty.
    return std::min(start + taken - 1, rowCount_ - 1);
}

// When nothing is found the argument comes back as given, so a call with end 0 gets 0 and not the
// row count. With after at 0 or more, row 0 is never a hit, so that 0 is unambiguous.
int Track::nextNoteRow(int after, int end) const {
    int stop = std::min(end == 0 ? static_cast<int>(rowCount_) : end, kMaxRows);
    for (int r = std::max(after + 1, 0); r < stop; ++r) {
        const DUVorudRow* cell = findCell(r);
        // The qualified call asks the sub-row base for the row cell's own pitch, whatever
        // DUVorudRow itself may define.
        if (cell && !cell->isEmpty() && cell->DUVorudSubrow::hasPitch()) return r;
    }
    return end;
}

void Track::remapInstruments(std::span<const int> table) {
    for (int r = 0; r < rowCount_; ++r) {
        DUVorudRow* cell = findCell(r);
        if (!cell || cell->isEmpty()) continue;
        int n = cell->instrument;
        // Cells number instruments from 1 and the table from 0. With the table {4, -1}, instrument
        // 1 becomes 5 and instrument 2 keeps both its number and its code.
        if (n >= 1 && n <= static_cast<int>(table.size()) && table[n - 1] != -1) {
            cell->instrument = static_cast<std::int16_t>(table[n - 1] + 1);
            cell->code[0] = cell->code[1] = 0;
        }
    }
}

void Track::remapInstrumentsByMap(const std::map<int, int>& map) {
    for (int r = 0; r < rowCount_; ++r) {
        DUVorudRow* cell = findCell(r);
        // Instrument 0 is left out here, so key -1 is never looked up. With the map {0: 6},
        // instrument 1 becomes 7.
        if (!cell || cell->isEmpty() || cell->instrument <= 0) continue;
        auto found = map.find(cell->instrument - 1);
        if (found != map.end()) {
            cell->instrument = static_cast<std::int16_t>(found->second + 1);
            cell->code[0] = cell->code[1] = 0;
        }
    }
}

bool Track::holdsData(int r, int subrow) const {
    const DUVorudSubrow* s = cellAt(r).findSubrow(subrow);
    return s && s->holdsData();
}

// The starting position is tested too, so it can be its own result; a caller that wants the next
// one must step off it first.
std::optional<Position> Track::findFilled(Position from, SearchDirection direction, bool withSubrows) const {
    auto at = [&from](int r, int subrow) {
        Position p = from;
        p.row = static_cast<std::int16_t>(r);
        p.subrow = static_cast<std::int16_t>(subrow);
        return p;
    };
    const int lastRow = rowCount_ - 1;
    int r = from.row;
    int subrow = from.subrow;

    switch (direction) {
        case SearchDirection::None:
            if (holdsData(r, withSubrows ? subrow : 0)) return at(r, withSubrows ? subrow : 0);
            return std::nullopt;

        case SearchDirection::Backward:
            // No cell exists past the last row: start there, from its last sub-row.
            if (r > lastRow) {
                r = lastRow;
                subrow = kMaxSubrow + 1;
            }
            for (; r >= 0; --r) {
                if (withSubrows) {
                    int found = cellAt(r).findFilledSubrow(subrow, SearchDirection::Backward);
                    if (found != -1) return at(r, found);
                    // Only the first row is searched from the given sub-row. Each earlier row
                    // starts from 64, one past the highest number, so that its last sub-row is
                    // included.
                    subrow = kMaxSubrow + 1;
                } else if (holdsData(r, 0)) {
                    return at(r, 0);
                }
            }
            return std::nullopt;

        case SearchDirection::Forward:
            if (r < 0) {
                r = 0;
                subrow = 0;
            }
            for (; r <= lastRow; ++r) {
                if (withSubrows) {
                    int found = cellAt(r).findFilledSubrow(subrow, SearchDirection::Forward);
                    if (found != -1) return at(r, found);
                    subrow = 0;
                } else if (holdsData(r, 0)) {
                    return at(r, 0);
                }
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// Built on the first call and shared by all callers, hence const.
const Track& defaultTrack() {
    static const Track track(-1);
    return track;
}

}  // namespace TQ

namespace TQ {

namespace {

// A row's positions; a row the table does not cover has its main sub-row only.
int positionsOfRow(std::span<const std::uint8_t> subRows, int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= subRows.size()) return 1;
    // A table entry of 0 still gives one position, the row cell itself, and 200 is limited to 64.
    return std::clamp(static_cast<int>(subRows[static_cast<std::size_t>(row)]), 1, kMaxSubrow + 1);
}

}  // namespace

DUVorudSubrow* Track::positionIn(DUVorudRow& cell, int number) {
    if (number == 0) return &cell;
    if (number < 0 || number > kMaxSubrow) return nullptr;
    // Looks before inserting, so an existing sub-row keeps its contents.
    if (DUVorudSubrow* found = cell.findSubrow(number)) return found;
    return &cell.setSubrow(number, DUVorudSubrow(number));
}

void Track::dropEmptySubrows(DUVorudRow& cell) {
    DUVorudRow::SubrowList* list = cell.subrows();
    if (!list) return;
    for (auto it = list->begin(); it != list->end();) {
        // erase() returns the following element, so the iterator advances only when nothing was
        // removed.
        if (it->index < 1 || it->isEmpty(true)) it = list->erase(it);
        else ++it;
    }
    if (list->empty()) cell.deleteSubrows();
}

void Track::deleteEmptyCells() {
    for (int r = 0; r < kMaxRows; ++r)
        if (cells_[r] && cells_[r]->isEmpty()) cells_[r].reset();
}

void Track::collectPositions(std::vector<DUVorudSubrow*>& list, int startRow, int subRow, int count,
                             std::span<const std::uint8_t> subRows) {
    if (startRow < 0 || subRow < 0) return;
    int taken = 0;
    for (int r = startRow; r < rowCount_ && taken < count; ++r) {
        DUVorudRow* cell = row(r);
        if (!cell) break;
        const int ticks = positionsOfRow(subRows, r);
        // Only the first row starts at subRow. From row 2, sub-row 1, with 3 positions in row 2
        // and 1 in each later row, a count of 4 takes (2,1), (2,2), (3,0) and (4,0).
        for (int k = r == startRow ? subRow : 0; k < ticks && taken < count; ++k, ++taken)
            list.push_back(positionIn(*cell, k));
    }
}

Position Track::tidyPositions(std::vector<DUVorudSubrow*>& list, int startRow, int subRow,
                              std::span<const std::uint8_t> subRows) {
    const int count = static_cast<int>(list.size());
    // The size is all that is needed from the list. Emptying it before the clean-up leaves the
    // caller no pointers to cells deleted below.
    list.clear();
    Position last;
    last.track = static_cast<std::int16_t>(index);
    last.row = static_cast<std::int16_t>(startRow);
    last.subrow = static_cast<std::int16_t>(subRow);
    int seen = 0;
    for (int r = std::max(startRow, 0); r < rowCount_ && seen < count; ++r) {
        const int ticks = positionsOfRow(subRows, r);
        const int first = r == startRow ? subRow : 0;
        // Repeats the count that collectPositions() made for this row. A start beyond the row's
        // positions, such as sub-row 3 in a row with 1, gives 0 instead of a negative number.
        const int here = std::max(std::min(ticks - first, count - seen), 0);
        if (here > 0) {
            seen += here;
            last.row = static_cast<std::int16_t>(r);
            last.subrow = static_cast<std::int16_t>(first + here - 1);
        }
        if (DUVorudRow* cell = findCell(r)) {
            // Cleans the whole row, not just the covered sub-rows, and does so before the row cell
            // is tested for being empty.
            dropEmptySubrows(*cell);
            if (cell->isEmpty()) deleteCell(r);
        }
    }
    return last;
}

void Track::insertRow(int at, int subRow) {
    if (at < 0 || at >= rowCount_) return;
    if (subRow > 0) {
        DUVorudRow* cell = findCell(at);
        DUVorudRow::SubrowList* list = cell ? cell->subrows() : nullptr;
        if (!list) return;
        for (auto it = list->begin(); it != list->end();) {
            // Raising the number comes before the limit test, so 63 becomes 64 and is dropped.
            // Inserting at 3 turns 1, 3, 63 into 1, 4.
            if (it->index >= subRow) ++it->index;
            if (it->index > kMaxSubrow) it = list->erase(it);
            else ++it;
        }
        if (list->empty()) cell->deleteSubrows();
        return;
    }
    cells_[rowCount_ - 1].reset();
    // Works upwards from the bottom so that each cell is moved before its slot is overwritten. A
    // moved-from pointer is null, which leaves row `at` empty; the row count does not change.
    for (int r = rowCount_ - 1; r > at; --r) {
        cells_[r] = std::move(cells_[r - 1]);
        // The cell carries its own row number, which must follow it to the new slot.
        if (cells_[r]) cells_[r]->asRow().index = static_cast<std::int16_t>(r);
    }
}

}  // namespace TQ
