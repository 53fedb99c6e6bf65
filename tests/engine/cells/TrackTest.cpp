/*
 * Checks how a track makes, keeps, drops, collects and searches its cells and gives them new
 * instrument numbers. Tests fill a few rows through putNote() or row(), which create cells, and
 * look at the result through cellAt() or findCell(), which do not. A new track has 64 rows, and
 * the present row count limits which rows can be written or collected.
 */
#include "engine/cells/Track.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace TQ {
namespace {

// The assertion leaves only this helper when the row is out of range; the calling test goes on
// without the note.
void putNote(Track& t, int row, int pitch, int instrument = 0) {
    DUVorudRow* cell = t.row(row);
    ASSERT_NE(cell, nullptr) << row;
    cell->pitch = static_cast<std::uint16_t>(pitch);
    cell->instrument = static_cast<std::int16_t>(instrument);
}

TEST(Track, CreatesCellsOnFirstWriteOnlyBelowTheRowCount) {
    Track t(3);
    EXPECT_EQ(t.index, 3);
    EXPECT_EQ(t.rowCount(), 64);
    EXPECT_EQ(t.mode(), 0);
    EXPECT_TRUE(t.isEmpty());

    EXPECT_EQ(&t.cellAt(5), &defaultRow()) << "reading creates nothing";
    EXPECT_EQ(t.findCell(5), nullptr);
    DUVorudRow* cell = t.row(5);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->index, 5);
    EXPECT_EQ(cell->type(), 0);
    EXPECT_EQ(t.row(5), cell) << "the second call returns the same cell";
    EXPECT_EQ(&t.cellAt(5), cell);
    EXPECT_TRUE(t.isEmpty()) << "an empty cell leaves the track empty";
    cell->volume = 30;
    EXPECT_FALSE(t.isEmpty());

    for (int r : {-1, 64, 255, 256, 1000, -30000}) {
        EXPECT_EQ(t.row(r), nullptr) << r;
        EXPECT_EQ(&t.cellAt(r), &defaultRow()) << r;
    }

    Track data(0);
    // The mode is set before the first write because row() makes the cell to suit it; the cast
    // below relies on type 1.
    data.setMode(1);
    ASSERT_NE(data.row(0), nullptr);
    EXPECT_EQ(data.row(0)->type(), 1);
    EXPECT_EQ(static_cast<DUVorudRowData*>(data.row(0))->value, 0.0);
}

TEST(Track, ResizeIsBoundedAndDeletesCellsPastTheNewCount) {
    Track t(0);
    for (int r = 0; r < 64; ++r) putNote(t, r, 40);
    EXPECT_EQ(t.resize(32), 64);
    EXPECT_EQ(t.rowCount(), 32);
    EXPECT_EQ(t.findCell(32), nullptr);
    EXPECT_NE(t.findCell(31), nullptr);
    t.resize(64);
    EXPECT_EQ(t.findCell(40), nullptr) << "growing back does not restore cells";
    EXPECT_EQ(&t.cellAt(40), &defaultRow());

    // The stored count is held between 0 and 256, so 1000 becomes 256 and -5 becomes 0.
    struct Case {
        int asked, stored;
    } cases[] = {{256, 256}, {1000, 256}, {0, 0}, {-5, 0}, {120, 120}};
    for (const Case& c : cases) {
        t.resize(c.asked);
        EXPECT_EQ(t.rowCount(), c.stored) << c.asked;
    }
    t.resize(256);
    EXPECT_NE(t.row(255), nullptr);
    EXPECT_EQ(t.row(256), nullptr);
    t.deleteCells();
    EXPECT_EQ(t.findCell(255), nullptr);
    EXPECT_EQ(t.rowCount(), 256);
}

TEST(Track, CollectsCellsUpToTheRowCount) {
    Track t(0);
    std::vector<DUVorudRow*> list;
    // Ten rows are asked for from 60, but the last row is 63, so four cells come back.
    // endCollect() turns the start and the list size into the last row, 60 + 4 - 1 = 63, and
    // empties the list; a list that is already empty gives the start itself, 12.
    t.collectCells(list, 60, 10);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->index, 60);
    EXPECT_EQ(t.endCollect(list, 60), 63);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(t.endCollect(list, 12), 12);
    t.collectCells(list, 2, 3);
    EXPECT_EQ(t.endCollect(list, 2), 4);
    // A negative start collects nothing, not even row 0, which lies within -2 to 0.
    t.collectCells(list, -2, 3);
    EXPECT_TRUE(list.empty());
}

TEST(Track, FindsTheNextNoteRow) {
    Track t(0);
    putNote(t, 3, 60);
    t.row(5)->volume = 20;  // no pitch of its own
    t.row(6)->setSubrow(2, DUVorudSubrow(0)).pitch = 61;
    putNote(t, 9, Pitch::kOff);
    // The search begins after the given row, and an end of 0 sets no limit. From 3 it passes row
    // 5, which has only a volume, and row 6, whose pitch sits in a sub-row, and stops at the kOff
    // in row 9.
    EXPECT_EQ(t.nextNoteRow(-1, 0), 3);
    EXPECT_EQ(t.nextNoteRow(3, 0), 9);
    EXPECT_EQ(t.nextNoteRow(3, 9), 9) << "end itself when none lies before it";
    EXPECT_EQ(t.nextNoteRow(9, 0), 0);
    EXPECT_EQ(t.nextNoteRow(9, 500), 500);
}

