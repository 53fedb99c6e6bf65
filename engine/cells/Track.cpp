#include "engine/cells/Track.h"

#include <algorithm>

namespace TQ {

Track::Track(int newIndex) : index(newIndex) {}

int Track::resize(int rows) {
    int old = rowCount_;
    rows = std::clamp(rows, 0, kMaxRows);
    for (int r = rows; r < kMaxRows; ++r) cells_[r].reset();
    rowCount_ = static_cast<std::int16_t>(rows);
    return old;
}

void Track::deleteCells() {
    for (auto& cell : cells_) cell.reset();
}

bool Track::isEmpty() const {
    if (!envelope.empty()) return false;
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
    return std::min(start + taken - 1, rowCount_ - 1);
}

int Track::nextNoteRow(int after, int end) const {
    int stop = std::min(end == 0 ? static_cast<int>(rowCount_) : end, kMaxRows);
    for (int r = std::max(after + 1, 0); r < stop; ++r) {
        const DUVorudRow* cell = findCell(r);
        if (cell && !cell->isEmpty() && cell->DUVorudSubrow::hasPitch()) return r;
    }
    return end;
}

void Track::remapInstruments(std::span<const int> table) {
    for (int r = 0; r < rowCount_; ++r) {
        DUVorudRow* cell = findCell(r);
        if (!cell || cell->isEmpty()) continue;
        int n = cell->instrument;
        if (n >= 1 && n <= static_cast<int>(table.size()) && table[n - 1] != -1) {
            cell->instrument = static_cast<std::int16_t>(table[n - 1] + 1);
            cell->code[0] = cell->code[1] = 0;
        }
    }
}

void Track::remapInstrumentsByMap(const std::map<int, int>& map) {
    for (int r = 0; r < rowCount_; ++r) {
        DUVorudRow* cell = findCell(r);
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

const Track& defaultTrack() {
    static const Track track(-1);
    return track;
}

}  // namespace TQ
