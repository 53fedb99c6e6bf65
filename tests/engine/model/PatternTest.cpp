/*
 * Checks patterns, keys and annotation lists on their own, without a song. Calling track() and
 * then row() makes what is missing, while tracks[], trackAt and findCell only read, so cells are
 * written through the first pair and mostly checked through the others. A Position lists track,
 * column, row and sub-row. Annotations cover a rectangle from start to end, and their list stays
 * sorted and carries a change flag.
 */
#include "engine/model/Annotation.h"
#include "engine/model/Key.h"
#include "engine/model/Pattern.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace TQ {
namespace {

// The track must be 0 to 63, since track() returns null outside that range. The pitch is cut to 16
// bits.
void putPitch(Pattern& p, int track, int row, int pitch) {
    p.track(track)->row(row)->pitch = static_cast<std::uint16_t>(pitch);
}

TEST(Pattern, StartsEmptyWithDefaults) {
    Pattern p;
    EXPECT_EQ(p.rowCount(), 64);
    EXPECT_EQ(p.majorStep, 16);
    EXPECT_EQ(p.minorStep, 4);
    EXPECT_EQ(p.anacrusis, 0);
    EXPECT_TRUE(p.key.isDefault());
    EXPECT_TRUE(p.isEmpty(false));
    EXPECT_EQ(p.annotations.get(), 1) << "clearing flags the annotation list as changed";
    for (const auto& t : p.tracks) EXPECT_EQ(t, nullptr);
}

// A count of 0 gives 256 rows, larger ones are held at 256, and a negative one becomes 1. The
// cases share one pattern, so order matters: 32 deletes the cell in row 63, while row 10 lasts
// until -3 leaves a single row. Growing again brings neither back.
TEST(Pattern, RowCountIsBoundedAndResizesTracks) {
    Pattern p;
    putPitch(p, 0, 63, 60);
    putPitch(p, 0, 10, 60);
    struct Case {
        int asked, stored;
    } cases[] = {{0, 256}, {32, 32}, {256, 256}, {257, 256}, {5000, 256}, {-3, 1}, {1, 1}};
    for (const Case& c : cases) {
        p.setRowCount(c.asked);
        EXPECT_EQ(p.rowCount(), c.stored) << c.asked;
        EXPECT_EQ(p.tracks[0]->rowCount(), c.stored) << c.asked;
    }
    p.setRowCount(64);
    EXPECT_EQ(p.tracks[0]->findCell(63), nullptr) << "shrinking deleted the cell";
    EXPECT_EQ(p.tracks[0]->findCell(10), nullptr);

    p.setRowCount(100);
    EXPECT_EQ(p.track(5)->rowCount(), 100) << "a new track takes the pattern's row count";
    EXPECT_EQ(p.track(64), nullptr);
    EXPECT_EQ(p.track(-1), nullptr);
    // Compares addresses: an index out of range gives the one shared default track, so readers
    // need no null check, unlike with track().
    EXPECT_EQ(&p.trackAt(64), &defaultTrack());
}

// A label replaces the number unless name(true) asks for the number, padded to three digits.
// Tonics run from 1 for C to 12 for B, so 7 is F#/Gb. Tonic 0 shows as "(off)" when a mode is set
// and is left out when neither is.
TEST(Pattern, NamesAndKeys) {
    Pattern p;
    p.index = 7;
    EXPECT_EQ(p.name(false), "007");
    p.label = "Verse";
    EXPECT_EQ(p.name(false), "Verse");
    EXPECT_EQ(p.name(true), "007");

    struct Case {
        int tonic, mode;
        const char* text;
    } keys[] = {
        {1, 1, "C Major"}, {0, 0, "(not set)"}, {0, 1, "(off) Major"}, {7, 2, "F#/Gb Minor"}, {12, 0, "B (not set)"},
    };
    for (const Case& c : keys) EXPECT_EQ(Music::Key(c.tonic, c.mode).toString(), c.text);
}

// isEmpty(false) also wants the settings at their defaults; isEmpty(true) looks at the tracks
// alone. Each change gets a fresh pattern, so an earlier one can't hide its effect.
TEST(Pattern, IsEmptyLooksAtSettingsUnlessAskedForTracksOnly) {
    struct Change {
        const char* what;
        void (*apply)(Pattern&);
    } changes[] = {
        {"minorStep 3", [](Pattern& p) { p.minorStep = 3; }},
        {"majorStep 12", [](Pattern& p) { p.majorStep = 12; }},
        {"anacrusis", [](Pattern& p) { p.anacrusis = 2; }},
        {"length", [](Pattern& p) { p.setRowCount(32); }},
        {"label", [](Pattern& p) { p.label = "x"; }},
        {"key", [](Pattern& p) { p.key = Music::Key(3, 1); }},
        {"annotation", [](Pattern& p) { p.annotations.insertSorted(Annotation({0, 0, 0, 0}, "a")); }},
        {"code block", [](Pattern& p) { p.code.set(0, "x = 1"); }},
    };
    for (const Change& c : changes) {
        Pattern p;
        c.apply(p);
        EXPECT_FALSE(p.isEmpty(false)) << c.what;
        EXPECT_TRUE(p.isEmpty(true)) << c.what;
    }
    Pattern p;
    p.code.set(3, "not the code block");
    p.track(4)->row(2);  // an empty cell
    EXPECT_TRUE(p.isEmpty(false));
    putPitch(p, 4, 2, 60);
    EXPECT_FALSE(p.isEmpty(true));
    EXPECT_FALSE(allTracksEmpty(p.tracks));
}

TEST(Pattern, AssignmentCopiesEverythingButTheIndex) {
    Pattern source;
    source.index = 12;
    source.setRowCount(128);
    source.majorStep = 12;
    source.minorStep = 3;
    source.anacrusis = 1;
    source.key = Music::Key(5, 2);
    source.label = "Bridge";
    source.code.set(0, "play()");
    source.annotations.insertSorted(Annotation({1, 0, 4, 0}, "note"));
    // An insert leaves the flag at 1, so finding 7 in the target proves that the flag is copied,
    // not raised by the copying.
    source.annotations.set(7);
    Track* data = source.track(2);
    data->setMode(1);
    data->row(100)->pitch = 72;
    data->row(100)->setSubrow(5, DUVorudSubrow(0)).volume = 9;
    data->envelope.push_back({1, 2, 3});

    Pattern target;
    target.index = 40;
    putPitch(target, 9, 0, 30);
    // This assignment keeps less than the undo history's copies do: cells become plain row cells
    // although the source track is in mode 1, and envelopes are dropped. Sub-rows do come along,
    // and the target loses its own track 9.
    target = source;
    EXPECT_EQ(target.index, 40);
    EXPECT_EQ(target.rowCount(), 128);
    EXPECT_EQ(target.majorStep, 12);
    EXPECT_EQ(target.minorStep, 3);
    EXPECT_EQ(target.anacrusis, 1);
    EXPECT_EQ(target.key, Music::Key(5, 2));
    EXPECT_EQ(target.label, "Bridge");
    EXPECT_TRUE(target.code == source.code);
    ASSERT_EQ(target.annotations.size(), 1u);
    EXPECT_EQ(target.annotations.get(), 7);
    EXPECT_EQ(target.tracks[9], nullptr) << "a track missing in the source is deleted";
    ASSERT_NE(target.tracks[2], nullptr);
    const Track& copy = *target.tracks[2];
    EXPECT_EQ(copy.index, 2);
    EXPECT_EQ(copy.rowCount(), 128);
    EXPECT_TRUE(copy.envelope.empty()) << "envelopes are not copied";
    const DUVorudRow* cell = copy.findCell(100);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->type(), 0) << "copies are plain row cells";
    EXPECT_EQ(cell->index, 100);
    EXPECT_EQ(cell->pitch, 72);
    ASSERT_NE(cell->findSubrow(5), nullptr);
    EXPECT_EQ(cell->findSubrow(5)->volume, 9);
    data->row(100)->pitch = 1;
    EXPECT_EQ(cell->pitch, 72) << "cells are copied, not shared";
}