TEST(Track, RemapsInstrumentsOfNonEmptyCells) {
    Track t(0);
    putNote(t, 0, 60, 1);
    putNote(t, 1, 60, 2);
    putNote(t, 2, 60, 3);
    t.row(3)->code[0] = 'D';  // a code without a number: instrument 0
    putNote(t, 4, 60, 9);
    t.row(4)->setSubrow(1, DUVorudSubrow(0)).instrument = 1;

    // Cells count instruments from 1 and the table from 0, so the new number is table[old - 1] +
    // 1: 1 becomes 4 + 1 = 5 and 3 becomes 0 + 1 = 1. Number 9 would need entry 8, which is not
    // there.
    const int table[] = {4, -1, 0};
    t.remapInstruments(table);
    EXPECT_EQ(t.cellAt(0).instrument, 5);
    EXPECT_EQ(t.cellAt(1).instrument, 2) << "-1 keeps the number";
    EXPECT_EQ(t.cellAt(2).instrument, 1);
    EXPECT_EQ(t.cellAt(4).instrument, 9) << "past the table";
    EXPECT_EQ(t.cellAt(4).findSubrow(1)->instrument, 1) << "sub-rows are not changed";

    t.row(2)->code[0] = 'X';
    // The map counts the same way: cell 2 now holds 1, so key 0 gives 10 + 1 = 11. The code of
    // cell 3 stays because instrument 0 has no entry to be replaced by.
    t.remapInstrumentsByMap({{0, 10}, {8, 20}});
    EXPECT_EQ(t.cellAt(2).instrument, 11);
    EXPECT_EQ(t.cellAt(2).code[0], 0) << "the code is emptied";
    EXPECT_EQ(t.cellAt(4).instrument, 21);
    EXPECT_EQ(t.cellAt(0).instrument, 5);
    EXPECT_EQ(t.cellAt(3).code[0], 'D');
}

TEST(Track, FindFilledSearchesRowsAndSubrows) {
    Track t(7);
    putNote(t, 2, 60);
    t.row(5)->setSubrow(3, DUVorudSubrow(0)).pitch = 62;
    t.row(8)->formulas.set(0, "x");
    putNote(t, 63, 50);

    // Places are ordered by row and then by sub-row: forward from 5.4 misses 5.3 and reaches row
    // 8, and backward from 8.5 gives 8.0. Without sub-rows row 5 does not count, since only its
    // sub-row 3 is filled.
    struct Case {
        int row, subrow;
        SearchDirection direction;
        bool withSubrows;
        int foundRow, foundSubrow;  // -1: none
    } cases[] = {
        {2, 0, SearchDirection::None, false, 2, 0},
        {3, 0, SearchDirection::None, false, -1, -1},
        {5, 3, SearchDirection::None, true, 5, 3},
        {5, 3, SearchDirection::None, false, -1, -1},
        {8, 0, SearchDirection::None, false, 8, 0},  // formulas count
        {3, 0, SearchDirection::Forward, false, 8, 0},
        {3, 0, SearchDirection::Forward, true, 5, 3},
        {5, 4, SearchDirection::Forward, true, 8, 0},
        {9, 0, SearchDirection::Forward, false, 63, 0},
        {-4, 0, SearchDirection::Forward, false, 2, 0},
        {8, 5, SearchDirection::Backward, true, 8, 0},
        {7, 0, SearchDirection::Backward, true, 5, 3},
        {7, 0, SearchDirection::Backward, false, 2, 0},
        {1, 0, SearchDirection::Backward, false, -1, -1},
        {300, 0, SearchDirection::Backward, false, 63, 0},
        {300, 0, SearchDirection::Forward, false, -1, -1},
    };
    for (const Case& c : cases) {
        Position from{7, 4, static_cast<std::int16_t>(c.row), static_cast<std::int16_t>(c.subrow)};
        auto found = t.findFilled(from, c.direction, c.withSubrows);
        std::string what = "from " + std::to_string(c.row) + "." + std::to_string(c.subrow) + " dir " +
                           std::to_string(static_cast<int>(c.direction)) + (c.withSubrows ? " with" : " without");
        if (c.foundRow < 0) {
            EXPECT_FALSE(found.has_value()) << what;
            continue;
        }
        ASSERT_TRUE(found.has_value()) << what;
        EXPECT_EQ(found->row, c.foundRow) << what;
        EXPECT_EQ(found->subrow, c.foundSubrow) << what;
        EXPECT_EQ(found->track, 7) << what;
        EXPECT_EQ(found->column, 4) << what;
    }
}

TEST(Track, TheDefaultTrackIsEmptyWith64Rows) {
    EXPECT_EQ(defaultTrack().index, -1);
    EXPECT_EQ(defaultTrack().rowCount(), 64);
    EXPECT_TRUE(defaultTrack().isEmpty());
    EXPECT_TRUE(defaultTrack().envelope.empty());
}

}  // namespace
}  // namespace TQ
