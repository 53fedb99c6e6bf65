// One column of a pattern: up to 256 row cells, created when first written, and an automation
// envelope. The same row table is an instrument's 120-note key map.
#pragma once

#include "engine/cells/Cell.h"
#include "engine/cells/ModelLimits.h"
#include "engine/cells/Position.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace TQ {

struct FileBuffer;
struct XmlElement;

/// One point of a track's automation envelope.
struct TrackEnvelopePoint {
    std::uint8_t time = 0;
    std::uint8_t value = 0;
    std::int32_t curve = 0;

    bool operator==(const TrackEnvelopePoint&) const = default;
};

class Track {
public:
    /// Empty envelope, plain cells (mode 0), no cells, the default pattern length.
    explicit Track(int index);
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;
    ~Track() = default;

    std::vector<TrackEnvelopePoint> envelope;
    std::int32_t index;  // column in its pattern; -1 for the shared default track

    /// 0: cells are DUVorudRow; any other value: DUVorudRowData (a data track).
    std::int32_t mode() const { return mode_; }
    void setMode(std::int32_t mode) { mode_ = mode; }
    /// 0 to 256. Cells at rows at or above it do not exist.
    int rowCount() const { return rowCount_; }

    /// Sets the row count, bounded to 0..256, deleting the cells at or above it. Returns the old
    /// count.
    int resize(int rows);
    /// Deletes every cell; the row count stays.
    void deleteCells();
    void clearCells() { deleteCells(); }
    /// No existing cell is non-empty and the envelope has no points (automation alone is
    /// content: a track holding only an envelope must survive trimming and saving).
    bool isEmpty() const;

    /// The cell of a row for reading: the stored one, else the shared empty row cell. Never
    /// creates a cell.
    const DUVorudRow& cellAt(int row) const;
    /// The stored cell of a row, or null; never creates one.
    DUVorudRow* findCell(int row);
    const DUVorudRow* findCell(int row) const;
    /// The cell of a row for writing, created when missing (DUVorudRowData when mode is not 0).
    /// Null for a row outside 0 .. row count - 1: no cell exists there.
    DUVorudRow* row(int row) { return this->row(row, mode_); }
    /// The same, creating a missing cell as a cell of `mode` (0 plain, else data).
    DUVorudRow* row(int row, std::int32_t mode);
    /// Deletes the cell of a row (if any).
    void deleteCell(int row);

    /// Appends the cells of rows start, start + 1, ... (created as needed) while the row is
    /// below the row count and fewer than `count` were taken.
    void collectCells(std::vector<DUVorudRow*>& list, int start, int count);
    /// Empties `list` and returns the last row it covered: start + size - 1, limited to the
    /// last row; `start` when it was empty.
    int endCollect(std::vector<DUVorudRow*>& list, int start) const;
    /// The first row after `after` and before `end` (0 = the row count) whose cell has its own
    /// pitch; `end` when none.
    int nextNoteRow(int after, int end) const;

    /// Instrument n (1 .. table size) of each non-empty cell becomes table[n-1] + 1, unless that
    /// entry is -1; the instrument code is emptied. Sub-rows are not changed.
    void remapInstruments(std::span<const int> table);
    /// Instrument n of each non-empty cell whose n-1 is a key becomes the mapped value + 1.
    void remapInstrumentsByMap(const std::map<int, int>& map);

    // Tick traversal of the pattern editor's edits: row r has subRows[r] positions (sub-row 0
    // is the row cell itself).

    /// Appends up to `count` sub-rows from (row, subRow) on, through each row's positions and
    /// the following rows, creating missing cells and sub-rows; stops at the last row.
    void collectPositions(std::vector<DUVorudSubrow*>& list, int row, int subRow, int count,
                          std::span<const std::uint8_t> subRows);
    /// Empties `list`; drops the empty further sub-rows (and then empty row cells) of the rows
    /// the list's positions covered from (row, subRow) on, and answers the last position of that
    /// range ((row, subRow) itself for an empty list).
    Position tidyPositions(std::vector<DUVorudSubrow*>& list, int row, int subRow,
                           std::span<const std::uint8_t> subRows);
    /// The sub-row `number` of a row cell (0 the cell itself), inserted empty in number order
    /// when missing; null for a number outside 0..63.
    static DUVorudSubrow* positionIn(DUVorudRow& cell, int number);
    /// Removes the further sub-rows numbered below 1 or empty (formulas counted), and the list
    /// when it becomes empty.
    static void dropEmptySubrows(DUVorudRow& cell);
    /// Deletes every empty row cell.
    void deleteEmptyCells();
    /// One empty row inserted at `row`: the cells from it on move one row down (the last is
    /// lost). With `subRow` above 0, that row's further sub-rows numbered `subRow` or more move
    /// one sub-row later instead (past 63 they are lost).
    void insertRow(int row, int subRow);

    /// Whether the cell (sub-row for sub-row > 0) at a position holds data.
    bool holdsData(int row, int subrow) const;
    /// The nearest position from `from` (row and sub-row) that holds data, searching in
    /// `direction`, with or without sub-rows; the result keeps the track and column of `from`.
    std::optional<Position> findFilled(Position from, SearchDirection direction, bool withSubrows) const;

    // XML form (TrackXml.cpp): the `track` element with its `row` cells and `envelope`.

    /// Opening `track` with `index`, each existing non-empty cell below the row count, the
    /// envelope, closing `track`.
    void writeXml(std::FILE* file) const;
    /// Nothing without points; else `envelope` with one `point` per point.
    void writeEnvelope(std::FILE* file) const;
    /// Reads a `track` element: index (absent 0), cells and envelope emptied, `length` (1 to
    /// 256) as the row count; then `row` and `envelope` children up to the closing `track`
    /// (true). False when the text ends first. Cell instruments outside 0..262 read as 0 and
    /// formulas of negative members are dropped.
    bool readXml(FileBuffer& reader, XmlElement& element);
    /// Reads `point` children (those with `time` and `value`) up to the closing `envelope`
    /// (true; `points` then holds them) or the end of the text (false).
    static bool readEnvelope(std::vector<TrackEnvelopePoint>& points, FileBuffer& reader);

private:
    std::int32_t mode_ = 0;
    std::array<std::unique_ptr<ICell>, kMaxRows> cells_;
    std::int16_t rowCount_ = kDefaultPatternLength;
};

/// The shared empty track (index -1, 64 rows) that lookups hand out for a missing track.
const Track& defaultTrack();

}  // namespace TQ