TEST(Pattern, TrimEmptyTracksDeletesEmptyTracksAndCells) {
    Pattern p;
    p.track(0)->row(3);
    putPitch(p, 1, 4, 60);
    p.track(1)->row(5);
    p.track(1)->row(6)->setSubrow(2, DUVorudSubrow(0));  // an empty sub-row list still counts
    p.trimEmptyTracks();
    EXPECT_EQ(p.tracks[0], nullptr);
    ASSERT_NE(p.tracks[1], nullptr);
    EXPECT_NE(p.tracks[1]->findCell(4), nullptr);
    EXPECT_EQ(p.tracks[1]->findCell(5), nullptr);
    EXPECT_NE(p.tracks[1]->findCell(6), nullptr);
}

TEST(Pattern, RemapsInstrumentsAndFindsAnnotatedFirstRows) {
    Pattern p;
    p.track(3)->row(0)->instrument = 4;
    // The map counts instruments from 0 and cells count from 1: the cell's 4 is 3 in the map,
    // which leads to 7 and is stored as 8.
    p.remapInstruments({{3, 7}});
    EXPECT_EQ(p.tracks[3]->cellAt(0).instrument, 8);

    Pattern q;
    Annotation a({0, 0, 0, 0}, "intro");
    a.end.track = 2;
    q.annotations.insertSorted(a);
    // Starting on row 0 isn't enough: the answer turns true once a row 0 cell has a formula, here
    // in the annotation's last track, and false again when the start moves to row 1.
    EXPECT_FALSE(q.annotationOnFirstRow());
    q.track(2)->row(0)->formulas.set(0, "x");
    EXPECT_TRUE(q.annotationOnFirstRow());
    q.annotations.items[0].start.row = 1;
    EXPECT_FALSE(q.annotationOnFirstRow());
}

