// The editor's selection: its rule for corners and channel groups, the tick traversal and every
// edit, checked on small patterns at speeds 1 and 6.
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Pattern.h"
#include "engine/model/Selection.h"
#include "tests/support/MessageLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TQ {
namespace selection_test {

using namespace SelectionField;

// A new module with its pattern 0, made afresh for a test or a case. Song must stay declared
// before pattern: members are initialised in that order, and the reference is taken from the song.
struct Fixture {
    std::unique_ptr<Module> song = std::make_unique<Module>();
    Pattern& pattern = *song->pattern(0);

    // An active selection of channels c0..c1 and rows r0..r1 of pattern 0 at `speed` ticks a
    // row, normalised as the editor holds it.
    Selection select(int c0, int r0, int c1, int r1, int speed = 1) {
        Selection s = Selection::of(0, c0, r0, c1, r1);
        // Normalise comes last because it uses what is bound here: the module for channel groups,
        // the pattern for its row count and the speed for the last tick of the end row.
        s.bindModule(song.get());
        s.bindPattern(&pattern);
        s.setSubRowCounts(speed);
        s.normalise();
        return s;
    }
    // Creates the cell when the row has none, so it suits filling a pattern but not asking whether
    // a cell exists.
    DUVorudRow& cell(int c, int r) { return *pattern.track(c)->row(r); }
    // Gives null for a row without a cell and creates nothing. Checks that a cell was freed must
    // use this one.
    const DUVorudRow* find(int c, int r) { return pattern.track(c)->findCell(r); }
    // Returns -1 both for a missing cell and for a cell without a pitch. Off, cut and ditto count
    // as pitches and come back as their own values.
    int pitchAt(int c, int r) {
        const DUVorudRow* x = find(c, r);
        return x && x->DUVorudSubrow::hasPitch() ? x->pitch : -1;
    }
    DUVorudSubrow& sub(int c, int r, int k) { return cell(c, r).setSubrow(k, DUVorudSubrow(k)); }
};

TEST(Selection, NormaliseHoldsCornersInsideThePatternAndOrdersThem) {
    Fixture f;
    f.pattern.setRowCount(64);
    struct Case {
        int c0, r0, c1, r1;
        bool active;
        int first, last, firstRow, lastRow;
    } cases[] = {
        {3, 20, 1, 5, true, 1, 3, 5, 20},     // dragged up and left
        {0, 60, 0, 300, true, 0, 0, 60, 63},  // end past the pattern: cut to the last row
        {0, 64, 0, 70, false, 0, 0, 64, 63},  // start past the end: nothing left
        {-4, 0, 70, 3, true, 0, 63, 0, 3},    // channels held to 0..63
        {0, -5, 0, -1, false, 0, 0, 0, -1},   // end before the first row
    };
    for (const Case& c : cases) {
        Selection s = f.select(c.c0, c.r0, c.c1, c.r1, 6);
        EXPECT_EQ(s.active(), c.active) << c.c0 << "," << c.r0;
        // An inactive selection has no corners worth reading, so the expected values in those
        // table rows are not compared.
        if (!c.active) continue;
        EXPECT_EQ(s.firstTrack, c.first);
        EXPECT_EQ(s.lastTrack, c.last);
        EXPECT_EQ(s.firstRow, c.firstRow);
        EXPECT_EQ(s.lastRow, c.lastRow);
        EXPECT_EQ(s.firstColumn, 0);
        EXPECT_EQ(s.lastColumn, 8);
        EXPECT_EQ(s.firstSubRow, 0);
        EXPECT_EQ(s.lastSubRow, 5) << "the end is its row's last tick";
    }
}

// Selecting any channel of a group selects the whole group. With leader 4 and polyphony 3,
// choosing channel 5 alone gives 4 to 6. With leader 62 and polyphony 4 the group would reach 65
// and is cut at 63.
TEST(Selection, NormaliseWidensToChannelGroupsWhateverTheStoredPolyphony) {
    struct Case {
        const char* what;
        int leader, polyphony;
        int c0, c1;
        int first, last;
    } cases[] = {
        {"three-channel group, middle selected", 4, 3, 5, 5, 4, 6},
        {"polyphony 4 at channel 62 stops at 63", 62, 4, 63, 63, 62, 63},
        {"polyphony 4 at channel 62, leader selected", 62, 4, 62, 62, 62, 63},
        {"polyphony 0 counts as 1", 10, 0, 10, 11, 10, 11},
        {"polyphony -3 counts as 1", 10, -3, 9, 10, 9, 10},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.song->channels[static_cast<std::size_t>(c.leader)].polyphony = c.polyphony;
        // Sets up the groups from the leader's polyphony. The raw value is then written back, so
        // values such as 0 or -3 are still on the leader when the selection is normalised.
        Module::updateChannelGroups(f.song->channels);
        // Files may hold the raw value on the leader: the selection must not walk with it.
        f.song->channels[static_cast<std::size_t>(c.leader)].polyphony = c.polyphony;
        const Selection s = f.select(c.c0, 0, c.c1, 1);
        EXPECT_EQ(s.firstTrack, c.first) << c.what;
        EXPECT_EQ(s.lastTrack, c.last) << c.what;
    }
}

TEST(Selection, QueriesCountTicks) {
    Fixture f;
    const Selection s = f.select(2, 3, 4, 5, 6);
    // Rows 3 to 5 are three rows of six ticks each. Channels do not add to the count.
    EXPECT_EQ(s.positionCount(), 18);
    // The order is track, column, row, tick. This is the last tick of the last row, still inside.
    // The next position, row 6 tick 0, is already outside.
    Position inside{3, 4, 5, 5};
    Position pastEnd{3, 4, 6, 0};
    Position leftOf{1, 8, 4, 0};
    EXPECT_TRUE(s.contains(inside));
    EXPECT_FALSE(s.contains(pastEnd));
    EXPECT_FALSE(s.contains(leftOf));
    EXPECT_FALSE(s.coversWholePattern());
    // One channel over all 64 rows is enough, so the answer depends on rows and not on channels.
    EXPECT_TRUE(f.select(0, 0, 0, 63).coversWholePattern());

    Position origin{10, 0, 62, 2};
    // The footprint has the selection's size, placed at the origin. Three channels from 10 end at
    // 12. Eighteen ticks from row 62, tick 2 would end in row 65, so the end is held to the last
    // tick of row 63.
    const Position end = s.footprintEnd(origin, 0, 0);
    EXPECT_EQ(end.track, 12);
    EXPECT_EQ(end.column, kLastColumn);
    EXPECT_EQ(end.row, 63) << "stops at the pattern's last position";
    EXPECT_EQ(end.subrow, 5);
}

TEST(Selection, TraversalCreatesTicksAndTidyFreesThemAgain) {
    Fixture f;
    Selection s = f.select(0, 0, 0, 1, 3);
    std::vector<DUVorudSubrow*> list;
    // Fills the list with one entry per tick, two rows of three, and creates the cells and ticks
    // that are missing. Index 4 is 1 * 3 + 1, so row 1, tick 1.
    ASSERT_TRUE(s.collectPositions(0, list));
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[4]->index, 1) << "row 1, tick 1";
    list[4]->volume = 20;
    // Undoes what collecting created, except where data was written. The list is emptied too,
    // since its pointers may lead to ticks that have just been freed.
    s.tidyChannel(0, list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(f.find(0, 0), nullptr) << "an empty row cell is freed";
    ASSERT_NE(f.find(0, 1), nullptr);
    ASSERT_NE(f.find(0, 1)->subrows(), nullptr);
    EXPECT_EQ(f.find(0, 1)->subrows()->size(), 1u) << "only the tick that holds data stays";
    EXPECT_FALSE(s.collectPositions(1, list)) << "channel outside the selection";
}

TEST(Selection, TransposeLeavesWhatIsNotANoteAndStaysInRange) {
    Fixture f;
    // Instruments are indexed from 0 here but numbered from 1 in cells, so this is the instrument
    // 5 used in the table.
    f.song->instruments.instrumentAt(4)->DisableTranspose = 1;
    struct Case {
        const char* what;
        int pitch, instrument, amount, expected;
    } cases[] = {
        {"C-9 up stays", 119, 0, 1, 119},
        {"C-4 up an octave", 48, 0, 12, 60},
        {"C-0 down stays", 0, 0, -1, 0},
        {"off up", Pitch::kOff, 0, 1, Pitch::kOff},
        {"cut down", Pitch::kCut, 0, -1, Pitch::kCut},
        {"ditto up", Pitch::kDitto, 0, 1, Pitch::kDitto},
        {"ditto down", Pitch::kDitto, 0, -1, Pitch::kDitto},
        {"instrument without transposition", 60, 5, 1, 60},
        {"a fine offset is dropped", 60 | (25 << 8), 0, 1, 61},
    };
    int row = 0;
    for (const Case& c : cases) {
        // The note is in the low byte. In the last case the high byte holds 25, and moving 60 up
        // by one leaves plain 61.
        f.cell(0, row).pitch = static_cast<std::uint16_t>(c.pitch);
        f.cell(0, row).instrument = static_cast<std::int16_t>(c.instrument);
        // Selects just this case's row, so the amounts of later cases do not move earlier notes.
        Selection s = f.select(0, row, 0, row);
        s.offset(kPitch, c.amount);
        EXPECT_EQ(f.pitchAt(0, row), c.expected) << c.what;
        ++row;
    }
}

TEST(Selection, OffsetOtherFieldsFollowTheirRules) {
    Fixture f;
    DUVorudRow& a = f.cell(0, 0);
    // The highest instrument number: the offset of 1 below must leave it alone.
    a.instrument = 262;
    a.volume = 60;
    a.panning = 2;
    a.effect.command = 'D';
    a.effect.high = 'F';
    a.effect.low = 'E';
    DUVorudRow& withInstrument = f.cell(0, 2);
    withInstrument.instrument = 1;
    withInstrument.pitch = 60;
    // Instrument 1 is at index 0, and its keymap row for note 60 supplies the volume for a cell
    // that has none of its own.
    f.song->instruments.instrumentAt(0)->keymap.row(60)->volume = 40;  // the key says its volume
    DUVorudRow& b = f.cell(0, 1);
    b.effect.high = '0';
    b.effect.low = 'x';  // not a digit: the parameter reads 0
    b.pitch = 60;
    Selection s = f.select(0, 0, 0, 2);
    // Volumes go first because the empty one takes its start from the cell's instrument, which the
    // next call changes from 1 to 2. Here 40 + 8 gives 48, while 60 + 8 is held to 64.
    s.offset(kVolume, 8);
    s.offset(kInstrument, 1);
    s.offset(kPan, -8);
    // The parameter is offset as one number and held to a byte: 0xFE + 4 would be 0x102, so DFE
    // becomes DFF.
    s.offset(kEffect, 4);
    EXPECT_EQ(a.instrument, 262);
    EXPECT_EQ(b.instrument, 0) << "no instrument is never changed";
    EXPECT_EQ(a.volume, 64);
    EXPECT_EQ(b.volume, -1) << "an empty volume without instrument stays empty";
    EXPECT_EQ(withInstrument.volume, 48) << "an empty volume starts from the note's default";
    EXPECT_EQ(withInstrument.instrument, 2);
    EXPECT_EQ(a.panning, 0);
    EXPECT_EQ(std::string(a.effect.text(), 3), "DFF");
    EXPECT_EQ(std::string(b.effect.text(), 3), ".0x") << "no effect: nothing to offset";
}

TEST(Selection, SetValueFillsVolumesButNotPitches) {
    Fixture f;
    f.cell(0, 0).pitch = 40;
    f.cell(0, 1).volume = 3;
    f.cell(0, 2).pitch = Pitch::kOff;
    Selection s = f.select(0, 0, 0, 3);
    // Both values are above their range and are held to it, 99 to 64 and 200 to 119. Volumes are
    // written to all four rows, even those without a cell, but a pitch replaces only an existing
    // note.
    s.setValue(kVolume, 99, false);
    s.setValue(kPitch, 200, false);
    EXPECT_EQ(f.pitchAt(0, 0), 119);
    EXPECT_EQ(f.pitchAt(0, 1), -1) << "an empty pitch stays empty";
    EXPECT_EQ(f.pitchAt(0, 2), Pitch::kOff);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(f.cell(0, r).volume, 64) << r;
}

TEST(Selection, InterpolationRampsBetweenItsEnds) {
    // The steps are even between the ends. From 0 to 64 over five rows is 16 a row, and from 48 to
    // 60 over four rows is 4 a row. Halfway between 0x10 and 0x20 is 0x18. Both ends must hold a
    // value of the same kind, and there must be a row between them.
    struct Case {
        const char* what;
        int mask, rows;
        int from, to;  // volumes, notes or effect parameters; -1 empty
        char fromCommand, toCommand;
        std::vector<int> inner;  // expected; empty = unchanged
    } cases[] = {
        {"volumes 0 to 64 over five rows", kVolume, 5, 0, 64, '.', '.', {16, 32, 48}},
        {"two rows do nothing", kVolume, 2, 0, 64, '.', '.', {}},
        {"an empty end does nothing", kVolume, 4, -1, 64, '.', '.', {}},
        {"parameters 10 to 20 under A", kEffect, 3, 0x10, 0x20, 'A', 'A', {0x18}},
        {"different commands do nothing", kEffect, 3, 0x10, 0x20, 'A', 'B', {}},
        {"notes C-4 to C-5", kPitch, 4, 48, 60, '.', '.', {52, 56}},
        {"a note towards off does nothing", kPitch, 4, 48, Pitch::kOff, '.', '.', {}},
        {"a note towards ditto does nothing", kPitch, 4, 100, Pitch::kDitto, '.', '.', {}},
    };
    for (const Case& c : cases) {
        Fixture f;
        DUVorudRow& first = f.cell(0, 0);
        DUVorudRow& last = f.cell(0, c.rows - 1);
        auto put = [&](DUVorudRow& cell, int value, char command) {
            // Leaves this end of the ramp empty, which is what -1 in the table asks for.
            if (value < 0) return;
            if (c.mask == kVolume) cell.volume = static_cast<std::int16_t>(value);
            if (c.mask == kPitch) cell.pitch = static_cast<std::uint16_t>(value);
            if (c.mask == kEffect) {
                cell.effect.command = command;
                cell.effect.setValue(value);
            }
        };
        put(first, c.from, c.fromCommand);
        put(last, c.to, c.toCommand);
        // Gives the inner rows a command that neither end uses, so overwriting it would be
        // noticed.
        for (int r = 1; r < c.rows - 1; ++r) f.cell(0, r).effect.command = 'Z';
        Selection s = f.select(0, 0, 0, c.rows - 1);
        s.interpolateRows(c.mask);
        for (int r = 1; r < c.rows - 1; ++r) {
            const DUVorudRow& x = f.cell(0, r);
            const int got = c.mask == kVolume ? x.volume : c.mask == kPitch ? f.pitchAt(0, r) : x.effect.value();
            // Where nothing should happen, an untouched volume or pitch reads -1, but an untouched
            // effect parameter reads 0.
            const int expected = c.inner.empty() ? (c.mask == kVolume || c.mask == kPitch ? -1 : 0)
                                                 : c.inner[static_cast<std::size_t>(r - 1)];
            EXPECT_EQ(got, expected) << c.what << ", row " << r;
            EXPECT_EQ(x.effect.command, 'Z') << "an inner command letter stays";
        }
    }
}

TEST(Selection, HalvingWorksOnTicks) {
    for (const int speed : {1, 6}) {
        Fixture f;
        for (int r = 0; r < 5; ++r) f.cell(0, r).pitch = static_cast<std::uint16_t>(40 + r);
        Selection s = f.select(0, 0, 0, 4, speed);
        ASSERT_EQ(s.positionCount(), 5 * speed);
        s.halveLength();
        if (speed == 1) {
            // A position at an even distance from the start moves to half that distance: rows 0, 2
            // and 4 land on 0, 1 and 2. Rows 1 and 3 have no place to go at one tick a row and are
            // dropped.
            EXPECT_EQ(f.pitchAt(0, 0), 40);
            EXPECT_EQ(f.pitchAt(0, 1), 42);
            EXPECT_EQ(f.pitchAt(0, 2), 44);
            EXPECT_EQ(f.find(0, 3), nullptr);
            EXPECT_EQ(f.find(0, 4), nullptr);
            EXPECT_EQ(s.lastRow, 2);
        } else {
            // Row 1 was tick 6, row 2 tick 12, row 4 tick 24: they land on ticks 3, 6 and 12.
            EXPECT_EQ(f.pitchAt(0, 0), 40);
            ASSERT_NE(f.find(0, 0)->findSubrow(3), nullptr);
            EXPECT_EQ(f.find(0, 0)->findSubrow(3)->pitch, 41);
            EXPECT_EQ(f.pitchAt(0, 1), 42);
            ASSERT_NE(f.find(0, 1)->findSubrow(3), nullptr);
            EXPECT_EQ(f.find(0, 1)->findSubrow(3)->pitch, 43);
            EXPECT_EQ(f.pitchAt(0, 2), 44);
            EXPECT_EQ(f.find(0, 3), nullptr);
            EXPECT_EQ(f.find(0, 4), nullptr);
            // Thirty ticks become fifteen, numbered 0 to 14, and tick 14 is row 2, tick 2.
            EXPECT_EQ(s.lastRow, 2);
            EXPECT_EQ(s.lastSubRow, 2) << "15 ticks from the start";
        }
    }
}

TEST(Selection, DoublingKeepsWhatFitsAndEndsAtThePattern) {
    Fixture f;
    f.pattern.setRowCount(8);
    for (int r = 4; r < 8; ++r) f.cell(0, r).pitch = static_cast<std::uint16_t>(50 + r);
    Selection s = f.select(0, 4, 0, 7);
    // Distances from row 4 double: the notes of rows 4 and 5 land on 4 and 6, while those of rows
    // 6 and 7 would land on 8 and 10, past the eight rows, and are lost.
    s.doubleLength();
    EXPECT_EQ(f.pitchAt(0, 4), 54);
    EXPECT_EQ(f.pitchAt(0, 5), -1);
    EXPECT_EQ(f.pitchAt(0, 6), 55);
    EXPECT_EQ(f.pitchAt(0, 7), -1);
    EXPECT_EQ(s.lastRow, 7) << "the end stops at the last row";
}

TEST(Selection, SwapExchangesAndRefusesOverlapOrOverflow) {
    struct Case {
        const char* what;
        Position cursor;
        const char* error;  // null: swapped
    } cases[] = {
        {"cursor on the last channel", {3, 0, 10, 0}, "ERROR: Swap regions overlap."},
        {"cursor on the last row", {2, 0, 13, 0}, "ERROR: Swap regions overlap."},
        {"region reaching row 64", {8, 0, 61, 0}, "ERROR: Swap region outside of pattern."},
        {"region past channel 63", {63, 0, 30, 0}, "ERROR: Swap region outside of pattern."},
        {"beside it", {8, 0, 20, 0}, nullptr},
    };
    // The selection is two channels by four rows, 2 to 3 and 10 to 13, and the cursor is the top
    // left of an equal region. At channel 3 the two share a channel, at row 61 the region would
    // need row 64, and at channel 63 it would need channel 64.
    for (const Case& c : cases) {
        Fixture f;
        std::vector<std::string> lines;
        test::MessageLines listen(lines);
        f.cell(2, 10).pitch = 30;
        f.cell(3, 13).pitch = 31;
        f.cell(c.cursor.track, c.cursor.row).volume = 7;
        Selection s = f.select(2, 10, 3, 13);
        const bool done = s.swapWith(f.pattern, c.cursor);
        EXPECT_EQ(done, c.error == nullptr) << c.what;
        if (c.error) {
            // A refusal gives exactly one message and happens before anything is moved, so both
            // the cells and the selection stay as they were.
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0], c.error);
            EXPECT_EQ(f.pitchAt(2, 10), 30) << "unchanged";
            EXPECT_EQ(s.firstTrack, 2);
            continue;
        }
        EXPECT_TRUE(lines.empty());
        // Cells keep their place within the region: 2,10 goes to 8,20 and 3,13 goes to 9,23. The
        // selection moves along with them.
        EXPECT_EQ(f.pitchAt(8, 20), 30);
        EXPECT_EQ(f.pitchAt(9, 23), 31);
        EXPECT_EQ(f.pitchAt(2, 10), -1);
        EXPECT_EQ(f.cell(2, 10).volume, 7) << "the destination's cell came back";
        EXPECT_EQ(s.firstTrack, 8);
        EXPECT_EQ(s.firstRow, 20);
        EXPECT_EQ(s.lastTrack, 9);
        EXPECT_EQ(s.lastRow, 23);
    }
}