// The search steps away from the start until it meets data, keeps the column and doesn't wrap at
// the edges. With both steps 0 it tests the start itself. Across tracks the sub-row stays fixed:
// going left from track 7, sub-row 4, it passes track 6, whose data is in row 12 itself, and ends
// at track 2, whose pitch is in sub-row 4.
TEST(Pattern, FindCellStepsThroughRowsSubrowsAndTracks) {
    Pattern p;
    putPitch(p, 2, 10, 60);
    p.track(2)->row(12)->setSubrow(4, DUVorudSubrow(0)).pitch = 61;
    putPitch(p, 6, 12, 62);
    putPitch(p, 9, 12, 63);

    struct Case {
        Position from;
        int trackStep, rowStep;
        bool withSubrows;
        std::optional<Position> found;
    } cases[] = {
        {{2, 3, 5, 0}, 0, 1, false, Position{2, 3, 10, 0}},
        {{2, 3, 10, 0}, 0, 1, false, std::nullopt},  // row 12 holds data only in a sub-row
        {{2, 3, 10, 0}, 0, 1, true, Position{2, 3, 12, 4}},
        {{2, 3, 12, 0}, 0, -1, true, Position{2, 3, 10, 0}},  // sub-row -1: the previous row from its end
        {{2, 3, 20, 0}, 0, -1, false, Position{2, 3, 10, 0}},
        {{2, 0, 12, 0}, 1, 0, false, Position{6, 0, 12, 0}},
        {{6, 0, 12, 0}, 1, 0, false, Position{9, 0, 12, 0}},
        {{9, 0, 12, 0}, 1, 0, false, std::nullopt},
        {{9, 0, 12, 0}, -1, 0, false, Position{6, 0, 12, 0}},
        {{2, 0, 12, 0}, -1, 0, false, std::nullopt},
        {{7, 0, 12, 4}, -1, 0, true, Position{2, 0, 12, 4}},
        {{6, 5, 12, 0}, 0, 0, false, Position{6, 5, 12, 0}},
        {{5, 5, 12, 0}, 0, 0, false, std::nullopt},
        {{70, 0, 12, 0}, 0, 0, false, std::nullopt},  // no such track
        {{40, 0, 12, 0}, 0, 1, false, std::nullopt},  // a missing track reads as empty
    };
    for (const Case& c : cases) {
        auto found = p.findCell(c.from, c.trackStep, c.rowStep, c.withSubrows);
        EXPECT_EQ(found, c.found) << "from track " << c.from.track << " row " << c.from.row << "." << c.from.subrow
                                  << " steps " << c.trackStep << "/" << c.rowStep;
    }
}

TEST(Annotations, InsertSortedReplacesTheAnnotationUnderTheStart) {
    Annotations list;
    Annotation wide({2, 0, 8, 0}, "wide");
    wide.end = {5, 0, 16, 0};
    list.insertSorted(wide);
    list.insertSorted(Annotation({0, 0, 0, 0}, "first"));
    list.set(0);
    // The start at track 3, row 10 lies inside tracks 2 to 5, rows 8 to 16, so "wide" is replaced
    // and the list stays at two. Column 4 is dropped to 0, and the insert raises the cleared flag
    // to 1.
    list.insertSorted(Annotation({3, 4, 10, 0}, "inside"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.items[0].text, "first");
    EXPECT_EQ(list.items[1].text, "inside") << "an annotation inside another's rectangle replaces it";
    EXPECT_EQ(list.items[1].start.column, 0);
    EXPECT_EQ(list.get(), 1);

    list.insertSorted(Annotation({0, 0, 0, 0}, "again"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.items[0].text, "again");

    list.insertSorted(Annotation({1, 0, 10, 0}, "same row"));
    list.insertSorted(Annotation({9, 0, 2, 0}, "early"));
    std::vector<std::string> order;
    for (const auto& a : list.items) order.push_back(a.text);
    // Row decides before track: "early" in row 2 comes ahead of the two in row 10, where track 1
    // precedes track 3.
    EXPECT_EQ(order, (std::vector<std::string>{"again", "early", "same row", "inside"}));
}

TEST(Annotations, FindsByPositionRectangleAndText) {
    Annotations list;
    Annotation a({4, 0, 8, 0}, "Chorus");
    a.end = {6, 0, 12, 0};
    list.insertSorted(a);
    list.insertSorted(Annotation({20, 0, 10, 0}, "chorus"));
    list.insertSorted(Annotation({30, 0, 0, 0}, "Bridge"));

    // findAt needs the exact start, while find accepts a position inside the rectangle. Edges
    // belong to it: searching tracks 2 to 6, rows 12 to 13 still touches the annotation that ends
    // at track 6, row 12.
    EXPECT_EQ(list.findAt({4, 0, 8, 0})->text, "Chorus");
    EXPECT_EQ(list.findAt({5, 0, 9, 0}), nullptr);
    EXPECT_EQ(list.find({5, 0, 9, 0})->text, "Chorus");
    EXPECT_EQ(list.at({7, 0, 9, 0}), list.items.end());
    EXPECT_EQ(list.findOverlapping({0, 0, 10, 0}, {4, 0, 40, 0})->text, "Chorus");
    EXPECT_EQ(list.findOverlapping({6, 0, 13, 0}, {2, 0, 12, 0})->text, "Chorus") << "corners in any order";
    EXPECT_EQ(list.findOverlapping({7, 0, 13, 0}, {19, 0, 40, 0}), nullptr);

    EXPECT_EQ(list.findByText("chorus")->start.track, 20) << "an exact match wins";
    EXPECT_EQ(list.findByText("CHORUS")->start.track, 4) << "else the first without regard to case";
    EXPECT_EQ(list.findByText("bridge")->text, "Bridge");
    EXPECT_EQ(list.findByText("Verse"), nullptr);
}

TEST(Annotations, NewAnnotationsHaveTheDefaultColourAndNoValue) {
    Annotation a({3, 7, 9, 2}, "x");
    EXPECT_EQ(a.start, (Position{3, 0, 9, 2}));
    EXPECT_EQ(a.end, a.start);
    EXPECT_EQ(a.colour, 0xFF7F7FFFu);
    EXPECT_TRUE(std::isnan(a.value));
    // A NaN isn't equal even to itself, so the bits are compared; isnan alone would accept other
    // NaN values too.
    std::uint64_t bits;
    std::memcpy(&bits, &a.value, sizeof bits);
    EXPECT_EQ(bits, kNoneValueBits);
    Annotation b = a;
    EXPECT_EQ(b.text, "x");
    EXPECT_EQ(b.start, a.start);
}

// The array holds each group's size at its first channel, with 0 counting as 1. The start moves
// back to its group's first channel and the end forward to its group's last: 12-15 becomes 10-15,
// as channel 15 stands alone. The result tells whether an edge moved.
TEST(Annotations, FitToChannelGroupsWidensToWholeGroups) {
    std::array<std::int32_t, 64> polyphony;
    polyphony.fill(1);
    polyphony[10] = 3;  // channels 10-12
    polyphony[20] = 0;  // a group of one
    polyphony[60] = 9;  // cut at channel 63

    struct Case {
        int startTrack, endTrack, fittedStart, fittedEnd;
        bool changed;
    } cases[] = {
        {11, 11, 10, 12, true}, {10, 12, 10, 12, false}, {12, 15, 10, 15, true}, {5, 10, 5, 12, true},
        {20, 21, 20, 21, false}, {61, 62, 60, 63, true},  {0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        Annotation a({static_cast<std::int16_t>(c.startTrack), 0, 0, 0}, "");
        a.end.track = static_cast<std::int16_t>(c.endTrack);
        EXPECT_EQ(a.fitToChannelGroups(polyphony), c.changed) << c.startTrack << "-" << c.endTrack;
        EXPECT_EQ(a.start.track, c.fittedStart) << c.startTrack << "-" << c.endTrack;
        EXPECT_EQ(a.end.track, c.fittedEnd) << c.startTrack << "-" << c.endTrack;
    }
    polyphony.fill(1);
    polyphony[0] = 70;
    Annotation all({5, 0, 0, 0}, "");
    EXPECT_TRUE(all.fitToChannelGroups(polyphony));
    EXPECT_EQ(all.start.track, 0);
    EXPECT_EQ(all.end.track, 63);
}

}  // namespace
}  // namespace TQ