TEST(Selection, SwapByTicksRefusesADestinationStartingInsideTheSelection) {
    Fixture f;
    f.cell(0, 2).pitch = 60;
    // At six ticks a row the selection covers ticks 12 to 23. Starting at tick 3, the destination
    // covers 3 to 14 and shares 12 to 14 with it. Starting at tick 0, it ends at 11 and is free.
    Selection s = f.select(0, 2, 0, 3, 6);
    // Rows 0-1 as rows, but from tick 3 of row 0 twelve ticks reach into row 2.
    EXPECT_FALSE(s.swapWith(f.pattern, Position{0, 0, 0, 3}));
    EXPECT_EQ(f.pitchAt(0, 2), 60);
    // From tick 0 of row 0 the twelve ticks end on row 1.
    EXPECT_TRUE(s.swapWith(f.pattern, Position{0, 0, 0, 0}));
    EXPECT_EQ(f.pitchAt(0, 0), 60);
}

TEST(Selection, ClearingWholeCellsTakesTheAnnotationsInside) {
    Fixture f;
    f.cell(1, 1).pitch = 60;
    f.sub(1, 1, 2).volume = 3;
    // This annotation spans channels 1 to 2 and rows 1 to 2, wholly inside the selection made
    // below. The other one starts inside but ends on channel 4, so it must stay.
    Annotation inside(Position{1, 0, 1, 0}, "in");
    inside.end = Position{2, 0, 2, 0};
    Annotation across(Position{1, 0, 2, 0}, "across");
    across.end = Position{4, 0, 3, 0};
    f.pattern.annotations.items = {inside, across};
    // Four ticks a row take in tick 2 of the cell, so both its pitch and the volume on that tick
    // are cleared and the cell can be freed.
    Selection s = f.select(0, 0, 2, 3, 4);
    s.clear(kCell, false);
    EXPECT_EQ(f.find(1, 1), nullptr) << "cleared cells are freed";
    ASSERT_EQ(f.pattern.annotations.size(), 1u);
    EXPECT_EQ(f.pattern.annotations.items[0].text, "across");
}

TEST(Selection, ClearingFormulasOrOrphansKeepsTheRest) {
    Fixture f;
    DUVorudRow& a = f.cell(0, 0);
    a.pitch = 60;
    a.volume = 10;
    a.formulas.set(1, "pitch");
    a.formulas.set(3, "volume");
    f.cell(0, 1).volume = 20;  // an orphaned volume: no note
    Selection s = f.select(0, 0, 0, 1);
    // Together with kFormulas, the field bit picks whose formula goes, and the values stay.
    // Formulas are stored by column, 1 for the pitch and 3 for the volume.
    s.clear(kVolume | kFormulas, false);
    EXPECT_TRUE(a.formulas.contains(1));
    EXPECT_FALSE(a.formulas.contains(3));
    EXPECT_EQ(a.volume, 10);
    // With true, only volumes in cells without a note are cleared. Row 1 held nothing else, so its
    // cell goes too.
    s.clear(kVolume, true);
    EXPECT_EQ(a.volume, 10) << "the note keeps its volume";
    EXPECT_EQ(f.find(0, 1), nullptr) << "the orphan is gone";
}

}  // namespace selection_test
}  // namespace TQ
